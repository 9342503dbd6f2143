// The simulated FT-847: scenario files, replies to the four frames, faults,
// and the ground truth it writes.
#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "sim/ft847sim.h"

namespace {

// A bare client on the pty: write a frame, collect what comes back.
class Client {
public:
    // Puts the pty in raw mode, since replies are binary and carry no newline: a line-buffered
    // terminal would hold them back, and echo or character translation would add or change bytes.
    explicit Client(const std::string &path)
    {
        // O_NOCTTY keeps the pty from becoming the test's controlling terminal; O_NONBLOCK leaves
        // the waiting to poll in collect.
        m_fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios t{};
        ::tcgetattr(m_fd, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(m_fd, TCSANOW, &t);
    }
    ~Client() { ::close(m_fd); }
    // The opcode goes last, after four filler bytes. A failed QCOMPARE here marks the test as
    // failed but by default returns from send alone.
    void send(uint8_t opcode)
    {
        const uint8_t frame[5] = {1, 1, 1, 1, opcode};
        QCOMPARE(::write(m_fd, frame, 5), ssize_t(5));
    }
    // Returns once the expected count is in or the time is up, so the result can be shorter. It
    // can also be longer, as a read takes whatever is waiting, up to 256 bytes. To show that
    // nothing comes, a test asks for one byte and lets the time run out.
    QByteArray collect(int expected, int timeoutMs = 2000)
    {
        QByteArray got;
        QDeadlineTimer deadline(timeoutMs);
        while (got.size() < expected && !deadline.hasExpired()) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) {
                char b[256];
                const ssize_t n = ::read(m_fd, b, sizeof b);
                if (n > 0)
                    got.append(b, n);
            }
        }
        return got;
    }

private:
    int m_fd;
};

// Every field of each signal, one line a signal.
QStringList fields(const std::vector<sim::Signal> &signalList)
{
    QStringList lines;
    // Text makes a failed comparison readable: a signal at 100 ms for 2500 ms, level 12, becomes
    // "100 2500 14520000 12 whole".
    for (const sim::Signal &s : signalList)
        lines << QStringLiteral("%1 %2 %3 %4 %5")
                     .arg(s.startMs)
                     .arg(s.lengthMs)
                     .arg(QString::fromStdString(s.digits))
                     .arg(s.level)
                     .arg(s.splitReply ? "split" : "whole");
    return lines;
}

} // namespace

class TestSimulator : public QObject {
    Q_OBJECT
private slots:
    void scenarioFile()
    {
        std::string error;
        const auto s = sim::parseScenario("# start length freq level\n100 2500 145.200.00 12\n"
                                          "3000 800 43912550 31 split\n",
                                          &error);
        QVERIFY(error.empty());
        // The "#" line yields no signal, and both spellings end as eight digits counting 10 Hz
        // steps: 145.200.00 becomes 14520000, that is 145200000 Hz.
        QCOMPARE(fields(s), (QStringList{"100 2500 14520000 12 whole", "3000 800 43912550 31 split"}));
        QCOMPARE(s[0].frequencyText(), std::string("145.200.00 MHz"));
        QCOMPARE(s[1].frequencyText(), std::string("439.125.50 MHz"));
        // Written out and read back, every field of every signal stays.
        const std::string text = sim::formatScenario(s);
        // The text differs from the input: the "#" line is gone and 43912550 comes out dotted.
        // That is why the round trip is judged by fields.
        QCOMPARE(text, std::string("100 2500 145.200.00 12\n3000 800 439.125.50 31 split\n"));
        QCOMPARE(fields(sim::parseScenario(text, &error)), fields(s));
        QVERIFY(error.empty());
        // The length is not a number, and the message must say on which line. The error was empty
        // just before, so the text can come from this call alone.
        sim::parseScenario("100 x 145.200.00 1\n", &error);
        QVERIFY(error.find("line 1") != std::string::npos);
    }

    void randomScan()
    {
        sim::RandomScan scan;
        scan.seed = 7;
        scan.count = 200;
        scan.firstStartMs = 500;
        scan.minGapMs = 100;
        scan.maxGapMs = 300;
        scan.minLengthMs = 1000;
        scan.maxLengthMs = 2000;
        const auto signalList = sim::randomScan(scan);
        QCOMPARE(int(signalList.size()), 200);
        QCOMPARE(signalList.front().startMs, int64_t(500));
        QSet<QString> frequencies, levels;
        for (size_t i = 0; i < signalList.size(); ++i) {
            const sim::Signal &sig = signalList[i];
            QVERIFY(sig.lengthMs >= 1000 && sig.lengthMs <= 2000);
            QVERIFY(sig.level >= 0 && sig.level <= 31);
            // Digits already in normal form pass through parseFrequency unchanged, so equality
            // shows that the generated frequency is a valid one.
            QVERIFY(sim::parseFrequency(sig.digits) == sig.digits);
            if (i > 0) {
                // Measured from the end of one signal to the start of the next, so the lower bound
                // of 100 ms also rules out overlap.
                const int64_t gap = sig.startMs - signalList[i - 1].endMs();
                QVERIFY2(gap >= 100 && gap <= 300, qPrintable(QString::number(gap)));
            }
            frequencies << QString::fromStdString(sig.digits);
            levels << QString::number(sig.level);
        }
        QVERIFY(frequencies.size() > 5 && levels.size() > 10); // a scan, not one station
        // The same seed plays the same scan; another seed another one.
        QCOMPARE(fields(sim::randomScan(scan)), fields(signalList));
        scan.seed = 8;
        QVERIFY(fields(sim::randomScan(scan)) != fields(signalList));
    }

    void answersLikeTheRadio()
    {
        sim::Ft847 radio;
        radio.setStartOnCatOn(false);
        // On from time 0 and for a minute, so the signal is still there however slowly the test
        // runs.
        radio.setScenario({{0, 60000, "14520000", 12, false}});
        radio.start();
        Client c(radio.devicePath());
        c.send(0x00);               // CAT on: no reply
        c.send(0xE7);               // status: busy, level 12
        // A status byte below 0x80 means busy and holds the level: 0x0C is 12.
        QCOMPARE(c.collect(1), QByteArray("\x0C", 1));
        c.send(0x03);               // frequency: four BCD bytes and the mode
        // 14520000 is packed two digits a byte, 14 52 00 00. The explicit length 5 keeps the zero
        // bytes from ending the array early.
        QCOMPARE(c.collect(5), QByteArray("\x14\x52\x00\x00\x08", 5));
        c.send(0x80);               // CAT off: no reply
        // CAT off has no reply to wait for, so the radio's own list of frames shows when it has
        // arrived.
        QTRY_COMPARE(radio.frames().size(), size_t(4));
        QCOMPARE(c.collect(1, 200), QByteArray());
    }

    void quietWithoutSignal()
    {
        sim::Ft847 radio;
        radio.setStartOnCatOn(false);
        radio.start();
        Client c(radio.devicePath());
        c.send(0xE7);
        QCOMPARE(c.collect(1), QByteArray("\x80", 1));
    }

    void faults()
    {
        sim::Ft847 radio;
        // No CAT on is sent in this test, so the scenario has to play without one.
        radio.setStartOnCatOn(false);
        radio.setScenario({{0, 60000, "43350000", 3, false}});
        sim::Faults f;
        f.splitReplies = true;
        f.splitGapMs = 1500; // a reader stalled for a second still sees the halves apart
        radio.setFaults(f);
        radio.start();
        Client c(radio.devicePath());
        c.send(0x03);
        // collect stops at two bytes but would also hand over a third that came in the same read,
        // so equality proves the split.
        QCOMPARE(c.collect(2, 10000), QByteArray("\x43\x35", 2)); // the first write alone
        QCOMPARE(c.collect(3, 10000), QByteArray("\x00\x00\x08", 3));
    }

    void droppedFrequencyReply()
    {
        sim::Ft847 radio;
        radio.setStartOnCatOn(false);
        sim::Faults f;
        f.dropFrequencyReplies = true;
        radio.setFaults(f);
        radio.start();
        Client c(radio.devicePath());
        c.send(0x03);
        // The request is still received and listed; the reply alone is withheld.
        QTRY_COMPARE(radio.frames().size(), size_t(1));
        QCOMPARE(c.collect(1, 300), QByteArray());
    }

    void linkGoesWhileUnpluggedAndComesBackToTheNewDevice()
    {
        // Like a by-id link: a program opening the link while the adapter is
        // out must find nothing, not some other pseudo-terminal that took the
        // old number.
        QTemporaryDir dir;
        const std::string link = dir.filePath("by-id-radio").toStdString();
        sim::Ft847 radio;
        radio.setStartOnCatOn(false);
        radio.setLink(link);
        radio.start();
        const std::string before = radio.devicePath();
        QCOMPARE(QFileInfo(QString::fromStdString(link)).symLinkTarget(), QString::fromStdString(before));
        radio.unplug(1500);
        QVERIFY(!radio.pluggedIn());
        // isSymLink is true for a dangling link too, so this shows that the link itself is gone,
        // not just its target.
        QVERIFY(!QFileInfo(QString::fromStdString(link)).isSymLink());
        QTRY_VERIFY_WITH_TIMEOUT(radio.pluggedIn(), 10000);
        // The path is asked for again, as the device that came back need not have the old one.
        QCOMPARE(QFileInfo(QString::fromStdString(link)).symLinkTarget(), QString::fromStdString(radio.devicePath()));
        Client c(link);
        c.send(0xE7);
        QCOMPARE(c.collect(1), QByteArray("\x80", 1));
    }

    void hamlibFt847ClientAgrees()
    {
        // An independent FT-847 client: Hamlib's rigctl, model 1001.
        const QString rigctl = QStandardPaths::findExecutable("rigctl");
        if (rigctl.isEmpty())
            QSKIP("rigctl (libhamlib-utils) is not installed");
        sim::Ft847 radio;
        radio.setStartOnCatOn(false);
        radio.setScenario({{0, 600000, "43912550", 12, false}});
        radio.start();
        QProcess p;
        p.start(rigctl, {"-m", "1001", "-r", QString::fromStdString(radio.devicePath()), "get_freq", "get_dcd"});
        QVERIFY(p.waitForFinished(15000));
        QCOMPARE(p.exitCode(), 0);
        // 43912550 times 10 is 439125500 Hz, and a carrier detect of 1 means that Hamlib takes the
        // level 12 status for an open squelch.
        QCOMPARE(QString::fromLatin1(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts),
                 (QStringList{"439125500", "1"}));
    }

    void truthListsWhatWasPlayed()
    {
        sim::Ft847 radio;
        radio.setStartOnCatOn(false);
        // The second signal is due after ten minutes, long after the test has ended, so the truth
        // must list the first alone.
        radio.setScenario({{0, 100, "14520000", 5, false}, {600000, 100, "43350000", 5, false}});
        radio.start();
        Client c(radio.devicePath());
        c.send(0xE7);
        // Waits for the reply so that the radio is known to be running. The byte is not compared,
        // as the 100 ms signal may already be over.
        c.collect(1);
        QCOMPARE(radio.truth(), std::string("0 100 145.200.00 5\n"));
    }
};

QTEST_GUILESS_MAIN(TestSimulator)
#include "tst_simulator.moc"
