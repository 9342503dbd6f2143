// The journal server's address: URIs as users write them, read into what
// the driver takes; the password never kept or shown; kelvara.conf written
// with its other keys left alone.
#include <QtTest>

#include "settings/serveraddress.h"
#include "settings/stationconf.h"
#include "support/answers.h" // contentOf

using journal::ServerAddress;

class TestServerAddress : public QObject {
    Q_OBJECT
private slots:
    void parsesTheUsualForms_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("options");
        QTest::newRow("host, port, database, sslmode")
            << "postgresql://oh2abc@db.example.org:5433/kelvara?sslmode=require" << "db.example.org" << 5433
            << "kelvara" << "oh2abc" << "" << "sslmode='require';connect_timeout=10";
        QTest::newRow("short scheme, no user, no port") << "postgres://db.example.org/net" << "db.example.org" << -1
                                                        << "net" << "" << "" << "connect_timeout=10";
        QTest::newRow("socket folder as a parameter")
            << "postgresql:///kelvara?host=/tmp/pg%20sock" << "/tmp/pg sock" << -1 << "kelvara" << "" << ""
            << "connect_timeout=10";
        QTest::newRow("socket folder percent-encoded as the host")
            << "postgresql://%2Fvar%2Frun%2Fpostgresql/kelvara" << "/var/run/postgresql" << -1 << "kelvara" << ""
            << "" << "connect_timeout=10";
        QTest::newRow("IPv6 address and port") << "postgresql://[2001:db8::1]:6543/k" << "2001:db8::1" << 6543 << "k"
                                               << "" << "" << "connect_timeout=10";
        QTest::newRow("password in the user part, encoded")
            << "postgresql://oh2abc:p%40ss:w@host/k" << "host" << -1 << "k" << "oh2abc" << "p@ss:w"
            << "connect_timeout=10";
        QTest::newRow("own time-out, quoted option")
            << "postgresql://host/k?connect_timeout=3&application_name=it%27s%20me" << "host" << -1 << "k" << ""
            << "" << "connect_timeout='3';application_name='it\\'s me'";
        QTest::newRow("parameters override the parts") << "postgresql://a:1/b?host=c&port=2&dbname=d&user=e"
                                                       << "c" << 2 << "d" << "e" << "" << "connect_timeout=10";
    }
    void parsesTheUsualForms()
    {
        QFETCH(QString, uri);
        const journal::ParsedAddress parsed = journal::parseServerUri(uri);
        QVERIFY2(parsed.address, qPrintable(parsed.error));
        const ServerAddress &a = *parsed.address;
        QTEST(a.host, "host");
        QTEST(a.port, "port");
        QTEST(a.database, "database");
        QTEST(a.user, "user");
        QTEST(a.password, "password");
        QTEST(journal::connectOptions(a), "options");
    }

    void refusesWhatIsNoUri_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("why");
        QTest::newRow("other scheme") << "mysql://host/db" << "postgresql://";
        QTest::newRow("key=value form") << "host=db dbname=k" << "postgresql://";
        QTest::newRow("port not a number") << "postgresql://host:54x/k" << "54x";
        QTest::newRow("port out of range") << "postgresql://host:70000/k" << "70000";
        QTest::newRow("broken escape") << "postgresql://ho%2st/k" << "%-escape";
        QTest::newRow("parameter without value") << "postgresql://host/k?sslmode" << "sslmode";
        QTest::newRow("keyword that could carry more") << "postgresql://host/k?ssl%20mode=x" << "ssl mode";
        QTest::newRow("semicolon the driver would split at") << "postgresql://host/k?options=a%3Bb" << "semicolon";
    }
    void refusesWhatIsNoUri()
    {
        QFETCH(QString, uri);
        QFETCH(QString, why);
        const journal::ParsedAddress parsed = journal::parseServerUri(uri);
        QVERIFY(!parsed.address);
        QVERIFY2(parsed.error.contains(why), qPrintable(parsed.error));
    }

    void passwordLeftOut_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("shown");
        QTest::newRow("none") << "postgresql://u@h:1/d?sslmode=require" << "postgresql://u@h:1/d?sslmode=require";
        QTest::newRow("user part") << "postgresql://u:secret@h/d" << "postgresql://u@h/d";
        QTest::newRow("password with @") << "postgresql://u:se@cret@h/d" << "postgresql://u@h/d";
        QTest::newRow("parameter") << "postgresql://h/d?password=secret&sslmode=require"
                                   << "postgresql://h/d?sslmode=require";
        QTest::newRow("only parameter") << "postgresql://h/d?password=secret" << "postgresql://h/d";
    }
    void passwordLeftOut()
    {
        QFETCH(QString, uri);
        QTEST(journal::withoutPassword(uri), "shown");
    }

    void reportsScrubbed()
    {
        ServerAddress a;
        a.password = QStringLiteral("s3cret");
        QCOMPARE(journal::scrubbed(QStringLiteral("x s3cret y s3cret"), a), QStringLiteral("x ******** y ********"));
        QCOMPARE(journal::scrubbed(QStringLiteral("x"), ServerAddress{}), QStringLiteral("x"));
    }

    void confKeepsOtherKeysAndNoPassword()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("kelvara.conf"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[journal]\nenabled=false\nfile=night.db\n\n[radio]\nlink=hamlib\n");
        f.close();
        const QString station = QStringLiteral("O'Hara \"North\"; DROP TABLE periods; -- \\ end,");
        QCOMPARE(saveJournalServer(path, QStringLiteral("postgresql://u:secret@h:5433/d?sslmode=require"), station),
                 QString());
        QVERIFY(!contentOf(path).contains("secret"));
        const StationConf conf = loadStationConf(path);
        QCOMPARE(conf.journal.server, QStringLiteral("postgresql://u@h:5433/d?sslmode=require"));
        QCOMPARE(conf.journal.station, station);
        QCOMPARE(conf.journal.enabled, false);
        QCOMPARE(conf.journal.file, dir.filePath(QStringLiteral("night.db")));
        QSettings ini(path, QSettings::IniFormat);
        QCOMPARE(ini.value(QStringLiteral("radio/link")).toString(), QStringLiteral("hamlib"));

        // Escapes and INI's own characters come back as written.
        const QString socket = QStringLiteral("postgresql://%2Fvar%2Frun/k?host=/a%20b&application_name=x;y=z,w");
        QCOMPARE(saveJournalServer(path, socket, station), QString());
        QCOMPARE(loadStationConf(path).journal.server, socket);

        // Emptied: the keys go, the rest stays.
        QCOMPARE(saveJournalServer(path, QString(), QString()), QString());
        const StationConf cleared = loadStationConf(path);
        QVERIFY(cleared.journal.server.isEmpty());
        QCOMPARE(cleared.journal.file, dir.filePath(QStringLiteral("night.db")));
    }
};

QTEST_MAIN(TestServerAddress)
#include "tst_serveraddress.moc"
