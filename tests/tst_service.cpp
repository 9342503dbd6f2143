// The headless station in-process: its command line, its daily log, its
// reports, and the same night as the window's, line for line and frame for
// frame, on a held clock.
#include <QtTest>

#include <QLabel>
#include <QRegularExpression>
#include <QSqlRecord>
#include <QTimer>

#include <cstdio>
#include <sys/stat.h>

#include "app/logfile.h"
#include "app/panelwidgets.h"
#include "journal/schema.h"
#include "machine/catframes.h"
#include "platform/catlink.h"
#include "platform/lineview.h"
#include "platform/textfile.h"
#include "service/dailylog.h"
#include "service/headlessstation.h"
#include "service/servicecommandline.h"
#include "service/servicereport.h"
#include "app/program.h"
#include "platform/folderlock.h"
#include "platform/systemdnotify.h"
#include "support/notifysocket.h"
#include "station/serverwindow.h"
#include "support/journalfiles.h"
#include "support/capturedreport.h"
#include "support/modalcloser.h"
#include "support/smalldisk.h"
#include "support/station.h"

namespace {

constexpr uint8_t kQuiet = 0x80;

QByteArray receivedBy(const sim::Ft847 &radio)
{
    const auto r = radio.received();
    return QByteArray(reinterpret_cast<const char *>(r.data()), qsizetype(r.size()));
}

// Each frame whole; a run of polls as E7*.
QString frameScript(const sim::Ft847 &radio)
{
    QStringList script;
    for (const sim::ReceivedFrame &f : radio.frames()) {
        const QString op = QString::number(f.opcode(), 16).toUpper().rightJustified(2, QLatin1Char('0'));
        if (op == QLatin1String("E7") && !script.isEmpty() && script.last() == QLatin1String("E7*"))
            continue;
        script << (op == QLatin1String("E7") ? QStringLiteral("E7*") : op);
    }
    return script.join(QLatin1Char(' '));
}

// A station folder beside the window's, with its own radio.
struct HeadlessPost {
    QTemporaryDir dir;
    sim::Ft847 radio;
    CapturedReport captured;

    QString path(const QString &name) const { return dir.filePath(name); }
    // A radio that answers every poll quiet, and a kelvara.ini for it.
    void quietRadio(IniFields fields = {})
    {
        radio.setStatusOverride(kQuiet);
        radio.start();
        writeIni(fields);
    }
    void writeIni(IniFields fields)
    {
        if (fields.port.isEmpty())
            fields.port = QString::fromStdString(radio.devicePath());
        put(path(QStringLiteral("kelvara.ini")), iniText(fields));
    }
};

// One night of faults on the held clock, played the same way on either face.
void playNight(sim::Ft847 &radio, ListeningMachine &machine, Clock &clock, const std::function<bool()> &polling)
{
    clock.stepWall(clock.localNow().msecsTo(QDateTime(QDate(2026, 12, 16), QTime(2, 14, 0))));
    const auto period = [&](const std::string &digits, uint8_t status, int ms) {
        radio.setFrequencyReply(digits);
        radio.setStatusOverride(status);
        QTRY_VERIFY(machine.inSignal && polling());
        clock.step(ms);
        radio.setStatusOverride(kQuiet);
        QTRY_VERIFY(!machine.inSignal);
    };
    // A reply in two writes.
    radio.setFaults({.splitReplies = true, .splitAt = 2});
    period("14520000", 0x0C, 4000);
    if (QTest::currentTestFailed())
        return;
    // A status byte still on its way when the read-frequency frame went out.
    clock.step(60000);
    radio.setFaults({.replyDelayMs = 120});
    period("43912550", 0x11, 3000);
    if (QTest::currentTestFailed())
        return;
    // The first read-frequency frame is lost; the machine asks again.
    clock.step(60000);
    radio.setFaults({.dropFrequencyReplies = true});
    radio.setFrequencyReply("43350000");
    radio.setStatusOverride(0x0A);
    QTRY_COMPARE(receivedBy(radio).count(catframes::readFrequency), 3);
    radio.setFaults({});
    QTRY_VERIFY(machine.inSignal && polling());
    clock.step(5000);
    radio.setStatusOverride(kQuiet);
    QTRY_VERIFY(!machine.inSignal);
    // Too short for the log, kept in the journal.
    clock.step(60000);
    period("14550000", 0x05, 900);
}

QList<QStringList> journalled(const QString &path)
{
    QList<QStringList> rows;
    JournalReader reader(path);
    for (const QSqlRecord &r : reader.records(QStringLiteral("periods")))
        rows.append({r.value("frequency_text").toString(), r.value("why_not").toString(),
                     r.value("log_line").toString(), r.value("duration_ms").toString()});
    return rows;
}

} // namespace

// What the core tells, raised by hand at a face that wires it.
enum class Told {
    PortBack,
    PortNotOpen,
    PortLost,
    RadioSilent,
    RadioAnswering,
    PollsStalled,
    WriteFailed,
    LinkFailed,
    LinkFailedLosingThePort,
    LinkReport,
    CatOffNotSent,
    SpeedNotSet,
    WorkerFailed,
    WorkerRecovered,
    ReadFailed,
};

class TestService : public QObject {
    Q_OBJECT
private slots:
    // Each kind of event the core tells, in kelvarad's words and priority.
    void eachToldEventInKelvaradsWords_data()
    {
        QTest::addColumn<Told>("told");
        QTest::addColumn<QString>("line"); // DEVICE: the radio's; empty: nothing said
        QTest::newRow("port back") << Told::PortBack << "<5>port back: DEVICE";
        QTest::newRow("port not open") << Told::PortNotOpen
                                       << "<3>port DEVICE not open, tried again every 2 s: Error accessing specified device (Error: 2)";
        QTest::newRow("port lost") << Told::PortLost << "<4>port lost: DEVICE, tried again every 2 s (Read error (Error: 5).)";
        QTest::newRow("radio silent") << Told::RadioSilent << "<4>no answer from the radio since 2.14.00: DEVICE";
        QTest::newRow("radio answering") << Told::RadioAnswering << "<5>radio answering again: DEVICE";
        QTest::newRow("polls stalled") << Told::PollsStalled << "<4>polls stalled for 1250 ms from 2.14.00";
        QTest::newRow("write failed")
            << Told::WriteFailed << "<3>the radio's port took no frame within its time-out: Error writing to: DEVICE";
        QTest::newRow("link failed") << Told::LinkFailed << "<3>the radio's port failed: DEVICE: Write error (Error: 5)";
        QTest::newRow("link failed losing the port: said with the loss") << Told::LinkFailedLosingThePort << "";
        QTest::newRow("link report") << Told::LinkReport << "<3>rig not answering: Hamlib error -5";
        QTest::newRow("CAT off not sent") << Told::CatOffNotSent << "<3>CAT off not sent to DEVICE: Write error (Error: 5)";
        QTest::newRow("speed not set") << Told::SpeedNotSet << "<3>speed not set on DEVICE: Error setting port (Error: 22)";
        QTest::newRow("worker failed") << Told::WorkerFailed << "<3>journal not written: disk full";
        QTest::newRow("worker recovered") << Told::WorkerRecovered << "<5>journal written again: kelvara.db";
    }
    void eachToldEventInKelvaradsWords()
    {
        QFETCH(Told, told);
        QFETCH(QString, line);
        HeadlessPost h;
        h.quietRadio();
        CapturedReport captured(true);
        HeadlessStation station(h.dir.path(), captured.report);
        station.start();
        QTRY_VERIFY(receivedBy(h.radio).contains(catframes::readStatus));
        const QString device = station.link()->DeviceName();
        const QStringList before = captured.lines();
        StationCore &core = station.core();
        const QDateTime at = QDateTime(QDate(2026, 12, 16), QTime(2, 14, 0)).toUTC();
        switch (told) {
        case Told::PortBack: emit core.portOpened(device, true); break;
        case Told::PortNotOpen: emit core.portNotOpen(device, "Error accessing specified device (Error: 2) ", 2, false); break;
        case Told::PortLost: emit core.lostPort(device, "Read error (Error: 5)."); break;
        case Told::RadioSilent: emit core.radioWentSilent(at); break;
        case Told::RadioAnswering: emit core.radioAnsweredAgain(); break;
        case Told::PollsStalled: emit core.pollsStalled(at, 1250); break;
        case Told::WriteFailed: emit core.writeFailed(device); break;
        case Told::LinkFailed: emit core.linkFailed("Write error (Error: 5) ", false); break;
        case Told::LinkFailedLosingThePort: emit core.linkFailed("Write error (Error: 5) ", true); break;
        case Told::LinkReport: emit core.linkReport("rig not answering: Hamlib error -5"); break;
        case Told::CatOffNotSent: emit core.catOffNotSent(device, "Write error (Error: 5) "); break;
        case Told::SpeedNotSet: emit core.speedNotSet(device, "Error setting port (Error: 22) "); break;
        case Told::WorkerFailed: emit core.workerFailed("journal not written: disk full"); break;
        case Told::WorkerRecovered: emit core.workerRecovered("journal written again: kelvara.db"); break;
        case Told::ReadFailed: break;
        }
        QCOMPARE(captured.lines().mid(before.size()),
                 line.isEmpty() ? QStringList() : QStringList{QString(line).replace("DEVICE", device)});
        station.stop(std::chrono::milliseconds(kGenerousMs));
    }

    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Finnish, QLocale::Finland)); }

    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("text");   // the start of what is printed
        QTest::addColumn<QString>("folder"); // for a run
        using A = servicecommandline::Choice::Action;
        QTest::newRow("none: the current folder") << QStringList{} << int(A::Run) << "" << "/cwd";
        QTest::newRow("--dir FOLDER") << QStringList{"--dir", "/var/lib/kelvara"} << int(A::Run) << ""
                                      << "/var/lib/kelvara";
        QTest::newRow("--dir=FOLDER") << QStringList{"--dir=/srv/radio"} << int(A::Run) << "" << "/srv/radio";
        QTest::newRow("the last --dir") << QStringList{"--dir", "/a", "--dir=/b"} << int(A::Run) << "" << "/b";
        QTest::newRow("--help") << QStringList{"--help"} << int(A::Print) << "Usage: kelvarad [--dir FOLDER]\n" << "";
        QTest::newRow("--help after --dir") << QStringList{"--dir", "/a", "--help"} << int(A::Print)
                                            << "Usage: kelvarad" << "";
        QTest::newRow("--version") << QStringList{"--version"} << int(A::Print) << "kelvarad (Kelvara-847) 9.8.7\n"
                                   << "";
        QTest::newRow("--dir with nothing after it") << QStringList{"--dir"} << int(A::Fail)
                                                     << "kelvarad: --dir needs a folder\n" << "";
        QTest::newRow("--dir= empty") << QStringList{"--dir="} << int(A::Fail) << "kelvarad: --dir needs a folder\n"
                                      << "";
        QTest::newRow("an unknown argument") << QStringList{"-d", "/a"} << int(A::Fail)
                                             << "kelvarad: unknown argument '-d'; try kelvarad --help\n" << "";
    }
    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, action);
        QFETCH(QString, text);
        QFETCH(QString, folder);
        const auto choice = servicecommandline::parse(arguments, QStringLiteral("9.8.7"), QStringLiteral("/cwd"));
        QCOMPARE(int(choice.action), action);
        if (text.isEmpty())
            QVERIFY2(choice.text.isEmpty(), qPrintable(choice.text));
        else
            QVERIFY2(choice.text.startsWith(text), qPrintable(choice.text));
        if (choice.action == servicecommandline::Choice::Action::Print)
            QVERIFY(choice.text.endsWith(QLatin1Char('\n')));
        QCOMPARE(choice.folder, folder);
    }

    // The tone, which the window plays when its Beep is set, only when
    // kelvara.conf asks for it: nobody sits beside a headless station.
    void toneOnlyWhenKelvaraConfAsks_data()
    {
        QTest::addColumn<QByteArray>("conf"); // empty: no kelvara.conf
        QTest::addColumn<bool>("tone");
        QTest::newRow("no kelvara.conf") << QByteArray() << false;
        QTest::newRow("no [kelvarad]") << QByteArray("[journal]\nenabled=true\n") << false;
        QTest::newRow("tone=true") << QByteArray("[kelvarad]\ntone=true\n") << true;
        QTest::newRow("tone=yes") << QByteArray("[kelvarad]\ntone=yes\n") << true;
        QTest::newRow("tone=false") << QByteArray("[kelvarad]\ntone=false\n") << false;
        QTest::newRow("a typo keeps it off") << QByteArray("[kelvarad]\ntone=ture\n") << false;
    }
    void toneOnlyWhenKelvaraConfAsks()
    {
        QFETCH(QByteArray, conf);
        QFETCH(bool, tone);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("kelvara.conf"));
        if (!conf.isEmpty())
            put(path, conf);
        QCOMPARE(loadStationConf(path).service.tone, tone);
    }

    // A file a local date, each line with CR LF, in the locale's encoding.
    void dailyLogFiles()
    {
        QTemporaryDir dir;
        DailyLog log(dir.path());
        const QDate day(2026, 12, 16), next(2026, 12, 17);
        QCOMPARE(log.linesOn(day), 0);
        log.append(day, QStringLiteral("16.12.2026 23.59.58 - 23.59.59   145.200.00 MHz   signal: 12  dur:  0.00.01 1"));
        log.append(day, QStringLiteral("Error reading incoming data..."));
        log.append(next, QStringLiteral("17.12.2026  0.00.01 - 0.00.03   1296.500.00 MHz   ä"));
        QCOMPARE(log.pathFor(day), dir.filePath(QStringLiteral("log/2026-12-16.txt")));
        QCOMPARE(contentOf(dir.filePath(QStringLiteral("log/2026-12-16.txt"))),
                 QByteArray("16.12.2026 23.59.58 - 23.59.59   145.200.00 MHz   signal: 12  dur:  0.00.01 1\r\n"
                            "Error reading incoming data...\r\n"));
        QCOMPARE(contentOf(dir.filePath(QStringLiteral("log/2026-12-17.txt"))),
                 QByteArray("17.12.2026  0.00.01 - 0.00.03   1296.500.00 MHz   \xC3\xA4\r\n"));
        QCOMPARE(log.linesOn(day), 2);
        QCOMPARE(log.linesOn(next), 1);
        // Appending keeps what an earlier run wrote.
        DailyLog again(dir.path());
        again.append(next, QStringLiteral("x"));
        QCOMPARE(again.linesOn(next), 2);
    }

    // A day's count after a restart, from a file of many lines: the periods
    // of the status go on from there.
    void dailyLogCountsALongDay()
    {
        QTemporaryDir dir;
        DailyLog log(dir.path());
        const QDate day(2026, 12, 16);
        QByteArray bytes;
        for (int i = 0; i < 3000; ++i)
            bytes += "16.12.2026 12.00.00 - 12.00.02   145.200.00 MHz   signal: 12  dur:  0.00.02 2\r\n";
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("log"))));
        put(dir.filePath(QStringLiteral("log/2026-12-16.txt")), bytes);
        QCOMPARE(log.linesOn(day), 3000);
    }

    // A full disk: the failure with its I/O text, and no half line left
    // for the next line to be glued to.
    void dailyLogOnAFullDisk()
    {
        SmallDisk disk(64);
        if (!disk.mounted())
            QSKIP("needs root to mount a small tmpfs");
        DailyLog log(disk.path());
        const QDate day(2026, 12, 16);
        log.append(day, QStringLiteral("first"));
        const QByteArray filler(1 << 20, 'x');
        {
            QFile fill(disk.path(QStringLiteral("fill")));
            QVERIFY(fill.open(QIODevice::WriteOnly));
            while (fill.write(filler.constData(), 4096) == 4096) {
            }
        }
        const QString longLine(20000, QLatin1Char('y'));
        try {
            log.append(day, longLine);
            QFAIL("a full disk was not reported");
        } catch (const EInOutError &e) {
            QCOMPARE(e.code(), 101);
            QCOMPARE(e.message(), QStringLiteral("Disk full"));
        }
        QCOMPARE(contentOf(log.pathFor(day)), QByteArray("first\r\n"));
    }

    void reportLines_data()
    {
        QTest::addColumn<bool>("withPriority");
        QTest::addColumn<int>("priority");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("line");
        QTest::newRow("an error under systemd") << true << int(ServiceReport::Error) << "Disk full." << "<3>Disk full.";
        QTest::newRow("a warning under systemd") << true << int(ServiceReport::Warning) << "port lost: /dev/ttyUSB0"
                                                 << "<4>port lost: /dev/ttyUSB0";
        QTest::newRow("by hand: the local time first") << false << int(ServiceReport::Error)
                                                       << "Error accessing specified device (Error: 2) "
                                                       << "TIME Error accessing specified device (Error: 2) ";
        QTest::newRow("one line whatever the text") << true << int(ServiceReport::Error) << "a\nb\r\nc"
                                                    << "<3>a b  c";
    }
    void reportLines()
    {
        QFETCH(bool, withPriority);
        QFETCH(int, priority);
        QFETCH(QString, text);
        QFETCH(QString, line);
        CapturedReport captured(withPriority);
        const QDateTime before = QDateTime::currentDateTime();
        captured.report.say(ServiceReport::Priority(priority), text);
        const QDateTime after = QDateTime::currentDateTime();
        QStringList said = captured.rawLines();
        QCOMPARE(said.size(), 1);
        if (line.startsWith(QLatin1String("TIME "))) {
            // To the second, local time, as a person reads a terminal.
            const QDateTime at = QDateTime::fromString(said[0].left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            QVERIFY2(at.isValid() && at >= before.addMSecs(-before.time().msec()) && at <= after, qPrintable(said[0]));
            said[0] = QStringLiteral("TIME") + said[0].mid(19);
        }
        QCOMPARE(said, QStringList{line});
    }

    // Priorities only where standard error is the stream systemd made.
    void journalStreamIsRecognised()
    {
        struct stat st{};
        QVERIFY(::fstat(2, &st) == 0);
        const QByteArray own = QByteArray::number(quint64(st.st_dev)) + ':' + QByteArray::number(quint64(st.st_ino));
        const QByteArray old = qgetenv("JOURNAL_STREAM");
        const auto restore = qScopeGuard([&] {
            if (old.isNull())
                qunsetenv("JOURNAL_STREAM");
            else
                qputenv("JOURNAL_STREAM", old);
        });
        qunsetenv("JOURNAL_STREAM");
        QVERIFY(!ServiceReport::standardErrorIsJournal());
        qputenv("JOURNAL_STREAM", own);
        QVERIFY(ServiceReport::standardErrorIsJournal());
        // A stream inherited from a unit but redirected since.
        qputenv("JOURNAL_STREAM", QByteArray::number(quint64(st.st_dev)) + ':' + QByteArray::number(quint64(st.st_ino) + 1));
        QVERIFY(!ServiceReport::standardErrorIsJournal());
    }

    // The same night on the window and on the headless station: the daily
    // file holds the bytes Save data writes of the window's log, the two
    // journals agree, and the radios received the same frames.
    void theSameNightAsTheWindow()
    {
        Station s;
        s.radio().setStatusOverride(kQuiet);
        s.writeIni({});
        TPaaformi &w = s.start().Paaformi;
        w.clock().hold();
        playNight(s.radio(), w.Machine, w.clock(), [&w] { return w.Timer1->isActive(); });
        if (QTest::currentTestFailed())
            return;
        // With CAT off a stray byte is dropped: nothing more goes out.
        w.Off1->trigger();
        QTRY_VERIFY(s.received().endsWith(catframes::catOff)); // the radio's thread may lag
        s.radio().inject({kQuiet});
        QTest::qWait(300);
        QVERIFY(s.received().endsWith(catframes::catOff));
        QCOMPARE(w.StaticText1->text(), QStringLiteral("145.500.00 MHz"));
        w.Exit1->trigger();
        QTRY_VERIFY(s.received().endsWith(catframes::catOff));
        QVERIFY(w.journal()->flush(std::chrono::milliseconds(kGenerousMs)));

        HeadlessPost h;
        h.quietRadio();
        HeadlessStation station(h.dir.path(), h.captured.report);
        station.clock().hold();
        station.start();
        QVERIFY(station.portOpen());
        playNight(h.radio, station.Machine, station.clock(), [&station] { return station.Machine.polling(); });
        if (QTest::currentTestFailed())
            return;
        // CAT off from kelvara.ini, read again as SIGHUP does.
        h.writeIni({.catOn = false});
        QVERIFY(station.reload());
        QTRY_VERIFY(receivedBy(h.radio).endsWith(catframes::catOff));
        // and a stray byte is dropped, as in the window
        h.radio.inject({kQuiet});
        QTest::qWait(300);
        QVERIFY(receivedBy(h.radio).endsWith(catframes::catOff));
        QCOMPARE(station.statusText(), QStringLiteral("CAT off; 145.500.00 MHz; 3 periods today"));
        QVERIFY(station.stop(std::chrono::milliseconds(kGenerousMs)).rowsWritten);
        QTRY_VERIFY(receivedBy(h.radio).endsWith(catframes::catOff));

        const QByteArray daily = contentOf(h.path(QStringLiteral("log/2026-12-16.txt")));
        QCOMPARE(daily, logFileContent(*w.Memo1));
        QCOMPARE(daily, QByteArray("16.12.2026  2.14.00 - 2.14.04   145.200.00 MHz   signal: 12  dur:  0.00.04 4\r\n"
                                   "16.12.2026  2.15.04 - 2.15.07   439.125.50 MHz   signal: 17  dur:  0.00.03 3\r\n"
                                   "16.12.2026  2.16.07 - 2.16.12   433.500.00 MHz   signal: 10  dur:  0.00.05 5\r\n"));
        QCOMPARE(frameScript(h.radio), frameScript(s.radio()));
        QCOMPARE(frameScript(h.radio), QStringLiteral("00 E7* 03 E7* 03 E7* 03 03 E7* 03 E7* 80 80"));
        const QList<QStringList> rows = journalled(h.path(QStringLiteral("kelvara.db")));
        QCOMPARE(rows, journalled(s.path(QStringLiteral("kelvara.db"))));
        QCOMPARE(rows.size(), 4);
        QCOMPARE(rows.last().mid(0, 2), (QStringList{"145.500.00 MHz", "too short"}));
        QCOMPARE(h.captured.lines(), QStringList{"kelvara.ini read again: CAT off (was on)"});
    }

    // Values in kelvara.conf that cannot be used: said once, at the start,
    // by the window in one box and by the headless station a line each;
    // reading the file again (the Station menu, SIGHUP) says nothing more.
    void badConfValuesReportedOnceAtStart()
    {
        const QByteArray conf("[radio]\nlink=hamlbi\nmodel=abc\nsquelch_db=-360\n");
        const auto said = [](const QString &path) {
            return QStringList{
                path + ": [radio] link=hamlbi is neither native nor hamlib; native is used",
                path + ": [radio] model=abc is not a number; 2 is used",
                path + ": [radio] squelch_db=-360 is outside -48 to 60 (dB relative to S9); -48 is used"};
        };
        {
            Station s;
            s.radio().setStatusOverride(kQuiet);
            s.writeIni({});
            put(s.path(QStringLiteral("kelvara.conf")), conf);
            ModalCloser closer;
            TPaaformi &w = s.start().Paaformi;
            QTRY_COMPARE(closer.boxes.size(), 1);
            const QString path = QFileInfo(s.path(QStringLiteral("kelvara.conf"))).canonicalFilePath();
            QCOMPARE(closer.texts(), QStringList{said(path).join(u'\n')});
            QCOMPARE(closer.boxes.at(0).icon, QMessageBox::Critical);
            // The FT-847 link, as the line says.
            QTRY_VERIFY(s.received().count(catframes::readStatus) >= 3);
            w.JournalServer1->trigger();
            QVERIFY(w.serverWindow() && w.serverWindow()->isVisible());
            w.serverWindow()->close();
            const qsizetype polls = s.received().count(catframes::readStatus);
            QTRY_VERIFY(s.received().count(catframes::readStatus) >= polls + 3);
            QCOMPARE(closer.boxes.size(), 1);
        }
        HeadlessPost h;
        h.quietRadio();
        put(h.path(QStringLiteral("kelvara.conf")), conf);
        HeadlessStation station(h.dir.path(), h.captured.report);
        station.start();
        QTRY_VERIFY(receivedBy(h.radio).contains(catframes::readStatus));
        station.reload();
        QCOMPARE(h.captured.lines(),
                 said(h.path(QStringLiteral("kelvara.conf"))) << QStringLiteral("kelvara.ini read again: nothing changed"));
        QVERIFY(station.stop(std::chrono::milliseconds(kGenerousMs)).rowsWritten);
    }

    // kelvara.ini read again with another port and speed, as SIGHUP does:
    // read whole, then applied whole. The radio on the old port hears CAT
    // off and nothing after it; the new port opens at the new speed and its
    // radio hears CAT on and the polls; the rest of the file holds too.
    void reloadTakesANewPortAndSpeed()
    {
        HeadlessPost h;
        h.quietRadio();
        HeadlessStation station(h.dir.path(), h.captured.report);
        station.start();
        QTRY_VERIFY(receivedBy(h.radio).contains(catframes::readStatus));
        QCOMPARE(h.radio.lineSpeed(), 57600);

        sim::Ft847 other;
        other.setStatusOverride(kQuiet);
        other.start();
        const QString otherPath = QString::fromStdString(other.devicePath());
        h.writeIni({.port = otherPath, .speed = QStringLiteral("9600"), .reject = {"145.200.00 MHz"}});
        QVERIFY(station.reload());
        QTRY_VERIFY(receivedBy(other).contains(catframes::catOn + catframes::readStatus));
        QVERIFY(receivedBy(h.radio).endsWith(catframes::catOff));
        const qsizetype oldFrames = receivedBy(h.radio).size();
        QTRY_VERIFY(receivedBy(other).count(catframes::readStatus) >= 3);
        QCOMPARE(receivedBy(h.radio).size(), oldFrames); // the old port is closed
        QCOMPARE(other.lineSpeed(), 9600);
        QCOMPARE(station.link()->DeviceName(), otherPath);
        QCOMPARE(station.Machine.skipText, QStringLiteral("145.200.00 MHz"));
        QVERIFY(station.statusText().startsWith(QStringLiteral("polling; ")));
        QCOMPARE(h.captured.lines(),
                 QStringList{QStringLiteral("kelvara.ini read again: port %1 (was %2); speed 9600 (was 57600); "
                                            "skip list 1 entry (was empty)")
                                 .arg(otherPath, QString::fromStdString(h.radio.devicePath()))});
        QVERIFY(station.stop(std::chrono::milliseconds(kGenerousMs)).rowsWritten);
        QTRY_VERIFY(receivedBy(other).endsWith(catframes::catOff));
    }

    // CAT off in the middle of one signal and on again in the middle of the
    // next, from kelvara.ini as SIGHUP reads it: the first ends at CAT off,
    // journalled once as cat off and not logged; the second is heard from
    // its first busy byte after CAT on, with its own frequency, and its
    // line claims no time when CAT was off.
    void catOffAndOnAcrossTwoSignals()
    {
        HeadlessPost h;
        h.radio.setScenario({{500, 3500, "14550000", 12, false}, {4200, 4300, "43900000", 17, false}});
        h.radio.start();
        h.writeIni({.skipSeconds = "0"});
        HeadlessStation station(h.dir.path(), h.captured.report);
        station.start();
        QTRY_VERIFY_WITH_TIMEOUT(station.Machine.inSignal && station.Machine.freqText == "145.500.00 MHz", kGenerousMs);
        h.writeIni({.catOn = false, .skipSeconds = "0"});
        QVERIFY(station.reload());
        QVERIFY(!station.Machine.inSignal);
        const qint64 offAt = h.radio.scenarioTimeMs();
        QVERIFY2(offAt < 4000, "CAT off came after the first signal's end");
        QTRY_VERIFY_WITH_TIMEOUT(h.radio.scenarioTimeMs() > 5500, kGenerousMs); // in the second signal
        h.writeIni({.skipSeconds = "0"});
        QVERIFY(station.reload());
        const qint64 onAt = h.radio.scenarioTimeMs();
        QVERIFY2(onAt < 7500, "CAT on came too late in the second signal");
        QTRY_VERIFY_WITH_TIMEOUT(h.radio.scenarioTimeMs() > 8700 && !station.Machine.inSignal, kGenerousMs);
        QVERIFY(station.stop(std::chrono::milliseconds(kGenerousMs)).rowsWritten);

        const QList<QStringList> rows = journalled(h.path(QStringLiteral("kelvara.db")));
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].mid(0, 3), (QStringList{"145.500.00 MHz", "cat off", ""}));
        QCOMPARE(rows[1].mid(0, 2), (QStringList{"439.000.00 MHz", ""}));
        // From CAT on (and its first poll) to the signal's end.
        const qint64 heard = rows[1][3].toLongLong();
        QVERIFY2(heard > 8500 - onAt - 300 && heard < 8500 - onAt + 300,
                 qPrintable(QStringLiteral("%1 ms heard, CAT on at %2 ms").arg(heard).arg(onAt)));
        QStringList lines;
        const QDir logFolder(h.path(QStringLiteral("log")));
        for (const QString &name : logFolder.entryList(QDir::Files, QDir::Name))
            lines += QString::fromLocal8Bit(contentOf(logFolder.filePath(name))).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].contains(QLatin1String("   439.000.00 MHz   signal: 17  dur:")), qPrintable(lines[0]));
        QCOMPARE(rows[1][2], lines[0]);
    }

    // SIGHUP onto another port whatever became of the old one: lost (its
    // loss closed in the journal, as no return will be heard), or the new
    // one not plugged in yet (said once, tried every 2 s, heard once there).
    void reloadOntoAnotherPortFromAnyState_data()
    {
        QTest::addColumn<bool>("oldLost");
        QTest::addColumn<bool>("newLate");
        QTest::newRow("the old port lost") << true << false;
        QTest::newRow("the new port not there yet") << false << true;
    }
    void reloadOntoAnotherPortFromAnyState()
    {
        QFETCH(bool, oldLost);
        QFETCH(bool, newLate);
        HeadlessPost h;
        const QString oldLink = h.path(QStringLiteral("old"));
        h.radio.setLink(oldLink.toStdString());
        h.radio.setStatusOverride(kQuiet);
        if (oldLost)
            h.radio.setFaults({.unplugs = {{300, 600000}}});
        h.radio.start();
        h.writeIni({.port = oldLink});
        HeadlessStation station(h.dir.path(), h.captured.report);
        station.start();
        if (oldLost)
            QTRY_VERIFY_WITH_TIMEOUT(station.statusText().startsWith(QStringLiteral("port lost: ")), kGenerousMs);
        else
            QTRY_VERIFY(receivedBy(h.radio).contains(catframes::readStatus));

        sim::Ft847 other;
        other.setStatusOverride(kQuiet);
        other.start();
        const QString newLink = h.path(QStringLiteral("new"));
        if (!newLate)
            other.setLink(newLink.toStdString());
        h.writeIni({.port = newLink});
        QVERIFY(station.reload());
        if (newLate) {
            QCOMPARE(station.statusText(), QStringLiteral("waiting for %1; no frequency yet; 0 periods today").arg(newLink));
            other.setLink(newLink.toStdString()); // plugged in: taken at the next try
        }
        QTRY_VERIFY_WITH_TIMEOUT(receivedBy(other).startsWith(catframes::catOn + catframes::readStatus), kGenerousMs);
        QCOMPARE(station.link()->DeviceName(), newLink);
        QVERIFY(station.stop(std::chrono::milliseconds(kGenerousMs)).rowsWritten);

        JournalReader reader(h.path(QStringLiteral("kelvara.db")));
        QStringList events;
        for (const QSqlRecord &r : reader.portEventsButGaps())
            events << r.value("kind").toString() + "/" + r.value("device").toString() + "/"
                          + r.value("reason").toString();
        QStringList said = h.captured.lines();
        said.removeIf([](const QString &l) { return l.startsWith(QLatin1String("polls stalled for ")); });
        if (oldLost) {
            QCOMPARE(events.size(), 2);
            QVERIFY2(events[0].startsWith("lost/" + oldLink + "/"), qPrintable(events[0]));
            QCOMPARE(events[1], "unwatched/" + oldLink + "/another port");
            QCOMPARE(said.last(), "kelvara.ini read again: port " + newLink + " (was " + oldLink + ")");
        } else {
            QCOMPARE(events, QStringList{});
            QCOMPARE(said, (QStringList{"kelvara.ini read again: port " + newLink + " (was " + oldLink + ")",
                                        "port " + newLink + " not open, tried again every 2 s: "
                                                            "Error accessing specified device (Error: 2)"}));
            QVERIFY(receivedBy(h.radio).endsWith(catframes::catOff));
        }
    }

    // A kelvara.ini that cannot be read whole changes nothing, and says so:
    // the skip list, CAT and the port in use hold.
    void reloadThatFailsChangesNothing_data()
    {
        QTest::addColumn<QByteArray>("file"); // %PORT%: another radio's device
        QTest::addColumn<QString>("said");
        QTest::newRow("a bad skip seconds after a new skip list and port")
            << QByteArray("[COMPort]%PORT%\r\n[COMSpeed]9600\r\n[CATOn]0\r\n[SkipS]x\r\n[Reject]\r\n433.500.00 MHz\r\n")
            << "'x' is not a valid integer value.";
        QTest::newRow("the file gone") << QByteArray() << "File not found.";
    }
    void reloadThatFailsChangesNothing()
    {
        QFETCH(QByteArray, file);
        HeadlessPost h;
        h.radio.setStatusOverride(kQuiet);
        h.radio.start();
        h.writeIni({.skipSeconds = QStringLiteral("2"), .reject = {"145.200.00 MHz"}});
        HeadlessStation station(h.dir.path(), h.captured.report);
        station.start();
        QTRY_VERIFY(receivedBy(h.radio).contains(catframes::readStatus));
        sim::Ft847 other;
        other.start();
        if (file.isEmpty())
            QVERIFY(QFile::remove(h.path(QStringLiteral("kelvara.ini"))));
        else
            put(h.path(QStringLiteral("kelvara.ini")), file.replace("%PORT%", other.devicePath().c_str()));
        QVERIFY(!station.reload());
        QFETCH(QString, said);
        QCOMPARE(h.captured.lines(), QStringList{QStringLiteral("%1 not applied, the settings in use hold: %2")
                                                     .arg(QDir(h.dir.path()).absoluteFilePath(QStringLiteral("kelvara.ini")),
                                                          said)});
        QCOMPARE(station.Machine.skipText, QStringLiteral("145.200.00 MHz"));
        QVERIFY(station.Machine.catIsOn());
        QCOMPARE(station.link()->DeviceName(), QString::fromStdString(h.radio.devicePath()));
        const qsizetype polls = receivedBy(h.radio).count(catframes::readStatus);
        QTRY_VERIFY(receivedBy(h.radio).count(catframes::readStatus) >= polls + 3); // still polled there
        QVERIFY(receivedBy(other).isEmpty());
        QVERIFY(station.stop(std::chrono::milliseconds(kGenerousMs)).rowsWritten);
    }

    // An adapter not there at the start: said once, tried every 2 s, and
    // heard from once it is plugged in, CAT on as kelvara.ini asks.
    void aPortMissingAtTheStartIsAwaited()
    {
        HeadlessPost h;
        h.radio.setStatusOverride(kQuiet);
        h.radio.start();
        const QString link = h.path(QStringLiteral("radio"));
        h.writeIni({.port = link});
        HeadlessStation station(h.dir.path(), h.captured.report);
        QSignalSpy opened(&station, &HeadlessStation::portOpened);
        station.start();
        QVERIFY(!station.portOpen());
        QCOMPARE(station.statusText(), QStringLiteral("waiting for %1; no frequency yet; 0 periods today").arg(link));
        QTest::qWait(4500); // two more tries fail, unreported
        // Its own words first, the window's text after them.
        QCOMPARE(h.captured.lines(), QStringList{"port " + link + " not open, tried again every 2 s: "
                                                 "Error accessing specified device (Error: 2)"});
        QCOMPARE(receivedBy(h.radio), QByteArray());
        h.radio.setLink(link.toStdString());
        QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 1, kGenerousMs);
        QTRY_VERIFY(receivedBy(h.radio).startsWith(catframes::catOn + catframes::readStatus));
        QCOMPARE(station.statusText(), QStringLiteral("polling; no frequency yet; 0 periods today"));
        QCOMPARE(h.captured.lines().size(), 1);
    }

    // The watchdog is told all is well only while the journal writer
    // answers: held on purpose, the pings stop and the status says why;
    // let go, they come again.
    void theWatchdogWaitsOnTheJournalWriter()
    {
        NotifySocket manager;
        QVERIFY(manager.bound());
        qputenv("NOTIFY_SOCKET", QFile::encodeName(manager.path()));
        qputenv("WATCHDOG_USEC", "400000");
        const auto restore = qScopeGuard([] {
            qunsetenv("NOTIFY_SOCKET");
            qunsetenv("WATCHDOG_USEC");
        });
        HeadlessPost h;
        h.quietRadio();
        HeadlessStation station(h.dir.path(), h.captured.report);
        station.start();
        SystemdNotify notify;
        QCOMPARE(notify.workerLimit(), std::chrono::milliseconds(3000)); // 400 ms, raised to the least
        notify.setHealthCheck([&] { return station.stuckWorker(notify.workerLimit()); });
        QSignalSpy unhealthy(&notify, &SystemdNotify::unhealthy);
        QSignalSpy healthy(&notify, &SystemdNotify::healthy);
        notify.ready();
        QTRY_VERIFY(manager.messages().count(QStringLiteral("WATCHDOG=1")) >= 3);

        QSemaphore held;
        QVERIFY(station.journal()->workerContext());
        QMetaObject::invokeMethod(station.journal()->workerContext(), [&held] { held.acquire(); }, Qt::QueuedConnection);
        const auto letGo = qScopeGuard([&held] { held.release(); });
        // Read as systemd reads: a socket left unread would hold the sender.
        QTRY_VERIFY_WITH_TIMEOUT(!manager.messages().isEmpty() && unhealthy.count() == 1, kGenerousMs);
        QVERIFY2(unhealthy.at(0).at(0).toString().startsWith(QLatin1String("the journal writer: no answer for ")),
                 qPrintable(unhealthy.at(0).at(0).toString()));
        const qsizetype pings = manager.messages().count(QStringLiteral("WATCHDOG=1"));
        QVERIFY(manager.messages().last().startsWith(QLatin1String("STATUS=not answering: the journal writer")));
        QTest::qWait(1200); // six intervals of the pings
        QCOMPARE(manager.messages().count(QStringLiteral("WATCHDOG=1")), pings);
        QCOMPARE(unhealthy.count(), 1);

        held.release();
        QTRY_VERIFY_WITH_TIMEOUT(!manager.messages().isEmpty() && healthy.count() == 1, kGenerousMs);
        QTRY_VERIFY(manager.messages().count(QStringLiteral("WATCHDOG=1")) > pings);
        QVERIFY(station.stop(std::chrono::milliseconds(kGenerousMs)).rowsWritten);
    }

    // One station program a folder: the lock file names its holder; a
    // second taker is refused with the program, the pid and the folder;
    // the lock goes with its holder; a folder that cannot hold one refuses
    // nothing.
    void oneStationProgramAFolder()
    {
        QTemporaryDir dir;
        const QString folder = QDir(dir.path()).absolutePath();
        {
            FolderLock first(folder, QStringLiteral("kelvarad"));
            QVERIFY(first.take());
            QVERIFY(first.take()); // taken already
            QCOMPARE(contentOf(dir.filePath(QStringLiteral("kelvara.lock"))),
                     "kelvarad " + QByteArray::number(qint64(::getpid())) + '\n');
            FolderLock second(folder + QStringLiteral("/."), QStringLiteral("kelvara"));
            QVERIFY(!second.take());
            QCOMPARE(second.holderPid(), qint64(::getpid()));
            QCOMPARE(second.refusal(), QStringLiteral("kelvarad already runs in %1 (pid %2): one station program a folder")
                                           .arg(folder)
                                           .arg(::getpid()));
            // The window shows it in a box, and on standard error.
            ModalCloser closer;
            FolderLock window(folder, QStringLiteral("kelvara"));
            QVERIFY(!takeStartFolder(window));
            QCOMPARE(closer.texts(), QStringList{second.refusal()});
            QCOMPARE(closer.boxes.first().icon, QMessageBox::Critical);
            QTemporaryDir other;
            FolderLock elsewhere(other.path(), QStringLiteral("kelvara"));
            QVERIFY(elsewhere.take()); // another folder is another station
        }
        FolderLock after(folder, QStringLiteral("kelvara"));
        QVERIFY(after.take());
        QCOMPARE(contentOf(dir.filePath(QStringLiteral("kelvara.lock"))),
                 "kelvara " + QByteArray::number(qint64(::getpid())) + '\n');
        FolderLock nowhere(dir.filePath(QStringLiteral("no such folder")), QStringLiteral("kelvarad"));
        QVERIFY(nowhere.take());
    }

    // Stopped while the port is lost: no return will be heard, so the
    // journal ends the loss there rather than leave it open until the next start.
    void stoppedWhileThePortIsLost()
    {
        HeadlessPost h;
        h.radio.setStatusOverride(kQuiet);
        const QString link = h.path(QStringLiteral("radio"));
        h.radio.setLink(link.toStdString());
        h.radio.setFaults({.unplugs = {{500, 600000}}});
        h.radio.start();
        h.writeIni({.port = link});
        HeadlessStation station(h.dir.path(), h.captured.report);
        station.start();
        QTRY_VERIFY_WITH_TIMEOUT(station.statusText().startsWith(QStringLiteral("port lost: ")), kGenerousMs);
        QVERIFY(station.stop(std::chrono::milliseconds(kGenerousMs)).rowsWritten);
        JournalReader reader(h.path(QStringLiteral("kelvara.db")));
        QStringList events;
        for (const QSqlRecord &r : reader.portEventsButGaps())
            events << r.value("kind").toString() + "/" + r.value("device").toString();
        QCOMPARE(events, (QStringList{"lost/" + link, "unwatched/" + link}));
        QCOMPARE(reader.portEventsButGaps().last().value("reason").toString(), QStringLiteral("program ended"));
    }

    // A radio that stops answering: one line when it is noticed, naming
    // when the silence began, one when it answers again; both journalled
    // as the port's events, and the status says it meanwhile.
    void aSilentRadioIsSaidAndJournalled()
    {
        HeadlessPost h;
        h.quietRadio();
        const QString device = QString::fromStdString(h.radio.devicePath());
        HeadlessStation station(h.dir.path(), h.captured.report);
        // What was said of the radio; a loaded machine may stall its polls too.
        const auto lines = [&h] {
            QStringList out = h.captured.lines();
            out.removeIf([](const QString &l) { return l.startsWith(QLatin1String("polls stalled for ")); });
            return out;
        };
        station.start();
        QTRY_VERIFY(receivedBy(h.radio).contains(catframes::readStatus));
        const QDateTime before = QDateTime::currentDateTimeUtc();
        h.radio.setFaults({.dropStatusReplies = true});
        QTRY_VERIFY_WITH_TIMEOUT(!lines().isEmpty(), kGenerousMs);
        static const QRegularExpression said(QStringLiteral("^no answer from the radio since (\\d{1,2}\\.\\d\\d\\.\\d\\d): (.*)$"));
        const auto match = said.match(lines().first());
        QVERIFY2(match.hasMatch(), qPrintable(lines().first()));
        QCOMPARE(match.captured(2), device);
        QTRY_VERIFY(station.statusText().startsWith("no answer from the radio since " + match.captured(1) + "; "));

        h.radio.setFaults({});
        QTRY_COMPARE_WITH_TIMEOUT(lines().size(), 2, kGenerousMs);
        QCOMPARE(lines().at(1), "radio answering again: " + device);
        QTRY_VERIFY(station.statusText().startsWith(QLatin1String("polling; ")));
        QVERIFY(station.stop(std::chrono::milliseconds(kGenerousMs)).rowsWritten);

        JournalReader reader(h.path(QStringLiteral("kelvara.db")));
        QStringList events;
        for (const QSqlRecord &r : reader.records(QStringLiteral("port_events"))) {
            if (r.value("kind").toString() == QLatin1String("gap"))
                continue; // a loaded machine may stall
            QCOMPARE(r.value("device").toString(), device);
            events << r.value("kind").toString() + "/" + r.value("reason").toString();
            if (r.value("kind").toString() == QLatin1String("silent"))
                QVERIFY(journal::fromIsoUtc(r.value("at_utc").toString()) >= before.addSecs(-1));
        }
        QCOMPARE(events, (QStringList{"silent/no answer from the radio", "answering/"}));
    }
};

QTEST_MAIN(TestService)
#include "tst_service.moc"
