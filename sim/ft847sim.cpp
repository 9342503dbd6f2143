/*
 * One thread polls the pseudo-terminal's master and a wake pipe, and cuts what arrives into
 * five-byte frames. Replies go out at once or wait in m_pending, which the thread empties in
 * order; the same loop deals with garbage, unplugs, the adapter's return and the final hang-up,
 * and sleeps until the next of them is due. m_mutex guards what callers share with the thread, and
 * onByte() and the helpers it uses expect it held. Scenario and faults belong before start(),
 * since the thread keeps pointers into the signal list.
 */
#include "sim/ft847sim.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace sim {

using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

constexpr uint8_t kCatOn = 0x00;
constexpr uint8_t kReadStatus = 0xE7;
constexpr uint8_t kReadFrequency = 0x03;
constexpr uint8_t kQuiet = 0x80;

// Takes 0 to 9 and capital A to F; nothing else is checked for.
uint8_t hexValue(char c)
{
    return uint8_t(c <= '9' ? c - '0' : c - 'A' + 10);
}

} // namespace

Ft847::Ft847() : m_rng(1)
{
    // Non-blocking, so that the loop in run() that drains the pipe ends once it is empty.
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    std::lock_guard lock(m_mutex);
    openLine();
}

Ft847::~Ft847()
{
    // The thread must be joined before the descriptors it polls are closed.
    stop();
    for (int fd : {m_master, m_slaveHold, m_wake[0], m_wake[1]})
        if (fd >= 0)
            ::close(fd);
    if (!m_link.empty())
        ::unlink(m_link.c_str());
}

void Ft847::openLine()
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        throw std::runtime_error(std::string("pseudo-terminal: ") + std::strerror(errno));
    char name[128];
    if (::ptsname_r(master, name, sizeof name) != 0)
        throw std::runtime_error(std::string("ptsname: ") + std::strerror(errno));
    // Our own handle on the far side: the program's close does not hang the
    // line up, and the line is raw before the program opens it.
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0)
        throw std::runtime_error(std::string("open ") + name + ": " + std::strerror(errno));
    // A terminal in its default mode would echo the replies back as input and hold bytes until a
    // newline. The master is made non-blocking so that writeTo() can give up on a full line.
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    m_master = master;
    m_slaveHold = slave;
    m_devicePath = name;
    m_hungUp = false;
    updateLink();
}

void Ft847::updateLink()
{
    // The constructor opens the line before any link is set; there is nothing to do then.
    if (m_link.empty() || m_devicePath.empty())
        return;
    // A new link beside the old one, renamed over it: never a moment
    // without one.
    const std::string fresh = m_link + ".new";
    ::unlink(fresh.c_str());
    if (::symlink(m_devicePath.c_str(), fresh.c_str()) != 0 || ::rename(fresh.c_str(), m_link.c_str()) != 0)
        throw std::runtime_error("link " + m_link + ": " + std::strerror(errno));
}

std::string Ft847::devicePath() const
{
    std::lock_guard lock(m_mutex);
    return m_devicePath;
}

void Ft847::setLink(const std::string &path)
{
    std::lock_guard lock(m_mutex);
    m_link = path;
    updateLink();
}

void Ft847::setScenario(std::vector<Signal> signalList)
{
    std::lock_guard lock(m_mutex);
    // signalAt() stops at the first later start and m_playedCount is an index into this order, so
    // both need the list sorted.
    std::sort(signalList.begin(), signalList.end(), [](const Signal &a, const Signal &b) { return a.startMs < b.startMs; });
    m_signals = std::move(signalList);
}

void Ft847::setFaults(const Faults &faults)
{
    std::lock_guard lock(m_mutex);
    m_faults = faults;
    // A xorshift state of zero would stay zero for good, so seed 0 becomes 1.
    m_rng = faults.seed ? faults.seed : 1;
}

void Ft847::setStatusOverride(std::optional<uint8_t> status)
{
    std::lock_guard lock(m_mutex);
    m_statusOverride = status;
}

// Needs at least eight digits, as onByte() reads indexes 0 to 7. The digits hold until a signal is
// asked for, whose own digits then replace them; the mode goes into every later frequency reply.
void Ft847::setFrequencyReply(const std::string &digits, uint8_t mode)
{
    std::lock_guard lock(m_mutex);
    m_lastDigits = digits;
    m_mode = mode;
}

void Ft847::start()
{
    if (m_running)
        return;
    {
        std::lock_guard lock(m_mutex);
        if (!m_startOnCatOn)
            m_t0 = clock_type::now();
        // The first burst comes one full period after the start.
        m_nextGarbage = clock_type::now() + milliseconds(m_faults.garbageEveryMs);
    }
    // Set before the thread exists, or run() could find it false and end at once.
    m_running = true;
    m_thread = std::thread([this] { run(); });
}

void Ft847::stop()
{
    if (!m_running)
        return;
    // Cleared before the wake byte is written, so that the woken loop sees it. It is still true
    // when run() ended by itself after a hang-up, so that thread gets joined here too.
    m_running = false;
    const char c = 0;
    (void)!::write(m_wake[1], &c, 1);
    m_thread.join();
}

// Sets no time of return, so run() ends at its next pass. While the adapter is already out this
// changes nothing, and it still comes back.
void Ft847::hangUp()
{
    std::lock_guard lock(m_mutex);
    closeLine();
}

void Ft847::closeLine()
{
    if (m_hungUp)
        return;
    m_hungUp = true;
    ::close(m_master);
    // writeTo() and poll() both ignore a negative descriptor, so an unplugged line needs no
    // special case there.
    m_master = -1;
    ::close(m_slaveHold);
    m_slaveHold = -1;
    // The link goes with the device, as udev's by-id links do: left in
    // place it would name whatever pseudo-terminal gets the number next.
    if (!m_link.empty())
        ::unlink(m_link.c_str());
}

void Ft847::unplug(int64_t forMs)
{
    std::lock_guard lock(m_mutex);
    pullOut(forMs);
    // Wakes run() to take up the new state and work out a timeout that fits the return.
    const char c = 0;
    (void)!::write(m_wake[1], &c, 1);
}

void Ft847::pullOut(int64_t forMs)
{
    // A second pull while the adapter is out neither extends the outage nor adds one.
    if (m_hungUp)
        return;
    closeLine();
    // A half-received frame, late replies and a running latency measurement all belong to the old
    // line and must not carry over to the new one.
    m_frame.clear();
    m_pending.clear();
    m_busyWrittenAt.reset();
    const auto now = clock_type::now();
    m_replugAt = now + milliseconds(forMs);
    // The -1 stands until run() reopens the line and fills in the time of return.
    m_outages.push_back({scenarioMsLocked(now), -1});
}

bool Ft847::pluggedIn() const
{
    std::lock_guard lock(m_mutex);
    return !m_hungUp;
}

std::vector<std::pair<int64_t, int64_t>> Ft847::outages() const
{
    std::lock_guard lock(m_mutex);
    return m_outages;
}

int64_t Ft847::scenarioMsLocked(clock_type::time_point at) const
{
    return m_t0 ? std::chrono::duration_cast<milliseconds>(at - *m_t0).count() : -1;
}

// Goes out at once, ahead of replies still waiting in m_pending.
void Ft847::inject(const std::vector<uint8_t> &bytes)
{
    std::lock_guard lock(m_mutex);
    writeNow(bytes);
}

// This and the getters below return copies, since the thread goes on appending.
std::vector<uint8_t> Ft847::received() const
{
    std::lock_guard lock(m_mutex);
    return m_received;
}

std::vector<ReceivedFrame> Ft847::frames() const
{
    std::lock_guard lock(m_mutex);
    return m_frames;
}

std::vector<int64_t> Ft847::busyToFrequencyLatenciesUs() const
{
    std::lock_guard lock(m_mutex);
    return m_latencies;
}

std::vector<int64_t> Ft847::squelchToFrequencyReplyUs() const
{
    std::lock_guard lock(m_mutex);
    return m_squelchToReply;
}

// The count moves on when a read-status frame arrives, not with the clock: a signal that has
// started is missing here until the next poll.
std::vector<Signal> Ft847::played() const
{
    std::lock_guard lock(m_mutex);
    return {m_signals.begin(), m_signals.begin() + ptrdiff_t(m_playedCount)};
}

int64_t Ft847::scenarioTimeMs() const
{
    std::lock_guard lock(m_mutex);
    return scenarioMsLocked(clock_type::now());
}

std::optional<clock_type::time_point> Ft847::scenarioStart() const
{
    std::lock_guard lock(m_mutex);
    return m_t0;
}

uint64_t Ft847::garbageSent() const
{
    std::lock_guard lock(m_mutex);
    return m_garbageSent;
}

bool Ft847::scenarioFinished() const
{
    // Fetched before locking, because scenarioTimeMs() takes the same non-recursive mutex. An
    // empty scenario is finished as soon as its time begins.
    const int64_t t = scenarioTimeMs();
    std::lock_guard lock(m_mutex);
    return t >= 0 && (m_signals.empty() || t >= m_signals.back().endMs());
}

// A signal covers its start but not its end. Where two overlap, the one that started first wins.
// The pointer is into m_signals.
const Signal *Ft847::signalAt(int64_t ms) const
{
    for (const Signal &s : m_signals) {
        if (s.startMs > ms)
            break;
        if (ms < s.endMs())
            return &s;
    }
    return nullptr;
}

uint64_t Ft847::nextRandom()
{
    m_rng ^= m_rng << 13;
    m_rng ^= m_rng >> 7;
    m_rng ^= m_rng << 17;
    return m_rng;
}

bool Ft847::drop()
{
    if (m_faults.dropRate <= 0)
        return false;
    // A rate of 0.25 drops remainders 0 to 249999 of a million. A rate of zero returns above
    // without a draw, leaving the random sequence as it was.
    return double(nextRandom() % 1000000) / 1e6 < m_faults.dropRate;
}

void Ft847::writeNow(const std::vector<uint8_t> &bytes)
{
    writeTo(m_master, bytes);
}

void Ft847::writeTo(int fd, const std::vector<uint8_t> &bytes)
{
    if (fd < 0)
        return;
    // A reader that stops reading for a second loses the rest, as a real
    // line would; the radio never blocks for good.
    const auto giveUp = clock_type::now() + std::chrono::seconds(1);
    // A write may take part of the bytes; the rest is tried again after up to 20 ms of waiting for
    // room.
    size_t done = 0;
    while (done < bytes.size() && clock_type::now() < giveUp) {
        const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w > 0) {
            done += size_t(w);
        } else if (w < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 20);
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else {
            return;
        }
    }
}

void Ft847::reply(std::vector<uint8_t> bytes)
{
    const auto due = clock_type::now() + milliseconds(m_faults.replyDelayMs);
    // An undelayed reply still queues behind waiting ones, or it would overtake the second half of
    // a split reply. Asked 5 ms into a 20 ms gap, it goes out after that half.
    if (m_faults.replyDelayMs == 0 && m_pending.empty())
        writeNow(bytes);
    else
        m_pending.push_back({due, std::move(bytes)});
}

void Ft847::onByte(uint8_t byte)
{
    const auto now = clock_type::now();
    m_received.push_back(byte);
    m_frame.push_back(byte);
    // Frames are cut by count alone; a partial one stays in m_frame for the next read.
    if (m_frame.size() < 5)
        return;
    ReceivedFrame frame{now, {}};
    std::copy(m_frame.begin(), m_frame.end(), frame.bytes);
    m_frame.clear();
    m_frames.push_back(frame);

    // The first CAT-on is scenario time 0; later ones do not restart it.
    if (frame.opcode() == kCatOn && !m_t0)
        m_t0 = now;
    const int64_t t = m_t0 ? std::chrono::duration_cast<milliseconds>(now - *m_t0).count() : -1;
    const Signal *active = t >= 0 ? signalAt(t) : nullptr;

    if (frame.opcode() == kReadStatus) {
        // Several signals can pass between two polls: with starts at 0 and 500, a first poll at
        // 600 counts both.
        while (t >= 0 && m_playedCount < m_signals.size() && m_signals[m_playedCount].startMs <= t)
            ++m_playedCount;
        // The mask keeps bit 7 clear, so any level reads as busy.
        uint8_t status = active ? uint8_t(active->level & 0x1F) : kQuiet;
        if (m_statusOverride)
            status = *m_statusOverride;
        const bool busy = (status & 0x80) == 0;
        // The signal above counts as played even if this reply is lost, but a lost reply starts no
        // latency measurement.
        if (m_faults.dropStatusReplies || drop())
            return;
        reply({status});
        // Further busy bytes do not restart the clock; a quiet one clears it for the next opening.
        if (busy && !m_busyWrittenAt) {
            m_busyWrittenAt = clock_type::now();
            m_latencyTaken = false;
        } else if (!busy) {
            m_busyWrittenAt.reset();
        }
        m_busySignal = active;
    } else if (frame.opcode() == kReadFrequency) {
        // Taken when the request arrives, so it counts even if the reply is dropped below.
        if (m_busyWrittenAt && !m_latencyTaken) {
            m_latencyTaken = true;
            m_latencies.push_back(
                std::chrono::duration_cast<std::chrono::microseconds>(now - *m_busyWrittenAt).count());
        }
        // Between signals the last frequency is repeated, as a dial left where it was.
        const std::string digits = active ? active->digits : m_lastDigits;
        m_lastDigits = digits;
        std::vector<uint8_t> bytes;
        // Two digits to a byte, high one first: "14520000" becomes 14 52 00 00 in hex.
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(hexValue(digits[size_t(2 * i)]) << 4 | hexValue(digits[size_t(2 * i + 1)])));
        bytes.push_back(m_mode);
        if (m_faults.dropFrequencyReplies || drop())
            return;
        // Remembering the signal lets its second request through.
        if (m_faults.dropFirstFrequencyReply && active && m_droppedFor != active) {
            m_droppedFor = active;
            return;
        }
        if (m_faults.splitReplies || (active && active->splitReply)) {
            // The bound of 1 to 4 leaves at least one of the five bytes in either part.
            const auto at = bytes.begin() + std::clamp(m_faults.splitAt, 1, 4);
            reply({bytes.begin(), at});
            m_pending.push_back({clock_type::now() + milliseconds(m_faults.replyDelayMs + m_faults.splitGapMs),
                                 {at, bytes.end()}});
        } else {
            reply(bytes);
        }
        // One measurement a signal, and none with a reply delay, because the write then happens
        // later in run().
        if (active && active != m_answeredSignal && m_faults.replyDelayMs == 0) {
            m_answeredSignal = active;
            const auto opened = *m_t0 + milliseconds(active->startMs);
            m_squelchToReply.push_back(
                std::chrono::duration_cast<std::chrono::microseconds>(clock_type::now() - opened).count());
        }
    }
    // CAT on and off, and any other opcode, get no reply.
}

void Ft847::run()
{
    uint8_t buffer[4096];
    while (m_running) {
        int timeout = 100;
        std::vector<uint8_t> junk; // written outside the lock: it may take a while
        int junkFd = -1;
        int master = -1;
        {
            std::lock_guard lock(m_mutex);
            const auto now = clock_type::now();
            // Comes before the unplug check, so an unplug that fell due during an outage can
            // follow in the same pass.
            if (m_replugAt && now >= *m_replugAt) {
                m_replugAt.reset();
                openLine();
                m_outages.back().second = scenarioMsLocked(now);
            }
            if (m_nextUnplug < m_faults.unplugs.size() && m_t0 && !m_replugAt
                && now - *m_t0 >= milliseconds(m_faults.unplugs[m_nextUnplug].atMs))
                pullOut(m_faults.unplugs[m_nextUnplug++].forMs);
            // Out with no return planned means a final hang-up, and the thread ends.
            if (m_hungUp && !m_replugAt)
                return;
            // Late replies in the order they were made.
            while (!m_pending.empty() && m_pending.front().due <= now) {
                writeNow(m_pending.front().bytes);
                m_pending.erase(m_pending.begin());
            }
            if (m_faults.garbageEveryMs > 0 && now >= m_nextGarbage && m_master >= 0) {
                junk.resize(size_t(m_faults.garbageBytes));
                junkFd = ::dup(m_master); // a hang-up meanwhile closes only ours
                // Filled under the lock because the generator's state is shared with drop().
                for (auto &b : junk)
                    b = uint8_t(nextRandom());
                m_garbageSent += junk.size();
                m_nextGarbage = now + milliseconds(m_faults.garbageEveryMs);
            }
            if (m_faults.hangUpAtMs >= 0 && m_t0
                && now - *m_t0 >= milliseconds(m_faults.hangUpAtMs)) {
                closeLine();
                return;
            }
            // The sleep is at most 100 ms, cut short by whichever event is due first.
            auto next = now + milliseconds(100);
            if (m_replugAt)
                next = std::min(next, *m_replugAt);
            if (m_nextUnplug < m_faults.unplugs.size() && m_t0)
                next = std::min(next, *m_t0 + milliseconds(m_faults.unplugs[m_nextUnplug].atMs));
            if (!m_pending.empty())
                next = std::min(next, m_pending.front().due);
            if (m_faults.garbageEveryMs > 0)
                next = std::min(next, m_nextGarbage);
            if (m_faults.hangUpAtMs >= 0 && m_t0)
                next = std::min(next, *m_t0 + milliseconds(m_faults.hangUpAtMs));
            timeout = int(std::max<int64_t>(0, std::chrono::duration_cast<milliseconds>(next - now).count()));
            // With 0.4 ms to go the cast gives 0, and poll() would spin until the event; 1 ms
            // sleeps past it.
            if (next > now && timeout == 0)
                timeout = 1;
            master = m_master;
        }
        if (junkFd >= 0) {
            writeTo(junkFd, junk);
            ::close(junkFd);
        }
        pollfd fds[2] = {{master, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        const int r = ::poll(fds, 2, timeout);
        if (r <= 0)
            continue;
        // Handled before the master, whose descriptor an unplug may have closed since it was
        // copied.
        if (fds[1].revents) {
            // Told to stop, or to look again (an unplug).
            char drain[16];
            // A byte left in the pipe would make every later poll() return at once.
            while (::read(m_wake[0], drain, sizeof drain) > 0) {
            }
            continue;
        }
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0) {
                std::lock_guard lock(m_mutex);
                // One read can hold several frames or a piece: seven bytes complete one frame and
                // leave two waiting.
                for (ssize_t i = 0; i < n; ++i)
                    onByte(buffer[i]);
            }
        } else if (fds[0].revents & (POLLHUP | POLLERR)) {
            // Nobody has the far side open besides us; wait for the program.
            std::this_thread::sleep_for(milliseconds(5));
        }
    }
}

int Ft847::lineSpeed() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    termios t{};
    if (m_slaveHold < 0 || ::tcgetattr(m_slaveHold, &t) != 0)
        return 0;
    // The termios value is a speed code, not a baud number; a speed outside this list gives -1.
    switch (::cfgetospeed(&t)) {
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    default: return -1;
    }
}

} // namespace sim
