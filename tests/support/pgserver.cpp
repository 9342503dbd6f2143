/*
 * Drives initdb and pg_ctl as child processes and talks to the resulting server through QPSQL. The
 * constructor does the whole setup in a fixed order: hand over the folder, initdb, rewrite
 * pg_hba.conf, start, create the role guarded. A step that fails leaves its reason in m_error and
 * skips the rest, so check ok() before using the server. Each SQL call opens and removes its own
 * connection, so no SET or open transaction carries over to the next. The server programs are
 * launched through run(), which also gives up root.
 */
#include "support/pgserver.h"

#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <grp.h>
#include <unistd.h>

namespace {

const QString kBin = QStringLiteral("/usr/lib/postgresql/15/bin/");
// Serves as user id and as group id, in the chown and in the child process.
constexpr uid_t kNobody = 65534;

QString connectionName()
{
    // Qt keeps connections in a process-wide table by name, and adding a name again replaces the
    // old connection. Counting gives test-pg-1, test-pg-2 and so on.
    static int serial = 0;
    return QStringLiteral("test-pg-%1").arg(++serial);
}

// Runs f on a fresh connection to database and removes it again.
template <typename F>
auto withConnection(const PgServer &server, const QString &database, F f)
{
    const QString name = connectionName();
    // What the caller gets when the connection cannot be opened: false, an invalid QVariant or an
    // empty list, depending on f.
    decltype(f(std::declval<QSqlDatabase &>())) result{};
    {
        // The inner block ends the life of db before removeDatabase, which warns of a connection
        // still in use while a handle exists. For the same reason f must not let a query escape.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        // libpq takes a host that begins with a slash as the folder of a Unix socket.
        db.setHostName(server.socketFolder());
        db.setDatabaseName(database);
        db.setUserName(QStringLiteral("kelvara"));
        if (db.open())
            result = f(db);
        else
            qWarning("test server: %s", qPrintable(db.lastError().text()));
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return result;
}

} // namespace

PgServer::PgServer(const QStringList &settings) : m_data(m_dir.filePath(QStringLiteral("data"))), m_settings(settings)
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return;
    }
    // As root the child processes run as nobody and must be able to create the data folder in
    // here. Otherwise the folder already belongs to the right user.
    if (::geteuid() == 0 && ::chown(QFile::encodeName(m_dir.path()).constData(), kNobody, kNobody) != 0) {
        m_error = QStringLiteral("cannot give the folder to nobody");
        return;
    }
    QString output;
    // The C locale makes sorting independent of the machine's settings. Nothing is synced, since
    // the cluster is thrown away after the test.
    if (!run({kBin + QStringLiteral("initdb"), QStringLiteral("-D"), m_data, QStringLiteral("-U"),
              QStringLiteral("kelvara"), QStringLiteral("-A"), QStringLiteral("trust"), QStringLiteral("-E"),
              QStringLiteral("UTF8"), QStringLiteral("--locale=C"), QStringLiteral("--no-sync")},
             &output)) {
        m_error = QStringLiteral("initdb failed: ") + output;
        return;
    }
    // The one role that must give a password; everyone else is trusted.
    QFile hba(m_data + QStringLiteral("/pg_hba.conf"));
    // PostgreSQL uses the first line that matches, so guarded has to stand before all; the other
    // way round it would get in without a password. Truncating also drops the lines initdb wrote
    // and keeps the file's owner.
    if (!hba.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || hba.write("local all guarded scram-sha-256\nlocal all all trust\n") < 0) {
        m_error = QStringLiteral("cannot write pg_hba.conf");
        return;
    }
    // Until the close, the text may still sit in QFile's buffer, and the server reads the file
    // when it starts.
    hba.close();
    if (!start())
        return;
    // Goes in as kelvara, over the trust line. The rule for guarded needs a SCRAM verifier, which
    // PostgreSQL 15 stores by default.
    if (!exec(QStringLiteral("postgres"), QStringLiteral("CREATE ROLE guarded LOGIN PASSWORD 'right-one'")))
        m_error = QStringLiteral("cannot make the role guarded");
}

PgServer::~PgServer()
{
    // An immediate stop skips the final checkpoint, which does no harm because the data goes too.
    // It has to wait for the end: m_dir removes the folder right after this body.
    if (m_running)
        run({kBin + QStringLiteral("pg_ctl"), QStringLiteral("-D"), m_data, QStringLiteral("-m"),
             QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")});
}

QString PgServer::uri(const QString &database, const QString &user) const
{
    return QStringLiteral("postgresql:///%1?host=%2&user=%3").arg(database, m_dir.path(), user);
}

bool PgServer::start()
{
    QString output;
    // An empty listen_addresses turns TCP off. pg_ctl passes this one string on through a shell,
    // so the quotes are needed and a setting with spaces must bring its own.
    QString options = QStringLiteral("-c listen_addresses='' -c unix_socket_directories='%1' -c fsync=off")
                          .arg(m_dir.path());
    for (const QString &setting : m_settings)
        options += QStringLiteral(" -c ") + setting;
    // The server's own messages go to server.log, so output holds what pg_ctl says. With -w the
    // call returns only when the server takes connections or the start has failed.
    if (!run({kBin + QStringLiteral("pg_ctl"), QStringLiteral("-D"), m_data, QStringLiteral("-l"),
              m_dir.filePath(QStringLiteral("server.log")), QStringLiteral("-o"), options, QStringLiteral("-w"),
              QStringLiteral("start")},
             &output)) {
        m_error = QStringLiteral("pg_ctl start failed: ") + output;
        return false;
    }
    m_running = true;
    return true;
}

bool PgServer::stop()
{
    QString output;
    // A fast stop rolls back open transactions and writes a checkpoint, so a later start() finds
    // the data in order.
    const bool stopped = run({kBin + QStringLiteral("pg_ctl"), QStringLiteral("-D"), m_data, QStringLiteral("-m"),
                              QStringLiteral("fast"), QStringLiteral("-w"), QStringLiteral("stop")},
                             &output);
    // After a failed stop m_running stays true, and the destructor tries again.
    if (stopped)
        m_running = false;
    return stopped;
}

// The first argument is the program, so the list must not be empty. True needs a normal exit with
// code 0 within two minutes; a crash, a timeout or a program that does not start gives false, with
// output holding whatever came before.
bool PgServer::run(const QStringList &arguments, QString *output) const
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // As nobody, the child might not be allowed into the test's current folder; this one belongs
    // to it.
    p.setWorkingDirectory(m_dir.path());
    if (::geteuid() == 0) {
        // Groups go first and the user last, because after setuid the process no longer has the
        // right to change its groups. Exit code 127 makes run() return false.
        p.setChildProcessModifier([] {
            // Only async-signal-safe calls between fork and exec.
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                ::_exit(127);
        });
    }
    p.start(arguments.first(), arguments.mid(1));
    const bool finished = p.waitForFinished(120000);
    if (output)
        *output = QString::fromLocal8Bit(p.readAll());
    return finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool PgServer::exec(const QString &database, const QString &sql) const
{
    return withConnection(*this, database, [&](QSqlDatabase &db) {
        QSqlQuery q(db);
        // False can mean a failed connection or failed SQL; either way the reason is in the log.
        if (!q.exec(sql)) {
            qWarning("test server: %s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
            return false;
        }
        return true;
    });
}

QStringList PgServer::readerStatements(const QString &database, const QString &role, const QString &writer,
                                       bool inDatabase)
{
    // Roles and database grants hold for the whole cluster, schema grants only in the database
    // they are run in, hence the two lists. Names go into the SQL unquoted, so they must be plain
    // identifiers.
    if (!inDatabase)
        return {QStringLiteral("CREATE ROLE %1 LOGIN").arg(role),
                // A slip in the view cannot write even where a grant was too wide.
                QStringLiteral("ALTER ROLE %1 SET default_transaction_read_only = on").arg(role),
                QStringLiteral("GRANT CONNECT ON DATABASE %1 TO %2").arg(database, role)};
    // Both SELECT statements are needed: the grant on all tables covers those that exist when it
    // runs, the default privileges only those writer creates afterwards.
    return {// Servers made before PostgreSQL 15 let every role create in public.
            // The stations make and change the tables.
            QStringLiteral("GRANT USAGE, CREATE ON SCHEMA public TO %1").arg(writer),
            QStringLiteral("REVOKE CREATE ON SCHEMA public FROM PUBLIC"),
            QStringLiteral("GRANT USAGE ON SCHEMA public TO %1").arg(role),
            QStringLiteral("GRANT SELECT ON ALL TABLES IN SCHEMA public TO %1").arg(role),
            QStringLiteral("ALTER DEFAULT PRIVILEGES FOR ROLE %1 IN SCHEMA public GRANT SELECT ON TABLES TO %2")
                .arg(writer, role)};
}

bool PgServer::addReader(const QString &database, const QString &role, const QString &writer) const
{
    // Stops at the first failure and undoes nothing, since each statement commits on its own
    // connection. A second call for the same role therefore fails at CREATE ROLE.
    for (const QString &sql : readerStatements(database, role, writer, false))
        if (!exec(QStringLiteral("postgres"), sql))
            return false;
    for (const QString &sql : readerStatements(database, role, writer, true))
        if (!exec(database, sql))
            return false;
    return true;
}

QVariant PgServer::scalar(const QString &database, const QString &sql) const
{
    return withConnection(*this, database, [&](QSqlDatabase &db) {
        QSqlQuery q(db);
        // The first column of the first row. A failed query and one without rows both give an
        // invalid QVariant.
        return q.exec(sql) && q.next() ? q.value(0) : QVariant();
    });
}

QList<QSqlRecord> PgServer::records(const QString &database, const QString &sql) const
{
    return withConnection(*this, database, [&](QSqlDatabase &db) {
        QList<QSqlRecord> out;
        QSqlQuery q(db);
        q.exec(sql);
        // After a failed query next() is false at once, so the list is empty just as for a query
        // without rows.
        while (q.next())
            out.append(q.record());
        return out;
    });
}
