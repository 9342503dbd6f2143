// The sync of kelvara.db to a journal server (store and forward). Lives on
// the GUI thread and runs its worker in a thread of its own, so that neither
// the poll nor the journal ever waits for the network. The state it emits is
// what the windows show: the server reached or not, and the rows waiting.
// It also keeps the station's live state on the server (station_now).
#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QString>

#include <chrono>

#include "journal/stationlive.h"
#include "journal/syncstate.h"

class QThread;

namespace journal {
class SyncWorker;
} // namespace journal

class JournalSync : public QObject {
    Q_OBJECT
public:
    // journalPath: the kelvara.db the journal writes; serverUri as in
    // kelvara.conf. Starts at once.
    JournalSync(const QString &journalPath, const QString &serverUri, QObject *parent = nullptr);
    // station: [journal] station, the name of the live row (empty: the host
    // name, as the journal takes it).
    JournalSync(const QString &journalPath, const QString &serverUri, const QString &station,
                QObject *parent = nullptr);
    // Stops the worker, waiting at most kFinishWait (a connect in progress).
    ~JournalSync() override;

    static constexpr std::chrono::milliseconds kFinishWait{5000};

    // The destructor then leaves the worker to end on its own (a new
    // server chosen while a connect was in progress).
    void stopWithoutWaiting() { m_waitAtEnd = false; }

    // The program's end: told with every other worker, then waited for on
    // their shared deadline; false when a connect still holds it.
    void beginEnd();
    bool endBy(QDeadlineTimer deadline);

    // New rows are in kelvara.db (connect Journal::written here).
    void wake();
    // What the station is doing now; only the latest one is kept for a
    // server that is away. Never waits.
    void setLive(const StationLive &live);
    SyncState state() const { return m_state; }
    QString serverUri() const { return m_uri; } // without the password

signals:
    // All delivered on the GUI thread.
    // One line naming the server (never its password) and libpq's reason,
    // once per failure episode.
    void failed(const QString &report);
    void recovered(); // everything waiting was sent after a failure
    void stateChanged(const SyncState &state);
    void sent(int rows);

private:
    QString m_uri;
    SyncState m_state;
    bool m_waitAtEnd = true;
    bool m_ending = false;
    QThread *m_thread = nullptr;
    journal::SyncWorker *m_worker = nullptr;
};
