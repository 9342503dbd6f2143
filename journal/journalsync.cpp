/*
 * Runs a SyncWorker on a thread of its own and stands for it in the owner's thread. Calls go to
 * the worker as queued invocations, and its signals come back to be emitted again from here, with
 * the last state kept in m_state. Once beginEnd() has run, nothing more is posted or passed on,
 * and endBy() waits for the thread up to its deadline.
 */
#include "journal/journalsync.h"

#include <QDeadlineTimer>
#include <QSysInfo>
#include <QThread>

#include "settings/serveraddress.h"
#include "journal/syncworker.h"
#include "platform/threadend.h"

JournalSync::JournalSync(const QString &journalPath, const QString &serverUri, QObject *parent)
    : JournalSync(journalPath, serverUri, QString(), parent)
{
}

JournalSync::JournalSync(const QString &journalPath, const QString &serverUri, const QString &station,
                         QObject *parent)
    : QObject(parent), m_uri(journal::withoutPassword(serverUri))
{
    // Signals between threads are queued, and a queued argument needs a registered type.
    qRegisterMetaType<SyncState>();
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("journal sync"));
    // Created without a parent, since moveToThread() refuses an object that has one.
    m_worker = new journal::SyncWorker(journalPath, serverUri,
                                       station.isEmpty() ? QSysInfo::machineHostName() : station);
    m_worker->moveToThread(m_thread);
    connect(m_thread, &QThread::started, m_worker, &journal::SyncWorker::start);
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_worker, &journal::SyncWorker::failed, this, &JournalSync::failed);
    connect(m_worker, &journal::SyncWorker::recovered, this, &JournalSync::recovered);
    connect(m_worker, &journal::SyncWorker::sent, this, &JournalSync::sent);
    // With this as context the lambda runs in this object's thread, so m_state needs no lock.
    connect(m_worker, &journal::SyncWorker::stateChanged, this, [this](const SyncState &state) {
        m_state = state;
        emit stateChanged(state);
    });
    m_thread->start();
}

JournalSync::~JournalSync()
{
    // Still in a connect to a server that does not answer: it ends on its
    // own within the connect time-out and cleans up after itself.
    endBy(QDeadlineTimer(m_waitAtEnd ? kFinishWait : std::chrono::milliseconds(0)));
}

void JournalSync::beginEnd()
{
    if (m_ending)
        return;
    m_ending = true;
    // Cuts only the worker's signals to this object; the thread's own connections stay, so the
    // worker is still deleted when the thread finishes.
    disconnect(m_worker, nullptr, this, nullptr);
    QMetaObject::invokeMethod(m_worker, &journal::SyncWorker::finish, Qt::QueuedConnection);
}

bool JournalSync::endBy(QDeadlineTimer deadline)
{
    beginEnd();
    return endThreadBy(m_thread, deadline);
}

void JournalSync::setLive(const StationLive &live)
{
    if (m_ending)
        return;
    // The lambda holds the worker and a copy of live, not this, so it can still run after this
    // object is gone.
    journal::SyncWorker *worker = m_worker;
    QMetaObject::invokeMethod(worker, [worker, live] { worker->setLive(live); }, Qt::QueuedConnection);
}

void JournalSync::wake()
{
    if (m_ending)
        return;
    journal::SyncWorker *worker = m_worker;
    QMetaObject::invokeMethod(worker, &journal::SyncWorker::wake, Qt::QueuedConnection);
}
