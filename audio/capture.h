// The sound card that hears the radio, read on a thread of its own: mono
// 16-bit samples at the configured rate, each block placed on the machine's
// monotonic time line. A device that will not open or goes away is tried
// again every 2 s; an overrun is recovered from and marked on the next
// block. Blocks and state changes go to callbacks run on the capture thread.
#pragma once

#include <QString>
#include <QVector>

#include <chrono>
#include <functional>
#include <memory>

struct AudioBlock {
    qint64 firstIndex = 0; // of its first sample, counted over the whole run
    double startMs = 0;    // when its first sample was heard (monotonic)
    QVector<qint16> samples;
    bool afterBreak = false; // the samples before it are not its neighbours (reopened, overrun)
    bool overrun = false;    // frames were lost just before it
};

// Where a block's samples lie in time, from the frames read so far and
// the delay the device reports at the instant of the read. A delay of more
// than a couple of periods is not believed (a stream's first ones can be
// far off); until a believable one comes, frames are taken as heard when
// read.
class CaptureTimeLine {
public:
    explicit CaptureTimeLine(int rate) : m_rate(rate) {}
    // framesRead: counted since the segment began; delayFrames: captured and
    // not yet read; nowMs: read just after the delay.
    void reading(qint64 framesRead, qint64 delayFrames, double nowMs, qint64 periodFrames);
    bool known() const { return m_known; }
    // The instant of frame n of the segment.
    double frameMs(qint64 n) const { return m_baseMs + double(n) * 1000.0 / m_rate; }

private:
    int m_rate;
    bool m_known = false;
    bool m_sure = false;
    double m_baseMs = 0;
};

class Capture {
public:
    static constexpr std::chrono::milliseconds kRetryInterval{2000};

    struct Callbacks {
        std::function<void(AudioBlock)> block;
        std::function<void(const QString &report)> failed; // once an episode
        std::function<void()> recovered;
        std::function<void(double sinceMs)> lost; // the device went away or is missing (each time)
    };

    Capture(const QString &device, int rate, Callbacks callbacks);
    ~Capture(); // stops and joins

    void stop();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
