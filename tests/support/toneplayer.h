// Plays a script of signals in real time through ALSA into the sound
// server's sink: before each signal its lead-in tone (standing for what the
// radio heard before its squelch opened), then the signal's own tone for its
// length, silence between. Each opening and closing is announced, on the
// thread that made the player, at the instant it is heard, with that
// instant on the machine's monotonic time line (CLOCK_BOOTTIME ms, as
// Clock::monotonicMs), so a test can open a squelch or start a period then.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <atomic>
#include <memory>
#include <thread>

class QTimer;

struct ToneSignal {
    qint64 atMs = 0;       // its opening, from the start of the script
    qint64 lengthMs = 1000;
    double toneHz = 1000;
    double leadInHz = 250; // 0: none
    qint64 leadInMs = 1000; // as long as the gap before it allows
};

class TonePlayer : public QObject {
    Q_OBJECT
public:
    explicit TonePlayer(const QString &device, int rate = 16000, QObject *parent = nullptr);
    ~TonePlayer() override;

    // Starts playing after a short silence; false when the device will not open.
    bool play(const QList<ToneSignal> &script);
    bool isPlaying() const { return m_playing; }
    QString why() const { return m_why; }

    // The samples of a script as played (before its start silence), for a
    // look at what was sent.
    static QVector<qint16> render(const QList<ToneSignal> &script, int rate);

signals:
    void opened(int index, qint64 monotonicMs);
    void closed(int index, qint64 monotonicMs);
    void finished();

private:
    void announce(int index, bool open, double atMs);

    const QString m_device;
    const int m_rate;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_playing{false};
    QString m_why;
    QHash<int, QTimer *> m_timers; // of each announcement, by index and kind
    QSet<int> m_fired;
};
