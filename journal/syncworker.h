// The sync's worker: lives in a thread of its own with its own connections
// to kelvara.db and to the server. Sends the rows the server has not yet
// confirmed, in order, one transaction a batch, and marks them sent in
// kelvara.db only after the server's commit. Sending is idempotent on the
// row's id, so a batch sent twice (a crash between the commit and the mark)
// lands once. What became of a clip goes as an update of the server's rows
// it names, once those rows are there, and in the order written. A server
// that cannot be reached is reported once, then tried again after 1 s,
// doubling up to kRetryMost. Reached only through queued calls.
#pragma once

#include <QObject>
#include <QSqlError>
#include <QTimer>

#include <chrono>
#include <optional>

#include <sys/types.h>

#include "settings/serveraddress.h"
#include "journal/fileidentity.h"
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

    SyncWorker(const QString &journalPath, const QString &serverUri);
    ~SyncWorker() override;

    // In the worker's thread:
    void start();
    void wake();   // rows were written to kelvara.db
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
    int countWaiting();
    void trouble(const QString &report, const QString &problem, bool serverLost);
    void succeeded();
    void publish(bool reached, int waiting, const QString &problem);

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
};

// The reports, one line each; uri is shown as given (without the password).
QString unreachableReport(const QString &uri, const QString &reason);
QString refusedRowsReport(const QString &uri, const QString &reason);
QString newerServerReport(const QString &uri, int found, int known);
QString unmarkedReport(const QString &uri, const QString &journalPath, const QString &reason);

} // namespace journal
