/*
 * Watches the journal from a thread of its own and passes each change on as a signal. LiveFeed
 * owns the thread and hands its worker over to it; the worker opens the journal, and one timer
 * drives it through tick(), which opens, probes or polls and then sets the next delay. On a
 * server, changes arrive through the driver's notification signal between ticks; on a file, tick()
 * compares a text of newest values with the last one. A failed opening or probe ends in a closed
 * connection and a later try.
 */
#include "web/livefeed.h"

#include <QAtomicInteger>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>

#include "journal/journalsource.h"
#include "journal/serversource.h"

namespace web {

inline constexpr char kChannel[] = "kelvara_journal";

// Lives wholly on the feed's thread once moved there; its two signals cross back to the LiveFeed's
// thread as queued calls.
class LiveWorker : public QObject {
    Q_OBJECT
public:
    explicit LiveWorker(JournalPlace place) : m_place(std::move(place))
    {
        // Connection names are shared by the whole process, so each worker takes a number of its
        // own: the first is kelvara-web-live-0, the next kelvara-web-live-1.
        static QAtomicInteger<int> serial;
        m_name = QStringLiteral("kelvara-web-live-%1").arg(serial.fetchAndAddRelaxed(1));
    }
    ~LiveWorker() override { close(); }

    // Reached through QThread::started, so the timer and the database connection are both made on
    // the feed's thread; Qt lets a connection be used only from the thread that opened it.
    void start()
    {
        m_timer = new QTimer(this);
        connect(m_timer, &QTimer::timeout, this, &LiveWorker::tick);
        tick();
    }

signals:
    void changed(const QString &station);
    void reachedChanged(bool reached);

private:
    void tick()
    {
        if (!m_open && !open()) {
            setReached(false);
            m_timer->start(LiveFeed::kRetryMs);
            return;
        }
        if (m_place.isServer()) {
            // Notifications come by themselves; this only finds a lost
            // connection, which says nothing when it goes.
            QSqlQuery q(QSqlDatabase::database(m_name, false));
            if (!q.exec(QStringLiteral("SELECT 1"))) {
                q.finish();
                close();
                setReached(false);
                m_timer->start(LiveFeed::kRetryMs);
                return;
            }
            m_timer->start(5000);
        } else {
            const QString newest = newestRows();
            // The first text read is only a baseline and says nothing. Later, 120/45/7/...
            // becoming 121/45/7/... is a change, with an empty station because the numbers don't
            // tell whose row it was.
            if (!newest.isEmpty() && newest != m_newest) {
                if (!m_newest.isEmpty())
                    emit changed(QString());
                m_newest = newest;
            }
            m_timer->start(LiveFeed::kFilePollMs);
        }
        setReached(true);
    }

    bool open()
    {
        QString why;
        if (m_place.isServer()) {
            const journal::ServerReading r = journal::openServerForReading(m_place.serverUri, m_name);
            // Set before the result is looked at, because close() does nothing while m_open is
            // false and a failed opening must still have its named connection removed.
            m_open = true;
            if (!r.usable()) {
                close();
                return false;
            }
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            connect(db.driver(), &QSqlDriver::notification, this,
                    [this](const QString &, QSqlDriver::NotificationSource, const QVariant &payload) {
                        emit changed(payload.toString());
                    });
            // Without the subscription the journal would count as reached while no change ever
            // came, so a refusal fails the whole opening and is tried again.
            if (!db.driver()->subscribeToNotification(QLatin1String(kChannel))) {
                close();
                return false;
            }
        } else {
            const journal::ReadOpening r = journal::openForReading(m_place.filePath, m_name);
            m_open = true;
            if (!r.usable()) {
                close();
                return false;
            }
        }
        // What happened while away is not known: every card again.
        if (m_everOpen)
            emit changed(QString());
        m_everOpen = true;
        return true;
    }

    // "periods seq/port_events seq/clip_notes seq/live change" of the
    // local file. The live row's seen stamp, refreshed while nothing
    // changes, is left out: it is no news.
    QString newestRows()
    {
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        QStringList parts;
        for (const char *sql : {"SELECT max(seq) FROM periods", "SELECT max(seq) FROM port_events",
                                "SELECT max(seq) FROM clip_notes", "SELECT max(changed_utc) FROM station_now"}) {
            // On an empty table max() still gives one row, holding NULL, which adds an empty part;
            // four empty tables give "///", which is not empty and so can be a baseline.
            QSqlQuery q(db);
            if (q.exec(QLatin1String(sql)) && q.next())
                parts.append(q.value(0).toString());
        }
        return parts.join(u'/');
    }

    void close()
    {
        if (!m_open)
            return;
        {
            // The handle must be gone before removeDatabase(), which otherwise finds the
            // connection still in use; hence the inner block.
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            if (db.isOpen() && m_place.isServer())
                db.driver()->unsubscribeFromNotification(QLatin1String(kChannel));
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
        m_open = false;
    }

    // Starts from false, so a first opening that fails emits nothing; only a turn from one state
    // to the other is told.
    void setReached(bool reached)
    {
        if (reached == m_reached)
            return;
        m_reached = reached;
        emit reachedChanged(reached);
    }

    JournalPlace m_place;
    QString m_name;
    QTimer *m_timer = nullptr;
    QString m_newest;
    bool m_open = false;
    bool m_everOpen = false;
    bool m_reached = false;
};

// The worker gets no parent, since an object with a parent can't be moved to another thread. Its
// deleteLater on finished runs on the feed's thread as that ends, so the connection is closed
// where it was opened.
LiveFeed::LiveFeed(const JournalPlace &place, QObject *parent)
    : QObject(parent), m_thread(new QThread(this)), m_worker(new LiveWorker(place))
{
    m_thread->setObjectName(QStringLiteral("kelvara-web-live"));
    m_worker->moveToThread(m_thread);
    connect(m_worker, &LiveWorker::changed, this, &LiveFeed::changed);
    connect(m_worker, &LiveWorker::reachedChanged, this, &LiveFeed::reachedChanged);
    connect(m_thread, &QThread::started, m_worker, &LiveWorker::start);
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread->start();
}

void LiveFeed::post(std::function<void()> task)
{
    QMetaObject::invokeMethod(m_worker, std::move(task), Qt::QueuedConnection);
}

// quit() takes effect only once the running tick or task returns, so an opening that blocks holds
// up this destructor too. The wait is needed: destroying a QThread that still runs ends the
// program.
LiveFeed::~LiveFeed()
{
    m_thread->quit();
    m_thread->wait();
}

} // namespace web

#include "livefeed.moc"
