// The program under faults of the serial line, the disk and the settings
// file: a hang-up in a busy period, a flood of garbage, dropped and late
// replies, tortured settings files, full and vanished folders, and a long
// run against the simulator's ground truth.
#include <QtTest>

#include <QCheckBox>
#include <QLabel>
#include <QRandomGenerator>

#include <atomic>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

#include "machine/catframes.h"
#include "app/savedialog.h"
#include "bench/measure.h"
#include "platform/lineview.h"
#include "settings/updown.h"
#include "support/answers.h"
#include "support/modalcloser.h"
#include "support/smalldisk.h"
#include "support/station.h"

namespace {

// AddressSanitizer keeps freed memory in quarantine (256 MB by default) to
// catch uses after free, so resident memory then grows with churn alone.
#if defined(__SANITIZE_ADDRESS__)
constexpr qint64 kFreedMemoryHeldKb = 256 * 1024;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr qint64 kFreedMemoryHeldKb = 256 * 1024;
#else
constexpr qint64 kFreedMemoryHeldKb = 0;
#endif
#else
constexpr qint64 kFreedMemoryHeldKb = 0;
#endif

constexpr uint8_t kBusy = 0x0C;
constexpr uint8_t kQuiet = 0x80;
// The window may stop answering this long: a stalled second of a loaded
// machine, and some.
constexpr qint64 kLongestStall = 1500;

double cpuSeconds()
{
    return double(bench::cpuNs(::getpid())) / 1e9;
}

QByteArray crlfLines(const QStringList &lines)
{
    QByteArray bytes;
    for (const QString &l : lines)
        bytes += l.toUtf8() + "\r\n";
    return bytes;
}

// Opens a busy period on the radio and waits until its frequency is in.
void openPeriod(Station &s, TPaaformi &w, const std::string &digits)
{
    s.radio().setFrequencyReply(digits);
    s.radio().setStatusOverride(kBusy);
    QTRY_VERIFY(w.Machine.inSignal && w.Timer1->isActive());
}

void closePeriod(Station &s, TPaaformi &w)
{
    s.radio().setStatusOverride(kQuiet);
    QTRY_VERIFY(!w.Machine.inSignal && w.Timer1->isActive());
}


} // namespace

class TestFaults : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Finnish, QLocale::Finland)); }

    void hangUpInABusyPeriod()
    {
        Station s;
        s.radio().setStatusOverride(kQuiet);
        s.writeIni({.port = s.link()});
        ModalCloser closer;
        TPaaformi &w = s.start().Paaformi;
        openPeriod(s, w, "14520000");
        w.clock().step(3000);
        closePeriod(s, w);
        openPeriod(s, w, "43350000");
        const QStringList log = w.Memo1->lines();
        QCOMPARE(log.size(), 1);

        s.radio().hangUp();
        QTRY_VERIFY(!closer.boxes.isEmpty());
        // Ticks go on failing to write for a second: still one report, and
        // no spinning on the dead descriptor (that would take the whole second).
        const double cpuBefore = cpuSeconds();
        QTest::qWait(1000);
        QVERIFY2(cpuSeconds() - cpuBefore < 0.5, qPrintable(QString::number(cpuSeconds() - cpuBefore)));
        // Whichever met the dead line first: the receive event's read or a poll's write.
        QCOMPARE(closer.boxes.size(), 1);
        QVERIFY2(closer.texts().first() == "Read error (Error: 5) " || closer.texts().first() == "Write error (Error: 5) ",
                 qPrintable(closer.texts().first()));
        QCOMPARE(w.Memo1->lines(), log);

        const QString saved = s.path("after-hangup.txt");
        closer.onDialog = [&](QWidget *d) { answerSaveDialog(d, saved); };
        w.Savedata1->trigger();
        QCOMPARE(contentOf(saved), crlfLines(log));
        QCOMPARE(closer.texts().last(), "Data saved in " + saved);
    }

    void garbageFlood()
    {
        Station s;
        s.radio().setStatusOverride(kQuiet);
        s.writeIni({});
        ModalCloser closer;
        TPaaformi &w = s.start().Paaformi;
        QTRY_VERIFY(w.Timer1->isActive());
        const qint64 rssBefore = bench::rssKb(::getpid());
        // A heartbeat every 20 ms on the window's thread: the longest gap
        // between two beats is the longest the window stopped answering.
        // Meanwhile this thread leaves the radio alone: a reply the radio
        // writes into a full line holds its lock for up to a second.
        QElapsedTimer clock;
        clock.start();
        qint64 lastBeat = 0, longestGap = 0;
        int ticks = 0;
        QTimer heartbeat;
        connect(&heartbeat, &QTimer::timeout, [&] {
            ++ticks;
            const qint64 now = clock.elapsed();
            longestGap = std::max(longestGap, now - lastBeat);
            lastBeat = now;
        });
        heartbeat.start(20);

        // 1 MB of random bytes in bursts of 4 KB.
        s.radio().setFaults({.garbageEveryMs = 2, .garbageBytes = 4096, .seed = 847});
        std::atomic<bool> flooded = false, stopWatching = false;
        std::thread watch([&] {
            while (!stopWatching && !flooded) {
                flooded = s.radio().garbageSent() >= 1 * 1024 * 1024;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        const bool floodEnded = QTest::qWaitFor([&] { return flooded.load(); }, 120000);
        heartbeat.stop();
        const qint64 floodMs = clock.elapsed();
        stopWatching = true;
        watch.join();
        QVERIFY(floodEnded);
        QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
        QVERIFY2(longestGap < kLongestStall, qPrintable(QStringLiteral("longest gap %1 ms in %2 ms of flood, %3 beats")
                                                            .arg(longestGap)
                                                            .arg(floodMs)
                                                            .arg(ticks)));
        s.radio().setFaults({});
        // Bytes that look like halves of replies: frequency bytes, a lone
        // status byte, a mode byte.
        for (int i = 0; i < 200; ++i) {
            s.radio().inject({0x14, 0x52});
            s.radio().inject({uint8_t(i % 2 ? kBusy : kQuiet)});
            s.radio().inject({0x00, 0x08});
            QTest::qWait(2);
        }
        const qint64 grown = bench::rssKb(::getpid()) - rssBefore;
        QVERIFY2(grown < 64 * 1024 + kFreedMemoryHeldKb, qPrintable(QString::number(grown)));

        // Sane replies again: the next period is logged as it should be.
        closePeriod(s, w);
        QTest::qWait(200);
        QTRY_VERIFY(!w.Machine.inSignal && w.Timer1->isActive());
        const int before = w.Memo1->count();
        w.clock().hold(); // the logged seconds are the step alone
        openPeriod(s, w, "43912550");
        QCOMPARE(w.Machine.freqText, QStringLiteral("439.125.50 MHz"));
        w.clock().step(4000);
        closePeriod(s, w);
        QCOMPARE(w.Memo1->count(), before + 1);
        const QString last = w.Memo1->line(before);
        QVERIFY2(last.contains("   439.125.50 MHz   signal: 12  dur:  ") && last.endsWith(" 4"), qPrintable(last));
        QVERIFY(closer.boxes.isEmpty());
    }

    void frequencyReplyNeverComes()
    {
        Station s;
        s.radio().setStatusOverride(kQuiet);
        s.radio().setFaults({.dropFrequencyReplies = true});
        s.writeIni({});
        ModalCloser closer;
        TPaaformi &w = s.start().Paaformi;
        QTRY_VERIFY(w.Timer1->isActive());
        s.radio().setStatusOverride(kBusy);
        // Awaiting the frequency: polling paused, the BUSY lamp lit, and the
        // read-frequency frame sent again, once a second, with no poll between.
        QTRY_VERIFY(w.Machine.inSignal && !w.Timer1->isActive());
        QTRY_VERIFY_WITH_TIMEOUT(s.received().count(catframes::readFrequency) >= 3, 20000);
        QVERIFY(!w.Timer1->isActive());
        QVERIFY(w.Image2->isVisibleTo(&w));
        QCOMPARE(w.Memo1->count(), 0);
        const QByteArray sent = s.received();
        const QByteArray asked = sent.mid(sent.indexOf(catframes::readFrequency));
        QCOMPARE(asked.size() % 5, 0);
        for (qsizetype i = 0; i < asked.size(); i += 5)
            QCOMPARE(asked.mid(i, 5), catframes::readFrequency);
        std::vector<std::chrono::steady_clock::time_point> at;
        for (const sim::ReceivedFrame &f : s.radio().frames())
            if (f.opcode() == 0x03)
                at.push_back(f.at);
        for (size_t i = 1; i < at.size(); ++i)
            QVERIFY(at[i] - at[i - 1] >= std::chrono::milliseconds(900)); // not sooner than a second
        // CAT On starts polling again and ends the asking.
        w.On1->trigger();
        QVERIFY(w.Timer1->isActive());
        QTRY_VERIFY(s.received().endsWith(catframes::readStatus));
        const qsizetype asks = s.received().count(catframes::readFrequency);
        QTest::qWait(1500);
        QCOMPARE(s.received().count(catframes::readFrequency), asks);
        QVERIFY(closer.boxes.isEmpty());
    }

    void lateStatusReplies()
    {
        // Every reply comes after the next poll has gone out.
        Station s;
        s.radio().setStatusOverride(kQuiet);
        s.radio().setFrequencyReply("43912550");
        s.radio().setFaults({.replyDelayMs = 110});
        s.writeIni({.skipSeconds = "2"});
        ModalCloser closer;
        TPaaformi &w = s.start().Paaformi;
        QTest::qWait(800);
        QCOMPARE(w.Memo1->count(), 0);
        QVERIFY(!s.received().contains(catframes::readFrequency));

        s.radio().setStatusOverride(kBusy);
        QTRY_VERIFY(w.Machine.inSignal);
        QTRY_VERIFY(w.Timer1->isActive());
        w.clock().step(4000);
        s.radio().setStatusOverride(kQuiet);
        QTRY_VERIFY(!w.Machine.inSignal);
        QTest::qWait(500); // replies still on their way
        QVERIFY(!w.Machine.inSignal);
        QCOMPARE(w.Memo1->count(), 1);
        // The late status byte that came before the frequency reply is not
        // part of it.
        QVERIFY2(w.Memo1->line(0).contains("   439.125.50 MHz   signal: 12  dur:  ")
                     && w.Memo1->line(0).endsWith(" 4"),
                 qPrintable(w.Memo1->line(0)));
        QCOMPARE(s.received().count(catframes::readFrequency), 1);
        QVERIFY(closer.boxes.isEmpty());
    }

    void tortureSettingsFile_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("skipSeconds"); // the up-down's value after loading
        QTest::addColumn<QString>("message");     // the one box expected, or none

        QByteArray binary(4096, '\0');
        QRandomGenerator random(847);
        for (char &c : binary)
            c = char(random.bounded(256));
        QByteArray huge = "[COMSpeed]57600\r\n[SkipS]4\r\n[Reject]\r\n";
        while (huge.size() < 10 * 1024 * 1024)
            huge += "145.200.00 MHz\r\n433.500.00 MHz\n";

        QTest::newRow("truncated in a key") << QByteArray("[SkipS]3\r\n[COMSp") << "3" << "";
        QTest::newRow("truncated in a value") << QByteArray("[SkipS]1") << "1" << "";
        QTest::newRow("binary") << binary << "1" << "";
        QTest::newRow("10 MB skip list") << huge << "4" << "";
        // The seconds are the three characters after the key; Ctrl+Z ends
        // the text where it stands.
        QTest::newRow("no line ends") << QByteArray("[SkipS]5[Beep]1[CATOn]1") << "1"
                                      << "'5[' is not a valid integer value.";
        QTest::newRow("Ctrl+Z before a value") << QByteArray("[SkipS]\x1a" "5\r\n") << "1"
                                               << "'' is not a valid integer value.";
        QTest::newRow("Ctrl+Z at the end") << QByteArray("[SkipS]6\r\n\x1a") << "6" << "";
        QTest::newRow("keys repeated") << QByteArray("[SkipS]3\r\n[SkipS]7\r\n[SkipS]9\r\n") << "9" << "";
        QTest::newRow("empty") << QByteArray() << "1" << "";
    }
    void tortureSettingsFile()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, skipSeconds);
        QFETCH(QString, message);
        Station s;
        // The port line always leads, so the radio is reachable.
        const QByteArray bytes = "[COMPort]" + QByteArray::fromStdString(s.radio().devicePath()) + "\r\n" + file;
        s.writeRaw(bytes);
        ModalCloser closer;
        TPaaformi &w = s.start().Paaformi;
        QTRY_VERIFY(w.isVisible());
        QCOMPARE(closer.texts(), message.isEmpty() ? QStringList{} : QStringList{message});
        QCOMPARE(QString::number(w.Settings->UpDown1->position()), skipSeconds);
        QVERIFY(s.iniBytes() == bytes); // loading never writes
        // The program runs on: CAT On polls the radio. (A failed load stops
        // the start-up before the port is opened.)
        if (message.isEmpty()) {
            w.On1->trigger();
            QTRY_VERIFY(s.received().endsWith(catframes::readStatus));
        }
    }

    void settingsCloseOnAFullDisk()
    {
        SmallDisk disk;
        if (!disk.mounted())
            QSKIP("needs root to mount a small tmpfs");
        Station s;
        s.writeIni({.catOn = false, .skipSeconds = "3", .reject = {"145.200.00 MHz"}});
        const QByteArray original = s.iniBytes();
        // The program's folder is the full disk.
        QFile::copy(s.iniPath(), disk.path("kelvara.ini"));
        // The journal's own full-disk reports are tested with the journal.
        QFile conf(disk.path("kelvara.conf"));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write("[journal]\nenabled=false\n");
        conf.close();
        QDir::setCurrent(disk.path("."));
        disk.fill();
        ModalCloser closer;
        Program p;
        p.Paaformi.show();
        QTRY_VERIFY(p.Paaformi.isVisible());
        closer.onDialog = [&](QWidget *d) {
            if (d != &p.Settings)
                return;
            QTimer::singleShot(0, d, [&] {
                p.Settings.done(QDialog::Accepted); // the close writes and fails
                QTimer::singleShot(0, &p.Settings, [&] {
                    QFile::remove(disk.path("filler"));
                    p.Settings.done(QDialog::Accepted); // room again: this one is written
                });
            });
        };
        p.Paaformi.Settings1->trigger();
        QCOMPARE(closer.texts(), QStringList{"Disk full."});
        QCOMPARE(contentOf(disk.path("kelvara.ini")), original);
        QCOMPARE(QDir(disk.path(".")).entryList(QDir::Files), (QStringList{"kelvara.conf", "kelvara.ini"})); // no leftovers
    }

    void saveOntoAFullDiskOrAVanishedFolder_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("text");
        QTest::newRow("full tmpfs") << "tmpfs" << "Disk full.";
        QTest::newRow("/dev/full") << "devfull" << "Disk full.";
        QTest::newRow("vanished folder") << "vanished" << "Invalid filename.";
    }
    void saveOntoAFullDiskOrAVanishedFolder()
    {
        QFETCH(QString, where);
        SmallDisk disk;
        if (where == "tmpfs" && !disk.mounted())
            QSKIP("needs root to mount a small tmpfs");
        Station s;
        s.writeIni({.catOn = false});
        ModalCloser closer;
        TPaaformi &w = s.start().Paaformi;
        const QStringList log{"3.1.2026  9:41:07 - 9:41:19   145.200.00 MHz   signal: 12  dur:  0:00:12 12"};
        w.Memo1->appendLines(log);

        QString target, kept;
        if (where == "tmpfs") {
            target = kept = disk.path("log.txt");
            QFile f(kept);
            f.open(QIODevice::WriteOnly);
            f.write("earlier\r\n");
            f.close();
            disk.fill();
        } else if (where == "devfull") {
            target = QStringLiteral("/dev/full");
        } else {
            QDir(s.path(".")).mkdir("band");
            target = s.path("band/log.txt");
        }
        closer.onDialog = [&](QWidget *d) {
            auto *dialog = qobject_cast<SaveDialog *>(d);
            if (!dialog)
                return;
            if (where == "vanished")
                QDir(s.path("band")).removeRecursively(); // gone while the dialog is open
            answerSaveDialog(d, target);
        };
        w.Savedata1->trigger();
        QFETCH(QString, text);
        QCOMPARE(closer.texts().last(), text);
        QVERIFY(!closer.texts().join('\n').contains("Data saved in "));
        if (!kept.isEmpty()) {
            QCOMPARE(contentOf(kept), QByteArray("earlier\r\n"));
            QCOMPARE(QDir(disk.path(".")).entryList(QDir::Files), (QStringList{"filler", "log.txt"}));
        }
        QCOMPARE(w.Memo1->lines(), log);
        // The program runs on: saving somewhere sound works.
        closer.onDialog = [&](QWidget *d) { answerSaveDialog(d, s.path("sound.txt")); };
        w.Savedata1->trigger();
        QCOMPARE(contentOf(s.path("sound.txt")), crlfLines(log));
    }

    void longRunAgainstTheGroundTruth()
    {
        // 2,000 signals, 25 stations of 80 at once. Each signal and each gap
        // lasts 1.3 to 1.6 s: two polls and the frequency reply even when the
        // machine stalls for a second, which a shared thread may. Skip seconds
        // -1 logs every period whatever its length; two frequencies are on the
        // skip list.
        constexpr int kStations = 25, kSignals = 80;
        const std::vector<std::string> pool{"14520000", "14550000", "43335000", "43350000", "43912550",
                                            "01420000", "02812500", "05011000", "14480000", "43300000"};
        const QStringList reject{"433.350.00 MHz", "014.200.00 MHz"};
        ModalCloser closer;
        std::vector<std::unique_ptr<Station>> stations;
        for (int n = 0; n < kStations; ++n) {
            QRandomGenerator random(uint32_t(1000 + n));
            std::vector<sim::Signal> scenario;
            int64_t t = 1000;
            for (int i = 0; i < kSignals; ++i) {
                const int64_t length = random.bounded(1300, 1600);
                scenario.push_back({t, length, pool[random.bounded(int(pool.size()))], random.bounded(32), false});
                t += length + random.bounded(1300, 1600);
            }
            stations.push_back(std::make_unique<Station>());
            Station &s = *stations.back();
            s.radio().setScenario(scenario);
            s.writeIni({.skipSeconds = "-1", .reject = reject});
            s.start();
        }
        for (auto &s : stations)
            QTRY_VERIFY_WITH_TIMEOUT(s->radio().scenarioFinished(), 600000);
        for (auto &s : stations)
            QTRY_VERIFY(!s->program().Paaformi.Machine.inSignal);

        static const QRegularExpression freq(QStringLiteral("   (\\S+ MHz)   signal: (\\d+)  dur:  "));
        int logged = 0;
        for (auto &s : stations) {
            const TPaaformi &w = s->program().Paaformi;
            QStringList expected;
            for (const sim::Signal &sig : s->radio().played()) {
                const QString text = QString::fromStdString(sig.frequencyText());
                if (!reject.contains(text))
                    expected.append(text + "/" + QString::number(sig.level));
            }
            QStringList got;
            for (const QString &line : w.Memo1->lines()) {
                const auto m = freq.match(line);
                got.append(m.hasMatch() ? m.captured(1) + "/" + m.captured(2) : line);
            }
            QCOMPARE(got, expected);
            QCOMPARE(w.Label7->text(), QString::number(expected.size()));
            logged += int(got.size());
        }
        QVERIFY(logged > kStations * kSignals * 6 / 10);
        QVERIFY(closer.boxes.isEmpty());
        // Each station's folder is the current one in turn; leave them in order.
        while (!stations.empty())
            stations.pop_back();
    }
};

QTEST_MAIN(TestFaults)
#include "tst_faults.moc"
