// The journal server's address: URIs as users write them, read into what
// the driver takes; the password never kept or shown, however the URI is
// written or mistyped; kelvara.conf written with its other keys left alone.
#include <QtTest>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "journal/journalsync.h"
#include "settings/serveraddress.h"
#include "settings/stationconf.h"
#include "station/serverwindow.h"
#include "support/answers.h" // contentOf
#include "support/historyjournal.h"
#include "support/journalfiles.h"

using journal::ServerAddress;

namespace {

const QString kNotShown = QStringLiteral("(no PostgreSQL URI; not shown)");

// What every connection gets unless its URI says otherwise: a silent
// server found out within half a minute.
const QString kDefaults = QStringLiteral("connect_timeout=10;keepalives=1;keepalives_idle=20;keepalives_interval=5;"
                                         "keepalives_count=4;tcp_user_timeout=30000");

// Addresses whose password sits where it may leak: cut short by an
// unencoded / or ?, in text that does not parse, or under a key written
// with escapes. Where one parses, its host is a socket folder that is not
// there, so a connect fails at once.
void addrowsWithHiddenPasswords()
{
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QStringList>("secrets"); // no piece of the password may show
    QTest::addColumn<QString>("shown");       // the address as shown and saved
    QTest::newRow("a / in the password") << "postgresql://bob:zq/xv@db.example.org/k" << QStringList{"zq", "xv"}
                                         << kNotShown;
    QTest::newRow("a ? in the password") << "postgresql://bob:zq?xv@db.example.org/k" << QStringList{"zq", "xv"}
                                         << kNotShown;
    QTest::newRow("a / after digits, read as a port")
        << "postgresql://bob:5432/zqxv@db.example.org/k" << QStringList{"5432", "zqxv"} << kNotShown;
    QTest::newRow("a / first in the password")
        << "postgresql://bob:/zqxv@db.example.org/k" << QStringList{"zqxv"} << kNotShown;
    QTest::newRow("a ? and = in the password, read as a parameter")
        << "postgresql://bob:12?zq=xv@db.example.org/k" << QStringList{"12?", "zq", "xv"} << kNotShown;
    QTest::newRow("a broken escape in the password")
        << "postgresql://bob:zq%xv@db.example.org/k" << QStringList{"zq", "xv"} << kNotShown;
    QTest::newRow("an & in a password parameter")
        << "postgresql:///k?host=/nonexistent&password=zq&xv" << QStringList{"zq", "xv"} << kNotShown;
    QTest::newRow("a password parameter in capitals")
        << "postgresql:///k?host=/nonexistent&PASSWORD=zqxv" << QStringList{"zqxv"} << kNotShown;
    QTest::newRow("no scheme") << "bob:zqxv@db.example.org/k" << QStringList{"zqxv"} << kNotShown;
    QTest::newRow("another scheme") << "mysql://bob:zqxv@db.example.org/k" << QStringList{"zqxv"} << kNotShown;
    QTest::newRow("key=value form") << "host=db.example.org password=zqxv" << QStringList{"zqxv"} << kNotShown;
    QTest::newRow("password key percent-encoded")
        << "postgresql:///k?host=/nonexistent&%70assword=zqxv" << QStringList{"zqxv"}
        << "postgresql:///k?host=/nonexistent";
    QTest::newRow("password key partly encoded, first of several")
        << "postgresql:///k?pass%77ord=zqxv&host=/nonexistent&sslmode=disable" << QStringList{"zqxv"}
        << "postgresql:///k?host=/nonexistent&sslmode=disable";
    QTest::newRow("the client key's password")
        << "postgresql:///k?host=/nonexistent&sslpassword=zqxv" << QStringList{"zqxv"}
        << "postgresql:///k?host=/nonexistent";
    QTest::newRow("a / in the password, encoded") << "postgresql://bob:zq%2Fxv@/k?host=/nonexistent"
                                                  << QStringList{"zq", "xv"} << "postgresql://bob@/k?host=/nonexistent";
}

QString secretIn(const QString &text, const QStringList &secrets)
{
    for (const QString &s : secrets)
        if (text.contains(s))
            return s;
    return {};
}

} // namespace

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
            << "kelvara" << "oh2abc" << "" << "sslmode='require';" + kDefaults;
        QTest::newRow("short scheme, no user, no port") << "postgres://db.example.org/net" << "db.example.org" << -1
                                                        << "net" << "" << "" << kDefaults;
        QTest::newRow("socket folder as a parameter")
            << "postgresql:///kelvara?host=/tmp/pg%20sock" << "/tmp/pg sock" << -1 << "kelvara" << "" << ""
            << kDefaults;
        QTest::newRow("socket folder percent-encoded as the host")
            << "postgresql://%2Fvar%2Frun%2Fpostgresql/kelvara" << "/var/run/postgresql" << -1 << "kelvara" << ""
            << "" << kDefaults;
        QTest::newRow("IPv6 address and port") << "postgresql://[2001:db8::1]:6543/k" << "2001:db8::1" << 6543 << "k"
                                               << "" << "" << kDefaults;
        QTest::newRow("password in the user part, encoded")
            << "postgresql://oh2abc:p%40ss:w@host/k" << "host" << -1 << "k" << "oh2abc" << "p@ss:w"
            << kDefaults;
        QTest::newRow("own time-out, quoted option")
            << "postgresql://host/k?connect_timeout=3&application_name=it%27s%20me" << "host" << -1 << "k" << ""
            << "" << "connect_timeout='3';application_name='it\\'s me';keepalives=1;keepalives_idle=20;"
                    "keepalives_interval=5;keepalives_count=4;tcp_user_timeout=30000";
        QTest::newRow("own keepalives and user time-out")
            << "postgresql://host/k?keepalives_idle=120&tcp_user_timeout=0" << "host" << -1 << "k" << "" << ""
            << "keepalives_idle='120';tcp_user_timeout='0';connect_timeout=10;keepalives=1;keepalives_interval=5;"
               "keepalives_count=4";
        QTest::newRow("keepalives off") << "postgresql://host/k?keepalives=0&keepalives_count=9" << "host" << -1 << "k"
                                        << "" << ""
                                        << "keepalives='0';keepalives_count='9';connect_timeout=10;keepalives_idle=20;"
                                           "keepalives_interval=5;tcp_user_timeout=30000";
        QTest::newRow("parameters override the parts") << "postgresql://a:1/b?host=c&port=2&dbname=d&user=e"
                                                       << "c" << 2 << "d" << "e" << "" << kDefaults;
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
        // The reasons quote nothing of the text, which may be a password.
        QTest::newRow("port not a number") << "postgresql://host:54x/k" << "the port is no number from 1 to 65535";
        QTest::newRow("port out of range") << "postgresql://host:70000/k" << "the port is no number from 1 to 65535";
        QTest::newRow("broken escape") << "postgresql://ho%2st/k" << "%-escape";
        QTest::newRow("parameter without value") << "postgresql://host/k?sslmode" << "a parameter has no value";
        QTest::newRow("keyword that could carry more")
            << "postgresql://host/k?ssl%20mode=x" << "a parameter's name is no connection keyword";
        QTest::newRow("semicolon the driver would split at") << "postgresql://host/k?options=a%3Bb" << "semicolon";
        QTest::newRow("an @ after the host") << "postgresql://host/k?user=bob@example.org"
                                             << "an @ stands after the host";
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
        QTest::newRow("no address") << "" << "";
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
        a.options = {{QStringLiteral("sslpassword"), QStringLiteral("k3y")}, {QStringLiteral("sslmode"), "require"}};
        QCOMPARE(journal::scrubbed(QStringLiteral("s3cret k3y require"), a),
                 QStringLiteral("******** ******** require"));
    }

    // What the functions show, what the parser says and what kelvara.conf
    // keeps: never a piece of the password.
    void aPasswordIsNeverShownNorSaved_data() { addrowsWithHiddenPasswords(); }
    void aPasswordIsNeverShownNorSaved()
    {
        QFETCH(QString, uri);
        QFETCH(QStringList, secrets);
        QFETCH(QString, shown);
        QCOMPARE(journal::withoutPassword(uri), shown);
        const journal::ParsedAddress parsed = journal::parseServerUri(uri);
        QCOMPARE(secretIn(parsed.error, secrets), QString());

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("kelvara.conf"));
        put(path, "[journal]\nstation=OH2OLD\n");
        const QString error = saveJournalServer(path, uri, QStringLiteral("OH2TEST"));
        QCOMPARE(secretIn(error, secrets), QString());
        QCOMPARE(secretIn(QString::fromUtf8(contentOf(path)), secrets), QString());
        const JournalConf saved = loadStationConf(path).journal;
        if (shown == kNotShown) {
            // Nothing of it written, nor the station beside it.
            QVERIFY(error.startsWith("the server is no PostgreSQL URI ("));
            QCOMPARE(saved.server, QString());
            QCOMPARE(saved.station, QStringLiteral("OH2OLD"));
        } else {
            QCOMPARE(error, QString());
            QCOMPARE(saved.server, shown);
            QCOMPARE(saved.station, QStringLiteral("OH2TEST"));
        }
    }

    // The Journal server window as it tests and saves the address typed
    // into it, and the sync's report on it.
    void aPasswordIsNeverShownByTheWindowNorTheSync_data() { addrowsWithHiddenPasswords(); }
    void aPasswordIsNeverShownByTheWindowNorTheSync()
    {
        QFETCH(QString, uri);
        QFETCH(QStringList, secrets);
        QFETCH(QString, shown);
        QTemporaryDir dir;
        const QString conf = dir.filePath(QStringLiteral("kelvara.conf"));
        ServerWindow window;
        window.setSave([&conf](const QString &server, const QString &station) {
            return saveJournalServer(conf, server, station);
        });
        window.show();
        QSignalSpy tested(&window, &ServerWindow::testFinished);
        window.serverEdit->setText(uri);
        window.testButton->click();
        QCOMPARE(window.testResult->text(), "Connecting to " + shown + "...");
        QTRY_COMPARE_WITH_TIMEOUT(tested.size(), 1, kGenerousMs);
        QCOMPARE(tested.at(0).at(0).toBool(), false);
        QCOMPARE(secretIn(window.testResult->text(), secrets), QString());
        window.saveButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(!window.saving() && !window.saveResult->text().isEmpty(), kGenerousMs);
        QCOMPARE(secretIn(window.saveResult->text(), secrets), QString());
        QCOMPARE(secretIn(QString::fromUtf8(contentOf(conf)), secrets), QString());
        if (shown != kNotShown)
            QCOMPARE(window.serverEdit->text(), shown);

        const QString db = dir.filePath(QStringLiteral("kelvara.db"));
        QVERIFY(writeHistoryJournal(db));
        JournalSync sync(db, uri);
        QSignalSpy failed(&sync, &JournalSync::failed);
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, kGenerousMs);
        const QString report = failed.at(0).at(0).toString();
        QVERIFY2(report.startsWith("Journal server " + shown + " cannot be reached ("), qPrintable(report));
        QCOMPARE(secretIn(report, secrets), QString());
        QTRY_VERIFY(!sync.state().problem.isEmpty());
        QCOMPARE(secretIn(sync.state().problem, secrets), QString());
        QCOMPARE(sync.serverUri(), shown);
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

        // Escapes and INI's own characters come back as written (a ; where
        // the driver takes it: not in an option, which it splits at one).
        const QString socket = QStringLiteral("postgresql://%2Fvar%2Frun/k;x?host=/a%20b&application_name=y=z,w");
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
