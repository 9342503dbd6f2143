// kelvarad as a process, with no display, against the simulated radio: a
// night of 200 signals, the signals that end and reload it, an adapter
// pulled out and back, and a kelvara.ini it cannot use.
#include <QtTest>

#include <QProcess>
#include <QRandomGenerator>
#include <QSqlRecord>

#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include "machine/catframes.h"
#include "sim/ft847sim.h"
#include "support/journalfiles.h"
#include "support/station.h"

namespace {

QByteArray receivedBy(const sim::Ft847 &radio)
{
    const auto r = radio.received();
    return QByteArray(reinterpret_cast<const char *>(r.data()), qsizetype(r.size()));
}

struct Period {
    QString frequency;
    int level;
    qint64 durationMs;
    bool logged;
    QString whyNot;
    QString logLine;
};

QList<Period> periodsIn(const QString &path)
{
    QList<Period> out;
    if (!QFileInfo::exists(path))
        return out;
    JournalReader reader(path);
    for (const QSqlRecord &r : reader.records(QStringLiteral("periods")))
        out.append({r.value("frequency_text").toString(), r.value("level").toInt(),
                    r.value("duration_ms").toLongLong(), r.value("logged").toBool(), r.value("why_not").toString(),
                    r.value("log_line").toString()});
    return out;
}

QStringList portEventsIn(const QString &path)
{
    QStringList out;
    JournalReader reader(path);
    for (const QSqlRecord &r : reader.portEventsButGaps())
        out << r.value("kind").toString() + ' ' + r.value("device").toString();
    return out;
}

// "439.125.50 MHz   signal: 17" of a line, to set beside the radio's truth.
QString frequencyAndLevel(const QString &line)
{
    static const QRegularExpression re(QStringLiteral("(\\S+ MHz)   signal: (\\d+)  dur:"));
    const auto m = re.match(line);
    return m.hasMatch() ? m.captured(1) + QStringLiteral("/") + m.captured(2) : line;
}

// A station folder, its radio, and kelvarad run in it as a service runs:
// no display, no platform plugin named.
class Daemon {
public:
    Daemon() { radio.start(); }
    ~Daemon()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    QString path(const QString &name) const { return dir.filePath(name); }
    void writeIni(IniFields fields)
    {
        if (fields.port.isEmpty())
            fields.port = QString::fromStdString(radio.devicePath());
        put(path(QStringLiteral("kelvara.ini")), iniText(fields));
    }
    void start(const QStringList &arguments = {}, const QStringList &extraEnvironment = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "NOTIFY_SOCKET", "JOURNAL_STREAM",
                                 "WATCHDOG_USEC", "WATCHDOG_PID"})
            env.remove(QString::fromLatin1(name));
        for (const QString &pair : extraEnvironment)
            env.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(QDir::tempPath());
        process.start(QStringLiteral(KELVARAD_BINARY),
                      arguments.isEmpty() ? QStringList{QStringLiteral("--dir"), dir.path()} : arguments);
    }
    void send(int signal) const { ::kill(pid_t(process.processId()), signal); }
    // Ends within a bound far beyond the 2 s it takes (the bench measures that).
    bool ended() { return process.waitForFinished(kGenerousMs); }
    QStringList errorLines()
    {
        QStringList lines = QString::fromLocal8Bit(process.readAllStandardError()).split(QLatin1Char('\n'));
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        // A loaded machine may stall the polls, which is said; not an error.
        lines.removeIf([](const QString &line) { return line.startsWith(QLatin1String("polls stalled for ")); });
        errors += lines;
        return errors;
    }
    // Every line of the daily files in date order: a run that passes
    // midnight splits its lines between two files.
    QStringList logLines() const
    {
        QStringList lines;
        const QDir logFolder(path(QStringLiteral("log")));
        for (const QString &name : logFolder.entryList(QDir::Files, QDir::Name)) {
            QStringList ofDay = QString::fromLocal8Bit(contentOf(logFolder.filePath(name))).split(QStringLiteral("\r\n"));
            ofDay.removeLast(); // after the last CR LF
            lines += ofDay;
        }
        return lines;
    }
    QString db() const { return path(QStringLiteral("kelvara.db")); }
    // "145.200.00 MHz/12" for each line of today's file.
    QStringList heard() const
    {
        QStringList out;
        for (const QString &line : logLines())
            out << frequencyAndLevel(line);
        return out;
    }

    QTemporaryDir dir;
    sim::Ft847 radio;
    QProcess process;
    QStringList errors;
};

QString truthOf(const sim::Signal &s)
{
    return QString::fromStdString(s.frequencyText()) + QStringLiteral("/") + QString::number(s.level);
}

// The service manager's end of NOTIFY_SOCKET: a datagram socket in a
// temporary folder, read as systemd reads it.
class NotifySocket {
public:
    NotifySocket()
    {
        m_path = m_dir.filePath(QStringLiteral("notify"));
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(m_path);
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        m_bound = ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~NotifySocket() { ::close(m_fd); }
    bool bound() const { return m_bound; }
    QString path() const { return m_path; }
    // Every message so far, one a datagram.
    QStringList messages()
    {
        char buffer[4096];
        ssize_t n;
        while ((n = ::recv(m_fd, buffer, sizeof buffer, 0)) > 0)
            m_messages << QString::fromUtf8(buffer, n);
        return m_messages;
    }

private:
    QTemporaryDir m_dir;
    QString m_path;
    int m_fd = -1;
    bool m_bound = false;
    QStringList m_messages;
};

} // namespace

class TestKelvarad : public QObject {
    Q_OBJECT
private slots:
    // A night of 200 signals, lengths clear of the whole second that decides
    // logging: every one journalled with the radio's frequency, level and
    // length, and the logged ones in the daily file, line for line with the
    // journal, CR LF as Save data writes.
    void aNightOfTwoHundredSignals()
    {
        QRandomGenerator random(847);
        const std::vector<std::string> pool{"14520000", "43912550", "14550000", "12967500", "43350000"};
        std::vector<sim::Signal> scenario;
        int64_t t = 1500;
        for (int i = 0; i < 200; ++i) {
            const int64_t length = i % 4 == 0 ? random.bounded(1150, 1350) : random.bounded(200, 600);
            scenario.push_back({t, length, pool[size_t(random.bounded(int(pool.size())))], random.bounded(32), false});
            t += length + random.bounded(250, 350);
        }
        Daemon d;
        d.radio.setScenario(scenario);
        d.writeIni({.skipSeconds = "0"});
        d.start();
        QVERIFY(d.process.waitForStarted());
        // The machine with no window: Qt Gui is never loaded.
        QTRY_VERIFY(receivedBy(d.radio).contains(catframes::catOn));
        const QByteArray maps = contentOf(QStringLiteral("/proc/%1/maps").arg(d.process.processId()));
        QVERIFY(maps.contains("libQt6Core"));
        QVERIFY(!maps.contains("libQt6Gui"));
        QTRY_VERIFY_WITH_TIMEOUT(d.radio.scenarioFinished(), 600000);
        QTRY_VERIFY_WITH_TIMEOUT(periodsIn(d.db()).size() >= 200, kGenerousMs);
        d.send(SIGTERM);
        QVERIFY(d.ended());
        QCOMPARE(d.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(d.process.exitCode(), 0);

        const QList<Period> periods = periodsIn(d.db());
        QCOMPARE(periods.size(), 200);
        QStringList logged;
        for (int i = 0; i < 200; ++i) {
            const Period &p = periods[i];
            const sim::Signal &s = scenario[size_t(i)];
            QCOMPARE(p.frequency + QStringLiteral("/") + QString::number(p.level), truthOf(s));
            QVERIFY2(qAbs(p.durationMs - s.lengthMs) < 150,
                     qPrintable(QStringLiteral("period %1: %2 ms for %3").arg(i).arg(p.durationMs).arg(s.lengthMs)));
            QCOMPARE(p.logged, s.lengthMs >= 1000);
            QCOMPARE(p.whyNot, p.logged ? QString() : QStringLiteral("too short"));
            if (p.logged) {
                QCOMPARE(frequencyAndLevel(p.logLine), truthOf(s));
                logged << p.logLine;
            }
        }
        QCOMPARE(logged.size(), 50);
        QCOMPARE(d.logLines(), logged);
        QCOMPARE(d.errorLines(), QStringList{});
        QVERIFY(receivedBy(d.radio).endsWith(catframes::catOff));
    }

    // Ending it in the middle of a period: the CAT-off frame, the period
    // journalled as not logged with the program's end, and exit status 0.
    void endedInAPeriod_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void endedInAPeriod()
    {
        QFETCH(int, signal);
        Daemon d;
        d.radio.setScenario({{1000, 1500, "14520000", 12, false}, {3500, 60000, "43912550", 17, false}});
        d.writeIni({.skipSeconds = "0"});
        d.start();
        QVERIFY(d.process.waitForStarted());
        // The second period has begun: its read-frequency frame was sent.
        QTRY_VERIFY_WITH_TIMEOUT(receivedBy(d.radio).count(catframes::readFrequency) >= 2, kGenerousMs);
        QTRY_VERIFY(periodsIn(d.db()).size() == 1);
        d.send(signal);
        QVERIFY(d.ended());
        QCOMPARE(d.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(d.process.exitCode(), 0);
        QVERIFY(receivedBy(d.radio).endsWith(catframes::catOff));
        const QList<Period> periods = periodsIn(d.db());
        QCOMPARE(periods.size(), 2);
        QCOMPARE(periods[0].frequency, QStringLiteral("145.200.00 MHz"));
        QVERIFY(periods[0].logged);
        QCOMPARE(periods[1].frequency, QStringLiteral("439.125.50 MHz"));
        QCOMPARE(periods[1].whyNot, QStringLiteral("program ended"));
        QCOMPARE(d.logLines(), QStringList{periods[0].logLine});
        QCOMPARE(d.errorLines(), QStringList{});
    }

    // SIGHUP after the skip list changed: the frequency is no longer logged,
    // and the journal says why.
    void sighupReadsTheSkipListAgain()
    {
        Daemon d;
        d.radio.setScenario({{1000, 1500, "14520000", 12, false},
                             {4000, 1500, "43912550", 17, false},
                             {14000, 1500, "14520000", 13, false},
                             {17000, 1500, "43912550", 18, false}});
        d.writeIni({.skipSeconds = "0"});
        d.start();
        QVERIFY(d.process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(d.logLines().size() == 2, kGenerousMs);
        QVERIFY(d.radio.scenarioTimeMs() < 12000);
        d.writeIni({.skipSeconds = "0", .reject = {"145.200.00 MHz"}});
        d.send(SIGHUP);
        QTRY_VERIFY_WITH_TIMEOUT(periodsIn(d.db()).size() == 4, kGenerousMs);
        d.send(SIGTERM);
        QVERIFY(d.ended());
        QCOMPARE(d.process.exitCode(), 0);
        QCOMPARE(d.heard(), (QStringList{"145.200.00 MHz/12", "439.125.50 MHz/17", "439.125.50 MHz/18"}));
        const QList<Period> periods = periodsIn(d.db());
        QCOMPARE(periods[2].frequency, QStringLiteral("145.200.00 MHz"));
        QCOMPARE(periods[2].whyNot, QStringLiteral("skip list"));
        QCOMPARE(d.errorLines(), QStringList{"reading kelvara.ini again"});
    }

    // The adapter pulled out in the middle of the night and put back: said
    // once, journalled, and logging goes on on the same link.
    void anAdapterPulledOutAndBack()
    {
        Daemon d;
        const QString link = d.path(QStringLiteral("radio"));
        d.radio.setLink(link.toStdString());
        d.radio.setScenario({{1000, 1500, "14520000", 12, false}, {12000, 1500, "43912550", 17, false}});
        d.radio.setFaults({.unplugs = {{4000, 3000}}});
        d.writeIni({.port = link, .skipSeconds = "0"});
        d.start();
        QVERIFY(d.process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(periodsIn(d.db()).size() == 2, kGenerousMs);
        d.send(SIGTERM);
        QVERIFY(d.ended());
        QCOMPARE(d.process.exitCode(), 0);
        QCOMPARE(d.heard(), (QStringList{"145.200.00 MHz/12", "439.125.50 MHz/17"}));
        QCOMPARE(portEventsIn(d.db()), (QStringList{"lost " + link, "back " + link}));
        // The failure that found it gone, once; then the loss and the return.
        const QStringList errors = d.errorLines();
        QCOMPARE(errors.size(), 3);
        QVERIFY2(errors[0] == "Read error (Error: 5) " || errors[0] == "Write error (Error: 5) ", qPrintable(errors[0]));
        QCOMPARE(errors.mid(1), (QStringList{"port lost: " + link, "port back: " + link}));
    }

    // Under systemd: READY once the port is open, STATUS naming what it
    // hears, the watchdog's pings from the event loop, STOPPING at the end.
    void tellsSystemdWhatItHears()
    {
        NotifySocket manager;
        QVERIFY(manager.bound());
        Daemon d;
        d.radio.setScenario({{1500, 1500, "14520000", 12, false}});
        d.writeIni({.skipSeconds = "0"});
        d.start({}, {"NOTIFY_SOCKET=" + manager.path(), "WATCHDOG_USEC=400000"});
        QVERIFY(d.process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(manager.messages().contains("STATUS=polling; 145.200.00 MHz; 1 periods today"),
                                 kGenerousMs);
        QTRY_VERIFY(manager.messages().count("WATCHDOG=1") >= 3);
        d.send(SIGTERM);
        QVERIFY(d.ended());
        QCOMPARE(d.process.exitCode(), 0);
        QStringList said = manager.messages();
        said.removeAll(QStringLiteral("WATCHDOG=1"));
        QCOMPARE(said, (QStringList{"READY=1", "STATUS=polling; no frequency yet; 0 periods today",
                                    "STATUS=busy; no frequency yet; 0 periods today",
                                    "STATUS=busy; 145.200.00 MHz; 0 periods today",
                                    "STATUS=polling; 145.200.00 MHz; 1 periods today", "STOPPING=1"}));
    }

    // Values in kelvara.conf it cannot use: a line each on standard error,
    // once, at the start; SIGHUP does not read kelvara.conf again, and the
    // station hears with what the lines say is used.
    void badConfValuesSaidOnce()
    {
        Daemon d;
        d.radio.setScenario({{1000, 1500, "14520000", 12, false}});
        d.writeIni({.skipSeconds = "0"});
        put(d.path(QStringLiteral("kelvara.conf")), "[radio]\nlink=hamlbi\nspeed=12345\nwrite_delay=-5\n"
                                                   "[kelvarad]\ntone=maybe\n");
        d.start();
        QVERIFY(d.process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(d.logLines().size() == 1, kGenerousMs);
        d.send(SIGHUP);
        QTRY_VERIFY_WITH_TIMEOUT(d.errorLines().contains("reading kelvara.ini again"), kGenerousMs);
        d.send(SIGTERM);
        QVERIFY(d.ended());
        QCOMPARE(d.process.exitCode(), 0);
        QCOMPARE(d.heard(), QStringList{"145.200.00 MHz/12"});
        const QString conf = d.path(QStringLiteral("kelvara.conf"));
        QCOMPARE(d.errorLines(),
                 (QStringList{conf + ": [radio] link=hamlbi is neither native nor hamlib; native is used",
                              conf + ": [radio] speed=12345 is none of the speeds offered (1200, 2400, 4800, 9600, "
                                     "19200, 38400, 57600, 115200); Hamlib's default for the rig is used",
                              conf + ": [radio] write_delay=-5 is below 0; Hamlib's default for the rig is used",
                              conf + ": [kelvarad] tone=maybe is neither true nor false; false is used",
                              "reading kelvara.ini again"}));
    }

    // A kelvara.ini it cannot use: one line on standard error, exit status
    // 1, and nothing written in the folder.
    void aKelvaraIniItCannotUse_data()
    {
        QTest::addColumn<QByteArray>("ini"); // empty: none; "/": a folder
        QTest::addColumn<QString>("says");
        QTest::newRow("missing") << QByteArray() << "File not found.";
        QTest::newRow("a folder") << QByteArray("/") << "File access denied.";
        QTest::newRow("skip seconds not a number")
            << QByteArray("[COMPort]Com1\r\n[SkipS]x\r\n") << "'x' is not a valid integer value.";
    }
    void aKelvaraIniItCannotUse()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, says);
        Daemon d;
        const QString iniPath = d.path(QStringLiteral("kelvara.ini"));
        if (ini == "/")
            QVERIFY(QDir(d.dir.path()).mkdir(QStringLiteral("kelvara.ini")));
        else if (!ini.isEmpty())
            put(iniPath, ini);
        d.start();
        QVERIFY(d.ended());
        QCOMPARE(d.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(d.process.exitCode(), 1);
        QCOMPARE(d.errorLines(), QStringList{iniPath + ": " + says});
        QVERIFY(!QFileInfo::exists(d.db()));
        QVERIFY(!QFileInfo::exists(d.path(QStringLiteral("log"))));
        QCOMPARE(receivedBy(d.radio), QByteArray());
    }

    void helpAndVersionWithNoDisplay()
    {
        Daemon d;
        d.start({QStringLiteral("--version")});
        QVERIFY(d.ended());
        QCOMPARE(d.process.exitCode(), 0);
        QCOMPARE(d.process.readAllStandardOutput(), QByteArray("kelvarad (Kelvara-847) " KELVARA_VERSION "\n"));
        Daemon h;
        h.start({QStringLiteral("--help")});
        QVERIFY(h.ended());
        QCOMPARE(h.process.exitCode(), 0);
        QVERIFY(h.process.readAllStandardOutput().startsWith("Usage: kelvarad [--dir FOLDER]\n"));
        Daemon bad;
        bad.start({QStringLiteral("--frobnicate")});
        QVERIFY(bad.ended());
        QCOMPARE(bad.process.exitCode(), 2);
    }
};

QTEST_GUILESS_MAIN(TestKelvarad)
#include "tst_kelvarad.moc"
