/*
 * Measures the program's radio link on simulated radios: the regularity of its polling, its CPU
 * and memory, its answer to a signal, its start and its end. Most runs start several clients side
 * by side, each a Post with a radio of its own, so that the program and the floors it is compared
 * with meet the same load on the machine. Times are taken either at the radio, from the frames it
 * received, or in the client, where ShownTimes notes when a frequency was in hand. Processes must
 * be measured while they run and their journals are looked at once they have stopped. The verdicts
 * are mostly ratios to a floor from the same run, and many also require that enough signals were
 * counted.
 */
#include "bench/linkbench.h"

#include <QEventLoop>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "app/paalomake.h"
#include "bench/measure.h"
#include "bench/post.h"
#include "platform/comm.h"
#include "support/station.h"

namespace bench {

using steady = std::chrono::steady_clock;

namespace {

constexpr uint8_t kCatOn = 0x00;

double toMs(steady::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Sleeps in steps of 1 to 200 ms. With 350 ms left it sleeps 200, then about 150; with 0.4 ms left
// it still sleeps 1, so it may return slightly late but never early.
void waitUntil(steady::time_point t)
{
    while (steady::now() < t)
        QThread::msleep(uint(std::min<double>(200, std::max<double>(1, toMs(t - steady::now())))));
}

std::vector<double> usToMs(const std::vector<int64_t> &us)
{
    std::vector<double> result;
    for (int64_t v : us)
        result.push_back(double(v) / 1000.0);
    return result;
}

// Share of one core, in per cent, over a wall time.
double corePercent(int64_t cpuNs, steady::duration wall)
{
    return 100.0 * double(cpuNs) / double(std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count());
}

// Signals of the scenario that began at least marginMs before the radio's
// scenario time now; 0 while its scenario has not begun.
int signalsBegun(const sim::Ft847 &radio, const std::vector<sim::Signal> &scenario, int64_t marginMs)
{
    const int64_t now = radio.scenarioTimeMs();
    int begun = 0;
    for (const sim::Signal &s : scenario)
        if (now >= 0 && s.startMs + marginMs <= now)
            ++begun;
    return begun;
}

QString percent(double value)
{
    return QString::number(value, 'f', 3) + QStringLiteral(" %");
}

// CPU use of several running posts over one common span. The posts must be started before the
// window is made, since their pids are read at once, and must still run when percents() is called.
// The results come in the order of the posts given, which callers rely on when they index them.
struct CpuWindow {
    std::vector<Post *> posts;
    std::vector<int64_t> start;
    steady::time_point began;

    explicit CpuWindow(std::vector<Post *> p) : posts(std::move(p)), began(steady::now())
    {
        for (Post *post : posts)
            start.push_back(cpuNs(post->pid()));
    }
    // Per cent of a core used by each post since the window began.
    std::vector<double> percents() const
    {
        // The wall time is taken before the CPU readings, as at the start, so the small cost of
        // reading falls alike on both ends of the window.
        const auto wall = steady::now() - began;
        std::vector<double> result;
        for (size_t i = 0; i < posts.size(); ++i)
            result.push_back(corePercent(cpuNs(posts[i]->pid()) - start[i], wall));
        return result;
    }
};

// Where the journal should be after a run: the program with it on has its
// kelvara.db with at least `least` periods, the one with it off none at all.
struct JournalCheck {
    int onPeriods = -1;
    int offPeriods = -1;
    int least = 0;
    // A negative count stands for no journal at all, so an untouched check fails. The program with
    // the journal off must have no file; an empty one already counts as present and fails.
    bool ok() const { return offPeriods < 0 && onPeriods >= 0 && onPeriods >= least; }
    QString text() const
    {
        return QStringLiteral("kelvara.db: on ")
               + (onPeriods < 0 ? QStringLiteral("none") : QStringLiteral("%1 periods").arg(onPeriods))
               + QStringLiteral(", off ")
               + (offPeriods < 0 ? QStringLiteral("none") : QStringLiteral("present"));
    }
};

// Called after both programs have been stopped, so that what they write on their way out is
// counted too.
JournalCheck checkJournal(const Post &on, const Post &off, int least)
{
    JournalCheck c;
    c.onPeriods = on.journalledPeriods();
    c.offPeriods = off.journalledPeriods();
    c.least = least;
    return c;
}

// A figure with the journal on against the same figure with it off, from
// the same run; fails too where the journal was not where it should be.
Figure onOffRatio(const QString &name, double on, double off, const QString &onText, const QString &offText,
                  const JournalCheck &journal)
{
    // The ratio is only for the report, with 0 standing for a missing base. The verdict multiplies
    // instead of dividing: an off figure of 80.5 allows up to 88.55, and an off figure of 0 lets
    // only an on figure of 0 pass.
    const double ratio = off > 0 ? on / off : 0;
    Figure f{name + QStringLiteral(", journal on / off"),
             QString::number(ratio, 'f', 3) + QStringLiteral(" × (on ") + onText + QStringLiteral(", off ") + offText
                 + QStringLiteral("); ") + journal.text(),
             QStringLiteral("≤ 1.1 × journal off, journal written only where on"),
             on <= 1.1 * off && journal.ok(), {}};
    f.data.insert(QStringLiteral("ratio"), ratio);
    f.data.insert(QStringLiteral("on"), on);
    f.data.insert(QStringLiteral("off"), off);
    f.data.insert(QStringLiteral("journalledPeriodsOn"), journal.onPeriods);
    f.data.insert(QStringLiteral("journalledPeriodsOff"), journal.offPeriods);
    return f;
}

} // namespace

// Runs four clients without signals at once: the program with its journal, the two floors, and the
// program without its journal. One span of time serves the poll intervals and the CPU alike, so
// all the figures describe the same seconds.
void idleRun(Report &report, double seconds)
{
    std::printf("poll interval and idle CPU, %.0f s...\n", seconds);
    std::fflush(stdout);
    Post program(ClientKind::Program, {});
    Post floorPoll(ClientKind::FloorPoll, {});
    Post floorQt(ClientKind::FloorQt, {});
    Post programOff(ClientKind::Program, {}, false);
    for (Post *p : {&program, &floorPoll, &floorQt, &programOff})
        p->start();
    QThread::msleep(2000); // start-up and the first polls are not part of it
    const auto from = steady::now();
    // The order here decides what used[] means below: 0 is the program, 1 the Qt floor, 2 the
    // poll() floor, 3 the program without its journal. It is not the order in which the posts are
    // started and stopped.
    CpuWindow cpu({&program, &floorQt, &floorPoll, &programOff});
    waitUntil(from + std::chrono::duration_cast<steady::duration>(std::chrono::duration<double>(seconds)));
    const auto to = steady::now();
    const std::vector<double> used = cpu.percents();
    const auto programIntervals = pollIntervals(program.radio(), from, to);
    const auto floorIntervals = pollIntervals(floorPoll.radio(), from, to);
    const auto offIntervals = pollIntervals(programOff.radio(), from, to);
    // Memory is read before the posts stop, as a process that has ended has none to show.
    const int64_t rss = rssKb(program.pid());
    for (Post *p : {&program, &floorPoll, &floorQt, &programOff})
        p->stop();
    // Without signals there may be no periods, so the least is 0: the journal has only to exist
    // where it is on and be absent where it is off.
    const JournalCheck journal = checkJournal(program, programOff, 0);

    const double meanMs = mean(programIntervals);
    // The floor's p99 carries the delays of the machine itself, so the limit moves with them: a
    // floor at 80.9 ms allows the program 81.9 ms. The mean is held to fixed bounds instead, since
    // single delays hardly move it over many polls.
    const double p99 = percentile(programIntervals, 99);
    const double floorP99 = percentile(floorIntervals, 99);
    Figure interval{QStringLiteral("poll interval seen by the radio, mean"), ms(meanMs, 3),
                    QStringLiteral("80 ± 0.2 ms"), std::abs(meanMs - 80.0) <= 0.2, {}};
    interval.data.insert(QStringLiteral("meanMs"), meanMs);
    interval.data.insert(QStringLiteral("samples"), double(programIntervals.size()));
    interval.data.insert(QStringLiteral("floorMeanMs"), mean(floorIntervals));
    report.add(interval);
    Figure tail{QStringLiteral("poll interval p99"),
                ms(p99, 3) + QStringLiteral("; floor ") + ms(floorP99, 3) + QStringLiteral(", min ")
                    + ms(percentile(programIntervals, 0), 3),
                QStringLiteral("≤ floor p99 + 1 ms"), p99 <= floorP99 + 1.0, {}};
    tail.data.insert(QStringLiteral("p99Ms"), p99);
    tail.data.insert(QStringLiteral("floorP99Ms"), floorP99);
    tail.data.insert(QStringLiteral("p50Ms"), percentile(programIntervals, 50));
    report.add(tail);
    Figure idle{QStringLiteral("CPU polling, no signals"),
                percent(used[0]) + QStringLiteral("; Qt floor ") + percent(used[1]) + QStringLiteral("; poll() floor ")
                    + percent(used[2]),
                QStringLiteral("≤ 1.5 × Qt floor"), used[0] <= 1.5 * used[1], {}};
    idle.data.insert(QStringLiteral("programCorePercent"), used[0]);
    idle.data.insert(QStringLiteral("qtFloorCorePercent"), used[1]);
    idle.data.insert(QStringLiteral("pollFloorCorePercent"), used[2]);
    // The guard only keeps a division by zero out of the report's data. The verdict above compares
    // products and needs none.
    idle.data.insert(QStringLiteral("ratio"), used[1] > 0 ? used[0] / used[1] : 0);
    idle.data.insert(QStringLiteral("programRssKb"), double(rss));
    report.add(idle);

    const double offP99 = percentile(offIntervals, 99);
    // Passes as soon as there are samples, because it judges nothing by itself. It fails when the
    // run gave no base for the ratio that follows.
    Figure tailOff{QStringLiteral("poll interval p99, journal off"),
                   ms(offP99, 3) + QStringLiteral(", n = %1").arg(offIntervals.size()),
                   QStringLiteral("base of the ratio below"), !offIntervals.empty(), {}};
    tailOff.data.insert(QStringLiteral("p99Ms"), offP99);
    tailOff.data.insert(QStringLiteral("samples"), double(offIntervals.size()));
    report.add(tailOff);
    report.add(onOffRatio(QStringLiteral("poll interval p99"), p99, offP99, ms(p99, 3), ms(offP99, 3), journal));
    Figure idleOff{QStringLiteral("CPU polling, no signals, journal off"), percent(used[3]),
                   QStringLiteral("base of the ratio below"), used[3] > 0, {}};
    idleOff.data.insert(QStringLiteral("programCorePercent"), used[3]);
    report.add(idleOff);
    report.add(onOffRatio(QStringLiteral("CPU polling, no signals"), used[0], used[3], percent(used[0]),
                          percent(used[3]), journal));
}

// Compares the headless daemon with the window program while both poll at the same time, then ends
// a daemon in the middle of a period five times. The poll() floor is started only for its
// intervals; its CPU is not measured.
void serviceRun(Report &report, double seconds)
{
    std::printf("kelvarad beside the window, polling, %.0f s...\n", seconds);
    std::fflush(stdout);
    Post daemon(ClientKind::Headless, {});
    Post program(ClientKind::Program, {});
    Post floorPoll(ClientKind::FloorPoll, {});
    for (Post *p : {&daemon, &program, &floorPoll})
        p->start();
    QThread::msleep(2000);
    const auto from = steady::now();
    // In used[] below, 0 is the daemon and 1 the window program.
    CpuWindow cpu({&daemon, &program});
    waitUntil(from + std::chrono::duration_cast<steady::duration>(std::chrono::duration<double>(seconds)));
    const auto to = steady::now();
    const std::vector<double> used = cpu.percents();
    const auto intervals = pollIntervals(daemon.radio(), from, to);
    const auto floorIntervals = pollIntervals(floorPoll.radio(), from, to);
    const int64_t daemonRss = rssKb(daemon.pid());
    const int64_t programRss = rssKb(program.pid());
    for (Post *p : {&daemon, &program, &floorPoll})
        p->stop();

    const double meanMs = mean(intervals);
    Figure interval{QStringLiteral("kelvarad: poll interval, mean"), ms(meanMs, 3), QStringLiteral("80 ± 0.2 ms"),
                    std::abs(meanMs - 80.0) <= 0.2, {}};
    interval.data.insert(QStringLiteral("meanMs"), meanMs);
    interval.data.insert(QStringLiteral("samples"), double(intervals.size()));
    report.add(interval);
    const double p99 = percentile(intervals, 99);
    const double floorP99 = percentile(floorIntervals, 99);
    Figure tail{QStringLiteral("kelvarad: poll interval p99"), ms(p99, 3) + QStringLiteral("; floor ") + ms(floorP99, 3),
                QStringLiteral("≤ floor p99 + 1 ms"), p99 <= floorP99 + 1.0, {}};
    tail.data.insert(QStringLiteral("p99Ms"), p99);
    tail.data.insert(QStringLiteral("floorP99Ms"), floorP99);
    report.add(tail);
    Figure cpuFigure{QStringLiteral("kelvarad: CPU polling, no signals"),
                     percent(used[0]) + QStringLiteral("; window ") + percent(used[1]),
                     QStringLiteral("≤ the window's"), used[0] <= used[1], {}};
    cpuFigure.data.insert(QStringLiteral("daemonCorePercent"), used[0]);
    cpuFigure.data.insert(QStringLiteral("programCorePercent"), used[1]);
    report.add(cpuFigure);
    // The test for more than 0 keeps a reading of nothing from passing as a very small daemon.
    // With 20000 KB against 45000 KB the doubled 40000 is within the limit.
    Figure memory{QStringLiteral("kelvarad: resident memory polling"),
                  QStringLiteral("%1 KB; window %2 KB").arg(daemonRss).arg(programRss),
                  QStringLiteral("≤ half the window's"), daemonRss > 0 && 2 * daemonRss <= programRss, {}};
    memory.data.insert(QStringLiteral("daemonRssKb"), double(daemonRss));
    memory.data.insert(QStringLiteral("programRssKb"), double(programRss));
    report.add(memory);

    // SIGTERM while a period runs: the CAT-off frame, the journal, the end.
    std::vector<double> ends;
    bool catOffSent = true;
    for (int i = 0; i < 5; ++i) {
        // Each round has a new daemon and radio with one signal that starts at 500 ms and whose
        // 60000 ms outlast the round, so the period can't have ended by itself when the daemon is
        // told to stop.
        Post ending(ClientKind::Headless, {{500, 60000, "14520000", 12, false}});
        ending.start();
        // The first latency shows that the daemon has noticed the signal and asked for its
        // frequency, so a period is under way. The 200 ms that follow let it get further into the
        // period.
        while (ending.radio().busyToFrequencyLatenciesUs().empty())
            QThread::msleep(10);
        QThread::msleep(200);
        ends.push_back(ending.terminateMs());
        const auto frames = ending.radio().frames();
        // The last frame the radio received must be the CAT-off one, not just any of them: a poll
        // sent after it would fail the round. One such round fails the figure.
        catOffSent = catOffSent && !frames.empty() && frames.back().opcode() == 0x80;
    }
    const double worst = *std::max_element(ends.begin(), ends.end());
    Figure ending{QStringLiteral("kelvarad: SIGTERM in a period to exit, worst of 5"),
                  ms(worst, 1) + QStringLiteral(", median ") + ms(percentile(ends, 50), 1),
                  QStringLiteral("≤ 2000 ms, CAT-off frame sent"), worst >= 0 && worst <= 2000 && catOffSent, {}};
    ending.data.insert(QStringLiteral("worstMs"), worst);
    report.add(ending);
}

// Measures CPU while the program and the Qt floor handle the same beat of signals. A client that
// ignored the signals would look cheap, so the figure also requires that both of them asked for
// the frequencies.
void signalRun(Report &report, double seconds)
{
    std::printf("CPU with a signal every 2 s, %.0f s...\n", seconds);
    std::fflush(stdout);
    // The four extra signals keep the beat going through the start-up and past the end. For 20 s
    // there are 14, the last at 1000 + 13 * 2000 = 27000 ms, while the measuring ends about 22 s
    // after the start.
    const int count = int(seconds / 2) + 4;
    const std::vector<sim::Signal> scenario = beat(count, 1000, 1000, 2000);
    Post program(ClientKind::Program, scenario);
    Post floorQt(ClientKind::FloorQt, scenario);
    program.start();
    floorQt.start();
    QThread::msleep(2000);
    const auto from = steady::now();
    CpuWindow cpu({&program, &floorQt});
    waitUntil(from + std::chrono::duration_cast<steady::duration>(std::chrono::duration<double>(seconds)));
    const std::vector<double> used = cpu.percents();
    // A figure for a client that answered the signals: each signal begun
    // half a second ago has had its frequency asked for.
    const int programDue = signalsBegun(program.radio(), scenario, 500);
    const int programAnswered = int(program.radio().busyToFrequencyLatenciesUs().size());
    const int floorDue = signalsBegun(floorQt.radio(), scenario, 500);
    const int floorAnswered = int(floorQt.radio().busyToFrequencyLatenciesUs().size());
    program.stop();
    floorQt.stop();
    const int least = int(seconds / 2); // the signals of the measured window alone
    const bool answered = programDue >= least && floorDue >= least && programAnswered >= programDue
                          && floorAnswered >= floorDue;
    Figure f{QStringLiteral("CPU with a signal every 2 s"),
             percent(used[0]) + QStringLiteral("; Qt floor ") + percent(used[1])
                 + QStringLiteral("; signals answered %1 of %2, floor %3 of %4")
                       .arg(programAnswered)
                       .arg(programDue)
                       .arg(floorAnswered)
                       .arg(floorDue),
             QStringLiteral("≤ 3 × Qt floor, every signal answered by both"), used[0] <= 3 * used[1] && answered,
             {}};
    f.data.insert(QStringLiteral("programCorePercent"), used[0]);
    f.data.insert(QStringLiteral("qtFloorCorePercent"), used[1]);
    f.data.insert(QStringLiteral("ratio"), used[1] > 0 ? used[0] / used[1] : 0);
    f.data.insert(QStringLiteral("signalsAnswered"), double(programAnswered));
    f.data.insert(QStringLiteral("signalsDue"), double(programDue));
    f.data.insert(QStringLiteral("floorSignalsAnswered"), double(floorAnswered));
    f.data.insert(QStringLiteral("floorSignalsDue"), double(floorDue));
    report.add(f);
}

namespace {

// Squelch open to the moment a client had the frequency in hand, one sample
// for every signal it caught, however late: the signal is the one that had
// begun last when the client saw the squelch open.
class ShownTimes {
public:
    ShownTimes(const sim::Ft847 &radio, std::vector<sim::Signal> scenario)
        : m_radio(radio), m_scenario(std::move(scenario))
    {
    }
    void opened()
    {
        const auto t0 = m_radio.scenarioStart();
        if (!t0)
            return;
        // The scenario must be in order of start, as the last match is taken. With signals at 1000
        // and 1220 ms, a squelch seen open at 1300 belongs to the second, and a frequency in hand
        // at 1310 gives 90 ms.
        const int64_t at = std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - *t0).count();
        const sim::Signal *latest = nullptr;
        for (const sim::Signal &s : m_scenario)
            if (s.startMs <= at)
                latest = &s;
        // A signal that has its sample is not opened again, so a squelch that flickers within it
        // adds nothing. A newer signal replaces one still waiting for its frequency, which then
        // remains without a sample and shows as missed.
        if (latest != m_last)
            m_open = latest;
    }
    void inHand()
    {
        const auto t0 = m_radio.scenarioStart();
        // Changes with no signal waiting are passed over, so a text that changes between signals
        // or twice within one gives no sample.
        if (!m_open || !t0)
            return;
        const double taken = toMs(steady::now() - (*t0 + std::chrono::milliseconds(m_open->startMs)));
        m_last = m_open;
        m_open = nullptr;
        std::lock_guard lock(m_mutex);
        m_samples.push_back({m_last, taken});
    }

    // The signals that ended at least marginMs ago, and the samples of those
    // of them that were caught.
    struct Counted {
        std::vector<double> ms;
        int signalCount = 0;
    };
    // Signals too close to the end are left out, since a slow client may still be working on them.
    // With a margin of 1000 at 60000 ms, only those that ended by 59000 count. Fewer entries in ms
    // than signalCount means that signals were missed.
    Counted counted(int64_t marginMs) const
    {
        Counted c;
        const int64_t now = m_radio.scenarioTimeMs();
        std::lock_guard lock(m_mutex);
        for (const sim::Signal &s : m_scenario) {
            if (now < 0 || s.endMs() + marginMs > now)
                continue;
            ++c.signalCount;
            // Samples are matched by address. They point into m_scenario, which is const and so
            // never moves its elements while the object lives.
            for (const Sample &sample : m_samples)
                if (sample.signal == &s)
                    c.ms.push_back(sample.ms);
        }
        return c;
    }

private:
    struct Sample {
        const sim::Signal *signal;
        double ms;
    };
    const sim::Ft847 &m_radio;
    const std::vector<sim::Signal> m_scenario;
    const sim::Signal *m_open = nullptr;
    const sim::Signal *m_last = nullptr;
    mutable std::mutex m_mutex;
    std::vector<Sample> m_samples;
};

// The program itself in this process, on its own simulated radio, watched
// from its receive event (or the Hamlib link's readings): the squelch is open once a busy period runs, the
// frequency in hand once its text has changed. The window's own handler is
// connected first, so this one runs after it.
class InProcessProgram {
public:
    // Through Hamlib's FT-847 backend when hamlibDelaysMs is set: -1 leaves
    // Hamlib's defaults for the rig, anything else sets both delays.
    explicit InProcessProgram(const std::vector<sim::Signal> &scenario,
                              std::optional<int> hamlibDelaysMs = std::nullopt)
        : m_shown(m_station.radio(), scenario)
    {
        m_station.radio().setScenario(scenario); // it begins at the CAT-on frame
        m_station.writeIni({});                   // tone off, CAT on at start
        // The settings must be in the file before the station starts, as they are to apply from
        // the program's start. The block ends the QSettings object, which writes them out. The
        // model number is the one the rigctl clients pass with -m.
        if (hamlibDelaysMs) {
            QSettings conf(m_station.path(QStringLiteral("kelvara.conf")), QSettings::IniFormat);
            conf.setValue(QStringLiteral("radio/link"), QStringLiteral("hamlib"));
            conf.setValue(QStringLiteral("radio/model"), 1001);
            conf.setValue(QStringLiteral("radio/device"), QString::fromStdString(m_station.radio().devicePath()));
            if (*hamlibDelaysMs >= 0) {
                conf.setValue(QStringLiteral("radio/write_delay"), *hamlibDelaysMs);
                conf.setValue(QStringLiteral("radio/post_write_delay"), *hamlibDelaysMs);
            }
        }
        TPaaformi &w = m_station.start().Paaformi;
        // Runs after each event from the link and acts only on changes. The opening is looked at
        // before the text, so that one event which brings both still gives a sample.
        const auto look = [this, &w] {
            if (w.Machine.inSignal && !m_wasInSignal)
                m_shown.opened();
            m_wasInSignal = w.Machine.inSignal;
            if (w.Machine.freqText != m_lastText) {
                m_lastText = w.Machine.freqText;
                m_shown.inHand();
            }
        };
        // Bytes from the serial port; readings from the Hamlib link.
        QObject::connect(w.Comm1, &CatLink::RxChar, &m_context, look);
        QObject::connect(w.Comm1, &CatLink::StatusRead, &m_context, look);
        QObject::connect(w.Comm1, &CatLink::FrequencyRead, &m_context, look);
    }
    const ShownTimes &shown() const { return m_shown; }

private:
    Station m_station;
    ShownTimes m_shown;
    // The receiver of the connections above. Declared after m_station and m_shown, it is destroyed
    // before them and ends the connections while both still stand.
    QObject m_context;
    bool m_wasInSignal = false;
    QString m_lastText;
};

// A Hamlib rigctl loop on its own simulated radio and its own thread:
// get_dcd until the squelch opens, then get_freq (after the S-meter when
// the loop reads the level too, as a log line needs), then get_dcd until it
// closes. How each command reaches rigctl is up to the subclass.
class RigctlClient {
public:
    // The scenario is copied into m_shown first and moved to the radio after that; the other way
    // round m_shown would get an empty one. The beat begins with the radio's start here, not with
    // a CAT-on frame, so the first signals may play while rigctl is still starting.
    explicit RigctlClient(std::vector<sim::Signal> scenario, bool readLevel = false)
        : m_shown(m_radio, scenario), m_readLevel(readLevel)
    {
        m_radio.setScenario(std::move(scenario));
        m_radio.setStartOnCatOn(false);
        m_radio.start();
    }
    virtual ~RigctlClient() { m_radio.stop(); }
    const ShownTimes &shown() const { return m_shown; }

protected:
    // Subclasses start the loop once they are whole and stop it before they go.
    void startLoop()
    {
        m_thread.reset(QThread::create([this] {
            begin();
            // The pause after an empty answer keeps the loop from spinning when rigctl has ended
            // or can't be run.
            while (!m_stop)
                if (!step())
                    QThread::msleep(200);
            end();
        }));
        m_thread->start();
    }
    void stopLoop()
    {
        // The flag is read between turns only, so the wait lasts until the commands of the current
        // turn are answered or given up.
        m_stop = true;
        if (m_thread)
            m_thread->wait();
    }
    virtual void begin() {}
    virtual void end() {}
    // One command and its answer; empty when none came.
    virtual std::string ask(const char *command) = 0;
    std::string device() const { return m_radio.devicePath(); }

private:
    // One turn of the loop; false when rigctl answered nothing.
    bool step()
    {
        const std::string dcd = ask("get_dcd");
        // The frequency is asked for once an opening: m_inSignal stays set until the squelch reads
        // closed. The clock of ShownTimes starts from the signal itself, so the time rigctl takes
        // for get_dcd and for the S-meter is part of the sample.
        if (dcd == "1" && !m_inSignal) {
            m_inSignal = true;
            m_shown.opened();
            if (m_readLevel)
                ask("get_level STRENGTH");
            // Without an answer there is no sample, and the frequency is not asked for again in
            // this opening, so the signal counts as missed.
            if (!ask("get_freq").empty())
                m_shown.inHand();
        } else if (dcd == "0") {
            m_inSignal = false;
        }
        return !dcd.empty();
    }

    sim::Ft847 m_radio;
    ShownTimes m_shown;
    const bool m_readLevel;
    bool m_inSignal = false;
    std::atomic<bool> m_stop{false};
    std::unique_ptr<QThread> m_thread;
};

// One rigctl session, fed its commands on standard input.
class RigctlSession : public RigctlClient {
public:
    explicit RigctlSession(std::vector<sim::Signal> scenario, bool readLevel = false)
        : RigctlClient(std::move(scenario), readLevel)
    {
        startLoop();
    }
    ~RigctlSession() override { stopLoop(); }

private:
    // The process is made here and not in the constructor because a QProcess belongs to the thread
    // that creates it, and the blocking waits in ask() run on the loop's thread.
    void begin() override
    {
        m_process = std::make_unique<QProcess>();
        m_process->setProgram(QStringLiteral("rigctl"));
        m_process->setArguments({QStringLiteral("-m"), QStringLiteral("1001"), QStringLiteral("-r"),
                                 QString::fromStdString(device()), QStringLiteral("-")});
        m_process->start();
        m_process->waitForStarted();
    }
    void end() override
    {
        m_process->closeWriteChannel();
        m_process->terminate();
        m_process->waitForFinished(3000);
        m_process.reset();
    }
    std::string ask(const char *command) override
    {
        if (m_process->state() != QProcess::Running)
            return {};
        m_process->write(QByteArray(command) + '\n');
        // Lines are read until one starts with the command and a space, and the rest of it is the
        // answer: "get_dcd 1" gives "1". Prompts and other lines are skipped. The 3 s limit holds
        // for each wait for more bytes, not for the whole answer.
        const QByteArray key = QByteArray(command) + ' ';
        for (;;) {
            while (!m_process->canReadLine())
                if (!m_process->waitForReadyRead(3000))
                    return {};
            const QByteArray line = m_process->readLine().trimmed();
            if (line.startsWith(key))
                return line.mid(key.size()).toStdString();
        }
    }

    std::unique_ptr<QProcess> m_process; // made and used on the loop's thread
};

// The same loop as a shell script would run it: one rigctl a command.
class RigctlCommands : public RigctlClient {
public:
    explicit RigctlCommands(std::vector<sim::Signal> scenario) : RigctlClient(std::move(scenario)) { startLoop(); }
    ~RigctlCommands() override { stopLoop(); }

private:
    std::string ask(const char *command) override
    {
        const std::string line = "rigctl -m 1001 -r " + device() + " " + command + " 2>/dev/null";
        FILE *p = ::popen(line.c_str(), "r");
        if (!p)
            return {};
        char buffer[128] = {};
        // Only the first line of output is used. Its newline has to go, because step() compares
        // the whole answer with "1" and "0".
        std::string answer = std::fgets(buffer, sizeof buffer, p) ? buffer : "";
        ::pclose(p);
        while (!answer.empty() && std::isspace(static_cast<unsigned char>(answer.back())))
            answer.pop_back();
        return answer;
    }
};

// "12.3 ms (mean 14.0 ms, n = 980 of 980 signals)"
QString shownText(const ShownTimes::Counted &c, int decimals)
{
    return ms(percentile(c.ms, 50), decimals) + QStringLiteral(" (mean ") + ms(mean(c.ms), decimals)
           + QStringLiteral(", n = %1 of %2 signals)").arg(c.ms.size()).arg(c.signalCount);
}

bool everySignal(const ShownTimes::Counted &c)
{
    // Without the first test a run that counted no signals would pass as 0 of 0. It is also what
    // fails the comparisons when rigctl is not installed and the counts keep their defaults.
    return c.signalCount > 0 && int(c.ms.size()) == c.signalCount;
}

} // namespace

// Plays one beat of short signals to the program, to the same program without its journal, to both
// floors and to a copy of the program in this process. The first four are timed at the radio, from
// busy byte to read-frequency frame. The copy is timed to the moment the frequency text changes
// and is compared with two ways of using rigctl.
void latencyRun(Report &report, int signalCount)
{
    constexpr int64_t kLength = 100, kPeriod = 220;
    // For 1000 signals 1055 are played, over 1000 + 1055 * 220 + 500 = 233600 ms. The surplus
    // means that signals lost at the edges don't push a count below signalCount.
    const int played = signalCount + signalCount / 20 + 5; // the first and last few fall outside the run
    const auto runFor = std::chrono::milliseconds(1000 + played * kPeriod + 500);
    std::printf("busy byte to read-frequency frame, %d signals, %.0f s...\n", played,
                double(runFor.count()) / 1000);
    std::fflush(stdout);
    const std::vector<sim::Signal> scenario = beat(played, 1000, kLength, kPeriod);
    Post program(ClientKind::Program, scenario);
    Post floorPoll(ClientKind::FloorPoll, scenario);
    Post floorQt(ClientKind::FloorQt, scenario);
    Post programOff(ClientKind::Program, scenario, false);
    floorQt.start();
    const bool haveRigctl = !QStandardPaths::findExecutable(QStringLiteral("rigctl")).isEmpty();
    std::unique_ptr<RigctlSession> rigctl;
    std::unique_ptr<RigctlCommands> rigctlCommands;
    if (haveRigctl) {
        // The slower the client, the longer and rarer its signals, since one that closes before
        // the client has looked would be missed and fail the figure. A run of 233600 ms gives the
        // session 59 signals and the single commands 24.
        rigctl = std::make_unique<RigctlSession>(beat(int(runFor.count() / 4000) + 1, 1000, 2500, 4000));
        rigctlCommands = std::make_unique<RigctlCommands>(beat(int(runFor.count() / 10000) + 1, 1000, 7000, 10000));
    }
    program.start();
    programOff.start();
    floorPoll.start();
    // The program in this process plays the same beat; this thread serves it.
    InProcessProgram shownProgram(scenario);
    // An event loop and not a sleep: the copy of the program lives on this thread, and its link
    // would stand still if the thread slept.
    QEventLoop loop;
    QTimer::singleShot(runFor, &loop, &QEventLoop::quit);
    loop.exec();

    const auto programLatency = usToMs(program.radio().busyToFrequencyLatenciesUs());
    const auto floorLatency = usToMs(floorPoll.radio().busyToFrequencyLatenciesUs());
    const auto qtLatency = usToMs(floorQt.radio().busyToFrequencyLatenciesUs());
    const auto offLatency = usToMs(programOff.radio().busyToFrequencyLatenciesUs());
    // Every signal that ended a second before the end should have been caught.
    const ShownTimes::Counted programShown = shownProgram.shown().counted(1000);
    const ShownTimes::Counted rigctlShown = rigctl ? rigctl->shown().counted(1000) : ShownTimes::Counted{};
    const ShownTimes::Counted commandsShown =
        rigctlCommands ? rigctlCommands->shown().counted(1000) : ShownTimes::Counted{};
    rigctl.reset();
    rigctlCommands.reset();
    program.stop();
    programOff.stop();
    floorPoll.stop();
    floorQt.stop();
    // Every signal of the run ended a busy period the journal keeps.
    const JournalCheck journal = checkJournal(program, programOff, signalCount);

    const double p50 = percentile(programLatency, 50), p99 = percentile(programLatency, 99);
    const double f50 = percentile(floorLatency, 50), f99 = percentile(floorLatency, 99);
    const double q50 = percentile(qtLatency, 50), q99 = percentile(qtLatency, 99);
    // Percentiles of a few lucky answers would say little, so the program and both floors must
    // each have answered at least signalCount signals.
    const bool counted = int(programLatency.size()) >= signalCount && int(floorLatency.size()) >= signalCount
                         && int(qtLatency.size()) >= signalCount;
    Figure latency{QStringLiteral("busy byte → read-frequency frame, p50 / p99"),
                   ms(p50, 3) + QStringLiteral(" / ") + ms(p99, 3) + QStringLiteral(", n = %1").arg(programLatency.size())
                       + QStringLiteral("; floor ") + ms(f50, 3) + QStringLiteral(" / ") + ms(f99, 3)
                       + QStringLiteral(", n = %1").arg(floorLatency.size()) + QStringLiteral("; Qt floor ")
                       + ms(q50, 3) + QStringLiteral(" / ") + ms(q99, 3)
                       + QStringLiteral(", n = %1").arg(qtLatency.size()),
                   QStringLiteral("each ≤ 2 × floor, every n ≥ %1").arg(signalCount),
                   p50 <= 2 * f50 && p99 <= 2 * f99 && counted, {}};
    latency.data.insert(QStringLiteral("p50Ms"), p50);
    latency.data.insert(QStringLiteral("p99Ms"), p99);
    latency.data.insert(QStringLiteral("floorP50Ms"), f50);
    latency.data.insert(QStringLiteral("floorP99Ms"), f99);
    latency.data.insert(QStringLiteral("qtFloorP50Ms"), q50);
    latency.data.insert(QStringLiteral("qtFloorP99Ms"), q99);
    latency.data.insert(QStringLiteral("samples"), double(programLatency.size()));
    latency.data.insert(QStringLiteral("floorSamples"), double(floorLatency.size()));
    latency.data.insert(QStringLiteral("qtFloorSamples"), double(qtLatency.size()));
    report.add(latency);

    const double o50 = percentile(offLatency, 50), o99 = percentile(offLatency, 99);
    Figure latencyOff{QStringLiteral("busy byte → read-frequency frame, p50 / p99, journal off"),
                      ms(o50, 3) + QStringLiteral(" / ") + ms(o99, 3)
                          + QStringLiteral(", n = %1").arg(offLatency.size()),
                      QStringLiteral("base of the ratios below, n ≥ %1").arg(signalCount),
                      int(offLatency.size()) >= signalCount, {}};
    latencyOff.data.insert(QStringLiteral("p50Ms"), o50);
    latencyOff.data.insert(QStringLiteral("p99Ms"), o99);
    latencyOff.data.insert(QStringLiteral("samples"), double(offLatency.size()));
    report.add(latencyOff);
    report.add(onOffRatio(QStringLiteral("busy byte → read-frequency frame p50"), p50, o50, ms(p50, 3), ms(o50, 3),
                          journal));
    report.add(onOffRatio(QStringLiteral("busy byte → read-frequency frame p99"), p99, o99, ms(p99, 3), ms(o99, 3),
                          journal));

    // Squelch open → frequency in the client's hand: the program's receive
    // handler has built the text; rigctl's answer line has reached us.
    const double shown = percentile(programShown.ms, 50);
    // Two conditions: none of the signals due was missed, and at least signalCount were due. The
    // first alone would accept a run cut short.
    const bool programCounted = everySignal(programShown) && programShown.signalCount >= signalCount;
    const double rig = percentile(rigctlShown.ms, 50);
    Figure versus{QStringLiteral("squelch open → frequency in hand, p50 (vs one rigctl session)"),
                  shownText(programShown, 1) + QStringLiteral("; rigctl ") + shownText(rigctlShown, 1),
                  QStringLiteral("≥ 10 × faster, every signal counted"),
                  programCounted && everySignal(rigctlShown) && rig >= 10 * shown, {}};
    // Only the text is replaced. The figure has already failed, as no rigctl signals were counted.
    if (!haveRigctl)
        versus.value = QStringLiteral("rigctl not found");
    versus.data.insert(QStringLiteral("programP50Ms"), shown);
    versus.data.insert(QStringLiteral("programMeanMs"), mean(programShown.ms));
    versus.data.insert(QStringLiteral("programSamples"), double(programShown.ms.size()));
    versus.data.insert(QStringLiteral("programSignals"), double(programShown.signalCount));
    versus.data.insert(QStringLiteral("rigctlP50Ms"), rig);
    versus.data.insert(QStringLiteral("rigctlMeanMs"), mean(rigctlShown.ms));
    versus.data.insert(QStringLiteral("rigctlSamples"), double(rigctlShown.ms.size()));
    versus.data.insert(QStringLiteral("rigctlSignals"), double(rigctlShown.signalCount));
    report.add(versus);
    const double each = percentile(commandsShown.ms, 50);
    Figure perCommand{QStringLiteral("squelch open → frequency in hand, p50 (vs one rigctl a command)"),
                      ms(shown, 1) + QStringLiteral("; rigctl ") + shownText(commandsShown, 0),
                      QStringLiteral("≥ 10 × faster, every signal counted"),
                      programCounted && everySignal(commandsShown) && each >= 10 * shown, {}};
    if (!haveRigctl)
        perCommand.value = QStringLiteral("rigctl not found");
    perCommand.data.insert(QStringLiteral("rigctlP50Ms"), each);
    perCommand.data.insert(QStringLiteral("rigctlSamples"), double(commandsShown.ms.size()));
    perCommand.data.insert(QStringLiteral("rigctlSignals"), double(commandsShown.signalCount));
    report.add(perCommand);
}

// Compares the program on Hamlib's FT-847 backend with rigctl at the backend's own delays, and
// with the native link at delays of 0. Three copies of the program share this thread's event loop,
// while the rigctl sessions run on threads of their own.
void hamlibRun(Report &report, int signalCount)
{
    // Hamlib's defaults for the FT-847 cost about 0.3 s a call: signals as
    // long and as far apart as the rigctl loop's.
    const int slowCount = std::max(20, signalCount / 25);
    const int quickCount = std::max(60, signalCount / 5);
    // The longer of the two beats sets the time, so both play to their end. For a signalCount of
    // 1000 there are 40 slow and 200 quick signals: 161000 against 201000 ms, and 202500 with the
    // margin, which lets the last signal end a second before the count.
    const auto runFor = std::chrono::milliseconds(std::max(1000 + slowCount * 4000, 1000 + quickCount * 1000) + 1500);
    std::printf("squelch open to frequency through Hamlib, %d + %d signals, %.0f s...\n", slowCount, quickCount,
                double(runFor.count()) / 1000);
    std::fflush(stdout);
    const auto slow = beat(slowCount, 1000, 2500, 4000);
    const auto quick = beat(quickCount, 1000, 600, 1000);
    const bool haveRigctl = !QStandardPaths::findExecutable(QStringLiteral("rigctl")).isEmpty();
    std::unique_ptr<RigctlSession> rigctl, rigctlLevel;
    if (haveRigctl) {
        rigctl = std::make_unique<RigctlSession>(slow);
        rigctlLevel = std::make_unique<RigctlSession>(slow, true);
    }
    // The arguments choose the link: none gives the native one, 0 Hamlib without delays, and -1
    // Hamlib with its defaults. Only the last gets the slow beat, the same one the rigctl sessions
    // play, so that their times can be compared.
    InProcessProgram native(quick);
    InProcessProgram zero(quick, 0);
    InProcessProgram defaults(slow, -1);
    QEventLoop loop;
    QTimer::singleShot(runFor, &loop, &QEventLoop::quit);
    loop.exec();
    const ShownTimes::Counted rigctlShown = rigctl ? rigctl->shown().counted(1000) : ShownTimes::Counted{};
    const ShownTimes::Counted levelShown = rigctlLevel ? rigctlLevel->shown().counted(1000) : ShownTimes::Counted{};
    rigctl.reset();
    rigctlLevel.reset();
    const ShownTimes::Counted nativeShown = native.shown().counted(1000);
    const ShownTimes::Counted zeroShown = zero.shown().counted(1000);
    const ShownTimes::Counted defaultsShown = defaults.shown().counted(1000);

    // The link reads the S-meter between DCD and the frequency, because the
    // log line's level is the one at the squelch's opening: the loop that
    // gathers the same three facts is the measure of what the link adds.
    // The plain DCD-and-frequency loop is shown beside it.
    const double d50 = percentile(defaultsShown.ms, 50), r50 = percentile(rigctlShown.ms, 50),
                 l50 = percentile(levelShown.ms, 50);
    // The verdict uses the loop that reads the S-meter too. The loop without it is only shown, so
    // missed signals there don't fail the figure.
    Figure versusRigctl{QStringLiteral("squelch open → frequency in hand through Hamlib, its delays, p50 "
                                       "(vs one rigctl session reading DCD, S-meter, frequency)"),
                        shownText(defaultsShown, 1) + QStringLiteral("; rigctl ") + shownText(levelShown, 1)
                            + QStringLiteral("; rigctl without the S-meter ") + shownText(rigctlShown, 1),
                        QStringLiteral("≤ rigctl with the same calls, every signal counted"),
                        everySignal(defaultsShown) && everySignal(levelShown) && d50 <= l50, {}};
    versusRigctl.data.insert(QStringLiteral("rigctlLevelP50Ms"), l50);
    versusRigctl.data.insert(QStringLiteral("rigctlLevelSignals"), double(levelShown.signalCount));
    if (!haveRigctl)
        versusRigctl.value = QStringLiteral("rigctl not found");
    versusRigctl.data.insert(QStringLiteral("hamlibP50Ms"), d50);
    versusRigctl.data.insert(QStringLiteral("hamlibSamples"), double(defaultsShown.ms.size()));
    versusRigctl.data.insert(QStringLiteral("hamlibSignals"), double(defaultsShown.signalCount));
    versusRigctl.data.insert(QStringLiteral("rigctlP50Ms"), r50);
    versusRigctl.data.insert(QStringLiteral("rigctlSamples"), double(rigctlShown.ms.size()));
    versusRigctl.data.insert(QStringLiteral("rigctlSignals"), double(rigctlShown.signalCount));
    report.add(versusRigctl);

    const double z50 = percentile(zeroShown.ms, 50), n50 = percentile(nativeShown.ms, 50);
    // Both sides play the quick beat, so the ratio shows what going through Hamlib costs once its
    // delays are out of the way. Twice the native time is the limit.
    Figure versusNative{QStringLiteral("squelch open → frequency in hand through Hamlib, delays 0, p50 (vs the native link)"),
                        shownText(zeroShown, 1) + QStringLiteral("; native ") + shownText(nativeShown, 1),
                        QStringLiteral("≤ 2 × native, every signal counted"),
                        everySignal(zeroShown) && everySignal(nativeShown) && z50 <= 2 * n50, {}};
    versusNative.data.insert(QStringLiteral("hamlibP50Ms"), z50);
    versusNative.data.insert(QStringLiteral("hamlibSamples"), double(zeroShown.ms.size()));
    versusNative.data.insert(QStringLiteral("hamlibSignals"), double(zeroShown.signalCount));
    versusNative.data.insert(QStringLiteral("nativeP50Ms"), n50);
    versusNative.data.insert(QStringLiteral("nativeSamples"), double(nativeShown.ms.size()));
    versusNative.data.insert(QStringLiteral("nativeSignals"), double(nativeShown.signalCount));
    report.add(versusNative);
}

// Launches the program one at a time and measures from just before the start to the first CAT-on
// frame at its radio, so making the process and loading it are included.
void startupRun(Report &report, int launches)
{
    std::printf("start to first CAT-on frame, %d launches...\n", launches);
    std::fflush(stdout);
    std::vector<double> times;
    for (int i = 0; i < launches; ++i) {
        Post program(ClientKind::Program, {});
        const auto began = steady::now();
        program.start();
        const auto giveUp = began + std::chrono::seconds(10);
        std::optional<steady::time_point> catOn;
        while (!catOn && steady::now() < giveUp) {
            for (const sim::ReceivedFrame &f : program.radio().frames())
                if (f.opcode() == kCatOn) {
                    // The time is the radio's own stamp on the frame, so the 0.5 ms pauses between
                    // looks add nothing to the figure.
                    catOn = f.at;
                    break;
                }
            if (!catOn)
                QThread::usleep(500);
        }
        // A launch without the frame within 10 s adds no time. The sizes then differ below and the
        // figure fails, however good the median of the others is.
        if (catOn)
            times.push_back(toMs(*catOn - began));
        program.stop();
    }
    const double p50 = percentile(times, 50);
    Figure f{QStringLiteral("start → first CAT-on frame (offscreen), median"),
             ms(p50, 1) + QStringLiteral("; max ") + ms(percentile(times, 100), 1) + QStringLiteral(" of ")
                 + QString::number(times.size()),
             QStringLiteral("< 300 ms"), int(times.size()) == launches && p50 < 300, {}};
    f.data.insert(QStringLiteral("medianMs"), p50);
    f.data.insert(QStringLiteral("maxMs"), percentile(times, 100));
    report.add(f);
}

} // namespace bench
