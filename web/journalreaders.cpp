/*
 * Runs questions on pool threads, each keeping a database connection in a thread-local object.
 * ask() opens it if needed, lends it to the question and, after a reply of 500 or more, tests
 * whether it still answers. If not, the connection is dropped and the next question on that thread
 * opens a new one.
 */
#include "web/journalreaders.h"

#include <QAtomicInteger>
#include <QSqlError>
#include <QSqlQuery>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

#include "journal/journalsource.h"
#include "journal/serversource.h"
#include "settings/serveraddress.h"

namespace web {

namespace {

// This thread's connection; removed when the thread ends.
struct ThreadConnection {
    QString name;
    bool open = false;

    ThreadConnection()
    {
        // Connection names are shared by the whole process, so each thread needs its own. The
        // counter is atomic because several threads may get here at once.
        static QAtomicInteger<int> serial;
        name = QStringLiteral("kelvara-web-reader-%1").arg(serial.fetchAndAddRelaxed(1));
    }
    ~ThreadConnection() { drop(); }

    void drop()
    {
        if (!open)
            return;
        {
            // The handle lives in a block of its own: it must be gone before removeDatabase(),
            // which otherwise finds the connection still in use. The false only looks it up
            // without opening it.
            QSqlDatabase db = QSqlDatabase::database(name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        open = false;
    }

    // Empty when open; else why not.
    QString ensure(const JournalPlace &place)
    {
        // Only a flag, not a test of the connection; ask() finds out a loss after a question has
        // failed.
        if (open)
            return {};
        if (place.isServer()) {
            const journal::ServerReading r = journal::openServerForReading(place.serverUri, name);
            open = true; // added: removed by drop() whatever the outcome
            if (!r.usable()) {
                drop();
                return r.message;
            }
        } else {
            const journal::ReadOpening r = journal::openForReading(place.filePath, name);
            open = true;
            if (!r.usable()) {
                drop();
                // An empty text would mean success to ask(), so a reason is always put in.
                return r.message.isEmpty() ? QStringLiteral("not readable") : r.message;
            }
        }
        return {};
    }
};

// Qt wants a connection used in the thread that made it, hence one per thread.
thread_local std::unique_ptr<ThreadConnection> t_connection;

} // namespace

QString JournalPlace::shown() const
{
    if (!isServer())
        return filePath;
    const journal::ParsedAddress parsed = journal::parseServerUri(serverUri);
    return parsed.address ? journal::scrubbed(serverUri, *parsed.address) : serverUri;
}

QString awayText(const JournalPlace &place, const QString &reason)
{
    // simplified() brings a driver's several lines down to one.
    return (place.isServer() ? QStringLiteral("journal server away: %1 (%2)") : QStringLiteral("journal not readable: %1 (%2)"))
        .arg(place.shown(), reason.simplified());
}

JournalReaders::JournalReaders(JournalPlace place) : m_place(std::move(place))
{
    m_pool.setMaxThreadCount(kThreads);
    m_pool.setExpiryTimeout(-1); // connections live as long as their threads
}

JournalReaders::~JournalReaders()
{
    m_pool.waitForDone();
}

QFuture<WebReply> JournalReaders::ask(Question question)
{
    // Place and question travel with the task by value, so the worker does not reach into this
    // object.
    return QtConcurrent::run(&m_pool, [place = m_place, question = std::move(question)]() -> WebReply {
        if (!t_connection)
            t_connection = std::make_unique<ThreadConnection>();
        if (const QString why = t_connection->ensure(place); !why.isEmpty())
            return WebReply::text(503, awayText(place, why));
        WebReply reply;
        QString lostWhy;
        bool lost = false;
        {
            // Handle and test query end with this block, before drop() removes the connection.
            QSqlDatabase db = QSqlDatabase::database(t_connection->name, false);
            reply = question(db);
            if (reply.status >= 500) {
                // A failed query on a connection that no longer answers
                // means the journal went away: the page says so, and the
                // next question connects again.
                QSqlQuery alive(db);
                if (!alive.exec(QStringLiteral("SELECT 1"))) {
                    lost = true;
                    lostWhy = alive.lastError().text();
                }
            }
        }
        if (lost) {
            t_connection->drop();
            return WebReply::text(503, awayText(place, lostWhy));
        }
        // A 500 on a connection that still answers was the question's own failure and goes out
        // unchanged.
        return reply;
    });
}

} // namespace web
