/*
 * Makes tones and recognises them again: writeToneClip computes samples and encodes them,
 * SinkMonitor collects raw floats from a pacat child process, and tonesInOrder reduces a recording
 * to its sequence of tones. start() leaves the first data unread in the process, and stop()
 * gathers everything into a DecodedClip.
 */
#include "support/sinkmonitor.h"

#include <QDeadlineTimer>
#include <QFile>

#include <opusenc.h>

#include <cmath>
#include <numbers>

bool writeToneClip(const QString &path, const QList<ClipTone> &tones, int rate)
{
    QList<opus_int16> pcm;
    // A tone of 500 ms at rate 16000 gives 8000 samples. The product is taken in 64 bits so that
    // long tones do not overflow.
    for (const ClipTone &t : tones)
        for (qint64 i = 0; i < qint64(t.ms) * rate / 1000; ++i)
            pcm.append(t.hz > 0 ? opus_int16(8192 * std::sin(2 * std::numbers::pi * t.hz * double(i) / rate)) : 0);
    int error = 0;
    OggOpusComments *comments = ope_comments_create();
    OggOpusEnc *enc = ope_encoder_create_file(QFile::encodeName(path).constData(), comments, rate, 1, 0, &error);
    // Draining writes out the samples the encoder still holds; without it the end of the clip
    // would be missing.
    const bool ok = enc && error == OPE_OK && ope_encoder_write(enc, pcm.constData(), int(pcm.size())) == OPE_OK
                    && ope_encoder_drain(enc) == OPE_OK;
    if (enc)
        ope_encoder_destroy(enc);
    ope_comments_destroy(comments);
    return ok;
}

QList<double> tonesInOrder(const DecodedClip &heard, const QList<double> &candidates, double windowMs)
{
    QList<double> out;
    // Only whole windows count: of 120 ms at 50 ms each, the last 20 ms are left out.
    for (double at = 0; at + windowMs <= heard.lengthMs(); at += windowMs) {
        const double hz = heard.dominantTone(at, at + windowMs, candidates);
        // A silent window does not reset the last tone, so 440 Hz, a gap and 440 Hz again give one
        // entry.
        if (hz > 0 && (out.isEmpty() || out.last() != hz))
            out.append(hz);
    }
    return out;
}

SinkMonitor::~SinkMonitor()
{
    if (m_pacat.state() != QProcess::NotRunning) {
        m_pacat.kill();
        m_pacat.waitForFinished(5000);
    }
}

bool SinkMonitor::start()
{
    m_raw.clear();
    m_pacat.start(QStringLiteral("pacat"),
                  {QStringLiteral("--record"), QStringLiteral("-d"), QStringLiteral("radio.monitor"),
                   QStringLiteral("--raw"), QStringLiteral("--format=float32le"),
                   QStringLiteral("--rate=%1").arg(DecodedClip::kRate), QStringLiteral("--channels=1"),
                   QStringLiteral("--latency-msec=20")});
    const QDeadlineTimer deadline(30'000);
    // A running pacat may not be recording yet, so the first bytes are the sign to wait for. If
    // pacat ends, the wait ends too.
    while (m_pacat.bytesAvailable() == 0 && !deadline.hasExpired() && m_pacat.state() != QProcess::NotRunning)
        m_pacat.waitForReadyRead(100);
    return m_pacat.bytesAvailable() > 0;
}

DecodedClip SinkMonitor::stop()
{
    m_pacat.waitForReadyRead(300); // the last of what the server held
    m_raw += m_pacat.readAllStandardOutput();
    m_pacat.terminate();
    m_pacat.waitForFinished(5000);
    m_raw += m_pacat.readAllStandardOutput();
    DecodedClip clip;
    // Whole floats only: 4003 bytes make 1000 samples.
    const qsizetype n = m_raw.size() / qsizetype(sizeof(float));
    clip.samples.resize(n);
    memcpy(clip.samples.data(), m_raw.constData(), size_t(n) * sizeof(float));
    return clip;
}
