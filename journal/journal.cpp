/*
 * Hands rows from the caller's thread to a writer object living in a thread of its own, by queued
 * calls that arrive in the order they were posted. A count shared with the writer tells how many
 * rows are still pending, and callers read it without asking the writer. Ending takes two steps:
 * the finish call is queued behind the rows already posted, then the thread is waited for. From
 * the first step on, new rows and live states are dropped.
 */
#include "journal/journal.h"

#include <QThread>
#include <QUuid>

#include "journal/journalwriter.h"
#include "platform/threadend.h"

namespace {

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

Journal::Journal(const JournalConf &given, const QString &startFolder, QObject *parent)
    : QObject(parent), m_pending(std::make_shared<journal::PendingCount>())
{
    const JournalConf conf = resolvedJournal(given, startFolder);
    m_path = conf.file;
    if (!conf.enabled)
        return;
    // No parent is given: a child would be destroyed with this object, and destroying a QThread
    // that still runs aborts the program, while endBy() may leave it running.
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("journal"));
    m_writer = new journal::JournalWriter(m_path, conf.station, m_pending);
    m_writer->moveToThread(m_thread);
    connect(m_thread, &QThread::started, m_writer, &journal::JournalWriter::start);
    connect(m_thread, &QThread::finished, m_writer, &QObject::deleteLater);
    connect(m_writer, &journal::JournalWriter::failed, this, &Journal::failed);
    connect(m_writer, &journal::JournalWriter::recovered, this, &Journal::recovered);
    connect(m_writer, &journal::JournalWriter::written, this, &Journal::written);
    m_thread->start();
}

Journal::~Journal()
{
    if (!m_ended) {
        beginEnd();
        endBy(QDeadlineTimer(kFinishWait));
    }
}

void Journal::beginEnd()
{
    if (!m_thread || m_ending)
        return;
    m_ending = true;
    // Failures from here on are not signalled; endReport() reads the outcome from the shared
    // count.
    disconnect(m_writer, nullptr, this, nullptr);
    QMetaObject::invokeMethod(m_writer, &journal::JournalWriter::finish, Qt::QueuedConnection);
}

bool Journal::endBy(QDeadlineTimer deadline)
{
    beginEnd();
    m_ended = true;
    // Still writing (a very slow disk): left to end on its own rather than
    // hold the program.
    return endThreadBy(m_thread, deadline);
}

QString Journal::endReport() const
{
    return m_pending->endReport();
}

template <typename Row>
void Journal::enqueue(Row row)
{
    if (!m_thread || m_ending)
        return;
    if (row.id.isEmpty())
        row.id = newId();
    // Counted before the call is posted, so that flush() cannot find zero while this row is still
    // on its way.
    m_pending->add(1);
    journal::JournalWriter *writer = m_writer;
    QMetaObject::invokeMethod(
        writer, [writer, row] { writer->add(row); }, Qt::QueuedConnection);
}

void Journal::record(const PeriodRow &row)
{
    enqueue(row);
}

void Journal::record(const PortEventRow &row)
{
    enqueue(row);
}

void Journal::record(const ClipNote &note)
{
    enqueue(note);
}

void Journal::setLive(const StationLive &live)
{
    if (!m_thread || m_ending)
        return;
    journal::JournalWriter *writer = m_writer;
    QMetaObject::invokeMethod(
        writer, [writer, live] { writer->setLive(live); }, Qt::QueuedConnection);
}

int Journal::pendingRows() const
{
    return m_pending->rows();
}

bool Journal::flush(std::chrono::milliseconds timeout)
{
    return m_pending->waitDrained(timeout);
}

QObject *Journal::workerContext() const
{
    // The writer is deleted when its thread finishes, so its pointer is not given out once endBy()
    // has run.
    return m_ended ? nullptr : m_writer;
}
