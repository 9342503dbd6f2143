// The sync's worker: lives in a thread of its own with its own connections
// to kelvara.db and to the server. Sends the rows the server has not yet
// confirmed, in order, one transaction a batch, and marks them sent in
// kelvara.db only after the server's commit. Sending is idempotent on the
// row's id, so a batch sent twice (a crash between the commit and the mark)
// lands once. What became of a clip goes as an update of the server's rows
// it names, once those rows are there, and in the order written. A server
// that cannot be reached is reported once, then tried again after 1 s,
// doubling up to kRetryMost. The station's live state goes on its own: the
// latest one is written to station_now soon after it changed, and written
// again every kSeenEvery while the server is reached; a state that changes
// while the server is away replaces the one waiting. The channel list goes
// both ways: the rows changed here go up, where the later change of the
// two stands, and the rows changed on the server since the last look come
// down into kelvara.db on the same terms; at each pass once the periods
// are sent, and every kSeenEvery. Reached only through queued calls.
#pragma once

#include <QObject>
#include <QSqlError>
#include <QTimer>

#include <chrono>
#include <optional>

#include <sys/types.h>

#include "settings/serveraddress.h"
#include "journal/fileidentity.h"
#include "journal/stationlive.h"
#include "journal/syncstate.h"

namespace journal {

// Called, when set, right after each commit on the server and before
// kelvara.db marks the rows sent. The program never sets it: a test build
// does, to crash at that instant.
extern void (*afterServerCommitForTests)();

class SyncWorker : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kRetryFirst{1000};
    // Low enough that a server back after a long outage gets the backlog
    // within seconds; a refused attempt costs next to nothing.
    static constexpr std::chrono::milliseconds kRetryMost{4000};
    static constexpr int kBatchRows = 500;

    // A burst of changes (a period's start and its frequency) goes as one.
    static constexpr std::chrono::milliseconds kLiveGather{40};
    static constexpr std::chrono::milliseconds kSeenEvery{30000};

    // station: the name the live row is kept under.
    SyncWorker(const QString &journalPath, const QString &serverUri, const QString &station = {});
    ~SyncWorker() override;

    // In the worker's thread:
    void start();
    void wake();   // rows were written to kelvara.db
    void setLive(const StationLive &live);
    void finish(); // close both connections, end the thread

signals:
    void failed(const QString &report);
    void recovered();
    void stateChanged(const SyncState &state);
    void sent(int rows); // after each batch marked sent

private:
    void schedulePass();
    void pass();
    bool ensureServer();
    bool ensureJournal();
    void sendWhatTheOldFileHolds();
    void closeServer();
    void closeJournal();
    // Rows sent and marked; 0 when none waited; -1 on a failure (reported).
    int sendBatch();
    // The channel list up and down; false on a failure (reported).
    bool syncChannels();
    int countWaiting();
    void trouble(const QString &report, const QString &problem, bool serverLost);
    void succeeded();
    void publish(bool reached, int waiting, const QString &problem);
    // Writes the live state when one waits (or always, seen), on the open
    // connection; false when that connection broke (reported).
    bool writeLive(bool seen);
    void liveDue();

    const QString m_journalPath;
    const QString m_uri;
    const QString m_shownUri; // without the password
    ParsedAddress m_address;
    const QString m_local;    // connection names
    const QString m_server;
    QTimer m_retry;
    std::chrono::milliseconds m_backoff = kRetryFirst;
    bool m_serverOpen = false;
    bool m_journalOpen = false;
    std::optional<FileIdentity> m_journalIdentity; // of the file m_local has open
    bool m_sendingOldFile = false; // it is no longer the one at the name
    bool m_failing = false;
    bool m_passScheduled = false;
    bool m_finished = false;
    SyncState m_state;
    const QString m_station;
    std::optional<StationLive> m_live; // the latest state told
    bool m_liveWaiting = false;        // not yet on the server
    bool m_liveRefused = false;        // said once
    QTimer m_liveTimer;
    QTimer m_seenTimer;
    qint64 m_channelRevision = 0; // the server's last channel change taken here
    bool m_channelsRefused = false; // said once
};

// The reports, one line each; uri is shown as given (without the password).
QString unreachableReport(const QString &uri, const QString &reason);
QString refusedRowsReport(const QString &uri, const QString &reason);
QString newerServerReport(const QString &uri, int found, int known);
QString unmarkedReport(const QString &uri, const QString &journalPath, const QString &reason);
QString noLiveReport(const QString &uri, const QString &reason);
QString noChannelsReport(const QString &uri, const QString &reason);

} // namespace journal
