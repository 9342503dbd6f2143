// ChannelBook: the station's channel list, beside its core. It reads the
// list from kelvara.db on a thread of its own and hands it out as a matcher
// (to the recorder, the windows), writes the Channels window's edits and
// imports there stamped with the station's name and the time, and reads
// the list again when it changed elsewhere (kelvara-journal channels
// import, the sync from a journal server), which the file's data version
// tells. Nothing here waits on the database on the caller's thread.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <vector>

#include "journal/channelimport.h"
#include "journal/channels.h"

class QThread;

class ChannelBook : public QObject {
    Q_OBJECT
public:
    // How often the file is asked whether another connection wrote to it.
    static constexpr std::chrono::milliseconds kCheckInterval{2000};

    ChannelBook(const QString &journalPath, const QString &station,
                std::chrono::milliseconds checkInterval = kCheckInterval, QObject *parent = nullptr);
    ~ChannelBook() override;

    // The list as last read; empty until the first read has come.
    std::shared_ptr<const channels::ChannelMatcher> matcher() const { return m_matcher; }
    bool loaded() const { return m_loaded; }
    const QString &station() const { return m_station; }
    const QString &journalPath() const { return m_path; }

    // Writes, each answered by written() with its serial; the list is read
    // again after each, so changed() follows a write that changed it.
    int save(std::vector<channels::Channel> rows);
    int remove(std::vector<qint64> frequencies);
    // A channel file's bytes imported (every good row taken), or with
    // dryRun only planned against the list there: answered by imported().
    int import(QByteArray bytes, bool dryRun);
    // Reads the list now.
    void refresh();

    void beginEnd();
    bool endBy(QDeadlineTimer deadline);

signals:
    // A new list, different from the one before.
    void changed(std::shared_ptr<const channels::ChannelMatcher> matcher);
    // error empty: written.
    void written(int serial, const QString &error);
    void imported(int serial, const channels::ImportReport &report);
    // The list could not be read (once an episode), and can again.
    void readFailed(const QString &error);

private:
    class Worker;
    void take(std::shared_ptr<const channels::ChannelMatcher> matcher);

    const QString m_path;
    const QString m_station;
    std::shared_ptr<const channels::ChannelMatcher> m_matcher = std::make_shared<channels::ChannelMatcher>();
    bool m_loaded = false;
    bool m_ending = false;
    int m_serial = 0;
    QThread *m_thread = nullptr;
    Worker *m_worker = nullptr;
};
