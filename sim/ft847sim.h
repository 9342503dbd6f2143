// A simulated Yaesu FT-847 on a pseudo-terminal. It answers the CAT frames
// like the radio (read status: one byte, bit 7 clear while a signal is
// present, low five bits the meter; read frequency: four packed-decimal bytes
// and a mode byte), ignoring the four parameter bytes, and plays a scenario
// of signalList. It records what it received and what it played, and can be
// told to misbehave: late, split, dropped or garbage replies, a hang-up, and
// an adapter pulled out and put back (a new pseudo-terminal, with a symbolic
// link that follows it as /dev/serial/by-id does).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/scenario.h"

namespace sim {

// The adapter pulled out at scenario time atMs and put back forMs later.
struct Unplug {
    int64_t atMs = 0;
    int64_t forMs = 0;
};

struct Faults {
    int replyDelayMs = 0;          // every reply is late by this much
    bool splitReplies = false;     // every frequency reply in two writes
    int splitGapMs = 20;           // between the two writes
    int splitAt = 2;               // bytes in the first write (1 to 4)
    double dropRate = 0.0;         // share of replies never sent
    bool dropFrequencyReplies = false;
    bool dropFirstFrequencyReply = false; // each signal's first frequency reply is lost
    bool dropStatusReplies = false;       // read-status frames get no answer
    int garbageEveryMs = 0;        // a burst of random bytes this often
    int garbageBytes = 0;          // bytes in each burst
    int64_t hangUpAtMs = -1;       // scenario time of the hang-up
    std::vector<Unplug> unplugs;   // in order of atMs
    uint32_t seed = 1;
};

struct ReceivedFrame {
    std::chrono::steady_clock::time_point at; // when its fifth byte came
    uint8_t bytes[5];
    uint8_t opcode() const { return bytes[4]; }
};

class Ft847 {
public:
    Ft847();  // opens the pseudo-terminal; throws std::runtime_error
    ~Ft847();
    Ft847(const Ft847 &) = delete;
    Ft847 &operator=(const Ft847 &) = delete;

    // The device to give the program as its port; a new one after each unplug.
    std::string devicePath() const;
    // Keeps a symbolic link at path to the current device (replaced when
    // the device changes), and removes it when the radio is destroyed.
    void setLink(const std::string &path);

    void setScenario(std::vector<Signal> signalList);
    void setFaults(const Faults &faults);
    // Scenario time starts at the first CAT-on frame (default) or at start().
    void setStartOnCatOn(bool on) { m_startOnCatOn = on; }
    // Replies to a read-status frame with this byte instead of the scenario.
    void setStatusOverride(std::optional<uint8_t> status);
    void setFrequencyReply(const std::string &digits, uint8_t mode = 0x08);

    void start();
    void stop();
    // Closes the pseudo-terminal's master side: the device hangs up.
    void hangUp();
    // The adapter pulled out now and put back after forMs: the device hangs
    // up and vanishes; a new one appears, and the link moves to it.
    void unplug(int64_t forMs);
    bool pluggedIn() const;
    // Scenario times at which the adapter went and came back, one pair a
    // return (the second is -1 while it is still out).
    std::vector<std::pair<int64_t, int64_t>> outages() const;
    // Writes these bytes to the program now.
    void inject(const std::vector<uint8_t> &bytes);
    // The line speed the program set on the device (baud), 0 while it is
    // unplugged: a pseudo-terminal keeps one set of line settings for both ends.
    int lineSpeed() const;

    std::vector<uint8_t> received() const;
    std::vector<ReceivedFrame> frames() const;
    // For each signal: from the write of its first busy status byte to the
    // read-frequency frame that followed, in microseconds.
    std::vector<int64_t> busyToFrequencyLatenciesUs() const;
    // For each signal answered: from its start (the squelch opening) to the
    // write of the frequency reply, in microseconds.
    std::vector<int64_t> squelchToFrequencyReplyUs() const;
    // The signalList whose start has been played.
    std::vector<Signal> played() const;
    std::string truth() const { return formatScenario(played()); }
    bool scenarioFinished() const;
    // Bytes of garbage written so far.
    uint64_t garbageSent() const;
    // When scenario time began, once it has.
    std::optional<std::chrono::steady_clock::time_point> scenarioStart() const;
    int64_t scenarioTimeMs() const;

private:
    struct Pending {
        std::chrono::steady_clock::time_point due;
        std::vector<uint8_t> bytes;
    };
    void run();
    void onByte(uint8_t byte);
    void reply(std::vector<uint8_t> bytes);
    void writeNow(const std::vector<uint8_t> &bytes);
    static void writeTo(int fd, const std::vector<uint8_t> &bytes);
    const Signal *signalAt(int64_t ms) const;
    bool drop();
    uint64_t nextRandom();      // xorshift, from the faults' seed
    void closeLine();           // the hang-up; the lock is held
    void openLine();            // a new pseudo-terminal; the lock is held
    void pullOut(int64_t forMs); // the lock is held
    void updateLink();          // the lock is held
    int64_t scenarioMsLocked(std::chrono::steady_clock::time_point at) const;

    int m_master = -1;
    int m_slaveHold = -1;
    std::string m_devicePath;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    std::atomic<bool> m_running{false};

    mutable std::mutex m_mutex;
    std::vector<Signal> m_signals;
    Faults m_faults;
    bool m_startOnCatOn = true;
    std::optional<std::chrono::steady_clock::time_point> m_t0;
    std::optional<uint8_t> m_statusOverride;
    std::string m_lastDigits = "14520000";
    uint8_t m_mode = 0x08;
    std::vector<uint8_t> m_received;
    std::vector<uint8_t> m_frame;
    std::vector<ReceivedFrame> m_frames;
    std::vector<Pending> m_pending;
    size_t m_playedCount = 0;
    const Signal *m_busySignal = nullptr;
    std::optional<std::chrono::steady_clock::time_point> m_busyWrittenAt;
    bool m_latencyTaken = false;
    std::vector<int64_t> m_latencies;
    const Signal *m_answeredSignal = nullptr;
    std::vector<int64_t> m_squelchToReply;
    uint64_t m_rng;
    std::chrono::steady_clock::time_point m_nextGarbage{};
    bool m_hungUp = false;
    uint64_t m_garbageSent = 0;
    std::string m_link;
    std::optional<std::chrono::steady_clock::time_point> m_replugAt;
    size_t m_nextUnplug = 0;
    std::vector<std::pair<int64_t, int64_t>> m_outages;
    const Signal *m_droppedFor = nullptr; // the signal whose first reply was dropped
};

} // namespace sim
