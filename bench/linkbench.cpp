#include "bench/linkbench.h"

#include <QStandardPaths>
#include <QThread>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "bench/measure.h"
#include "bench/post.h"

namespace bench {

using steady = std::chrono::steady_clock;

namespace {

constexpr uint8_t kReadStatus = 0xE7;
constexpr uint8_t kCatOn = 0x00;

double toMs(steady::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void waitUntil(steady::time_point t)
{
    while (steady::now() < t)
        QThread::msleep(uint(std::min<double>(200, std::max<double>(1, toMs(t - steady::now())))));
}

// Intervals between the read-status frames the radio received in [from, to).
std::vector<double> pollIntervals(const sim::Ft847 &radio, steady::time_point from, steady::time_point to)
{
    std::vector<double> intervals;
    std::optional<steady::time_point> last;
    for (const sim::ReceivedFrame &f : radio.frames()) {
        if (f.opcode() != kReadStatus || f.at < from || f.at >= to)
            continue;
        if (last)
            intervals.push_back(toMs(f.at - *last));
        last = f.at;
    }
    return intervals;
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

QString percent(double value)
{
    return QString::number(value, 'f', 3) + QStringLiteral(" %");
}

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
        const auto wall = steady::now() - began;
        std::vector<double> result;
        for (size_t i = 0; i < posts.size(); ++i)
            result.push_back(corePercent(cpuNs(posts[i]->pid()) - start[i], wall));
        return result;
    }
};

} // namespace

void idleRun(Report &report, double seconds)
{
    std::printf("poll interval and idle CPU, %.0f s...\n", seconds);
    std::fflush(stdout);
    Post program(ClientKind::Program, {});
    Post floorPoll(ClientKind::FloorPoll, {});
    Post floorQt(ClientKind::FloorQt, {});
    for (Post *p : {&program, &floorPoll, &floorQt})
        p->start();
    QThread::msleep(2000); // start-up and the first polls are not part of it
    const auto from = steady::now();
    CpuWindow cpu({&program, &floorQt, &floorPoll});
    waitUntil(from + std::chrono::duration_cast<steady::duration>(std::chrono::duration<double>(seconds)));
    const auto to = steady::now();
    const std::vector<double> used = cpu.percents();
    const auto programIntervals = pollIntervals(program.radio(), from, to);
    const auto floorIntervals = pollIntervals(floorPoll.radio(), from, to);
    const int64_t rss = rssKb(program.pid());
    for (Post *p : {&program, &floorPoll, &floorQt})
        p->stop();

    const double meanMs = mean(programIntervals);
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
    idle.data.insert(QStringLiteral("ratio"), used[1] > 0 ? used[0] / used[1] : 0);
    idle.data.insert(QStringLiteral("programRssKb"), double(rss));
    report.add(idle);
}

void signalRun(Report &report, double seconds)
{
    std::printf("CPU with a signal every 2 s, %.0f s...\n", seconds);
    std::fflush(stdout);
    const int count = int(seconds / 2) + 2;
    Post program(ClientKind::Program, beat(count, 1000, 1000, 2000));
    Post floorQt(ClientKind::FloorQt, beat(count, 1000, 1000, 2000));
    program.start();
    floorQt.start();
    QThread::msleep(2000);
    const auto from = steady::now();
    CpuWindow cpu({&program, &floorQt});
    waitUntil(from + std::chrono::duration_cast<steady::duration>(std::chrono::duration<double>(seconds)));
    const std::vector<double> used = cpu.percents();
    const size_t answered = program.radio().busyToFrequencyLatenciesUs().size();
    program.stop();
    floorQt.stop();
    Figure f{QStringLiteral("CPU with a signal every 2 s"),
             percent(used[0]) + QStringLiteral("; Qt floor ") + percent(used[1]),
             QStringLiteral("≤ 3 × Qt floor"), used[0] <= 3 * used[1], {}};
    f.data.insert(QStringLiteral("programCorePercent"), used[0]);
    f.data.insert(QStringLiteral("qtFloorCorePercent"), used[1]);
    f.data.insert(QStringLiteral("ratio"), used[1] > 0 ? used[0] / used[1] : 0);
    f.data.insert(QStringLiteral("signalsAnswered"), double(answered));
    report.add(f);
}

namespace {

// Squelch open to the moment a client had the frequency in hand: the time
// of the answer against the start of the signal that was on then.
class ShownTimes {
public:
    void shown(const sim::Ft847 &radio, const std::vector<sim::Signal> &scenario)
    {
        const auto t0 = radio.scenarioStart();
        if (!t0)
            return;
        const auto now = steady::now();
        const int64_t at = std::chrono::duration_cast<std::chrono::milliseconds>(now - *t0).count();
        const sim::Signal *on = nullptr;
        for (const sim::Signal &s : scenario)
            if (s.startMs <= at && at < s.endMs())
                on = &s;
        if (!on || on == m_last)
            return;
        m_last = on;
        std::lock_guard lock(m_mutex);
        m_ms.push_back(toMs(now - (*t0 + std::chrono::milliseconds(on->startMs))));
    }
    std::vector<double> ms() const
    {
        std::lock_guard lock(m_mutex);
        return m_ms;
    }

private:
    const sim::Signal *m_last = nullptr;
    mutable std::mutex m_mutex;
    std::vector<double> m_ms;
};

// A Hamlib rigctl loop on its own simulated radio: get_dcd until the squelch
// opens, then get_freq, then get_dcd until it closes. How each command
// reaches rigctl is up to the subclass.
class RigctlClient {
public:
    explicit RigctlClient(std::vector<sim::Signal> scenario) : m_scenario(scenario)
    {
        m_radio.setScenario(std::move(scenario));
        m_radio.setStartOnCatOn(false);
        m_radio.start();
    }
    virtual ~RigctlClient() { m_radio.stop(); }
    std::vector<double> shownMs() const { return m_shown.ms(); }

protected:
    // One command and its answer; empty when none came.
    virtual std::string ask(const char *command) = 0;
    // One turn of the loop; false when rigctl answered nothing.
    bool step()
    {
        const std::string dcd = ask("get_dcd");
        if (dcd == "1" && !m_inSignal) {
            m_inSignal = true;
            if (!ask("get_freq").empty())
                m_shown.shown(m_radio, m_scenario);
        } else if (dcd == "0") {
            m_inSignal = false;
        }
        return !dcd.empty();
    }
    std::string device() const { return m_radio.devicePath(); }

private:
    std::vector<sim::Signal> m_scenario;
    ShownTimes m_shown;
    sim::Ft847 m_radio;
    bool m_inSignal = false;
};

// One rigctl session, fed its commands on standard input, driven by the
// caller's loop.
class RigctlSession : public RigctlClient {
public:
    explicit RigctlSession(std::vector<sim::Signal> scenario) : RigctlClient(std::move(scenario))
    {
        m_process.setProgram(QStringLiteral("rigctl"));
        m_process.setArguments({QStringLiteral("-m"), QStringLiteral("1001"), QStringLiteral("-r"),
                                QString::fromStdString(device()), QStringLiteral("-")});
        m_process.start();
        m_ok = m_process.waitForStarted();
    }
    ~RigctlSession() override
    {
        m_process.closeWriteChannel();
        m_process.terminate();
        m_process.waitForFinished(3000);
    }
    bool ok() const { return m_ok; }
    using RigctlClient::step;

private:
    std::string ask(const char *command) override
    {
        m_process.write(QByteArray(command) + '\n');
        const QByteArray key = QByteArray(command) + ' ';
        for (;;) {
            while (!m_process.canReadLine())
                if (!m_process.waitForReadyRead(3000))
                    return {};
            const QByteArray line = m_process.readLine().trimmed();
            if (line.startsWith(key))
                return line.mid(key.size()).toStdString();
        }
    }

    QProcess m_process;
    bool m_ok = false;
};

// The same loop as a shell script would run it: one rigctl a command, on a
// thread of its own.
class RigctlCommands : public RigctlClient {
public:
    explicit RigctlCommands(std::vector<sim::Signal> scenario) : RigctlClient(std::move(scenario))
    {
        m_thread = std::thread([this] {
            while (!m_stop)
                if (!step())
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
        });
    }
    ~RigctlCommands() override
    {
        m_stop = true;
        m_thread.join();
    }

private:
    std::string ask(const char *command) override
    {
        const std::string line = "rigctl -m 1001 -r " + device() + " " + command + " 2>/dev/null";
        FILE *p = ::popen(line.c_str(), "r");
        if (!p)
            return {};
        char buffer[128] = {};
        std::string answer = std::fgets(buffer, sizeof buffer, p) ? buffer : "";
        ::pclose(p);
        while (!answer.empty() && std::isspace(static_cast<unsigned char>(answer.back())))
            answer.pop_back();
        return answer;
    }

    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace

void latencyRun(Report &report, int signalCount)
{
    constexpr int64_t kLength = 100, kPeriod = 220;
    const int played = signalCount + signalCount / 20 + 5; // some signals fall between two polls
    const auto runFor = std::chrono::milliseconds(1000 + played * kPeriod + 500);
    std::printf("busy byte to read-frequency frame, %d signals, %.0f s...\n", played,
                double(runFor.count()) / 1000);
    std::fflush(stdout);
    Post program(ClientKind::Program, beat(played, 1000, kLength, kPeriod));
    Post floorPoll(ClientKind::FloorPoll, beat(played, 1000, kLength, kPeriod));
    Post floorQt(ClientKind::FloorQt, beat(played, 1000, kLength, kPeriod));
    floorQt.start();
    const bool haveRigctl = !QStandardPaths::findExecutable(QStringLiteral("rigctl")).isEmpty();
    std::unique_ptr<RigctlSession> rigctl;
    std::unique_ptr<RigctlCommands> rigctlCommands;
    if (haveRigctl) {
        rigctl = std::make_unique<RigctlSession>(beat(int(runFor.count() / 4000) + 1, 1000, 2500, 4000));
        rigctlCommands = std::make_unique<RigctlCommands>(beat(int(runFor.count() / 10000) + 1, 1000, 7000, 10000));
    }
    program.start();
    floorPoll.start();
    const auto end = steady::now() + runFor;
    while (steady::now() < end) {
        if (rigctl && rigctl->ok())
            rigctl->step();
        else
            QThread::msleep(100);
    }
    const auto programLatency = usToMs(program.radio().busyToFrequencyLatenciesUs());
    const auto floorLatency = usToMs(floorPoll.radio().busyToFrequencyLatenciesUs());
    const auto programShown = usToMs(program.radio().squelchToFrequencyReplyUs());
    const auto rigctlShown = rigctl ? rigctl->shownMs() : std::vector<double>{};
    const auto qtLatency = usToMs(floorQt.radio().busyToFrequencyLatenciesUs());
    report.note(QStringLiteral("Qt floor, busy byte → read-frequency frame: p50 %1, p99 %2")
                    .arg(ms(percentile(qtLatency, 50), 3), ms(percentile(qtLatency, 99), 3)));
    const auto commandsShown =
        rigctlCommands ? rigctlCommands->shownMs() : std::vector<double>{};
    rigctl.reset();
    rigctlCommands.reset();
    program.stop();
    floorPoll.stop();

    const double p50 = percentile(programLatency, 50), p99 = percentile(programLatency, 99);
    const double f50 = percentile(floorLatency, 50), f99 = percentile(floorLatency, 99);
    Figure latency{QStringLiteral("busy byte → read-frequency frame, p50 / p99"),
                   ms(p50, 3) + QStringLiteral(" / ") + ms(p99, 3) + QStringLiteral("; floor ") + ms(f50, 3)
                       + QStringLiteral(" / ") + ms(f99, 3) + QStringLiteral("; n = ")
                       + QString::number(programLatency.size()),
                   QStringLiteral("each ≤ 2 × floor, n ≥ %1").arg(signalCount),
                   p50 <= 2 * f50 && p99 <= 2 * f99 && int(programLatency.size()) >= signalCount, {}};
    latency.data.insert(QStringLiteral("p50Ms"), p50);
    latency.data.insert(QStringLiteral("p99Ms"), p99);
    latency.data.insert(QStringLiteral("floorP50Ms"), f50);
    latency.data.insert(QStringLiteral("floorP99Ms"), f99);
    latency.data.insert(QStringLiteral("samples"), double(programLatency.size()));
    latency.data.insert(QStringLiteral("floorSamples"), double(floorLatency.size()));
    report.add(latency);

    const double shown = percentile(programShown, 50);
    const double rig = percentile(rigctlShown, 50);
    Figure versus{QStringLiteral("squelch open → frequency, p50 (vs one rigctl session)"),
                  ms(shown, 1) + QStringLiteral(" (mean ") + ms(mean(programShown), 1) + QStringLiteral("); rigctl ")
                      + ms(rig, 1) + QStringLiteral(" (mean ") + ms(mean(rigctlShown), 1)
                      + QStringLiteral(", n = ") + QString::number(rigctlShown.size()) + QStringLiteral(")"),
                  QStringLiteral("≥ 10 × faster"), !rigctlShown.empty() && rig >= 10 * shown, {}};
    if (rigctlShown.empty())
        versus.value = QStringLiteral("rigctl not found or answered nothing");
    versus.data.insert(QStringLiteral("programP50Ms"), shown);
    versus.data.insert(QStringLiteral("programMeanMs"), mean(programShown));
    versus.data.insert(QStringLiteral("rigctlP50Ms"), rig);
    versus.data.insert(QStringLiteral("rigctlMeanMs"), mean(rigctlShown));
    versus.data.insert(QStringLiteral("rigctlSamples"), double(rigctlShown.size()));
    report.add(versus);
    const double each = percentile(commandsShown, 50);
    Figure perCommand{QStringLiteral("squelch open → frequency, p50 (vs one rigctl a command)"),
                      ms(shown, 1) + QStringLiteral("; rigctl ") + ms(each, 0) + QStringLiteral(" (n = ")
                          + QString::number(commandsShown.size()) + QStringLiteral(")"),
                      QStringLiteral("≥ 10 × faster"), !commandsShown.empty() && each >= 10 * shown, {}};
    perCommand.data.insert(QStringLiteral("rigctlP50Ms"), each);
    perCommand.data.insert(QStringLiteral("rigctlSamples"), double(commandsShown.size()));
    report.add(perCommand);
}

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
                    catOn = f.at;
                    break;
                }
            if (!catOn)
                QThread::usleep(500);
        }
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
