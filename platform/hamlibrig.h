// HamlibRig: one rig driven through Hamlib, on a worker thread of its own.
// It opens the rig, then answers what the link asks for (a status, a
// frequency) with what it read: the squelch and meter level, the frequency
// in hertz, one Hamlib call after another as fast as the rig answers.
// Requests made while it is busy are folded into one, and a frequency goes
// before a status. A call that times out or gets a garbled answer is a
// missed answer, as a lost byte is on the serial line; the rig has stopped
// only on an I/O error or after kSilenceLimit of missed answers. Every
// Hamlib call blocks, so it is only ever called on this object's thread.
#pragma once

#include <QObject>
#include <QString>

#include <array>
#include <chrono>
#include <mutex>
#include <optional>

struct s_rig;

// The serial speeds offered for a rig; 0 stands for Hamlib's default.
inline constexpr std::array<int, 8> kHamlibSpeeds{1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
// The S-meter squelch, dB relative to S9, from S1 to S9+60. S0 (-54 dB) is
// the meter's floor: at or below it a quiet band counts as a signal and one
// period never ends. +60 dB is its top: above it nothing is ever heard.
inline constexpr int kSquelchMinDb = -48;
inline constexpr int kSquelchMaxDb = 60;

struct HamlibSetup {
    int model = 2;
    QString device;                      // a serial device, or host:port for model 2
    int speed = 0;                       // 0: Hamlib's default for the rig
    std::optional<int> writeDelayMs;     // unset: Hamlib's default for the rig
    std::optional<int> postWriteDelayMs;
    int squelchThresholdDb = -36;        // S-meter squelch where the rig has no DCD (S3)
};

enum class SquelchSource { Dcd, SMeter };

class HamlibRig : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kSilenceLimit{3000};

    explicit HamlibRig(const HamlibSetup &setup);
    ~HamlibRig() override;

    enum class Request { Status, Frequency };
    // From any thread. True when serve() has to be invoked for it.
    bool want(Request request);

    // On the worker thread, invoked queued.
    void open();
    void close();
    void serve();

signals:
    void opened(SquelchSource source);
    // refused: the rig cannot serve this program at all; trying again is no use.
    void openFailed(const QString &text, bool refused);
    void statusAnswered(bool squelchOpen, int level);
    void frequencyAnswered(qint64 hz);
    // The rig has stopped answering. Nothing more is asked of it.
    void stopped(const QString &text);
    // A configuration value Hamlib did not take (once per value); the rig
    // is opened with its own default for it.
    void configurationRefused(const QString &text);

private:
    void answerStatus();
    void answerFrequency();
    // True when the call answered.
    bool answered(int result, const char *what);
    void closeRig();

    const HamlibSetup m_setup;
    s_rig *m_rig = nullptr;
    SquelchSource m_source = SquelchSource::Dcd;
    bool m_hasStrength = false;
    bool m_refusalsReported = false;
    // Since the first of a run of missed answers; unset after an answer.
    std::optional<std::chrono::steady_clock::time_point> m_missingSince;

    std::mutex m_mutex;
    bool m_wantStatus = false;
    bool m_wantFrequency = false;
    bool m_scheduled = false;
};

// Hamlib's own text for a return code, without its debug trail.
QString hamlibErrorText(int result);

// Hamlib's list of backends, registered once for the process, quietly.
// Its registry is not guarded: it is filled before any thread may ask it
// (the link's thread, the rig list of the settings) so that none fills it
// while another reads it.
void loadHamlibBackends();
