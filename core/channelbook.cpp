/*
 * Keeps a channel list in memory in step with a SQLite file, with all database work on a second
 * thread. Calls on ChannelBook post a task to its Worker's event queue and return at once; the
 * Worker reads or writes the file and posts the outcome back, where it is emitted as a signal on
 * the book's own thread. Tasks run in the order they were posted, so writes and their answers keep
 * the order of the calls. The two sides share no changing data: a list crosses over as a shared
 * pointer to a const matcher. Ending goes through the same queue, behind the writes already in it.
 */
#include "core/channelbook.h"

#include <QAtomicInteger>
#include <QDateTime>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>

#include "journal/schema.h"
#include "platform/threadend.h"

// The half that lives on the second thread. Everything but its constructor runs there, because a
// Qt database connection may be used only on the thread that created it.
class ChannelBook::Worker : public QObject {
public:
    Worker(ChannelBook *book, QString path, QString station, std::chrono::milliseconds interval)
        : m_book(book), m_path(std::move(path)), m_station(std::move(station)), m_interval(interval)
    {
        // Connection names are global to the process, so a counter gives each book its own. The
        // constructor still runs on the caller's thread and therefore only chooses the name;
        // open() makes the connection.
        static QAtomicInteger<int> serial;
        m_connection = QStringLiteral("kelvara-channels-%1").arg(serial.fetchAndAddRelaxed(1));
    }

    void start()
    {
        // Made here and not in the constructor, so that the timer belongs to the worker's thread
        // and fires there.
        m_timer = new QTimer(this);
        m_timer->setInterval(m_interval);
        QObject::connect(m_timer, &QTimer::timeout, this, [this] { check(); });
        m_timer->start();
        read();
    }

    void stop()
    {
        if (m_timer)
            m_timer->stop();
        if (QSqlDatabase::contains(m_connection)) {
            {
                // In a block of its own, so that this handle is gone before the connection's name
                // is removed.
                QSqlDatabase db = QSqlDatabase::database(m_connection, false);
                db.close();
            }
            QSqlDatabase::removeDatabase(m_connection);
        }
    }

    // Another connection wrote to the file since we last looked: the list
    // may have changed.
    void check()
    {
        if (!open(false))
            return;
        // SQLite changes data_version only for commits made by other connections. This
        // connection's own writes do not show here, which is why answer() and import() read the
        // list themselves. When the version cannot be had, the list is read anyway.
        QSqlQuery q(QSqlDatabase::database(m_connection, false));
        if (!q.exec(QStringLiteral("PRAGMA data_version")) || !q.next())
            return read();
        const qint64 version = q.value(0).toLongLong();
        if (version != m_dataVersion)
            read();
    }

    void read()
    {
        if (!open(false)) {
            publish({}); // no journal yet: no channels
            return;
        }
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        {
            // The version is noted before the list is read. A write that lands between the two
            // then makes the next check read once more than needed; noted afterwards, that write
            // would be missed.
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("PRAGMA data_version")) && q.next())
                m_dataVersion = q.value(0).toLongLong();
        }
        QString error;
        auto list = channels::readChannels(db, &error);
        if (!list) {
            tellFailure(error);
            return;
        }
        publish(std::move(*list));
    }

    // An error that stays empty through both steps is the sign of success that written() passes
    // on.
    void save(int serial, std::vector<channels::Channel> rows)
    {
        QString error;
        if (writable(&error))
            channels::saveChannels(QSqlDatabase::database(m_connection, false), std::move(rows),
                                   QDateTime::currentDateTimeUtc(), m_station, &error);
        answer(serial, error);
    }

    void remove(int serial, std::vector<qint64> frequencies)
    {
        QString error;
        if (writable(&error))
            channels::deleteChannels(QSqlDatabase::database(m_connection, false), frequencies,
                                     QDateTime::currentDateTimeUtc(), m_station, &error);
        answer(serial, error);
    }

    // A dry run must not create a journal, so it opens only an existing file and otherwise plans
    // against an invalid database. A real import parses the bytes first: a file refused as a whole
    // gets its report without a database, and only one that can be taken makes or upgrades the
    // journal. If the journal cannot be written, the report still carries the parsed file along
    // with the error.
    void import(int serial, const QByteArray &bytes, bool dryRun)
    {
        QString error;
        channels::ImportReport report;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        if (dryRun) {
            // Against the list there; no journal yet: everything is new.
            report = channels::importChannelBytes(open(false) ? QSqlDatabase::database(m_connection, false)
                                                              : QSqlDatabase(),
                                                  bytes, false, true, now, m_station);
        } else if (channels::ChannelFile file = channels::readChannelFile(bytes); channels::refusedWhole(file, false)) {
            report = channels::importChannelFile(QSqlDatabase(), std::move(file), false, true, now, m_station);
        } else if (writable(&error)) {
            report = channels::importChannelFile(QSqlDatabase::database(m_connection, false), std::move(file), false,
                                                 false, now, m_station);
        } else {
            report.file = std::move(file);
            report.error = error;
        }
        if (report.written)
            read();
        // Posted after read(), so a changed() caused by this import reaches the book's listeners
        // before imported().
        QMetaObject::invokeMethod(
            m_book, [book = m_book, serial, report] { emit book->imported(serial, report); }, Qt::QueuedConnection);
    }

private:
    // An open connection; with create, the file made (or brought to this
    // version) first.
    bool open(bool create)
    {
        if (!create && !QFileInfo::exists(m_path))
            return false; // opening would make an empty file
        if (!QSqlDatabase::contains(m_connection)) {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
            db.setDatabaseName(m_path);
            // The station's writer holds the file for moments at a time.
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        }
        // The false keeps Qt from opening the connection by itself, so that a failure shows at
        // open() below and its text can be kept.
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (!db.isOpen() && !db.open()) {
            m_openError = db.lastError().text();
            return false;
        }
        return true;
    }

    // Opens the file, creating it if needed, and brings its schema up to date before the first
    // write. Success is remembered and later writes skip that step; a failure is not, so the next
    // write tries again.
    bool writable(QString *error)
    {
        if (!open(true)) {
            *error = m_openError;
            return false;
        }
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (m_prepared)
            return true;
        const journal::SchemaOutcome schema = journal::prepareSchema(db, false);
        switch (schema.kind) {
        case journal::SchemaOutcome::Ready: m_prepared = true; return true;
        case journal::SchemaOutcome::Newer:
            *error = QStringLiteral("written by a newer Kelvara-847 (journal version %1, this one writes %2)")
                         .arg(schema.version)
                         .arg(journal::kSchemaVersion);
            return false;
        case journal::SchemaOutcome::Damaged: *error = schema.detail; return false;
        case journal::SchemaOutcome::Failed: *error = schema.error.text(); return false;
        }
        return false;
    }

    void answer(int serial, const QString &error)
    {
        // Before the answer is posted, so that a listener to written() finds the new list already
        // in matcher(). It is read after a failed write too.
        read();
        QMetaObject::invokeMethod(
            m_book, [book = m_book, serial, error] { emit book->written(serial, error); }, Qt::QueuedConnection);
    }

    // Told once until publish() next succeeds in handing on a list, so that repeated failures do
    // not repeat the signal. The book keeps its last list meanwhile.
    void tellFailure(const QString &error)
    {
        if (m_failing)
            return;
        m_failing = true;
        QMetaObject::invokeMethod(
            m_book, [book = m_book, error] { emit book->readFailed(error); }, Qt::QueuedConnection);
    }

    void publish(std::vector<channels::Channel> list)
    {
        m_failing = false;
        // A list equal to the last one is not sent again. The very first is sent even when empty,
        // since m_last starts out empty too and the book would otherwise never count as loaded.
        if (m_published && list == m_last)
            return;
        m_published = true;
        m_last = list;
        auto matcher = std::make_shared<const channels::ChannelMatcher>(std::move(list));
        QMetaObject::invokeMethod(
            m_book, [book = m_book, matcher] { book->take(matcher); }, Qt::QueuedConnection);
    }

    ChannelBook *m_book;
    const QString m_path;
    const QString m_station;
    const std::chrono::milliseconds m_interval;
    QString m_connection;
    QString m_openError;
    QTimer *m_timer = nullptr;
    qint64 m_dataVersion = -1;
    bool m_prepared = false;
    bool m_failing = false;
    bool m_published = false;
    std::vector<channels::Channel> m_last;
};

ChannelBook::ChannelBook(const QString &journalPath, const QString &station, std::chrono::milliseconds checkInterval,
                         QObject *parent)
    : QObject(parent), m_path(journalPath), m_station(station)
{
    m_thread = new QThread; // not the book's: it may outlive it at the end
    m_thread->setObjectName(QStringLiteral("channels"));
    // Without a parent, as Qt does not move an object that has one to another thread.
    m_worker = new Worker(this, m_path, m_station, checkInterval);
    m_worker->moveToThread(m_thread);
    Worker *worker = m_worker;
    // With the worker as context, start() runs on the new thread. The worker is deleted when that
    // thread finishes, after stop() has closed the connection.
    connect(m_thread, &QThread::started, worker, [worker] { worker->start(); });
    connect(m_thread, &QThread::finished, worker, &QObject::deleteLater);
    m_thread->start();
}

ChannelBook::~ChannelBook()
{
    // Writes already queued get up to five seconds here, in which the caller's thread does wait.
    endBy(QDeadlineTimer(std::chrono::seconds(5)));
}

// Runs on the book's own thread, so matcher() and loaded() need no lock. Both are set before the
// signal, so a listener that asks the book sees the new list.
void ChannelBook::take(std::shared_ptr<const channels::ChannelMatcher> matcher)
{
    m_loaded = true;
    m_matcher = std::move(matcher);
    emit changed(m_matcher);
}

// Serials are shared by save(), remove() and import() and start at 1, so one number names one
// request. Once the end has begun, a serial is still returned, but nothing is posted and no answer
// follows.
int ChannelBook::save(std::vector<channels::Channel> rows)
{
    const int serial = ++m_serial;
    if (!m_ending) {
        Worker *w = m_worker;
        QMetaObject::invokeMethod(w, [w, serial, rows = std::move(rows)]() mutable { w->save(serial, std::move(rows)); },
                                  Qt::QueuedConnection);
    }
    return serial;
}

int ChannelBook::remove(std::vector<qint64> frequencies)
{
    const int serial = ++m_serial;
    if (!m_ending) {
        Worker *w = m_worker;
        QMetaObject::invokeMethod(
            w, [w, serial, frequencies = std::move(frequencies)]() mutable { w->remove(serial, std::move(frequencies)); },
            Qt::QueuedConnection);
    }
    return serial;
}

int ChannelBook::import(QByteArray bytes, bool dryRun)
{
    const int serial = ++m_serial;
    if (!m_ending) {
        Worker *w = m_worker;
        QMetaObject::invokeMethod(w, [w, serial, bytes = std::move(bytes), dryRun] { w->import(serial, bytes, dryRun); },
                                  Qt::QueuedConnection);
    }
    return serial;
}

// Reads without asking for the data version first; changed() still comes only if the list differs.
void ChannelBook::refresh()
{
    if (m_ending)
        return;
    Worker *w = m_worker;
    QMetaObject::invokeMethod(w, [w] { w->read(); }, Qt::QueuedConnection);
}

void ChannelBook::beginEnd()
{
    if (m_ending)
        return;
    // Set before the task is posted, so that nothing can queue behind it. Requests made earlier
    // stand ahead of it and are still carried out before the connection closes and the thread's
    // loop quits.
    m_ending = true;
    Worker *w = m_worker;
    QMetaObject::invokeMethod(
        w,
        [w] {
            w->stop();
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
}

// Usable alone or after beginEnd(), which does nothing the second time. With the two apart,
// StationCore can tell several workers to end first and then wait for them against one deadline.
bool ChannelBook::endBy(QDeadlineTimer deadline)
{
    beginEnd();
    if (!m_thread)
        return true;
    return endThreadBy(m_thread, deadline);
}
