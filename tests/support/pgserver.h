// A PostgreSQL server of a test's own: initdb and pg_ctl in a temporary
// folder, listening on a Unix socket in that folder only, stopped when the
// object goes (also when the test failed). As root the server runs as
// nobody, since initdb and postgres refuse root. The superuser is kelvara
// (trust); the role "guarded" must give its password (scram-sha-256).
#pragma once

#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

class PgServer {
public:
    // settings: further server settings, key=value (e.g. the modules to
    // preload), given at every start.
    explicit PgServer(const QStringList &settings = {});
    ~PgServer();
    PgServer(const PgServer &) = delete;
    PgServer &operator=(const PgServer &) = delete;

    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    QString socketFolder() const { return m_dir.path(); }

    // postgresql:///db?host=<folder>&user=<user>
    QString uri(const QString &database, const QString &user = QStringLiteral("kelvara")) const;

    bool start();
    bool stop(); // fast shutdown: open connections are ended
    bool running() const { return m_running; }

    // Through a connection of the test's own, opened for each call.
    bool exec(const QString &database, const QString &sql) const;
    QVariant scalar(const QString &database, const QString &sql) const;
    QList<QSqlRecord> records(const QString &database, const QString &sql) const;

    // A login role that may read the journal's tables in database, those
    // there now and those the stations' role (writer) makes later, and
    // nothing else: the role a web view runs as. The statements are the
    // ones readerStatements gives, as an administrator runs them.
    bool addReader(const QString &database, const QString &role,
                   const QString &writer = QStringLiteral("kelvara")) const;
    // First those run in the database postgres, then those in database.
    static QStringList readerStatements(const QString &database, const QString &role, const QString &writer,
                                        bool inDatabase);

private:
    bool run(const QStringList &arguments, QString *output = nullptr) const;

    QTemporaryDir m_dir;
    QString m_data;
    QStringList m_settings;
    QString m_error;
    bool m_running = false;
};
