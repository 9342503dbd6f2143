// The recordings of the periods. Which audio each clip holds is decided
// from the periods alone (a table of cases); the rest is heard for real: a
// PulseAudio server of the test's own with a null sink, tones played into
// it in real time, the recorder capturing its monitor through ALSA, and the
// clips decoded again and their tones measured.
#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>


#include "audio/capture.h"
#include "audio/clipfeed.h"
#include "platform/clock.h"
#include "audio/clipplanner.h"
#include "audio/clipwriter.h"
#include "audio/recorder.h"
#include "audio/retention.h"
#include "journal/channels.h"
#include "support/opusclip.h"
#include "support/smalldisk.h"
#include "support/soundserver.h"
#include "support/toneplayer.h"

namespace {

// One rate for the sound server, the player, the capture and the writer, so a frame count turns
// into time the same way everywhere: 16 frames are a millisecond, and the 640-frame periods of the
// time line rows are 40 ms.
constexpr int kRate = 16000;
// Both this and the hang are in milliseconds, and the expected clips in planner_data are written
// out with 500 and 700. Changing either constant means working those rows out again.
constexpr qint64 kPreroll = 500;
constexpr qint64 kHang = 700;
// Played just before a signal opens, so that the pre-roll has something to be recognised by. The
// signal tones are 400 Hz and up in steps of 150, so 250 Hz is never one of them.
constexpr double kLeadInHz = 250;
// Milliseconds allowed between the played script and what is measured: clip length, offset of a
// period in its clip, and onset of its tone.
constexpr qint64 kTolerance = 50;

// The clock that period starts, ends and the player's instants are compared on. Wall time is used
// only for naming clips, so a change of the system time cannot stretch a period.
qint64 bootMs()
{
    return Clock().monotonicMs();
}

// "500-3700:p1,p2 | 2000-?:-" for the clips a planner holds.
QString describe(const QList<PlannedClip> &clips)
{
    QStringList out;
    for (const PlannedClip &clip : clips) {
        // A period that has not ended has no id yet and shows as a dash, so a row can tell an
        // unended period from a clip without periods.
        QStringList ids;
        for (const PlannedPeriod &p : clip.periods)
            ids << (p.id.isEmpty() ? QStringLiteral("-") : p.id);
        // An end not yet decided prints as a question mark. A row can therefore check that a clip
        // is still open, and not just where it would end.
        out << QStringLiteral("%1-%2:%3")
                   .arg(clip.startMs)
                   .arg(clip.endMs ? QString::number(*clip.endMs) : QStringLiteral("?"))
                   .arg(ids.join(QLatin1Char(',')));
    }
    return out.join(QStringLiteral(" | "));
}

// Events: "s AT" a period opens; "f TEXT [HZ]" its frequency reply;
// "e START END ID [TEXT]" it ended (TEXT: its record's frequency);
// "a NOW" time passes; "F AUDIOEND" the program ends.
void drive(ClipPlanner &planner, const QString &events)
{
    // The rows put a blank after each semicolon, which is why each event is trimmed before it is
    // split into words.
    for (const QString &event : events.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList t = event.trimmed().split(QLatin1Char(' '));
        // value() gives an empty string past the end of the list, so the optional last words of an
        // event may be left out without a check here.
        const QString kind = t.value(0);
        if (kind == QLatin1String("s")) {
            planner.started(PeriodStart{QDateTime::currentDateTimeUtc(), t.value(1).toLongLong(), 0});
        } else if (kind == QLatin1String("f")) {
            // A reply without hertz stays nullopt and does not become 0, because two zeros would
            // count as the same frequency.
            std::optional<qint64> hz;
            if (t.size() > 2)
                hz = t.value(2).toLongLong();
            planner.frequency(t.value(1), hz);
        } else if (kind == QLatin1String("e")) {
            PeriodRecord record;
            record.startMonotonicMs = t.value(1).toLongLong();
            // The row gives the end as an instant but the record carries a duration: "e 2500 3000
            // p2" becomes a start of 2500 and 500 ms.
            record.durationMs = t.value(2).toLongLong() - record.startMonotonicMs;
            // Empty when the event has no fourth word. The row where the record supplies the
            // frequency at the end depends on this field, since no "f" event comes before that
            // end.
            record.frequencyText = t.value(4);
            planner.ended(record, t.value(3));
        } else if (kind == QLatin1String("a")) {
            planner.advance(t.value(1).toLongLong());
        } else if (kind == QLatin1String("F")) {
            planner.finish(t.value(1).toLongLong());
        } else {
            // QFAIL returns from drive() alone. The test is marked failed, the remaining events of
            // the row are dropped, and planner() still goes on to its comparison.
            QFAIL(qPrintable(QStringLiteral("unknown event ") + event));
        }
    }
}

// Distinct for each index used here: 0 gives 145.200.00 MHz, 3 gives 145.275.00 MHz and 19 gives
// 145.675.00 MHz. The number stays at three digits up to index 31.
QString frequencyText(int i)
{
    return QStringLiteral("145.%1.00 MHz").arg(200 + 25 * i);
}

// One period for each signal played, as the listening machine would say
// it: the start at the opening, the frequency reply a moment later, the
// end at the closing.
class Periods : public QObject {
public:
    // Must be built before the player starts, or the first opening would go by unheard. The
    // recorder is held by reference and has to be there for as long as signals or the delayed
    // frequency replies can arrive.
    Periods(Recorder &recorder, TonePlayer &player, const QStringList &frequencies, const QString &idPrefix)
        : m_recorder(recorder), m_frequencies(frequencies), m_prefix(idPrefix)
    {
        // Passing this as the context ends the connection when the object goes, so a player that
        // outlives it cannot call into it.
        connect(&player, &TonePlayer::opened, this, [this](int i, qint64 at) { open(i, at); });
        connect(&player, &TonePlayer::closed, this, [this](int i, qint64 at) { close(i, at); });
    }
    // Stores the start under the signal's index; close() and the expected clip paths read it from
    // there later.
    void open(int i, qint64 at)
    {
        // The opening is reported a little after it happened, so the wall time is set back by the
        // same amount: with at 10000 and the clock at 10030, 30 ms are taken off the current UTC.
        // Without this a clip could be named after the next second.
        starts[i] = PeriodStart{QDateTime::currentDateTimeUtc().addMSecs(at - bootMs()), at, 0x1f};
        m_recorder.periodStarted(starts[i]);
        const QString text = m_frequencies.value(i);
        // The recorder has to begin a clip before it knows the frequency, as it would with a real
        // reply. The shortest signal played here is 500 ms, so the reply still arrives within its
        // period. A reply still pending is dropped if this object is destroyed first.
        QTimer::singleShot(40, this, [this, text] { m_recorder.periodFrequency(text, std::nullopt); });
    }
    // Needs open() to have run for the same index, since the record is built from the stored
    // start. programEnds() calls it directly to end a period while its signal is still playing.
    void close(int i, qint64 at)
    {
        PeriodRecord r;
        r.startUtc = starts[i].startUtc;
        r.startMonotonicMs = starts[i].startMonotonicMs;
        r.durationMs = at - r.startMonotonicMs;
        // Derived from the start and the monotonic duration and not read from the wall clock, so
        // the three values of the record agree exactly.
        r.endUtc = r.startUtc.addMSecs(r.durationMs);
        r.frequencyText = m_frequencies.value(i);
        r.statusByte = 0x1f;
        // The id comes back in the ClipNote, which is how a test finds the note of a given signal:
        // prefix "p" and index 6 give "p6".
        m_recorder.periodEnded(r, id(i));
    }
    QString id(int i) const { return m_prefix + QString::number(i); }
    // Public because playAndWait() copies it out for callers that work out clip paths from the
    // real start times.
    QMap<int, PeriodStart> starts;

private:
    Recorder &m_recorder;
    QStringList m_frequencies;
    QString m_prefix;
};

// Paths are relative to the folder, in the form that notes carry, so the two can be compared
// directly. A folder that does not exist gives an empty list.
QStringList filesUnder(const QString &folder, const QString &pattern)
{
    QStringList out;
    // Hidden files are included so that a leftover whose name starts with a dot would also be
    // counted.
    QDirIterator it(folder, {pattern}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(folder).relativeFilePath(it.next());
    // QDirIterator promises no order, so the list is sorted to make comparisons repeatable.
    out.sort();
    return out;
}

// The frequency argument is whatever follows the time in the name, so clipsNamedByTheChannelList()
// passes the frequency and channel together, as in "145.205.00 MHz_OH2RAA_R".
QString expectedPath(const PeriodStart &start, const QString &frequency)
{
    // Folder and file name use local time, so a start shortly before midnight UTC may belong to
    // another day's folder. Milliseconds are cut off and not rounded.
    const QDateTime local = start.startUtc.toLocalTime();
    return QStringLiteral("recordings/%1/%2_%3.opus")
        .arg(local.date().toString(QStringLiteral("yyyy-MM-dd")), local.time().toString(QStringLiteral("HHmmss")),
             frequency);
}

// The tones the decoder chooses between. The lead-in is among them so that a window over the
// pre-roll can be told from one over the signal, and the other signals are there so that audio
// from the wrong period is noticed.
QList<double> candidates(const QList<ToneSignal> &script)
{
    QList<double> out{kLeadInHz};
    for (const ToneSignal &s : script)
        out << s.toneHz;
    return out;
}

// The settings shared by the tests, each of which changes only the fields it is about.
AudioConf audioConf()
{
    AudioConf conf;
    conf.record = true;
    conf.device = SoundServer::captureDevice();
    conf.rate = kRate;
    conf.prerollMs = int(kPreroll);
    conf.hangMs = int(kHang);
    // With both limits at 0 the tests expect old clips to be left alone; retention() is the one
    // that sets them.
    conf.keepDays = 0;
    conf.keepMb = 0;
    return conf;
}

// A script of signals each with its own tone, after a settled start.
QList<ToneSignal> script(const QList<std::pair<qint64, qint64>> &atAndLength, double firstHz = 400)
{
    QList<ToneSignal> out;
    // Far enough back that the first signal gets its full lead-in: the smaller of 500 and 600 +
    // 100000 is 500.
    qint64 previousEnd = -100000;
    for (int i = 0; i < atAndLength.size(); ++i) {
        ToneSignal s;
        s.atMs = atAndLength[i].first;
        s.lengthMs = atAndLength[i].second;
        // Steps of 150 Hz keep neighbours apart. Twenty signals from 400 Hz end at 3250 Hz, well
        // under the 8000 Hz that a rate of 16000 can carry.
        s.toneHz = firstHz + 150 * i;
        s.leadInHz = kLeadInHz;
        // The lead-in may not run into the signal before it. After a gap of 1300 ms it is the full
        // 500 ms, after a gap of 400 ms only 400.
        s.leadInMs = std::min(kPreroll, s.atMs - previousEnd);
        previousEnd = s.atMs + s.lengthMs;
        out << s;
    }
    return out;
}

// A period of ms on frequency i, begun now with nothing played; its record
// for periodEnded.
PeriodRecord periodHeardNot(Recorder &recorder, int i, int ms)
{
    // The period is begun but not ended here: the caller may set whyNot on the returned record and
    // must pass it to periodEnded() itself.
    const qint64 at = bootMs();
    const PeriodStart start{QDateTime::currentDateTimeUtc(), at, 0x1f};
    recorder.periodStarted(start);
    recorder.periodFrequency(frequencyText(i), std::nullopt);
    // qWait runs the event loop, so the recorder's signals keep being delivered while the period
    // lasts.
    QTest::qWait(ms);
    PeriodRecord r;
    r.startUtc = start.startUtc;
    r.startMonotonicMs = at;
    // Measured and not taken from ms, because the wait can run over on a busy machine and the
    // period would then end earlier than it really did.
    r.durationMs = bootMs() - at;
    r.frequencyText = frequencyText(i);
    return r;
}

// A loaded machine may take seconds to start the capture: a short period on
// a frequency of its own, until one is heard, so that what follows starts
// heard. Its note is taken off the spy and its clip, if kept, removed.
void waitUntilHeard(Recorder &recorder, QSignalSpy &notes, const QString &folder)
{
    // The notes spy must be empty on entry, since each round waits for exactly one note and takes
    // it off again.
    for (int tries = 0; tries < 20; ++tries) {
        // Index 3 is 145.275.00 MHz, which the tests that call this do not use afterwards. Their
        // first period therefore cannot join the warm-up clip, even within its hang.
        PeriodRecord warm = periodHeardNot(recorder, 3, 300);
        // Marked too short so that the recorder normally keeps no clip of it. When the test has
        // asked for such clips to be kept there is a file, which is removed below.
        warm.whyNot = WhyNot::TooShort;
        recorder.periodEnded(warm, QStringLiteral("warm"));
        QTRY_COMPARE_WITH_TIMEOUT(notes.size(), 1, 15000);
        // Taking the note off leaves the spy at zero, so the test can count its own notes from the
        // start.
        const ClipNote note = notes.takeFirst().at(0).value<ClipNote>();
        if (!note.clip.path.isEmpty())
            QVERIFY(QFile::remove(QDir(folder).filePath(note.clip.path)));
        // Any state other than NoDevice means that the capture delivered audio for this period,
        // whether or not a clip of it was kept.
        if (note.clip.state != ClipState::NoDevice)
            return;
    }
    QFAIL("the capture never heard a period");
}

} // namespace

// A macro and not a function, because QSKIP returns from the function it stands in and has to
// leave the test itself. The do-while makes it behave as one statement.
#define NEED_SERVER()                                                                          \
    do {                                                                                       \
        if (!m_server->running())                                                              \
            QSKIP(qPrintable(QStringLiteral("no sound server: ") + m_server->why()));           \
    } while (false)

// Qt Test runs the private slots in the order declared and calls a slot ending in _data first to
// fill the table for its namesake. The tests from planner() to clipNames() need no sound server;
// the later ones share a single server, while each makes its own folder and recorder.
class TestRecorder : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void planner_data();
    void planner();
    void timeLine_data();
    void timeLine();
    void clipFeed_data();
    void clipFeed();
    void notRecording();
    void missingDevice();
    void clipNames_data();
    void clipNames();

    void scenario();
    void programEnds();
    void stall();
    void serverStopped();
    void diskFull();
    void retention();
    void notLoggedKeepsNoClip_data();
    void notLoggedKeepsNoClip();
    void clipsNamedByTheChannelList();

private:
    // Plays the script, drives the recorder with its periods, and waits
    // until every period has its note.
    QList<ClipNote> playAndWait(Recorder &recorder, const QList<ToneSignal> &signalList,
                                const QStringList &frequencies, const QString &idPrefix,
                                QMap<int, PeriodStart> *starts = nullptr, QSignalSpy *notes = nullptr);
    // Checks one clip that holds the signals first to last of the script, both inclusive. For a
    // clip with one period the two are equal.
    void checkClip(const QString &folder, const ClipNote &note, const QList<ToneSignal> &signalList, int first,
                   int last);

    // Made once in initTestCase() and shared by the tests; serverStopped() stops it and starts it
    // again.
    std::unique_ptr<SoundServer> m_server;
};

void TestRecorder::initTestCase()
{
    // A server that cannot start is only a warning here. The table tests still run and those that
    // need sound skip themselves through NEED_SERVER.
    m_server = std::make_unique<SoundServer>(kRate);
    if (!m_server->start())
        qWarning("no sound server here: %s", qPrintable(m_server->why()));
}

void TestRecorder::cleanupTestCase()
{
    m_server.reset();
}

// Runs before each test. A server with a reason in why() is not started again, so its tests skip
// without another attempt each time.
void TestRecorder::init()
{
    // A test stopped halfway may have left it stopped.
    if (m_server && !m_server->running() && m_server->why().isEmpty())
        m_server->start();
}

void TestRecorder::planner_data()
{
    QTest::addColumn<QString>("events");
    QTest::addColumn<QString>("clips");
    // Pre-roll 500, hang 700, a joining start may reach us up to 300 late.
    QTest::newRow("one period") << "s 1000; f A; e 1000 3000 p1; a 4000" << "500-3700:p1";
    // The clip may close at 3000 + 700 + 300 = 4000, the last moment a joining start could still
    // be reported. One millisecond earlier its end is still open, while the row before reaches
    // 4000 and has it closed.
    QTest::newRow("still joinable within the margin") << "s 1000; f A; e 1000 3000 p1; a 3999" << "500-?:p1";
    // The gap is 500 ms, less than the hang of 700, so one clip runs from 1000 - 500 to 3000 +
    // 700.
    QTest::newRow("a drop shorter than the hang on one frequency")
        << "s 1000; f A; e 1000 2000 p1; s 2500; f A; e 2500 3000 p2; a 4000" << "500-3700:p1,p2";
    // Each gap is 600 ms, measured from the end of the period before and not from the start of the
    // clip, so a clip can go on growing: 4000 + 700 gives 4700.
    QTest::newRow("three in a row") << "s 1000; f A; e 1000 2000 p1; s 2600; f A; e 2600 3000 p2; "
                                       "s 3600; f A; e 3600 4000 p3; a 5000"
                                    << "500-4700:p1,p2,p3";
    // The two clips overlap: the first keeps its hang until 2700 and the second its pre-roll from
    // 2000, so the 700 ms between are in both.
    QTest::newRow("another frequency within the hang")
        << "s 1000; f A; e 1000 2000 p1; s 2500; f B; e 2500 3000 p2; a 4000" << "500-2700:p1 | 2000-3700:p2";
    // The limit is exclusive. The start at 2700 is exactly 700 ms after the end at 2000 and gets a
    // clip of its own.
    QTest::newRow("a drop as long as the hang")
        << "s 1000; f A; e 1000 2000 p1; s 2700; f A; e 2700 3000 p2; a 4000" << "500-2700:p1 | 2200-3700:p2";
    // Where both replies carry hertz these decide, and the differing texts A and B do not matter.
    QTest::newRow("the same hertz") << "s 1000; f A 7; e 1000 2000 p1; s 2500; f B 7; e 2500 3000 p2; a 4000"
                                    << "500-3700:p1,p2";
    // The reverse of the row above: equal texts do not join two periods whose hertz differ.
    QTest::newRow("other hertz, one text")
        << "s 1000; f A 7; e 1000 2000 p1; s 2500; f A 8; e 2500 3000 p2; a 4000" << "500-2700:p1 | 2000-3700:p2";
    // The second period has no reply while it lasts, so whether it joins is settled only when its
    // record arrives with the text A.
    QTest::newRow("no reply: the record's frequency at its end")
        << "s 1000; f A; e 1000 2000 p1; s 2500; e 2500 3000 p2 A; a 4000" << "500-3700:p1,p2";
    // Two unknown frequencies are not taken as equal, or unrelated signals would end up in one
    // clip.
    QTest::newRow("no reply at all: never the same")
        << "s 1000; e 1000 2000 p1; s 2500; e 2500 3000 p2; a 4000" << "500-2700:p1 | 2000-3700:p2";
    // At 3500 the first clip is past its usual closing time of 3000, but the start at 2500 may
    // still turn out to join it. Until that is known the clip stays open and the second period is
    // not listed.
    QTest::newRow("not closed while the next one's frequency is unknown")
        << "s 1000; f A; e 1000 2000 p1; s 2500; a 3500" << "500-?:p1";
    // The start at 2500 is waited on for 30000 ms. At exactly 32500 the first clip gets its normal
    // end at 2700 and the second period a clip of its own, still open.
    QTest::newRow("unknown for too long: another clip")
        << "s 1000; f A; e 1000 2000 p1; s 2500; a 32500" << "500-2700:p1 | 2000-?:-";
    // The period has not ended, so there is no hang to add: the clip stops where the audio does.
    QTest::newRow("the end: where the audio is") << "s 1000; f A; a 1500; F 2500" << "500-2500:-";
    // The hang would run to 2700, but the audio ends at 2300 and the clip cannot be longer than
    // that.
    QTest::newRow("the end within the hang") << "s 1000; f A; e 1000 2000 p1; F 2300" << "500-2300:p1";
    // The end settles the open question as two clips. The first would have run to 2700 and is cut
    // at 2600; the second begins at its pre-roll and ends at the same instant.
    QTest::newRow("the end with the next one undecided")
        << "s 1000; f A; e 1000 2000 p1; s 2500; F 2600" << "500-2600:p1 | 2000-2600:-";
    // The record alone is enough: it carries the start, so the clip still gets its pre-roll from
    // 500 and its hang to 3700.
    QTest::newRow("a period whose start was not heard") << "e 1000 3000 p1 A; a 4000" << "500-3700:p1";
    // A new start closes a period left open. The first clip ends at 5000 with no hang, and its
    // period keeps no id because no record came for it.
    QTest::newRow("a start with the period before never ended") << "s 1000; f A; s 5000; f B; e 5000 6000 p2; a 7000"
                                                                 << "500-5000:- | 4500-6700:p2";
}

void TestRecorder::planner()
{
    QFETCH(QString, events);
    QFETCH(QString, clips);
    // The last two arguments are how late a joining start may be reported and how long an unknown
    // frequency is waited for, both in milliseconds.
    ClipPlanner planner(kPreroll, kHang, 300, 30000);
    drive(planner, events);
    QCOMPARE(describe(planner.clips()), clips);
}

void TestRecorder::timeLine_data()
{
    // Readings "FRAMES DELAY NOW" at 16 kHz with periods of 640 frames
    // (40 ms); the instant of the segment's first frame that follows.
    QTest::addColumn<QString>("readings");
    QTest::addColumn<double>("firstFrameMs");
    // 640 frames are 40 ms and a delay of 160 frames is 10 ms, so the first frame was heard at
    // 10050 - 10 - 40 = 10000.
    QTest::newRow("the delay counts") << "640 160 10050" << 10000.0;
    // 11000 frames would be 687.5 ms of backlog. As a first reading that is left out and only the
    // frames read count: 10050 - 40 = 10010.
    QTest::newRow("a first delay far off is not believed") << "640 11000 10050" << 10010.0;
    // Without a believable delay each reading only bounds the start from above: 10010, then 10051
    // - 80 = 9971, then 10052 - 120 = 9932. The earliest is nearest the truth, because frames read
    // in a burst were heard well before.
    QTest::newRow("a burst: the earliest holds") << "640 11000 10050; 1280 11000 10051; 1920 11000 10052" << 9932.0;
    // The first reading gives the bound 10010; the second has a usable delay and replaces it:
    // 10090 - 10 - 80 = 10000.
    QTest::newRow("then a believable delay") << "640 11000 10050; 1280 160 10090" << 10000.0;
    // The second reading alone would give 10005. The line moves just a fifth of the way, to 10001,
    // so jitter in the readings does not shake the clip times.
    QTest::newRow("smoothed") << "640 160 10050; 1280 160 10095" << 10001.0;
    // The second reading gives 10190 - 10 - 80 = 10100. A difference of 100 ms is no jitter, and
    // smoothing it would misplace audio for many readings.
    QTest::newRow("a jump is taken at once") << "640 160 10050; 1280 160 10190" << 10100.0;
    // Without its delay the second reading says no later than 10090 - 80 = 10010. The line already
    // stands at 10000, which fits, so nothing moves.
    QTest::newRow("no backlog once sure, a far delay later is ignored")
        << "640 160 10050; 1280 11000 10090" << 10000.0;
    // Here the reading says no later than 10070 - 80 = 9990. The line at 10000 would have frames
    // heard after they were read, so it is pulled back although the delay itself is ignored.
    QTest::newRow("never heard after it was read") << "640 160 10050; 1280 11000 10070" << 9990.0;
}

// What a clip takes from the ring, at 1000 samples a second so that a
// sample is a millisecond: blocks of 100, each after the one before unless
// the row breaks the run. A stretch not heard becomes silence of its
// length; an overrun inside the clip is counted, one before its first
// sample or after its end is not.
void TestRecorder::clipFeed_data()
{
    QTest::addColumn<QList<int>>("gapsBefore"); // per block: ms not heard before it (0: none)
    QTest::addColumn<bool>("overrun");           // the gaps are overruns (else the device reopened)
    // startMs and capMs are the stretch the clip asks for. The columns after them are what it
    // should get: samples written, silence included, and the instants it really began at and
    // reached.
    QTest::addColumn<double>("startMs");
    QTest::addColumn<double>("capMs");
    QTest::addColumn<qint64>("written");
    QTest::addColumn<int>("overruns");
    QTest::addColumn<double>("reachedMs");
    QTest::addColumn<double>("firstMs");
    QTest::addColumn<qint64>("silence");
    QTest::addColumn<int>("breaks"); // stretches inside the clip written as silence

    // Blocks from 1000 ms: 1000-1100, 1100-1200, ...
    QTest::newRow("unbroken") << QList<int>{0, 0, 0, 0, 0} << true << 1050.0 << 1420.0 << qint64(370) << 0 << 1420.0 << 1050.0 << qint64(0) << 0;
    // The third block starts at 1280 and not at 1200. From 1050 to 1500 the clip is 450 ms long,
    // 80 of them silence, so what follows the gap keeps its place in time.
    QTest::newRow("an overrun inside") << QList<int>{0, 0, 80, 0, 0} << true << 1050.0 << 1500.0
                                       << qint64(450) << 1 << 1500.0 << 1050.0 << qint64(80) << 1;
    // The cap at 2000 is never reached: five blocks of 100 and gaps of 30 and 50 end at 1580, and
    // reachedMs reports that and not the cap.
    QTest::newRow("two overruns inside") << QList<int>{0, 30, 0, 50, 0} << true << 1000.0 << 2000.0
                                         << qint64(580) << 2 << 1580.0 << 1000.0 << qint64(80) << 2;
    // The wanted start at 1150 lies in the gap from 1100 to 1300. No silence is put in front; the
    // clip simply begins at 1300, so firstMs differs from startMs.
    QTest::newRow("an overrun before its first sample") << QList<int>{0, 200, 0, 0, 0} << true << 1150.0
                                                        << 1600.0 << qint64(300) << 0 << 1600.0 << 1300.0 << qint64(0)
                                                        << 0;
    // The gap starts at 1300, after the cap at 1250, so it is neither counted nor written.
    QTest::newRow("an overrun after its end") << QList<int>{0, 0, 0, 60, 0} << true << 1000.0 << 1250.0
                                              << qint64(250) << 0 << 1250.0 << 1000.0 << qint64(0) << 0;
    // A reopened device leaves the same silence as an overrun and counts as a break, but not among
    // the overruns.
    QTest::newRow("the device reopened inside") << QList<int>{0, 0, 500, 0, 0} << false << 1000.0 << 2000.0
                                                << qint64(1000) << 0 << 2000.0 << 1000.0 << qint64(500) << 1;
    // The gap runs from 1200 to 1500 and the cap cuts it at 1350, so 150 ms of silence are
    // written. It is a break but no counted overrun, since the block that carries the mark lies
    // beyond the end.
    QTest::newRow("the end falls in a gap") << QList<int>{0, 0, 300, 0, 0} << true << 1000.0 << 1350.0
                                            << qint64(350) << 0 << 1350.0 << 1000.0 << qint64(150) << 1;
}

void TestRecorder::clipFeed()
{
    QFETCH(QList<int>, gapsBefore);
    QFETCH(bool, overrun);
    QFETCH(double, startMs);
    QFETCH(double, capMs);
    std::deque<AudioBlock> ring;
    double at = 1000;
    qint64 index = 0;
    for (int gap : gapsBefore) {
        AudioBlock b;
        // Only the time moves over a gap. The sample index counts what was captured and runs on
        // unbroken, so the feed has to notice the gap from the times and the marks on the block.
        at += std::max(gap, 0);
        b.firstIndex = index;
        b.startMs = at;
        // All samples are nonzero, so each zero counted below must be silence that the feed put
        // in.
        b.samples = QVector<qint16>(100, 1000);
        b.afterBreak = gap != 0;
        // A gap without this mark stands for the device having been reopened; afterBreak is set
        // for both kinds.
        b.overrun = gap > 0 && overrun;
        ring.push_back(b);
        at += 100;
        index += 100;
    }
    ClipFeed feed;
    int begins = 0;
    qint64 written = 0, silence = 0;
    // Taken as the ring fills, a block at a time, as the recorder does.
    std::deque<AudioBlock> sofar;
    for (const AudioBlock &b : ring) {
        sofar.push_back(b);
        // Called again with the whole ring so far, so the feed has to remember where it left off.
        // Taking a block twice would show as too many samples written, and beginning twice would
        // show in begins.
        feed.take(sofar, 1000, startMs, capMs, [&] { ++begins; }, [&](const qint16 *samples, int count) {
            written += count;
            silence += std::count(samples, samples + count, qint16(0));
        });
    }
    QCOMPARE(begins, 1);
    QTEST(feed.written, "written");
    // What the feed says it wrote must be what the callback was given, silence included.
    QCOMPARE(written, feed.written);
    QTEST(feed.overruns, "overruns");
    QTEST(feed.reachedMs, "reachedMs");
    QTEST(feed.firstMs, "firstMs");
    QTEST(silence, "silence");
    QTEST(feed.breaks, "breaks");
    // Every millisecond from its first sample to where it reached is in
    // the clip, the lost ones as silence.
    QCOMPARE(double(written), feed.reachedMs - feed.firstMs);
}

void TestRecorder::timeLine()
{
    QFETCH(QString, readings);
    QFETCH(double, firstFrameMs);
    CaptureTimeLine line(kRate);
    for (const QString &reading : readings.split(QLatin1Char(';'))) {
        const QStringList t = reading.trimmed().split(QLatin1Char(' '));
        // The arguments are the frames read since the segment began, the delay in frames, the time
        // of the reading in milliseconds, and the 640 frames of one period.
        line.reading(t.value(0).toLongLong(), t.value(1).toLongLong(), t.value(2).toDouble(), 640);
    }
    QVERIFY(line.known());
    QVERIFY2(std::abs(line.frameMs(0) - firstFrameMs) < 0.01, qPrintable(QString::number(line.frameMs(0), 'f', 3)));
    // Readings shift where the line starts but not its slope: 16000 frames further on is exactly
    // 1000 ms, also after smoothing or a jump.
    QVERIFY2(std::abs(line.frameMs(16000) - firstFrameMs - 1000) < 0.01, "a second of frames is a second");
}

// With recording off, a period that starts gets no note, ending works within its deadline, and not
// even the recordings folder is created. Needs no sound server.
void TestRecorder::notRecording()
{
    QTemporaryDir folder;
    AudioConf conf = audioConf();
    conf.record = false;
    Recorder recorder(conf, folder.path());
    QSignalSpy notes(&recorder, &Recorder::clipNoted);
    QVERIFY(!recorder.isRecording());
    recorder.periodStarted(PeriodStart{QDateTime::currentDateTimeUtc(), bootMs(), 0});
    QVERIFY(recorder.endBy(QDeadlineTimer(5000)));
    QCOMPARE(notes.size(), 0);
    QVERIFY(!QDir(folder.filePath(QStringLiteral("recordings"))).exists());
}

// Each row lists the names that successive clips with the same start, frequency and channel should
// get, so a row with several names tests collisions.
void TestRecorder::clipNames_data()
{
    QTest::addColumn<QString>("frequency");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QStringList>("names");
    const QString day = QStringLiteral("recordings/2026-03-29/");
    QTest::newRow("a frequency keeps its space")
        << "145.200.00 MHz" << QString()
        << QStringList{"recordings/2026-03-29/031207_145.200.00 MHz.opus"};
    // An empty frequency still gives a usable name, with "unknown" in its place.
    QTest::newRow("no reply") << "" << QString()
                              << QStringList{"recordings/2026-03-29/031207_unknown.opus"};
    // The first clip has no number and the second gets _2. An existing file is never written over.
    QTest::newRow("a name taken")
        << "145.200.00 MHz" << QString()
        << QStringList{"recordings/2026-03-29/031207_145.200.00 MHz.opus",
                       "recordings/2026-03-29/031207_145.200.00 MHz_2.opus",
                       "recordings/2026-03-29/031207_145.200.00 MHz_3.opus"};
    QTest::newRow("1 GHz and up") << "1296.500.00 MHz" << QString()
                                  << QStringList{"recordings/2026-03-29/031207_1296.500.00 MHz.opus"};
    // A channel's name after the frequency, made safe for a file name.
    QTest::newRow("a channel") << "145.200.00 MHz" << "OH2RAA"
                               << QStringList{day + "031207_145.200.00 MHz_OH2RAA.opus"};
    // The number comes after the channel name, at the very end of the base name.
    QTest::newRow("a channel's name taken")
        << "145.200.00 MHz" << "OH2RAA"
        << QStringList{day + "031207_145.200.00 MHz_OH2RAA.opus", day + "031207_145.200.00 MHz_OH2RAA_2.opus"};
    QTest::newRow("a name with blanks") << "145.200.00 MHz" << "Marine 16"
                                        << QStringList{day + "031207_145.200.00 MHz_Marine 16.opus"};
    // The slash becomes an underscore; left in, it would make OH2RAA a folder and R the file in
    // it.
    QTest::newRow("a slash") << "145.200.00 MHz" << "OH2RAA/R"
                             << QStringList{day + "031207_145.200.00 MHz_OH2RAA_R.opus"};
    // Control characters turn into blanks, which are then run together and trimmed: the escape
    // between "dis" and "[2J" leaves one blank, and the line end disappears.
    QTest::newRow("a tab, a line end and an escape")
        << "145.200.00 MHz" << "Fire\tdis\x1b[2Jpatch\r\n"
        << QStringList{day + "031207_145.200.00 MHz_Fire dis [2Jpatch.opus"};
    QTest::newRow("blanks run together and trimmed") << "145.200.00 MHz" << "  Tower \t ground  "
                                                     << QStringList{day + "031207_145.200.00 MHz_Tower ground.opus"};
    QTest::newRow("a leading dot") << "145.200.00 MHz" << "..hidden"
                                   << QStringList{day + "031207_145.200.00 MHz_hidden.opus"};
    // Nothing is left of the name, so the underscore before it goes too and the clip is named as
    // if it had no channel.
    QTest::newRow("dots alone: no name") << "145.200.00 MHz" << ". .."
                                         << QStringList{day + "031207_145.200.00 MHz.opus"};
    QTest::newRow("blanks alone: no name") << "145.200.00 MHz" << " \t "
                                           << QStringList{day + "031207_145.200.00 MHz.opus"};
    // The override would make a file listing show the letters after it in reverse order. It is
    // replaced by a blank.
    QTest::newRow("a bidirectional override")
        << "145.200.00 MHz" << QString::fromUtf16(u"Tower\u202Esupo.exe")
        << QStringList{day + "031207_145.200.00 MHz_Tower supo.exe.opus"};
    QTest::newRow("letters beyond ASCII") << "145.200.00 MHz" << QString::fromUtf16(u"Ähtäri ranta")
                                          << QStringList{day + QString::fromUtf16(u"031207_145.200.00 MHz_Ähtäri ranta.opus")};
    // Forty characters at most: 45 letters give their first 40.
    QTest::newRow("cut at forty") << "145.200.00 MHz" << "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRS"
                                  << QStringList{day + "031207_145.200.00 MHz_abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN.opus"};
    // A character outside the first plane is one character, never cut in two.
    QTest::newRow("cut at a whole character")
        << "145.200.00 MHz" << QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLM") + QString::fromUtf16(u"\U0001F4FBxyz")
        << QStringList{day + "031207_145.200.00 MHz_abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLM" + QString::fromUtf16(u"\U0001F4FB") + ".opus"};
    // 26 small letters and 13 capitals are 39 characters, so the blank is the fortieth and the Z
    // is cut. The name is trimmed after the cut, or a blank would stand before the extension.
    QTest::newRow("a blank at the cut is dropped")
        << "145.200.00 MHz" << "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLM Z"
        << QStringList{day + "031207_145.200.00 MHz_abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLM.opus"};
}

void TestRecorder::clipNames()
{
    QFETCH(QString, frequency);
    QFETCH(QString, channel);
    QFETCH(QStringList, names);
    QTemporaryDir folder;
    // In local time, as the names are. The 250 ms check that the seconds are cut off: 031207.
    const QDateTime start(QDate(2026, 3, 29), QTime(3, 12, 7, 250), Qt::LocalTime);
    // Half a second of 1 kHz.
    QVector<qint16> tone(kRate / 2);
    for (qsizetype n = 0; n < tone.size(); ++n)
        tone[n] = qint16(8000 * std::sin(2 * M_PI * 1000 * double(n) / kRate));
    QStringList made;
    // Each clip is finished before the next is begun, so the name is already taken on disk when a
    // later one asks for it.
    for (int i = 0; i < names.size(); ++i) {
        ClipWriter writer(folder.path(), start, kRate, i + 1);
        QVERIFY(writer.write(tone.constData(), int(tone.size())));
        // Frequency and channel are given only at the finish, since neither need be known while
        // the audio is being written.
        made << writer.finish(frequency, channel);
        QCOMPARE(writer.failure(), ClipWriter::Failure::None);
    }
    QCOMPARE(made, names);
    // Retention takes each for the recorder's own.
    for (const QString &name : names)
        QVERIFY2(retention::isClipPath(name), qPrintable(name));
    for (const QString &name : names) {
        const DecodedClip clip = decodeOpus(folder.filePath(name));
        QVERIFY2(clip.error.isEmpty(), qPrintable(clip.error));
        // 8000 samples at 16000 a second. The length has to come out at 500 ms, without the
        // padding that Opus adds to fill its packets.
        QCOMPARE(qRound(clip.lengthMs()), 500);
        // The first and last 50 ms are left out, where the codec starts and stops. The other
        // candidates are an octave below and above.
        QCOMPARE(clip.dominantTone(50, 450, {500, 1000, 2000}), 1000.0);
    }
    // Audio is written to a .part file and appears under its real name only when finished, so none
    // may be left over.
    QCOMPARE(filesUnder(folder.path(), QStringLiteral("*.part")), QStringList());
}

// A period gets its note even when there is no device to hear it, and the failure is reported once
// however often the device is tried. Runs without a sound server.
void TestRecorder::missingDevice()
{
    QTemporaryDir folder;
    AudioConf conf = audioConf();
    conf.device = QStringLiteral("hw:7,0"); // no such card
    Recorder recorder(conf, folder.path());
    QSignalSpy failed(&recorder, &Recorder::failed);
    QSignalSpy notes(&recorder, &Recorder::clipNoted);
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 10000);
    QVERIFY2(failed.at(0).at(0).toString().contains(QStringLiteral("hw:7,0")), qPrintable(failed.at(0).at(0).toString()));
    recorder.periodEnded(periodHeardNot(recorder, 0, 500), QStringLiteral("m0"));
    QTRY_COMPARE_WITH_TIMEOUT(notes.size(), 1, 10000);
    const ClipNote note = notes.at(0).at(0).value<ClipNote>();
    QCOMPARE(note.periodId, QStringLiteral("m0"));
    QCOMPARE(note.clip, (ClipRef{QString(), 0, 0, ClipState::NoDevice, 0}));
    // The wait has to cover the further tries; checked at once, the count of one would prove
    // nothing.
    QTest::qWait(4500); // tried twice more, said once
    QCOMPARE(failed.size(), 1);
    QCOMPARE(filesUnder(folder.path(), QStringLiteral("*")), QStringList());
}

// Returns the notes that arrived during this call, in order of arrival, or an empty list when the
// player cannot play. Callers then fail on the size or on value(0).
QList<ClipNote> TestRecorder::playAndWait(Recorder &recorder, const QList<ToneSignal> &signalList,
                                          const QStringList &frequencies, const QString &idPrefix,
                                          QMap<int, PeriodStart> *starts, QSignalSpy *notesSpy)
{
    // A caller with a spy of its own passes it in and keeps the notes from before and after in one
    // count. Otherwise a spy is made that lasts for this call.
    std::unique_ptr<QSignalSpy> own;
    if (!notesSpy) {
        own = std::make_unique<QSignalSpy>(&recorder, &Recorder::clipNoted);
        notesSpy = own.get();
    }
    // The spy may already hold notes from earlier in the test; everything below counts from here.
    const qsizetype before = notesSpy->size();
    TonePlayer player(SoundServer::playbackDevice(), kRate);
    Periods periods(recorder, player, frequencies, idPrefix);
    QSignalSpy finished(&player, &TonePlayer::finished);
    if (!player.play(signalList)) {
        qWarning("the tone player cannot play: %s", qPrintable(player.why()));
        return {};
    }
    const qint64 scriptMs = signalList.back().atMs + signalList.back().lengthMs;
    // The QTRY macros contain a bare return, which does not compile in a function returning a
    // list. Inside the lambda it does, but a timeout then leaves only the lambda and the function
    // carries on.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(finished.size() == 1, int(scriptMs) + 30000); }();
    // The last clip ends a hang after its period, and is not closed while
    // a joining period could still be heard of.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(notesSpy->size() - before >= signalList.size(), 30000); }();
    QList<ClipNote> out;
    for (qsizetype i = before; i < notesSpy->size(); ++i)
        out << notesSpy->at(i).at(0).value<ClipNote>();
    // Copied out because the periods object ends with this function.
    if (starts)
        *starts = periods.starts;
    return out;
}

void TestRecorder::checkClip(const QString &folder, const ClipNote &note, const QList<ToneSignal> &s, int first,
                             int last)
{
    const DecodedClip clip = decodeOpus(QDir(folder).filePath(note.clip.path));
    QVERIFY2(clip.error.isEmpty(), qPrintable(clip.error));
    // From the opening of the first signal to the close of the last, plus 500 and 700. For signals
    // 5 and 6 of scenario() that is 1350 + 400 + 720 + 1200 = 3670 ms.
    const qint64 expected = s[last].atMs + s[last].lengthMs - s[first].atMs + kPreroll + kHang;
    QVERIFY2(std::abs(clip.lengthMs() - double(expected)) <= kTolerance,
             qPrintable(QStringLiteral("%1: %2 ms, not %3").arg(note.clip.path).arg(clip.lengthMs()).arg(expected)));
    QVERIFY2(std::abs(double(note.clip.lengthMs) - clip.lengthMs()) <= kTolerance,
             qPrintable(QStringLiteral("%1: noted %2 ms, is %3").arg(note.clip.path).arg(note.clip.lengthMs).arg(clip.lengthMs())));
    const QList<double> tones = candidates(s);
    for (int i = first; i <= last; ++i) {
        // Where the signal should lie in the clip. Signal 6 opens 1750 ms after signal 5, so it is
        // looked for from 2250 ms.
        const double at = double(kPreroll + s[i].atMs - s[first].atMs);
        // 60 ms are left off at both ends, a little more than the tolerance, so that a clip
        // shifted by an allowed amount does not bring a neighbouring tone into the window.
        QCOMPARE(clip.dominantTone(at + 60, at + double(s[i].lengthMs) - 60, tones), s[i].toneHz);
    }
    // Before the opening, the sound the squelch had not yet let through.
    const double leadIn = double(std::min(kPreroll, s[first].leadInMs));
    // With a full lead-in the window is 60 to 440 ms. Signal 13 of scenario() has just 400 ms of
    // lead-in, so its window starts at 160, after the end of the signal before.
    QCOMPARE(clip.dominantTone(double(kPreroll) - leadIn + 60, double(kPreroll) - 60, tones), kLeadInHz);
    // The opening lies where the pre-roll ends.
    const double onset = clip.onsetMs(s[first].toneHz, tones);
    QVERIFY2(std::abs(onset - double(kPreroll)) <= kTolerance,
             qPrintable(QStringLiteral("%1: its tone begins at %2 ms").arg(note.clip.path).arg(onset)));
}

void TestRecorder::scenario()
{
    NEED_SERVER();
    QTemporaryDir folder;
    Recorder recorder(audioConf(), folder.path());
    QSignalSpy failed(&recorder, &Recorder::failed);
    QTest::qWait(1500); // the capture settles

    // Twenty signals; 5 and 6 on one frequency with a drop shorter than the
    // hang (one clip), 12 and 13 as close on two frequencies (two).
    QList<std::pair<qint64, qint64>> timing;
    qint64 at = 600;
    for (int i = 0; i < 20; ++i) {
        // Lengths vary from 500 to 1460 ms in no regular order, so a clip matched with the wrong
        // signal is likely to have the wrong length as well as the wrong tone.
        const qint64 length = 500 + (i * 370) % 1000;
        timing.append({at, length});
        // 1300 ms is more than hang and pre-roll together (1200), so ordinary clips do not even
        // overlap. 400 ms lies within the hang, and whether those periods join depends on the
        // frequency.
        at += length + ((i == 5 || i == 12) ? 400 : 1300);
    }
    const QList<ToneSignal> s = script(timing);
    QStringList frequencies;
    for (int i = 0; i < 20; ++i)
        frequencies << frequencyText(i == 6 ? 5 : i);

    QMap<int, PeriodStart> starts;
    const QList<ClipNote> notes = playAndWait(recorder, s, frequencies, QStringLiteral("p"), &starts);
    QCOMPARE(notes.size(), 20);
    QMap<QString, ClipNote> byId;
    for (const ClipNote &note : notes)
        byId[note.periodId] = note;
    // Twenty notes with twenty different ids: no period was noted twice in place of another.
    QCOMPARE(byId.size(), 20);
    for (int i = 0; i < 20; ++i) {
        const ClipNote note = byId.value(QStringLiteral("p%1").arg(i));
        QCOMPARE(note.clip.state, ClipState::Kept);
        const int first = i == 6 ? 5 : i;
        // A joined period bears the path of the clip it joined, so p6 is expected under the start
        // and frequency of p5.
        QCOMPARE(note.clip.path, expectedPath(starts.value(first), frequencies.value(first)));
        // How far into the clip the period opens: 500 for one that begins a clip, 2250 for p6.
        const double offset = double(kPreroll + s[i].atMs - s[first].atMs);
        QVERIFY2(std::abs(double(note.clip.offsetMs) - offset) <= kTolerance,
                 qPrintable(QStringLiteral("p%1 at %2 ms, not %3").arg(i).arg(note.clip.offsetMs).arg(offset)));
        if (i == 6)
            continue;
        const int last = i == 5 ? 6 : i;
        checkClip(folder.path(), note, s, first, last);
        // A failed check inside checkClip() returns only from there, so the test has to be stopped
        // here.
        if (QTest::currentTestFailed())
            return;
    }
    QCOMPARE(byId.value(QStringLiteral("p6")).clip.path, byId.value(QStringLiteral("p5")).clip.path);
    QCOMPARE(byId.value(QStringLiteral("p6")).clip.lengthMs, byId.value(QStringLiteral("p5")).clip.lengthMs);
    QVERIFY(byId.value(QStringLiteral("p12")).clip.path != byId.value(QStringLiteral("p13")).clip.path);
    // Twenty periods, but 5 and 6 share a file.
    QCOMPARE(filesUnder(folder.path(), QStringLiteral("*.opus")).size(), 19);
    QCOMPARE(filesUnder(folder.path(), QStringLiteral("*.part")), QStringList());
    QCOMPARE(failed.size(), 0);
}

void TestRecorder::programEnds()
{
    NEED_SERVER();
    QTemporaryDir folder;
    auto recorder = std::make_unique<Recorder>(audioConf(), folder.path());
    QSignalSpy notes(recorder.get(), &Recorder::clipNoted);
    QTest::qWait(1500);
    TonePlayer player(SoundServer::playbackDevice(), kRate);
    const QList<ToneSignal> s = script({{600, 3000}});
    Periods periods(*recorder, player, {frequencyText(0)}, QStringLiteral("x"));
    QSignalSpy opened(&player, &TonePlayer::opened);
    QVERIFY2(player.play(s), qPrintable(player.why()));
    QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, 10000);
    // The program ends a second into the signal: its period ends there,
    // and the clip with it, with no hang waited for.
    QTest::qWait(1000);
    // The signal has two more seconds to play, so the player would not report a close in time; the
    // period is ended by hand at this instant.
    periods.close(0, bootMs());
    recorder->beginEnd();
    QVERIFY(recorder->endBy(QDeadlineTimer(5000)));
    // Compared without waiting: by the time endBy() returns true the note has to be delivered.
    QCOMPARE(notes.size(), 1);
    const ClipNote note = notes.at(0).at(0).value<ClipNote>();
    QCOMPARE(note.periodId, QStringLiteral("x0"));
    QCOMPARE(note.clip.state, ClipState::Kept);
    const DecodedClip clip = decodeOpus(folder.filePath(note.clip.path));
    QVERIFY2(clip.error.isEmpty(), qPrintable(clip.error));
    // Where the audio was as it ended: a period's read or two short of now.
    QVERIFY2(clip.lengthMs() > double(kPreroll + 1000 - 200) && clip.lengthMs() <= double(kPreroll + 1000 + kTolerance),
             qPrintable(QString::number(clip.lengthMs())));
    QCOMPARE(clip.dominantTone(double(kPreroll) + 60, clip.lengthMs() - 60, candidates(s)), s[0].toneHz);
    recorder.reset();
    // Destroying the recorder after it has ended must not note the clip a second time.
    QCOMPARE(notes.size(), 1);
    QCOMPARE(filesUnder(folder.path(), QStringLiteral("*.part")), QStringList());
}

void TestRecorder::stall()
{
    NEED_SERVER();
    QTemporaryDir folder;
    Recorder recorder(audioConf(), folder.path());
    QSignalSpy notes(&recorder, &Recorder::clipNoted);
    QTest::qWait(1500);
    TonePlayer player(SoundServer::playbackDevice(), kRate);
    const QList<ToneSignal> s = script({{600, 3000}});
    Periods periods(recorder, player, {frequencyText(0)}, QStringLiteral("o"));
    QSignalSpy opened(&player, &TonePlayer::opened);
    QSignalSpy closed(&player, &TonePlayer::closed);
    QVERIFY2(player.play(s), qPrintable(player.why()));
    QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, 10000);
    QTest::qWait(800);
    // The whole process stands still for longer than the capture buffer
    // holds (as a machine that stalls): the sound server keeps what it
    // heard meanwhile and hands it over in a burst.
    QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"),
                                            QStringLiteral("kill -STOP %1; sleep 1.5; kill -CONT %1")
                                                .arg(QCoreApplication::applicationPid())});
    QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(notes.size(), 1, 20000);
    const ClipNote note = notes.at(0).at(0).value<ClipNote>();
    QCOMPARE(note.clip.state, ClipState::Kept);
    const DecodedClip clip = decodeOpus(folder.filePath(note.clip.path));
    QVERIFY2(clip.error.isEmpty(), qPrintable(clip.error));
    // The burst is placed where it was heard: the clip spans the period.
    const double expected = double(closed.at(0).at(1).toLongLong() - opened.at(0).at(1).toLongLong() + kPreroll + kHang);
    // Measured against the reported opening and closing and not the script, because the player
    // lives in the stopped process too and its signal may last longer than planned.
    QVERIFY2(std::abs(clip.lengthMs() - expected) <= kTolerance,
             qPrintable(QStringLiteral("%1 ms, not %2").arg(clip.lengthMs()).arg(expected)));
    // A window near the end of the signal, after the stall. Finding the tone there shows that the
    // later audio was not shifted by the burst.
    QCOMPARE(clip.dominantTone(clip.lengthMs() - kHang - 400, clip.lengthMs() - kHang - 100, candidates(s)), s[0].toneHz);
}

void TestRecorder::serverStopped()
{
    NEED_SERVER();
    QTemporaryDir folder;
    Recorder recorder(audioConf(), folder.path());
    QSignalSpy failed(&recorder, &Recorder::failed);
    QSignalSpy recovered(&recorder, &Recorder::recovered);
    QSignalSpy notes(&recorder, &Recorder::clipNoted);
    QTest::qWait(1500);
    const QList<ToneSignal> before = script({{600, 800}});
    // Shows that the capture works before the server is taken away; otherwise the failures below
    // could have another cause.
    QCOMPARE(playAndWait(recorder, before, {frequencyText(0)}, QStringLiteral("a"), nullptr, &notes).value(0).clip.state,
             ClipState::Kept);

    // A period during which the sound goes away: its clip holds what was
    // heard, and says it was cut short.
    const qint64 cutAt = bootMs();
    const PeriodStart cutStart{QDateTime::currentDateTimeUtc(), cutAt, 0x1f};
    recorder.periodStarted(cutStart);
    recorder.periodFrequency(frequencyText(3), std::nullopt);
    QTest::qWait(600);
    // Stopped while the period is open, so its clip has a beginning but cannot get its end.
    m_server->stop();
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 15000);
    {
        PeriodRecord cut;
        cut.startUtc = cutStart.startUtc;
        cut.startMonotonicMs = cutAt;
        cut.durationMs = bootMs() - cutAt;
        cut.frequencyText = frequencyText(3);
        const qsizetype before = notes.size();
        recorder.periodEnded(cut, QStringLiteral("cut"));
        QTRY_COMPARE_WITH_TIMEOUT(notes.size(), before + 1, 15000);
        const ClipNote note = notes.back().at(0).value<ClipNote>();
        QCOMPARE(note.periodId, QStringLiteral("cut"));
        QCOMPARE(note.clip.state, ClipState::CutShort);
        const DecodedClip clip = decodeOpus(folder.filePath(note.clip.path));
        QVERIFY2(clip.error.isEmpty(), qPrintable(clip.error));
        // The note rounds the samples written; the decoder counts whole ones.
        QVERIFY2(std::abs(clip.lengthMs() - double(note.clip.lengthMs)) <= 1,
                 qPrintable(QStringLiteral("%1 ms heard, %2 noted").arg(clip.lengthMs()).arg(note.clip.lengthMs)));
        // Less than the period, its pre-roll and its hang.
        QVERIFY2(double(note.clip.lengthMs) < double(cut.durationMs + kPreroll + kHang) - 200,
                 qPrintable(QStringLiteral("%1 ms of %2").arg(note.clip.lengthMs).arg(cut.durationMs + kPreroll + kHang)));
    }
    // A period while no sound can be heard.
    const PeriodRecord r = periodHeardNot(recorder, 1, 800);
    // Counted just before the end is reported, so the wait below is for the note of this period.
    const qsizetype noted = notes.size();
    recorder.periodEnded(r, QStringLiteral("gone"));
    QTRY_COMPARE_WITH_TIMEOUT(notes.size(), noted + 1, 15000);
    const ClipNote gone = notes.back().at(0).value<ClipNote>();
    QCOMPARE(gone.periodId, QStringLiteral("gone"));
    QVERIFY2(gone.clip.state == ClipState::NoDevice,
             qPrintable(QStringLiteral("%1 %2 at %3 of %4 ms").arg(clipStateText(gone.clip.state), gone.clip.path).arg(gone.clip.offsetMs).arg(gone.clip.lengthMs)));
    QCOMPARE(gone.clip.path, QString());
    QTest::qWait(4500); // two more tries, said no more
    QCOMPARE(failed.size(), 1);
    // Further tries with the server still gone must not be taken for a recovery.
    QCOMPARE(recovered.size(), 0);

    QVERIFY2(m_server->start(), qPrintable(m_server->why()));
    QTRY_COMPARE_WITH_TIMEOUT(recovered.size(), 1, 15000);
    QTest::qWait(1500);
    // Starts at 1000 Hz where the first script used 400, so audio left from before the stop could
    // not pass for this signal.
    const QList<ToneSignal> after = script({{600, 800}}, 1000);
    const QList<ClipNote> back = playAndWait(recorder, after, {frequencyText(2)}, QStringLiteral("b"), nullptr, &notes);
    QCOMPARE(back.value(0).clip.state, ClipState::Kept);
    checkClip(folder.path(), back.value(0), after, 0, 0);
    QCOMPARE(failed.size(), 1);
}

// A clip whose periods were all not logged (too short, on the skip list)
// is not kept unless asked; one with any period logged, or not logged for
// another reason, is. Periods of silence from the running sound server.
void TestRecorder::notLoggedKeepsNoClip_data()
{
    QTest::addColumn<bool>("keepNotLogged");
    QTest::addColumn<QList<int>>("whyNot"); // WhyNot of each period, one clip on one frequency
    QTest::addColumn<int>("state");         // ClipState of every period's note
    const int tooShort = int(WhyNot::TooShort), skipList = int(WhyNot::SkipList);
    QTest::newRow("too short alone") << false << QList<int>{tooShort} << int(ClipState::NotLogged);
    // Both periods are on one frequency and close together, so they share a clip, and both notes
    // must say that it was not logged.
    QTest::newRow("on the skip list, twice in one clip") << false << QList<int>{skipList, skipList}
                                                         << int(ClipState::NotLogged);
    // One logged period is enough to keep the whole clip, and the note of the too short one then
    // says Kept as well.
    QTest::newRow("too short, then logged in one clip") << false << QList<int>{tooShort, int(WhyNot::Logged)}
                                                        << int(ClipState::Kept);
    QTest::newRow("the port lost during it") << false << QList<int>{int(WhyNot::PortLost)} << int(ClipState::Kept);
    QTest::newRow("too short, kept when asked") << true << QList<int>{tooShort} << int(ClipState::Kept);
}

void TestRecorder::notLoggedKeepsNoClip()
{
    NEED_SERVER();
    QFETCH(bool, keepNotLogged);
    QFETCH(QList<int>, whyNot);
    QFETCH(int, state);
    QTemporaryDir folder;
    AudioConf conf = audioConf();
    conf.keepNotLogged = keepNotLogged;
    Recorder recorder(conf, folder.path());
    QSignalSpy notes(&recorder, &Recorder::clipNoted);
    waitUntilHeard(recorder, notes, folder.path());
    for (int i = 0; i < whyNot.size(); ++i) {
        PeriodRecord r = periodHeardNot(recorder, 0, 300);
        r.whyNot = WhyNot(whyNot[i]);
        recorder.periodEnded(r, QStringLiteral("n%1").arg(i));
        // About 233 ms, well inside the hang of 700.
        QTest::qWait(int(kHang) / 3); // within the hang: the next joins the clip
    }
    QTRY_COMPARE_WITH_TIMEOUT(notes.size(), whyNot.size(), 15000);
    QStringList paths;
    for (const QList<QVariant> &args : notes) {
        const ClipNote note = args.at(0).value<ClipNote>();
        QCOMPARE(int(note.clip.state), state);
        paths << note.clip.path;
    }
    paths.removeDuplicates();
    // One path for all notes proves that the periods did share a clip; the rows with two periods
    // would test nothing otherwise.
    QCOMPARE(paths.size(), 1);
    if (ClipState(state) == ClipState::NotLogged) {
        QCOMPARE(paths.first(), QString());
        QCOMPARE(filesUnder(folder.path(), QStringLiteral("*")), QStringList());
    } else {
        // Exactly one file, which also relies on waitUntilHeard() having removed the warm-up clip.
        QCOMPARE(filesUnder(folder.path(), QStringLiteral("*.opus")), QStringList{paths.first()});
    }
}

// The list the recorder is given names its clips by the period's hertz
// (within the channel's tolerance); a new list names the clips after it.
void TestRecorder::clipsNamedByTheChannelList()
{
    NEED_SERVER();
    QTemporaryDir folder;
    Recorder recorder(audioConf(), folder.path());
    QSignalSpy notes(&recorder, &Recorder::clipNoted);
    waitUntilHeard(recorder, notes, folder.path());
    // Builds a fresh matcher for each list. It is shared and const, so a change of channels means
    // handing over a new one and not altering the one in use.
    const auto list = [](std::vector<std::pair<qint64, QString>> named) {
        std::vector<channels::Channel> out;
        for (const auto &[hz, name] : named) {
            channels::Channel c;
            c.frequencyHz = hz;
            c.name = name;
            out.push_back(c);
        }
        return std::make_shared<const channels::ChannelMatcher>(out);
    };
    recorder.setChannels(list({{145'200'000, QStringLiteral("OH2RAA/R")}, {145'500'000, QStringLiteral("Calling")}}));
    // Each period a clip of its own: the next one opens after the hang.
    struct Heard {
        QString text;
        std::optional<qint64> hz;
        QString expected; // after the frequency text; empty: no name
    };
    const QList<Heard> heard{
        {QStringLiteral("145.205.00 MHz"), 145'205'000, QStringLiteral("OH2RAA_R")}, // 5 kHz off: still named
        {QStringLiteral("145.205.01 MHz"), 145'205'010, QString()},                 // 10 Hz further: not
        {QStringLiteral("145.500.00 MHz"), std::nullopt, QString()},                // no hertz: no name
    };
    QList<PeriodStart> starts;
    for (int i = 0; i < heard.size() + 1; ++i) {
        // The fourth round repeats the second entry, 145.205.01 MHz, which had no name under the
        // first list. It lies 10 Hz from Tower and must now get that name.
        if (i == heard.size()) // a new list: 145.205.01 is Tower now
            recorder.setChannels(list({{145'205'000, QStringLiteral("Tower")}}));
        const Heard h = heard.value(i, heard[1]);
        const qint64 at = bootMs();
        const PeriodStart start{QDateTime::currentDateTimeUtc(), at, 0x1f};
        starts << start;
        recorder.periodStarted(start);
        recorder.periodFrequency(h.text, h.hz);
        QTest::qWait(300);
        PeriodRecord r;
        r.startUtc = start.startUtc;
        r.startMonotonicMs = at;
        r.durationMs = bootMs() - at;
        r.frequencyText = h.text;
        r.frequencyHz = h.hz;
        recorder.periodEnded(r, QStringLiteral("c%1").arg(i));
        // 1100 ms is longer than the hang, so the next period opens too late to join, and the
        // fourth round changes the list when the third clip's hang is over.
        QTest::qWait(int(kHang) + 400);
    }
    QTRY_COMPARE_WITH_TIMEOUT(notes.size(), 4, 15000);
    QStringList expected{"145.205.00 MHz_OH2RAA_R", "145.205.01 MHz", "145.500.00 MHz", "145.205.01 MHz_Tower"};
    for (int i = 0; i < 4; ++i) {
        const ClipNote note = notes.at(i).at(0).value<ClipNote>();
        QCOMPARE(note.periodId, QStringLiteral("c%1").arg(i));
        QCOMPARE(note.clip.state, ClipState::Kept);
        // Also checks the order: note i has to carry the start time of period i.
        QCOMPARE(note.clip.path, expectedPath(starts[i], expected[i]));
        QVERIFY(retention::isClipPath(note.clip.path));
    }
}

void TestRecorder::diskFull()
{
    NEED_SERVER();
    SmallDisk disk(512);
    // Mounting a file system needs rights that an ordinary test run lacks, so the test is skipped
    // and not failed.
    if (!disk.mounted())
        QSKIP("a tmpfs of its own needs root");
    AudioConf conf = audioConf();
    Recorder recorder(conf, disk.path());
    QSignalSpy failed(&recorder, &Recorder::failed);
    QSignalSpy recovered(&recorder, &Recorder::recovered);
    QSignalSpy notes(&recorder, &Recorder::clipNoted);
    QTest::qWait(1500);
    // Filled after the recorder has started, so it meets the full disk while writing clips.
    disk.fill();
    // The signals are 2000 ms apart, far beyond the hang, so two separate clips are lost.
    const QList<ToneSignal> full = script({{600, 1000}, {3600, 1000}});
    const QList<ClipNote> lost = playAndWait(recorder, full, {frequencyText(0), frequencyText(1)}, QStringLiteral("f"),
                                             nullptr, &notes);
    QCOMPARE(lost.size(), 2);
    for (const ClipNote &note : lost) {
        QCOMPARE(note.clip.state, ClipState::DiskFull);
        QCOMPARE(note.clip.path, QString());
    }
    // Two clips were lost but the failure is told once, until a clip succeeds again.
    QCOMPARE(failed.size(), 1);
    QVERIFY2(failed.at(0).at(0).toString().contains(QStringLiteral("disk is full")), qPrintable(failed.at(0).at(0).toString()));
    QCOMPARE(filesUnder(disk.path(), QStringLiteral("*.part")), QStringList());
    QCOMPARE(filesUnder(disk.path(), QStringLiteral("*.opus")), QStringList());

    disk.free();
    const QList<ToneSignal> room = script({{600, 1000}}, 1000);
    const QList<ClipNote> kept = playAndWait(recorder, room, {frequencyText(2)}, QStringLiteral("k"), nullptr, &notes);
    QCOMPARE(kept.value(0).clip.state, ClipState::Kept);
    checkClip(disk.path(), kept.value(0), room, 0, 0);
    // The first clip that can be written again ends the failure, and that too is told once.
    QCOMPARE(recovered.size(), 1);
    QCOMPARE(failed.size(), 1);
    QCOMPARE(filesUnder(disk.path(), QStringLiteral("*.part")), QStringList());
}

void TestRecorder::retention()
{
    NEED_SERVER();
    QTemporaryDir folder;
    // Old clips already there: one past keep_days, and three that together
    // just fit within keep_mb until the next clip comes.
    const QDate today = QDate::currentDate();
    // Makes a file that counts as the recorder's own by its path alone; the content is no Opus at
    // all.
    auto oldClip = [&](int daysAgo, qint64 bytes) {
        const QString path = QStringLiteral("recordings/%1/120000_145.000.00 MHz.opus")
                                 .arg(today.addDays(-daysAgo).toString(QStringLiteral("yyyy-MM-dd")));
        QDir(folder.path()).mkpath(QFileInfo(folder.filePath(path)).path());
        QFile f(folder.filePath(path));
        if (!f.open(QIODevice::WriteOnly) || f.write(QByteArray(bytes, 'x')) != bytes)
            qWarning("cannot write %s", qPrintable(path));
        return path;
    };
    const QString ancient = oldClip(100, 10000);
    // Three of these are 1,047,000 bytes, just under the 1,048,576 of one megabyte, so they stay
    // at first and any new clip of more than 1,576 bytes takes the total over.
    const QString oldest = oldClip(3, 349000);
    const QString middle = oldClip(2, 349000);
    const QString newest = oldClip(1, 349000);

    AudioConf conf = audioConf();
    conf.keepDays = 90;
    conf.keepMb = 1;
    Recorder recorder(conf, folder.path());
    QSignalSpy notes(&recorder, &Recorder::clipNoted);
    // The clip past keep_days goes as soon as the recorder starts, without any period. Its note
    // therefore has an empty period id.
    QTRY_COMPARE_WITH_TIMEOUT(notes.size(), 1, 10000);
    const ClipNote first = notes.at(0).at(0).value<ClipNote>();
    QCOMPARE(first.periodId, QString());
    QCOMPARE(first.clip.path, ancient);
    QCOMPARE(first.clip.state, ClipState::Deleted);
    QVERIFY(!QFile::exists(folder.filePath(ancient)));
    QVERIFY(QFile::exists(folder.filePath(oldest)));

    QTest::qWait(1500);
    const QList<ToneSignal> one = script({{600, 1500}});
    playAndWait(recorder, one, {frequencyText(0)}, QStringLiteral("r"), nullptr, &notes);
    // The deletion at the start, the new clip, and the deletion that the new clip caused, in that
    // order.
    QTRY_COMPARE_WITH_TIMEOUT(notes.size(), 3, 10000);
    const ClipNote kept = notes.at(1).at(0).value<ClipNote>();
    QCOMPARE(kept.periodId, QStringLiteral("r0"));
    QCOMPARE(kept.clip.state, ClipState::Kept);
    const ClipNote deleted = notes.at(2).at(0).value<ClipNote>();
    QCOMPARE(deleted.periodId, QString());
    QCOMPARE(deleted.clip.path, oldest);
    QCOMPARE(deleted.clip.state, ClipState::Deleted);
    QVERIFY(!QFile::exists(folder.filePath(oldest)));
    // Removing the oldest leaves 698,000 bytes and the new clip, which fits, so deletion has to
    // stop there.
    QVERIFY(QFile::exists(folder.filePath(middle)));
    QVERIFY(QFile::exists(folder.filePath(newest)));
    QVERIFY(QFile::exists(folder.filePath(kept.clip.path)));
    // Time for a deletion too many to show itself before the notes are counted again.
    QTest::qWait(500);
    QCOMPARE(notes.size(), 3);
}

// Gives the tests a QCoreApplication, whose event loop the timers and queued signals need, without
// requiring a display.
QTEST_GUILESS_MAIN(TestRecorder)
#include "tst_recorder.moc"
