// The journal: every ended busy period, every loss and return of the port,
// and what became of each period's recording, kept in an SQLite file. Lives
// on the GUI thread and hands the rows to a writer in a thread of its own,
// so that no caller ever waits for the disk. A journal that cannot be
// written keeps the rows in memory and on disk beside it, and says so once;
// they are written when it works again, this run or the next.
#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

#include "journal/journalrow.h"
#include "journal/stationlive.h"
#include "settings/stationconf.h"

class QThread;

namespace journal {
class JournalWriter;
class PendingCount;
} // namespace journal

class Journal : public QObject {
    Q_OBJECT
public:
    // A relative file in conf is taken relative to startFolder. A disabled
    // journal opens nothing and drops what it is given.
    Journal(const JournalConf &conf, const QString &startFolder, QObject *parent = nullptr);
    // Ends as end() does, waiting at most kFinishWait, unless already ended.
    ~Journal() override;

    static constexpr std::chrono::milliseconds kFinishWait{5000};

    // The program's end, in two steps so that every worker hears of it at
    // once: the writer writes what is queued and stops; then the wait, on
    // the deadline all workers share. False when the writer is still busy
    // then: it is left to finish on its own.
    void beginEnd();
    bool endBy(QDeadlineTimer deadline);
    // After the end: where the rows are that could not be written, in one
    // line; empty when every row reached the file.
    QString endReport() const;

    // Never block: the row is queued to the writer. An empty id is filled in.
    void record(const PeriodRow &row);
    void record(const PortEventRow &row);
    // What became of a clip: updates the rows it names.
    void record(const ClipNote &note);
    // The station's live state, kept in the file's station_now for a
    // watcher with no server (the web view on this file). Never blocks.
    void setLive(const StationLive &live);

    QString path() const { return m_path; }
    bool isEnabled() const { return m_thread != nullptr; }
    // An object living in the writer's thread, for a heartbeat; null when disabled.
    QObject *workerContext() const;

    // For tests and the bench, never from the poll path:
    int pendingRows() const; // accepted, not yet committed; thread-safe
    bool flush(std::chrono::milliseconds timeout); // true when nothing is pending

signals:
    // All delivered on the GUI thread.
    // One line naming the file and the system's reason, once per failure
    // episode; a damaged file set aside is always told, with where it went.
    void failed(const QString &report);
    // The journal works again after a failure (also right after a damaged
    // file was set aside and the new one took the rows).
    void recovered();
    void written(int rows); // after each committed batch

private:
    template <typename Row>
    void enqueue(Row row);

    QString m_path;
    std::shared_ptr<journal::PendingCount> m_pending;
    QThread *m_thread = nullptr;
    journal::JournalWriter *m_writer = nullptr;
    bool m_ending = false;
    bool m_ended = false;
};
