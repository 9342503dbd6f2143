// The listening machine alone: no window, no port, no event loop. Each row
// drives it with a script of inputs on a held clock and compares what it
// said through its sink, in order, and where it ended up. The program links
// Qt Core and Qt SQL only; one test makes sure no Qt Gui came along.
#include <QtTest>

#include <QFile>

#include <stdexcept>

#include "machine/listeningmachine.h"
#include "platform/comm.h"

namespace {

// Everything the machine says, one word each. Frames by opcode (03, E7...),
// "poll+"/"poll-", "arm1000"/"disarm", "f:<text>", "skip+"/"skip-", "m<level>",
// "busy+"/"busy-", "tone", "start", "end:<why>/<frequency>/<hz>/<status>/<level>/<ms>",
// "line:<log line>"; with watch on, "silent:<since>", "answering" and
// "gap:<start>/<ms>", times local to the millisecond.
class RecordingSink : public MachineSink, public MachineSettings {
public:
    // Entries are added as the calls come in, so comparing the trace checks the order of the
    // machine's calls and not only that they were made. The script runner writes here too: it
    // clears the list at "mark" and adds the text of a failure.
    QStringList trace;
    bool meter = false;            // record the meter too
    bool watch = false;            // record the radio's silence and the polls' gaps
    bool failReadFrequency = false; // the read-frequency frame raises "Write error"
    bool reenterOnce = false;       // the reply timer fires inside the frame's send
    // Set after construction, because the machine takes the sink in its constructor. It is needed
    // only for reenterOnce; a test that leaves it null must not set that flag.
    ListeningMachine *machine = nullptr;
    bool beepOn = false;
    // With 1, a period needs at least two whole seconds to be logged: 1900 ms counts as 1 and is
    // too short, 3000 ms counts as 3.
    int skip = 1;

    void sendFrame(const QByteArray &frame) override
    {
        // The fifth byte of a frame is its opcode, so a frame must have at least five. It is noted
        // before the failure below can be raised, so a failed write still shows as attempted. The
        // padding turns 3 into "03".
        trace << QString::number(quint8(frame.at(4)), 16).toUpper().rightJustified(2, QLatin1Char('0'));
        // The flag is not cleared, so later read-frequency frames in the same script fail too.
        if (frame.at(4) == char(0x03) && failReadFrequency)
            throw ECommError(QStringLiteral("Write error"), 5);
        if (frame.at(4) == char(0x03) && reenterOnce) {
            // Cleared before the call, because the timer makes the machine send the same frame
            // again; with the flag still set that inner send would fire the timer once more,
            // without end.
            reenterOnce = false;
            machine->replyTimerFired();
        }
    }
    void tone() override { trace << QStringLiteral("tone"); }
    void setPolling(bool on) override { trace << (on ? QStringLiteral("poll+") : QStringLiteral("poll-")); }
    // No timer runs behind this. The request is only noted, and a script plays the expiry itself
    // with the step "timer", whether or not one was armed.
    void armReplyTimer(std::chrono::milliseconds after) override
    {
        trace << QStringLiteral("arm%1").arg(after.count());
    }
    void stopReplyTimer() override { trace << QStringLiteral("disarm"); }
    void showFrequency(const QString &text) override { trace << QStringLiteral("f:") + text; }
    void showSkip(bool lit) override { trace << (lit ? QStringLiteral("skip+") : QStringLiteral("skip-")); }
    void showMeter(int level) override
    {
        // The level is left out by default, so the scripts that are not about the meter need not
        // list it.
        if (meter)
            trace << QStringLiteral("m%1").arg(level);
    }
    void showBusy(bool lit) override { trace << (lit ? QStringLiteral("busy+") : QStringLiteral("busy-")); }
    void periodStarted(const PeriodStart &) override { trace << QStringLiteral("start"); }
    void periodEnded(const PeriodRecord &r) override
    {
        // Indexed by the value of whyNot, so the order here has to follow that enumeration; a new
        // reason needs its word at the matching place.
        static const char *const why[] = {"logged", "too short", "skip list", "port lost", "cat off", "exit"};
        // A period without a frequency of its own gives an empty text and "-", so its entry reads
        // "end:port lost//-/12/12/2000". The first three values are filled in together and the
        // numbers then take the remaining places in order.
        trace << QStringLiteral("end:%1/%2/%3/%4/%5/%6")
                     .arg(QLatin1String(why[int(r.whyNot)]), r.frequencyText,
                          r.frequencyHz ? QString::number(*r.frequencyHz) : QStringLiteral("-"))
                     .arg(r.statusByte)
                     .arg(r.level)
                     .arg(r.durationMs);
        // Only a period that has a log line adds this second entry, so a missing "line:" in an
        // expected trace means that none was written.
        if (!r.logLine.isEmpty())
            trace << QStringLiteral("line:") + r.logLine;
    }
    void radioSilent(const QDateTime &since) override
    {
        if (watch)
            trace << QStringLiteral("silent:") + since.toLocalTime().toString(QStringLiteral("HH:mm:ss.zzz"));
    }
    void radioAnswering() override
    {
        if (watch)
            trace << QStringLiteral("answering");
    }
    void radioUnwatched() override
    {
        if (watch)
            trace << QStringLiteral("unwatched");
    }
    void pollGap(const QDateTime &start, qint64 ms) override
    {
        if (watch)
            trace << QStringLiteral("gap:%1/%2").arg(start.toLocalTime().toString(QStringLiteral("HH:mm:ss.zzz"))).arg(ms);
    }
    bool beep() const override { return beepOn; }
    int skipSeconds() const override { return skip; }
};

QByteArray hexBytes(const QString &text)
{
    // fromHex passes over the blanks, so "14 52 00 00 08" becomes five bytes.
    return QByteArray::fromHex(text.toLatin1());
}

// Runs a script: steps split at ";", each a word and its arguments.
//   on, off, tick, timer, lost, back, exit, offLost
//   rx 0C 0C        the bytes of one read
//   status 1 12     a reading link's squelch and level; hz 1296500000
//   wait 3000       the clock moves on (it is held otherwise)
//   stall 3000      time passes with no tick at all (a blocked loop, a suspend)
//   skip 145.200.00 MHz   the skip list's text
//   fail            the next read-frequency frames raise "Write error"
//   mark            forget the trace so far
// A step that raises ends in "!<text>" in the trace.
void run(ListeningMachine &m, RecordingSink &sink, Clock &clock, const QString &script)
{
    // Empty parts are passed over and blanks around a step are trimmed, so scripts can be joined
    // from pieces that end in "; ".
    for (const QString &raw : script.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString step = raw.trimmed();
        const QString word = step.section(QLatin1Char(' '), 0, 0);
        // Everything after the first blank stays together, so "skip 145.200.00 MHz" keeps the
        // blank inside its argument.
        const QString rest = step.section(QLatin1Char(' '), 1);
        // The failure is caught step by step, so the script goes on after it and the later steps
        // show what state the machine was left in.
        try {
            if (word == QLatin1String("on"))
                m.catOn();
            else if (word == QLatin1String("off"))
                m.catOff();
            else if (word == QLatin1String("offLost"))
                m.catOffWhileLost();
            else if (word == QLatin1String("tick"))
                m.pollTick();
            else if (word == QLatin1String("timer"))
                m.replyTimerFired();
            else if (word == QLatin1String("lost"))
                m.portLost();
            else if (word == QLatin1String("back"))
                m.portBack();
            else if (word == QLatin1String("exit"))
                m.programEnds();
            else if (word == QLatin1String("rx")) {
                // The array is kept in a variable because bytesRead gets a bare pointer into it.
                // One step is one call, so writing the bytes as several rx steps plays a reply
                // that arrives in pieces.
                const QByteArray b = hexBytes(rest);
                m.bytesRead(reinterpret_cast<const unsigned char *>(b.constData()), int(b.size()));
            } else if (word == QLatin1String("status"))
                m.statusRead(rest.section(QLatin1Char(' '), 0, 0) == QLatin1String("1"),
                             rest.section(QLatin1Char(' '), 1, 1).toInt());
            else if (word == QLatin1String("hz"))
                m.frequencyRead(rest.toLongLong());
            else if (word == QLatin1String("wait"))
                clock.step(rest.toLongLong());
            else if (word == QLatin1String("stall")) {
                // Two clocks are moved here and only the first by "wait". The length of a period
                // follows the first; the gaps between polls follow the pace, so a script can
                // lengthen a period without it looking like a stall.
                clock.step(rest.toLongLong());
                clock.stepPace(rest.toLongLong());
            }
            else if (word == QLatin1String("skip"))
                m.skipText = rest;
            else if (word == QLatin1String("fail"))
                sink.failReadFrequency = true;
            else if (word == QLatin1String("mark"))
                sink.trace.clear();
            else
                QFAIL(qPrintable("no such step: " + step));
        } catch (const EFailure &e) {
            sink.trace << QLatin1Char('!') + e.message();
        }
    }
}

// The state a script ends in, as one comparable text. "in=1 poll=0 wait=1 f=" means a period is
// running, polling has stopped for the frequency reply, and no frequency has been read yet.
QString stateOf(const ListeningMachine &m)
{
    return QStringLiteral("in=%1 poll=%2 wait=%3 f=%4")
        .arg(int(m.inSignal))
        .arg(int(m.polling()))
        .arg(int(m.awaitingReply()))
        .arg(m.freqText);
}

// The held clock at 2.14.00 local time on 16 December 2026.
void holdAtNight(Clock &clock)
{
    // Held first, so that no real time passes between reading the clock and moving it, and the
    // start is exact to the millisecond.
    clock.hold();
    clock.stepWall(clock.localNow().msecsTo(QDateTime(QDate(2026, 12, 16), QTime(2, 14, 0))));
}

} // namespace

class TestMachine : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the tests. The expected log lines are in Finnish form, such as "16.12.2026
    // 2.14.00", so the default locale must be set before the machine is given its regional
    // settings.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Finnish, QLocale::Finland)); }

    void script_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("trace");
        QTest::addColumn<QString>("state");
        // Turning CAT on sends a frame and starts polling; "mark" then removes both from the
        // trace, so the rows list only what follows.
        const QString on = QStringLiteral("on; mark; ");
        // Four bytes carry the frequency as decimal digits, two to a byte, in units of 10 Hz: 14
        // 52 00 00 is 145.200.00 MHz. The fifth byte is the mode.
        const QString reply145 = QStringLiteral("rx 14 52 00 00 08");
        // The order matters: polling stops and the reply timer is armed before the frame goes out,
        // and the period is announced only once the send has come back.
        const QStringList started{"poll-", "arm1000", "03", "busy+", "start"};
        // The last five entries are one pass for each byte of the reply, which is why a complete
        // reply lights the busy lamp five times.
        const QStringList replied{"disarm", "f:145.200.00 MHz", "skip-", "poll+", "busy+",
                                  "busy+",  "busy+",            "busy+", "busy+"};
        // Takes its first list by value, so the shared lists keep their contents when a row adds
        // to them.
        const auto with = [](QStringList a, const QStringList &b) { return a << b; };

        // The transitions of a busy period, with CAT on.
        QTest::newRow("CAT on: the frame, then polling")
            << "on" << QStringList{"00", "poll+"} << "in=0 poll=1 wait=0 f=";
        // Bit 7 tells quiet from busy: 80 has it set and puts the lamp out, while 0C has it clear
        // and reports level 12.
        QTest::newRow("watching, quiet byte") << on + "rx 80" << QStringList{"skip-", "busy-"}
                                              << "in=0 poll=1 wait=0 f=";
        QTest::newRow("watching, busy byte: the start in its order")
            << on + "rx 0C" << started << "in=1 poll=0 wait=1 f=";
        // The mode byte 88 has bit 7 set. Read as a status it would end the period, so the state
        // must still be in=1 after the reply.
        QTest::newRow("awaiting, the reply in one read: the mode byte is no status")
            << on + "rx 0C; mark; rx 14 52 00 00 88" << replied << "in=1 poll=1 wait=0 f=145.200.00 MHz";
        // While a reply is awaited, 80 could be its first byte, so it is held until the timer.
        // Then it is taken as a reply with the missing bytes as zero, giving 800.000.00 MHz, and
        // as a quiet status, which ends the period. The clock has not moved, hence 0 ms.
        QTest::newRow("awaiting, a lone quiet byte: taken after the read time-out, the period ends")
            << on + "rx 0C; mark; rx 80; timer"
            << QStringList{"arm1000", "f:800.000.00 MHz", "skip-", "poll+",
                           "end:too short/800.000.00 MHz/800000000/12/12/0", "skip-", "busy-"}
            << "in=0 poll=1 wait=0 f=800.000.00 MHz";
        QTest::newRow("CAT off while watching: stopped")
            << on + "rx 80; mark; off" << QStringList{"80", "poll-"} << "in=0 poll=0 wait=0 f=";
        QTest::newRow("in period, busy") << on + "rx 0C; " + reply145 + "; mark; rx 0C" << QStringList{"busy+"}
                                         << "in=1 poll=1 wait=0 f=145.200.00 MHz";
        // 3000 ms is 3 whole seconds, more than the skip value of 1. The end is reported before
        // the log line, and the lamps go out last.
        QTest::newRow("in period, quiet after 3 s: logged")
            << on + "rx 0C; " + reply145 + "; wait 3000; mark; rx 80"
            << QStringList{"end:logged/145.200.00 MHz/145200000/12/12/3000",
                           "line:16.12.2026  2.14.00 - 2.14.03   145.200.00 MHz   signal: 12  dur:  0.00.03 3",
                           "skip-", "busy-"}
            << "in=0 poll=1 wait=0 f=145.200.00 MHz";
        QTest::newRow("in period, quiet after 1.9 s: too short")
            << on + "rx 0C; " + reply145 + "; wait 1900; mark; rx 80"
            << QStringList{"end:too short/145.200.00 MHz/145200000/12/12/1900", "skip-", "busy-"}
            << "in=0 poll=1 wait=0 f=145.200.00 MHz";
        // Three seconds would be long enough to log, so the skip list alone decides here. The lamp
        // is lit as soon as the frequency is known and goes out when the period ends.
        QTest::newRow("skipped frequency: SKIP lit from the reply, not logged")
            << "skip 145.200.00 MHz; " + on + "rx 0C; " + reply145 + "; wait 3000; rx 80"
            << with(with(started, {"disarm", "f:145.200.00 MHz", "skip+", "poll+", "busy+", "busy+", "busy+", "busy+",
                                   "busy+"}),
                    {"end:skip list/145.200.00 MHz/145200000/12/12/3000", "skip-", "busy-"})
            << "in=0 poll=1 wait=0 f=145.200.00 MHz";
        // With CAT off nothing was asked: what comes is read and dropped.
        QTest::newRow("CAT off, a quiet byte: dropped, polling stays off")
            << "rx 80" << QStringList{} << "in=0 poll=0 wait=0 f=";
        // No timer was armed, so the two "timer" steps must do nothing either, however much time
        // has passed.
        QTest::newRow("CAT off, a busy byte: no period, no frame")
            << "rx 0C; timer; wait 5000; timer" << QStringList{} << "in=0 poll=0 wait=0 f=";
        QTest::newRow("CAT off, readings of a reading link: dropped")
            << "status 1 12; hz 145200000" << QStringList{} << "in=0 poll=0 wait=0 f=";
        QTest::newRow("CAT off after CAT on: a stray byte restarts nothing")
            << on + "rx 80; off; mark; rx 0C; rx 80; timer" << QStringList{} << "in=0 poll=0 wait=0 f=";
        // The duration is fixed when CAT goes off: 2000 ms, not 11,000. The quiet byte nine
        // seconds later must not end the period a second time.
        QTest::newRow("CAT off in a period: it ends there, once, not logged")
            << on + "rx 0C; " + reply145 + "; wait 2000; mark; off; wait 9000; rx 80"
            << QStringList{"end:cat off/145.200.00 MHz/145200000/12/12/2000", "skip-", "busy-", "80", "poll-"}
            << "in=0 poll=0 wait=0 f=145.200.00 MHz";
        // The busy byte received with CAT off starts nothing. The new period begins after 2 + 9
        // seconds, so its line runs from 2.14.11 to 2.14.14, with its own frequency and not the
        // earlier one.
        QTest::newRow("CAT on again: the next busy byte starts a new period with its own reply")
            << on + "rx 0C; " + reply145 + "; wait 2000; off; wait 9000; rx 0C; on; mark; rx 0C; "
                    "rx 43 90 00 00 08; wait 3000; rx 80"
            << QStringList{"poll-", "arm1000", "03", "busy+", "start", "disarm", "f:439.000.00 MHz", "skip-",
                           "poll+", "busy+", "busy+", "busy+", "busy+", "busy+",
                           "end:logged/439.000.00 MHz/439000000/12/12/3000",
                           "line:16.12.2026  2.14.11 - 2.14.14   439.000.00 MHz   signal: 12  dur:  0.00.03 3",
                           "skip-", "busy-"}
            << "in=0 poll=1 wait=0 f=439.000.00 MHz";
        // Polling had already stopped for the reply, so there is no "poll-" here; what has to be
        // stopped is the reply timer. The frequency was not read, so the record has none.
        QTest::newRow("CAT off while awaiting the reply: the period ends, the wait too")
            << on + "rx 0C; mark; off; timer"
            << QStringList{"end:cat off//-/12/12/0", "skip-", "busy-", "80", "disarm"}
            << "in=0 poll=0 wait=0 f=";
        QTest::newRow("a tick sends the read-status frame and nothing else")
            << on + "tick; tick" << QStringList{"E7", "E7"} << "in=0 poll=1 wait=0 f=";
        // The leading "beep; " is not a step for the runner; the test takes it off and switches
        // the tone on before the script starts.
        QTest::newRow("beep on: the tone comes first")
            << "beep; " + on + "rx 0C" << with({"tone"}, started) << "in=1 poll=0 wait=1 f=";

        // Faults met on the way, each mended inside the machine.
        QTest::newRow("4a: late status byte, reply split 4+1 with a narrow-mode byte last")
            << on + "tick; tick; rx 0C; mark; rx 0C; rx 43 91 25 50; rx 88; wait 4000; tick; rx 80"
            << QStringList{"arm250", "disarm", "f:439.125.50 MHz", "skip-", "poll+", "busy+", "busy+", "busy+",
                           "busy+",  "busy+",  "E7",
                           "end:logged/439.125.50 MHz/439125500/12/12/4000",
                           "line:16.12.2026  2.14.00 - 2.14.04   439.125.50 MHz   signal: 12  dur:  0.00.04 4",
                           "skip-",  "busy-"}
            << "in=0 poll=1 wait=0 f=439.125.50 MHz";
        // The late 0C is no reply, so when the timer fires the frequency is asked for again. The
        // five bytes after that are taken at once, with no settling time.
        QTest::newRow("4b: late status byte, then the reply lost: asked again")
            << on + "tick; tick; rx 0C; mark; rx 0C; timer; rx 43 91 25 50 08"
            << QStringList{"arm1000", "03", "disarm", "f:439.125.50 MHz", "skip-", "poll+", "busy+",
                           "busy+",   "busy+", "busy+", "busy+"}
            << "in=1 poll=1 wait=0 f=439.125.50 MHz";
        QTest::newRow("4c: CAT off, a read of two busy bytes, a silent radio: no frame, no wait")
            << "rx 0C 0C; timer; wait 5000; timer" << QStringList{} << "in=0 poll=0 wait=0 f=";
        // The failed send stops the timer and goes on to the caller. Neither "busy+" nor "start"
        // follows, so no period was begun, and the later "timer" steps must send nothing.
        QTest::newRow("4d: the read-frequency write fails: stopped, not asked again")
            << "fail; " + on + "rx 0C; timer; wait 3000; timer"
            << QStringList{"poll-", "arm1000", "03", "disarm", "!Write error (Error: 5) "} << "in=0 poll=0 wait=0 f=";
        // The first period read 145.200.00 and ended; the second was cut before its reply came.
        // Its record must not borrow the earlier frequency, though the machine's text still shows
        // it.
        QTest::newRow("4e: a period cut by a lost port has no frequency of its own")
            << on + "rx 0C; " + reply145 + "; wait 3000; rx 80; rx 0C; wait 2000; mark; lost"
            << QStringList{"disarm", "end:port lost//-/12/12/2000", "skip-", "busy-"}
            << "in=0 poll=0 wait=0 f=145.200.00 MHz";
        // The "off" after "exit" still sends its frame and stops polling but finds no period to
        // end, so the record appears once.
        QTest::newRow("4f: a period running at exit is recorded")
            << on + "rx 0C; " + reply145 + "; wait 2500; mark; exit; off"
            << QStringList{"end:exit/145.200.00 MHz/145200000/12/12/2500", "skip-", "busy-", "80", "poll-"}
            << "in=0 poll=0 wait=0 f=145.200.00 MHz";
        // Compared with an ordinary CAT off, the frame 80 is missing: the port is gone, so nothing
        // is sent.
        QTest::newRow("4f: CAT off with the port lost")
            << on + "rx 0C; " + reply145 + "; wait 1000; mark; offLost"
            << QStringList{"end:cat off/145.200.00 MHz/145200000/12/12/1000", "skip-", "busy-", "poll-"}
            << "in=0 poll=0 wait=0 f=145.200.00 MHz";
        // The inner expiry arms the timer and asks again before the outer send has returned, hence
        // the doubled pair. The period must still be announced only once.
        QTest::newRow("the reply timer re-entered from inside the frame's send")
            << "reenter; " + on + "rx 0C"
            << QStringList{"poll-", "arm1000", "03", "arm1000", "03", "busy+", "start"} << "in=1 poll=0 wait=1 f=";
        // If the second 0C were counted as the first byte of the reply, the frequency would be
        // shifted by one byte. It is set aside, and the five bytes that follow are the whole
        // reply.
        QTest::newRow("two status bytes in one read at a start: the second answered a poll")
            << on + "rx 0C 0C; mark; " + reply145 << replied << "in=1 poll=1 wait=0 f=145.200.00 MHz";
        // Two polls and one answer leave one poll open, so five bytes might be a late status and
        // four bytes of a reply. The machine waits 250 ms for a sixth; none comes, so the five are
        // the reply.
        QTest::newRow("a poll thought open whose answer was lost: the five bytes after a settle")
            << on + "tick; tick; rx 0C; mark; rx 14 52 00 00 08; timer"
            << QStringList{"arm250", "f:145.200.00 MHz", "skip-", "poll+", "busy+",
                           "busy+",  "busy+", "busy+", "busy+"}
            << "in=1 poll=1 wait=0 f=145.200.00 MHz";
        // The two missing frequency bytes count as zero, which here happens to give the full
        // frequency. Only the two bytes that came are passed on, so the busy lamp is lit twice and
        // not five times.
        QTest::newRow("the reply stops half-way: what came, after the read time-out")
            << on + "rx 0C; mark; rx 14 52; timer"
            << QStringList{"arm1000", "f:145.200.00 MHz", "skip-", "poll+", "busy+", "busy+"}
            << "in=1 poll=1 wait=0 f=145.200.00 MHz";

        // A link that reads values.
        QTest::newRow("readings: 23 cm logged with its true frequency")
            << on + "status 1 17; hz 1296500000; wait 3000; mark; status 0 0"
            << QStringList{"end:logged/1296.500.00 MHz/1296500000/17/17/3000",
                           "line:16.12.2026  2.14.00 - 2.14.03   1296.500.00 MHz   signal: 17  dur:  0.00.03 3",
                           "skip-", "busy-"}
            << "in=0 poll=1 wait=0 f=1296.500.00 MHz";
        // The quiet status received during the wait leaves no trace and does not end the period.
        // The frequency arrives as one value and not as bytes, so there is a single pass.
        QTest::newRow("readings: 3 cm, and a stale status while awaiting")
            << on + "status 1 9; mark; status 0 0; hz 10368100000"
            << QStringList{"disarm", "f:10368.100.00 MHz", "skip-", "poll+", "busy+"}
            << "in=1 poll=1 wait=0 f=10368.100.00 MHz";
        QTest::newRow("readings: a frequency nobody asked for is dropped")
            << on + "hz 145200000" << QStringList{} << "in=0 poll=1 wait=0 f=";
    }
    void script()
    {
        QFETCH(QString, script);
        QFETCH(QStringList, trace);
        QFETCH(QString, state);
        RecordingSink sink;
        Clock clock;
        // Set before the machine is made, so the times it takes from the clock are known from the
        // beginning.
        holdAtNight(clock);
        // The same object serves as the machine's output and as its source of settings.
        ListeningMachine m(sink, sink, clock);
        m.setRegional(RegionalSettings::fromLocale(QLocale()));
        sink.machine = &m;
        QString steps = script;
        // These two prefixes set up the sink and are cut off with their "; ", 6 and 9 characters.
        // Left in, they would fail as unknown steps. A script using both must name "beep" first.
        if (steps.startsWith(QLatin1String("beep; "))) {
            sink.beepOn = true;
            steps.remove(0, 6);
        }
        if (steps.startsWith(QLatin1String("reenter; "))) {
            sink.reenterOnce = true;
            steps.remove(0, 9);
        }
        run(m, sink, clock, steps);
        // Joined into one text, so that a failure prints both whole traces and not just the first
        // entry that differs.
        QCOMPARE(sink.trace.join(QLatin1Char('|')), trace.join(QLatin1Char('|')));
        QCOMPARE(stateOf(m), state);
    }

    void silenceAndGaps_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("trace");
        QTest::addColumn<bool>("silent");
        // The polls fall at 0, 1000, 2000, 2999 and 3000 ms. The one at 2999 must still say
        // nothing; the one at 3000 reports the silence, dated from the first unanswered poll. No
        // two are over 2 s apart, so no gap is reported.
        const QString silence = QStringLiteral("on; mark; tick; stall 1000; tick; stall 1000; tick; stall 999; tick; stall 1; tick");
        const QStringList silenceSaid{"E7", "E7", "E7", "E7", "E7", "m0", "silent:02:14:00.000"};
        // What a quiet status byte says when the meter is recorded too.
        const QStringList quiet{"m0", "skip-", "busy-"};
        const auto with = [](QStringList a, const QStringList &b) { return a << b; };

        // The radio that stops answering.
        QTest::newRow("polls unanswered for 3 s: silent since the first, the meter empty")
            << silence << silenceSaid << true;
        // The answer at 0 clears the count. The next poll is sent at 0.5 s, so the silence is
        // dated from there and not from the last answer.
        QTest::newRow("a status byte: the silence starts at the next poll")
            << "on; tick; rx 80; stall 500; mark; tick; stall 1000; tick; stall 1000; tick; stall 999; tick; stall 1; tick"
            << QStringList{"E7", "E7", "E7", "E7", "E7", "m0", "silent:02:14:00.500"} << true;
        // Only the first byte after the silence brings "answering"; the second is an ordinary
        // quiet status.
        QTest::newRow("the answer after a silence is said once")
            << silence + "; rx 80; tick; rx 80"
            << with(with(with(silenceSaid, {"answering"}), quiet), with({"E7"}, quiet)) << false;
        // Both answers come 2 s after their polls and start the count afresh. The last unanswered
        // poll is 2999 ms old at the end, one short of the limit.
        QTest::newRow("polls answered within 3 s: never silent")
            << "on; mark; tick; stall 2000; rx 80; tick; stall 2000; rx 80; tick; stall 2000; tick; stall 999; tick"
            << with(with(with(with({"E7"}, quiet), {"E7"}), quiet), {"E7", "E7", "E7"}) << false;
        // 4.5 s of unanswered polls would be a silence with CAT on. With CAT off the frames still
        // go out at the ticks, but no answer is counted on.
        QTest::newRow("CAT off: polls started by a byte expect no answer")
            << "rx 80; mark; tick; stall 1500; tick; stall 1500; tick; stall 1500; tick"
            << QStringList{"E7", "E7", "E7", "E7"} << false;
        QTest::newRow("CAT off ends a silence, with no answer said")
            << silence + "; off" << with(silenceSaid, {"unwatched", "80", "poll-"}) << false;
        QTest::newRow("CAT off with the radio answering: nothing to end")
            << "on; tick; rx 80; mark; off" << QStringList{"80", "poll-"} << false;
        // 2.5 s had passed unanswered when the port went. Counting on over the loss would pass 3 s
        // at the first poll afterwards; instead the count begins again and stands at 1 s.
        QTest::newRow("a lost port is not also silent; its return starts afresh")
            << "on; tick; stall 1500; tick; stall 1000; lost; stall 1000; back; on; mark; tick; stall 1000; tick"
            << QStringList{"E7", "E7"} << false;
        // The timer expires at 1, 2 and 3 s, and each time the frequency is asked for again. The
        // third time the first frame is 3 s old, so the silence is dated from the first request
        // and not from the latest.
        QTest::newRow("no reply to the read-frequency frame: silent since that frame")
            << "on; rx 0C; mark; stall 1000; timer; stall 1000; timer; stall 1000; timer"
            << QStringList{"arm1000", "03", "arm1000", "03", "arm1000", "03", "m0", "silent:02:14:00.000"} << true;

        // Polls that stall.
        QTest::newRow("ticks over 2 s apart: a gap from the last tick, with its length")
            << "on; tick; stall 2001; mark; tick" << QStringList{"gap:02:14:00.000/2001", "E7"} << false;
        // The limit itself is allowed: 2000 ms is no gap, while 2001 ms in the row above is one.
        QTest::newRow("ticks 2 s apart: no gap") << "on; tick; stall 2000; mark; tick" << QStringList{"E7"} << false;
        // At the last tick the first poll is 3.5 s old, past the silence limit. The stall is
        // reported as a gap from the tick at 1 s, and the radio is not called silent for it.
        QTest::newRow("a gap is no silence: answers could not be read meanwhile")
            << "on; tick; stall 1000; tick; stall 2500; mark; tick" << QStringList{"gap:02:14:01.000/2500", "E7"} << false;
        // The 5 s went by while polling was stopped for the reply. The reply starts it again, so
        // the next tick is measured as 80 ms.
        QTest::newRow("polling resumed after the frequency reply: measured from then")
            << "on; tick; rx 0C; stall 5000; rx 14 52 00 00 08; mark; stall 80; tick" << QStringList{"E7"} << false;
        QTest::newRow("a minute suspended") << "on; tick; stall 60000; mark; tick"
                                             << QStringList{"gap:02:14:00.000/60000", "E7"} << false;
        QTest::newRow("a period's time stepped on the held clock is no stall")
            << "on; tick; wait 5000; mark; tick" << QStringList{"E7"} << false;
    }
    void silenceAndGaps()
    {
        QFETCH(QString, script);
        QFETCH(QStringList, trace);
        RecordingSink sink;
        sink.watch = true;
        sink.meter = true;
        Clock clock;
        holdAtNight(clock);
        ListeningMachine m(sink, sink, clock);
        m.setRegional(RegionalSettings::fromLocale(QLocale()));
        run(m, sink, clock, script);
        QCOMPARE(sink.trace.join(QLatin1Char('|')), trace.join(QLatin1Char('|')));
        // Asked of the machine itself, because the trace shows only that a silence was reported
        // and not whether it still lasts.
        QTEST(m.radioSilent(), "silent");
        if (m.radioSilent())
            QCOMPARE(m.meterLevel, 0);
    }

    void splitReplies_data()
    {
        QTest::addColumn<QString>("reads");
        QTest::newRow("1+4") << "14;52 00 00 88";
        QTest::newRow("2+3") << "14 52;00 00 88";
        QTest::newRow("3+2") << "14 52 00;00 88";
        QTest::newRow("4+1") << "14 52 00 00;88";
        QTest::newRow("one a read") << "14;52;00;00;88";
        QTest::newRow("whole") << "14 52 00 00 88";
    }
    void splitReplies()
    {
        // However the reply is split, one frequency, and the narrow-mode
        // byte (88, bit 7 set) never ends the period.
        QFETCH(QString, reads);
        RecordingSink sink;
        sink.meter = true;
        Clock clock;
        holdAtNight(clock);
        ListeningMachine m(sink, sink, clock);
        QString script = QStringLiteral("on; rx 0C; mark");
        // Each part becomes an rx step of its own, so "14;52 00 00 88" is one byte in a first read
        // and four in a second.
        for (const QString &r : reads.split(QLatin1Char(';')))
            script += QStringLiteral("; rx ") + r;
        run(m, sink, clock, script);
        QCOMPARE(sink.trace.filter(QStringLiteral("f:")), QStringList{"f:145.200.00 MHz"});
        QVERIFY(!sink.trace.contains(QStringLiteral("busy-")));
        // The passes read the first byte, 14: level 20.
        QCOMPARE(sink.trace.filter(QRegularExpression(QStringLiteral("^m"))),
                 QStringList(5, QStringLiteral("m20")));
        QCOMPARE(stateOf(m), QStringLiteral("in=1 poll=1 wait=0 f=145.200.00 MHz"));
    }

    void periodLevelIsTheStrongestStatusOfThePeriod()
    {
        // Not the reply's bytes, though the passes show them on the meter.
        RecordingSink sink;
        Clock clock;
        holdAtNight(clock);
        ListeningMachine m(sink, sink, clock);
        // The period begins with status 5, and the strongest status after it is 1F, which is 31.
        // The reply's bytes come in between and must not count; the weaker 09 that follows must
        // not lower the level.
        run(m, sink, clock, "on; rx 05; rx 14 52 00 00 08; rx 1F; rx 09; wait 2000; mark; rx 80");
        // Only the first entry is compared: it carries the opening status and the highest level,
        // "5/31". The log line after it is not looked at, so this test sets no regional settings.
        QCOMPARE(sink.trace.first(), QStringLiteral("end:logged/145.200.00 MHz/145200000/5/31/2000"));
    }

    void noQtGuiIsLinked()
    {
        // On Linux this lists the libraries mapped into the running process, so one pulled in
        // indirectly shows up as well.
        QFile maps(QStringLiteral("/proc/self/maps"));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray text = maps.readAll();
        // Guards the two checks below: if the library names were spelled differently here, a
        // search for the unwanted ones would find nothing and prove nothing.
        QVERIFY(text.contains("libQt6Core"));
        QVERIFY(!text.contains("libQt6Gui"));
        QVERIFY(!text.contains("libQt6Widgets"));
    }
};

// Creates a core application without the graphical parts, in keeping with the test above, which
// fails if Qt Gui is loaded.
QTEST_GUILESS_MAIN(TestMachine)
#include "tst_machine.moc"
