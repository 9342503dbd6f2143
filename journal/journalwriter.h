// The journal's worker: lives in the journal's thread, owns the one database
// connection, writes what is queued in one transaction a batch, and keeps
// the rows in memory, in order, while the file cannot be written, trying
// again every 2 s. Those rows are kept on disk too, beside the journal, and
// taken in when it works again, this run or the next. Reached only through
// queued calls.
#pragma once

#include <QMutex>
#include <QObject>
#include <QSqlError>
#include <QTimer>
#include <QWaitCondition>

#include <chrono>
#include <deque>
#include <memory>
#include <variant>

#include "journal/fileidentity.h"
#include "journal/journalrow.h"
#include "journal/schema.h"
#include "journal/stationlive.h"
#include "journal/waitingrows.h"

namespace journal {

// Rows accepted and not yet committed, shared by the journal and its writer.
class PendingCount {
public:
    void add(int rows);
    void done(int rows);
    int rows() const;
    // Until nothing is pending or the time is up; true when nothing is.
    bool waitDrained(std::chrono::milliseconds timeout);
    // Set by the writer as it ends: where the rows it could not write are.
    void setEndReport(const QString &text);
    QString endReport() const;

private:
    mutable QMutex m_mutex;
    QWaitCondition m_drained;
    int m_rows = 0;
    QString m_endReport;
};

class JournalWriter : public QObject {
    Q_OBJECT
public:
    using Row = JournalRow;
    static constexpr std::chrono::milliseconds kRetryInterval{2000};

    JournalWriter(const QString &path, const QString &station, std::shared_ptr<PendingCount> pending);
    ~JournalWriter() override;

    // In the writer's thread:
    void start();             // the thread began: open the file
    void add(const Row &row); // one row, in the order given
    void finish();            // a last write of what is queued, close, end the thread
    // The station's live state, kept in station_now: written soon after it
    // changed (changes close together make one write), and again every
    // kSeenEvery so that a reader can tell a quiet station from a stopped
    // one. Not a row: a file that cannot be written drops it quietly (the
    // rows' own failure is what is told), and the next change or seen
    // tick writes the latest.
    void setLive(const StationLive &live);
    static constexpr std::chrono::milliseconds kLiveGather{40};
    static constexpr std::chrono::milliseconds kSeenEvery{30000};

signals:
    void failed(const QString &report);
    void recovered();
    void written(int rows);

private:
    bool ensureOpen(bool mayMoveAside = true);
    SchemaOutcome inspect();
    void closeDatabase();
    void scheduleWrite();
    void writeBatch();
    template <typename Rows>
    bool insertRows(const Rows &rows, std::size_t count, QSqlError *error);
    bool takeInWaiting();
    void followName();
    void keepWaiting();
    void endReport();
    void retry();
    void writeLive();
    void trouble(const QSqlError &error, bool opening = false);
    void moveAside(const QString &reason);
    void report(const QString &text);
    void succeeded();

    const QString m_path;
    const QString m_station;
    const QString m_connection; // the writing connection
    const QString m_inspection; // a read-only one, to look before writing
    std::shared_ptr<PendingCount> m_pending;
    std::deque<Row> m_rows;
    // While the file fails, every row in memory is also kept on disk; the
    // first m_kept of m_rows are, in order.
    WaitingRows m_waiting;
    std::size_t m_kept = 0;
    bool m_keeping = false;
    bool m_keepFailed = false;
    QTimer m_retry;
    std::optional<StationLive> m_live;
    bool m_liveWaiting = false;
    QTimer m_liveTimer;
    QTimer m_seenTimer;
    bool m_open = false;
    std::optional<FileIdentity> m_identity; // of the file open
    bool m_checked = false;       // the integrity check ran on this file
    bool m_failing = false;       // in a failure episode, already reported
    bool m_writeScheduled = false;
};

} // namespace journal
