// A recorded clip as a test hears it: decoded with opusfile (48 kHz), its
// length, and which of a script's tones is strongest over a stretch
// (Goertzel at each candidate frequency).
#pragma once

#include <QList>
#include <QString>
#include <QVector>

struct DecodedClip {
    static constexpr int kRate = 48000;
    QString error; // empty when it decoded
    QVector<float> samples;
    double lengthMs() const { return double(samples.size()) * 1000.0 / kRate; }

    // The power of one frequency over [fromMs, toMs), per sample.
    double power(double hz, double fromMs, double toMs) const;
    // The candidate with the most power there; 0 when the stretch is silent.
    double dominantTone(double fromMs, double toMs, const QList<double> &candidates) const;
    // Where hz first holds most of the power, in windows of stepMs; -1 when never.
    double onsetMs(double hz, const QList<double> &candidates, double stepMs = 5, double windowMs = 20) const;
};

DecodedClip decodeOpus(const QString &path);
