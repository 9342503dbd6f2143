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

class TestService : public QObject {
    Q_OBJECT
private slots:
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
        QTest::newRow("by hand: no prefix") << false << int(ServiceReport::Error)
                                            << "Error accessing specified device (Error: 2) "
                                            << "Error accessing specified device (Error: 2) ";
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
        captured.report.say(ServiceReport::Priority(priority), text);
        QCOMPARE(captured.lines(), QStringList{line});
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
        w.Off1->trigger();
        s.radio().inject({kQuiet});
        QTRY_COMPARE(w.StaticText1->text(), QStringLiteral("800.000.00 MHz"));
        QTRY_VERIFY(s.received().contains(catframes::catOff)); // the radio's thread may lag
        const qsizetype off = s.received().lastIndexOf(catframes::catOff);
        QTRY_VERIFY(s.received().indexOf(catframes::readStatus, off) > off);
        w.Exit1->trigger();
        QTRY_VERIFY(s.received().endsWith(catframes::catOff));
        QVERIFY(w.journal()->flush(std::chrono::milliseconds(kGenerousMs)));

        HeadlessPost h;
        h.radio.setStatusOverride(kQuiet);
        h.radio.start();
        h.writeIni({});
        HeadlessStation station(h.dir.path(), h.captured.report);
        station.clock().hold();
        station.start();
        QVERIFY(station.portOpen());
        playNight(h.radio, station.Machine, station.clock(), [&station] { return station.Machine.polling(); });
        if (QTest::currentTestFailed())
            return;
        // CAT off from kelvara.ini, read again as SIGHUP does.
        h.writeIni({.catOn = false});
        station.reload();
        QTRY_VERIFY(receivedBy(h.radio).endsWith(catframes::catOff));
        h.radio.inject({kQuiet});
        QTRY_COMPARE(station.Machine.freqText, QStringLiteral("800.000.00 MHz"));
        // and polling resumes, as in the window
        const qsizetype catOffAt = receivedBy(h.radio).lastIndexOf(catframes::catOff);
        QTRY_VERIFY(receivedBy(h.radio).indexOf(catframes::readStatus, catOffAt) > catOffAt);
        QCOMPARE(station.statusText(), QStringLiteral("CAT off; 800.000.00 MHz; 3 periods today"));
        QVERIFY(station.stop(std::chrono::milliseconds(kGenerousMs)).rowsWritten);
        QTRY_VERIFY(receivedBy(h.radio).endsWith(catframes::catOff));

        const QByteArray daily = contentOf(h.path(QStringLiteral("log/2026-12-16.txt")));
        QCOMPARE(daily, logFileContent(*w.Memo1));
        QCOMPARE(daily, QByteArray("16.12.2026  2.14.00 - 2.14.04   145.200.00 MHz   signal: 12  dur:  0.00.04 4\r\n"
                                   "16.12.2026  2.15.04 - 2.15.07   439.125.50 MHz   signal: 17  dur:  0.00.03 3\r\n"
                                   "16.12.2026  2.16.07 - 2.16.12   433.500.00 MHz   signal: 10  dur:  0.00.05 5\r\n"));
        QCOMPARE(frameScript(h.radio), frameScript(s.radio()));
        QCOMPARE(frameScript(h.radio), QStringLiteral("00 E7* 03 E7* 03 E7* 03 03 E7* 03 E7* 80 E7* 80"));
        const QList<QStringList> rows = journalled(h.path(QStringLiteral("kelvara.db")));
        QCOMPARE(rows, journalled(s.path(QStringLiteral("kelvara.db"))));
        QCOMPARE(rows.size(), 4);
        QCOMPARE(rows.last().mid(0, 2), (QStringList{"145.500.00 MHz", "too short"}));
        QCOMPARE(h.captured.lines(), QStringList{});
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
        h.radio.setStatusOverride(kQuiet);
        h.radio.start();
        h.writeIni({});
        put(h.path(QStringLiteral("kelvara.conf")), conf);
        HeadlessStation station(h.dir.path(), h.captured.report);
        station.start();
        QTRY_VERIFY(receivedBy(h.radio).contains(catframes::readStatus));
        station.reload();
        QCOMPARE(h.captured.lines(), said(h.path(QStringLiteral("kelvara.conf"))));
        QVERIFY(station.stop(std::chrono::milliseconds(kGenerousMs)).rowsWritten);
    }

    // kelvara.ini read again with another port: the open port stays (the
    // window's text says why), and the rest of the file holds, CAT too.
    void reloadWithAnotherPortKeepsTheOpenOne()
    {
        HeadlessPost h;
        h.radio.setStatusOverride(kQuiet);
        h.radio.start();
        h.writeIni({});
        HeadlessStation station(h.dir.path(), h.captured.report);
        station.start();
        QTRY_VERIFY(receivedBy(h.radio).contains(catframes::readStatus));
        h.writeIni({.port = QStringLiteral("/dev/ttyUSB7"), .catOn = false, .reject = {"145.200.00 MHz"}});
        station.reload();
        QCOMPARE(h.captured.lines(), QStringList{"Port already assigned (open) (Error: -1) "});
        QTRY_VERIFY(receivedBy(h.radio).endsWith(catframes::catOff));
        QCOMPARE(station.Machine.skipText, QStringLiteral("145.200.00 MHz"));
        QCOMPARE(station.link()->DeviceName(), QString::fromStdString(h.radio.devicePath()));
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
        QCOMPARE(h.captured.lines(), QStringList{"Error accessing specified device (Error: 2) "});
        QCOMPARE(receivedBy(h.radio), QByteArray());
        h.radio.setLink(link.toStdString());
        QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 1, kGenerousMs);
        QTRY_VERIFY(receivedBy(h.radio).startsWith(catframes::catOn + catframes::readStatus));
        QCOMPARE(station.statusText(), QStringLiteral("polling; no frequency yet; 0 periods today"));
        QCOMPARE(h.captured.lines().size(), 1);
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
        h.radio.setStatusOverride(kQuiet);
        h.radio.start();
        h.writeIni({});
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
