// What the listening machine says, and what it asks of the settings. A face
// of the program (the window, the headless service, a test) implements the
// sink; the machine calls it inline and in order, so the read-frequency frame
// leaves in the same call that handled the busy byte.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>

// Why a period was not logged (Logged = it was).
enum class WhyNot {
    Logged,
    TooShort,
    SkipList,
    PortLost, // the port failed during the period: its end was not heard
    CatOff,   // CAT control was switched off while it ran
    Exit,     // the program ended while it ran
};

struct PeriodStart {
    QDateTime startUtc;
    qint64 startMonotonicMs = 0;
    int statusByte = 0;
};

// One ended busy period, logged or not.
struct PeriodRecord {
    QDateTime startUtc, endUtc;     // UTC, milliseconds
    qint64 startMonotonicMs = 0;
    qint64 durationMs = 0;          // from the monotonic clock
    QString frequencyText;          // the period's own reply; empty when none came
    std::optional<qint64> frequencyHz;
    int statusByte = 0;             // the status byte that started the period
    int level = 0;                  // strongest meter level 0..31 seen in it
    WhyNot whyNot = WhyNot::Logged;
    QString logLine;                // exactly as the log shows it; empty when not logged
};

class MachineSink {
public:
    virtual ~MachineSink() = default;

    // The link. sendFrame may throw ECommError (the port failed outright);
    // the machine then leaves its state as the failed write leaves it.
    virtual void sendFrame(const QByteArray &frame) = 0;
    // 1200 Hz for 100 ms, returning when it has ended.
    virtual void tone() {}
    // The poll timer: on starts a fresh 80 ms interval, off stops it. Only
    // called when polling changes.
    virtual void setPolling(bool on) = 0;
    // One shot: replyTimerFired() after this long. Arming again restarts it.
    virtual void armReplyTimer(std::chrono::milliseconds after) = 0;
    virtual void stopReplyTimer() = 0;

    // The display.
    virtual void showFrequency(const QString &) {}
    virtual void showSkip(bool) {}
    virtual void showMeter(int) {}
    virtual void showBusy(bool) {}

    virtual void periodStarted(const PeriodStart &) {}
    // The running period's frequency reply came (once a period, as a rule).
    virtual void periodFrequency(const QString &, std::optional<qint64>) {}
    virtual void periodEnded(const PeriodRecord &) {}

    // The radio has answered no question for a while, since the first one
    // it left unanswered; and it answered again, now.
    virtual void radioSilent(const QDateTime &) {}
    virtual void radioAnswering() {}
    // CAT went off while the radio was silent: its answer will not be heard.
    virtual void radioUnwatched() {}
    // The poll ticks stalled: from the last tick before, this long.
    virtual void pollGap(const QDateTime &, qint64) {}
};

// Settings the machine reads at the moment it uses them.
class MachineSettings {
public:
    virtual ~MachineSettings() = default;
    virtual bool beep() const = 0;
    // Periods of this many whole seconds or fewer are not logged (signed 16 bits).
    virtual int skipSeconds() const = 0;
};
