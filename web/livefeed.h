// What tells the web view that the journal changed: on the journal server,
// the notifications its triggers send on kelvara_journal (the payload names
// the station); on a local kelvara.db, which no other process can notify
// from, a look at the newest rows' numbers four times a second. Runs on a
// thread of its own, since connecting may block; says changed() on the
// thread that made it.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

#include "web/journalreaders.h"

class QThread;

namespace web {

class LiveWorker;

class LiveFeed : public QObject {
    Q_OBJECT
public:
    explicit LiveFeed(const JournalPlace &place, QObject *parent = nullptr);
    ~LiveFeed() override;

    static constexpr int kFilePollMs = 250;
    static constexpr int kRetryMs = 2000;

    // Runs a task on the feed's own thread, after what it is doing now (the
    // watchdog's question whether that thread still answers).
    void post(std::function<void()> task);

signals:
    // A station's rows or live state changed; empty: any may have (after a
    // reconnection, or on a local file).
    void changed(const QString &station);
    void reachedChanged(bool reached);

private:
    QThread *m_thread;
    LiveWorker *m_worker;
};

} // namespace web
