/*
 * Decodes a whole Opus file into memory and finds which tone sounds when. onsetMs slides a window
 * along the clip and asks dominantTone about each place, which in turn compares power() for the
 * candidate frequencies.
 */
#include "support/opusclip.h"

#include <QFile>

#include <opus/opusfile.h>

#include <cmath>

namespace {

constexpr double kSilence = 1e-5; // a full-scale sine gives 0.125

} // namespace

DecodedClip decodeOpus(const QString &path)
{
    DecodedClip clip;
    int error = 0;
    OggOpusFile *file = op_open_file(QFile::encodeName(path).constData(), &error);
    if (!file) {
        clip.error = QStringLiteral("opusfile cannot open %1 (%2)").arg(path).arg(error);
        return clip;
    }
    // Room for 120 ms at 48 kHz, the longest an Opus packet can be.
    float buffer[5760];
    for (;;) {
        const int n = op_read_float(file, buffer, 5760, nullptr);
        // Samples decoded before the failure stay in the clip, so callers must look at error and
        // not just at the length.
        if (n < 0) {
            clip.error = QStringLiteral("opusfile cannot decode %1 (%2)").arg(path).arg(n);
            break;
        }
        if (n == 0)
            break;
        clip.samples.append(QVector<float>(buffer, buffer + n));
    }
    op_free(file);
    return clip;
}

double DecodedClip::power(double hz, double fromMs, double toMs) const
{
    // Both ends are clamped to the clip, and b to no less than a; 20 ms becomes sample 960. An
    // empty stretch returns 0 before the division below.
    const qsizetype a = std::clamp<qsizetype>(qsizetype(fromMs * kRate / 1000), 0, samples.size());
    const qsizetype b = std::clamp<qsizetype>(qsizetype(toMs * kRate / 1000), a, samples.size());
    if (b <= a)
        return 0;
    const double coefficient = 2 * std::cos(2 * M_PI * hz / kRate);
    double s1 = 0, s2 = 0;
    for (qsizetype n = a; n < b; ++n) {
        const double s0 = double(samples[n]) + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double n = double(b - a);
    // Dividing by the square of the count makes stretches of different length comparable: a sine
    // of amplitude 0.5 over whole cycles gives about 0.0625.
    return (s1 * s1 + s2 * s2 - coefficient * s1 * s2) / (n * n);
}

double DecodedClip::dominantTone(double fromMs, double toMs, const QList<double> &candidates) const
{
    // Starting from kSilence means a candidate must rise above it to win at all. On a tie the
    // earlier candidate stays.
    double best = 0, bestPower = kSilence;
    for (double hz : candidates) {
        const double p = power(hz, fromMs, toMs);
        if (p > bestPower) {
            best = hz;
            bestPower = p;
        }
    }
    return best;
}

double DecodedClip::onsetMs(double hz, const QList<double> &candidates, double stepMs, double windowMs) const
{
    // hz must be one of the candidates, which come back unchanged, so the exact comparison holds.
    // The middle of the window is returned: a first match at 100 ms with a 20 ms window gives 110.
    // A clip shorter than one window gives -1.
    for (double at = 0; at + windowMs <= lengthMs(); at += stepMs)
        if (dominantTone(at, at + windowMs, candidates) == hz)
            return at + windowMs / 2;
    return -1;
}
