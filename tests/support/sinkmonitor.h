// What comes out of the test's sound server, and clips to play into it:
// the "radio" sink's monitor recorded by pacat (48 kHz, as DecodedClip holds
// it), the tones heard in it in order, and an Ogg Opus file of given tones
// made with libopusenc (not with the program's own writer).
#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>

#include "support/opusclip.h"

struct ClipTone {
    double hz; // 0: silence
    int ms;
};

// Mono, at rate, amplitude a quarter of full scale; false when it cannot be written.
bool writeToneClip(const QString &path, const QList<ClipTone> &tones, int rate = 16000);

// Which of the candidates is strongest, windowMs at a time, each once until
// another comes; silence left out.
QList<double> tonesInOrder(const DecodedClip &heard, const QList<double> &candidates, double windowMs = 50);

// The sink's monitor from start() to stop(); the sound server must run (its
// PULSE_SERVER is in this process's environment).
class SinkMonitor {
public:
    ~SinkMonitor();
    // True once the monitor streams (it streams silence while nothing plays).
    bool start();
    DecodedClip stop();

private:
    QProcess m_pacat;
    QByteArray m_raw;
};
