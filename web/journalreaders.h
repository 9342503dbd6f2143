// The web view's readers of the journal: a few threads, each with its own
// read-only connection (to the journal server of kelvara.conf, or to a
// local kelvara.db), opened when first needed and again after it was lost.
// A page's question runs on one of them, so the event loop that serves
// every page and the live updates never waits on a query. A journal that
// cannot be reached answers 503 with the reason.
#pragma once

#include <QFuture>
#include <QSqlDatabase>
#include <QString>
#include <QThreadPool>

#include <functional>

#include "web/webreply.h"

namespace web {

struct JournalPlace {
    QString serverUri; // a PostgreSQL URI, or
    QString filePath;  // a local kelvara.db
    bool isServer() const { return !serverUri.isEmpty(); }
    QString shown() const; // for reports: the URI without its password, or the path
};

class JournalReaders {
public:
    static constexpr int kThreads = 4;

    explicit JournalReaders(JournalPlace place);
    ~JournalReaders(); // waits for the questions running

    using Question = std::function<WebReply(QSqlDatabase &)>;
    QFuture<WebReply> ask(Question question);
    // A task for the next free reader thread (the watchdog's question
    // whether they still answer).
    void post(std::function<void()> task) { m_pool.start(std::move(task)); }

    const JournalPlace &place() const { return m_place; }

private:
    JournalPlace m_place;
    QThreadPool m_pool;
};

// "journal server away: <reason>" as the 503's text.
QString awayText(const JournalPlace &place, const QString &reason);

} // namespace web
