// A real sound server of the test's own: PulseAudio with one null sink,
// "radio", in a temporary folder (as root, without D-Bus). This process's
// ALSA "pulse" device reaches it: captureDevice() hears what is played into
// the sink (its monitor), playbackDevice() plays into it. It can be stopped
// in the middle of a test and started again, and is stopped at the end.
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class SoundServer {
public:
    explicit SoundServer(int rate = 16000);
    ~SoundServer();
    SoundServer(const SoundServer &) = delete;
    SoundServer &operator=(const SoundServer &) = delete;

    // True once it answers; otherwise why() says what went wrong.
    bool start();
    void stop();
    bool running() const;
    QString why() const { return m_why; }

    // The [audio] device that captures the sink's monitor.
    static QString captureDevice() { return QStringLiteral("pulse:radio.monitor"); }
    static QString playbackDevice() { return QStringLiteral("pulse:radio"); }

private:
    bool answers() const;

    const int m_rate;
    QTemporaryDir m_dir;
    QProcess m_server;
    QString m_why;
};
