// kelvarad as a process, with no display, against the simulated radio: a
// night of 200 signals, the signals that end and reload it, an adapter
// pulled out and back, and a kelvara.ini it cannot use.
#include <QtTest>

#include <QProcess>
#include <QRandomGenerator>
#include <QSqlRecord>

#include <csignal>
#include <unistd.h>

#include "machine/catframes.h"
#include "sim/ft847sim.h"
#include "support/journalfiles.h"
#include "support/notifysocket.h"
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
    // What it said on standard error, each line without the time it starts
    // with (a line without one is kept whole, and fails any comparison); its
    // line at the start and its line at the end are kept apart.
    QStringList errorLines()
    {
        static const QRegularExpression time(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "));
        QStringList lines = QString::fromLocal8Bit(process.readAllStandardError()).split(QLatin1Char('\n'));
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        for (QString &line : lines) {
            if (!line.contains(time))
                untimed << line;
            line.remove(time);
        }
        // A loaded machine may stall the polls, which is said; not an error.
        lines.removeIf([](const QString &line) { return line.startsWith(QLatin1String("polls stalled for ")); });
        static const QRegularExpression endLine(QStringLiteral("^\\d+ periods? logged this run; ended "));
        for (const QString &line : std::as_const(lines)) {
            if (line.startsWith(QLatin1String("kelvarad " KELVARA_VERSION " in ")))
                startLines << line;
            else if (line.contains(endLine))
                endLines << line;
            else
                errors << line;
        }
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
    QStringList startLines, endLines, untimed;
};

QString truthOf(const sim::Signal &s)
{
    return QString::fromStdString(s.frequencyText()) + QStringLiteral("/") + QString::number(s.level);
}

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
        QCOMPARE(d.errorLines(), QStringList{"kelvara.ini read again: skip list 1 entry (was empty)"});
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
        // The loss in plain words first, with the failure that found it
        // gone after them (whichever met the dead line first: the receive
        // event's read or a poll's write); then the return.
        const QStringList errors = d.errorLines();
        QCOMPARE(errors.size(), 2);
        const QString lost = "port lost: " + link + ", tried again every 2 s (";
        QVERIFY2(errors[0] == lost + "Read error (Error: 5))" || errors[0] == lost + "Write error (Error: 5))",
                 qPrintable(errors[0]));
        QCOMPARE(errors[1], "port back: " + link);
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
        QTRY_VERIFY_WITH_TIMEOUT(d.errorLines().contains("kelvara.ini read again: nothing changed"), kGenerousMs);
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
                              "kelvara.ini read again: nothing changed"}));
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

    // In the foreground it says what it runs with at the start, and at the
    // end how many periods this run logged (not the day's) and how it
    // ended; every line it writes there starts with the local time.
    void saysWhatItDoesAtStartAndEnd()
    {
        Daemon d;
        d.writeIni({.skipSeconds = "0"});
        const QString folder = QDir(d.dir.path()).absolutePath();
        const QString device = QString::fromStdString(d.radio.devicePath());
        for (int run = 1; run <= 2; ++run) {
            // Scenario time runs on from the first run's CAT on.
            d.radio.setScenario({{d.radio.scenarioTimeMs() + 1000, 1500, "14520000", 12, false}});
            d.start();
            QVERIFY(d.process.waitForStarted());
            QTRY_VERIFY_WITH_TIMEOUT(d.logLines().size() == run, kGenerousMs);
            d.send(run == 1 ? SIGTERM : SIGINT);
            QVERIFY(d.ended());
            QCOMPARE(d.process.exitCode(), 0);
            QCOMPARE(d.errorLines(), QStringList{});
        }
        QCOMPARE(d.untimed, QStringList{});
        const QString start = "kelvarad " KELVARA_VERSION " in " + folder + ": FT-847 on " + device
                              + " at 57600 baud, CAT on; journal " + folder + "/kelvara.db; server none; recording off";
        QCOMPARE(d.startLines, (QStringList{start, start}));
        QCOMPARE(d.endLines, (QStringList{"1 period logged this run; ended on SIGTERM",
                                          "1 period logged this run; ended on SIGINT"}));
    }

    // One station program a folder: a second one started where one runs
    // refuses with one line naming the program, its pid and the folder,
    // and the first hears on; readers are not affected.
    void oneStationProgramAFolder_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::newRow("kelvarad, then kelvarad") << "kelvarad" << "kelvarad";
        QTest::newRow("kelvarad, then the window") << "kelvarad" << "kelvara";
        QTest::newRow("the window, then kelvarad") << "kelvara" << "kelvarad";
    }
    void oneStationProgramAFolder()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        Daemon d;
        d.radio.setStatusOverride(0x80);
        d.writeIni({});
        const QString folder = QDir(d.dir.path()).absolutePath();
        const auto startIn = [&folder](QProcess &p, const QString &program) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "NOTIFY_SOCKET", "JOURNAL_STREAM"})
                env.remove(QString::fromLatin1(name));
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            p.setProcessEnvironment(env);
            if (program == QLatin1String("kelvara")) {
                p.setWorkingDirectory(folder); // the window's folder is where it starts
                p.start(QStringLiteral(KELVARA_BINARY), {});
            } else {
                p.setWorkingDirectory(QDir::tempPath());
                p.start(QStringLiteral(KELVARAD_BINARY), {QStringLiteral("--dir"), folder});
            }
        };
        QProcess holder;
        startIn(holder, first);
        QVERIFY(holder.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(receivedBy(d.radio).count(catframes::readStatus) >= 2, kGenerousMs);

        QProcess late;
        startIn(late, second);
        const QString refusal = QStringLiteral("%1 already runs in %2 (pid %3): one station program a folder")
                                    .arg(first, folder)
                                    .arg(holder.processId());
        if (second == QLatin1String("kelvarad")) {
            QVERIFY(late.waitForFinished(kGenerousMs));
            QCOMPARE(late.exitCode(), 1);
            const QString said = QString::fromLocal8Bit(late.readAllStandardError());
            QCOMPARE(said.count(u'\n'), 1);
            QVERIFY2(said.endsWith(refusal + u'\n'), qPrintable(said));
        } else {
            // The window says it on standard error too, then in a box that
            // waits for its OK: no one is there to press it.
            QByteArray said;
            QTRY_VERIFY_WITH_TIMEOUT((said += late.readAllStandardError()).contains(("kelvara: " + refusal + '\n').toLocal8Bit()),
                                     kGenerousMs);
            late.kill();
            QVERIFY(late.waitForFinished(kGenerousMs));
        }
        // A reader of the same folder is not turned away.
        QProcess reader;
        reader.setWorkingDirectory(folder);
        reader.start(QStringLiteral(KELVARA_JOURNAL_BINARY), {QStringLiteral("stats")});
        QVERIFY(reader.waitForFinished(kGenerousMs));
        QCOMPARE(reader.exitCode(), 0);
        // The first hears on, the only one asking the radio.
        const qsizetype polls = receivedBy(d.radio).count(catframes::readStatus);
        QTRY_VERIFY(receivedBy(d.radio).count(catframes::readStatus) >= polls + 3);
        QCOMPARE(receivedBy(d.radio).count(catframes::catOn), 1);
        holder.kill(); // as kill -9: the lock goes with the process
        QVERIFY(holder.waitForFinished(kGenerousMs));
        d.start();
        QTRY_VERIFY_WITH_TIMEOUT(receivedBy(d.radio).count(catframes::catOn) == 2, kGenerousMs);
        d.send(SIGTERM);
        QVERIFY(d.ended());
        QCOMPARE(d.process.exitCode(), 0);
        QCOMPARE(d.errorLines(), QStringList{});
    }

    // The daily file a line goes to is the local date of its period: run
    // in a zone whose date differs from UTC's now.
    void theDailyFileIsTheLocalDate()
    {
        const QDateTime utc = QDateTime::currentDateTimeUtc();
        // Etc/GMT+12 is twelve hours behind UTC: yesterday before 11:00 UTC;
        // Etc/GMT-14 fourteen ahead: tomorrow from 11:00 UTC. An hour clear
        // of the local midnight either way.
        const QByteArray zone = utc.time().hour() < 11 ? "Etc/GMT+12" : "Etc/GMT-14";
        const QDate local = utc.toTimeZone(QTimeZone(zone)).date();
        QVERIFY(local != utc.date());
        Daemon d;
        d.radio.setScenario({{1000, 1500, "14520000", 12, false}});
        d.writeIni({.skipSeconds = "0"});
        d.start({}, {"TZ=" + QString::fromLatin1(zone)});
        QVERIFY(d.process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(d.logLines().size() == 1, kGenerousMs);
        d.send(SIGTERM);
        QVERIFY(d.ended());
        const QDir logFolder(d.path(QStringLiteral("log")));
        QCOMPARE(logFolder.entryList(QDir::Files), QStringList{local.toString(Qt::ISODate) + ".txt"});
        QCOMPARE(periodsIn(d.db()).size(), 1);
        QVERIFY2(d.logLines().first().startsWith(QLocale::c().toString(local, QLocale::ShortFormat)),
                 qPrintable(d.logLines().first()));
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
