/*
 * Renders a script to mono 16-bit samples, then writes them to ALSA from a worker thread while
 * working out when each signal's start and end will be heard. After each write the worker reads
 * the device's delay, turns it into an instant for each edge still queued, and posts that to the
 * player's own thread. There announce() keeps a single-shot timer for each edge and emits when it
 * fires, so that thread must run an event loop. Setting m_stop ends the worker, which play() and
 * the destructor join before going on.
 */
#include "support/toneplayer.h"
#include "platform/clock.h"

#include <QTimer>

#include <alsa/asoundlib.h>

#include <cmath>

namespace {

constexpr qint64 kHeadMs = 800;  // silence before the script, while the stream settles
constexpr qint64 kTailMs = 1500; // and after it, so the last hang is heard
constexpr double kAmplitude = 10000;

// ALSA keeps one error handler for the whole process; this one drops the library's messages, while
// failures still come back as return codes.
void quietAlsa(const char *, int, const char *, int, const char *, ...) {}

qint64 frames(qint64 ms, int rate)
{
    return ms * rate / 1000;
}

struct Boundary {
    qint64 frame;
    int index;
    bool open;
};

} // namespace

TonePlayer::TonePlayer(const QString &device, int rate, QObject *parent)
    : QObject(parent), m_device(device), m_rate(rate)
{
}

TonePlayer::~TonePlayer()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

QVector<qint16> TonePlayer::render(const QList<ToneSignal> &script, int rate)
{
    qint64 endMs = 0;
    for (const ToneSignal &s : script)
        endMs = std::max(endMs, s.atMs + s.lengthMs);
    QVector<qint16> pcm(qsizetype(frames(endMs + kTailMs, rate)), 0);
    auto tone = [&](qint64 fromMs, qint64 toMs, double hz) {
        const qint64 a = frames(fromMs, rate), b = std::min<qint64>(frames(toMs, rate), pcm.size());
        for (qint64 n = std::max<qint64>(a, 0); n < b; ++n)
            pcm[n] = qint16(std::lround(kAmplitude * std::sin(2 * M_PI * hz * double(n - a) / rate)));
    };
    qint64 previousEnd = 0;
    for (const ToneSignal &s : script) {
        // The lead-in is cut at the end of the signal before it in the list: with one ending at
        // 1000 ms and the next at 1500 ms, a 1000 ms lead-in runs from 1000, not 500.
        if (s.leadInHz > 0)
            tone(std::max(previousEnd, s.atMs - s.leadInMs), s.atMs, s.leadInHz);
        tone(s.atMs, s.atMs + s.lengthMs, s.toneHz);
        previousEnd = s.atMs + s.lengthMs;
    }
    return pcm;
}

bool TonePlayer::play(const QList<ToneSignal> &script)
{
    if (m_thread.joinable()) {
        m_stop = true;
        m_thread.join();
        m_stop = false;
    }
    qDeleteAll(m_timers);
    m_timers.clear();
    m_fired.clear();
    snd_lib_error_set_handler(quietAlsa);
    snd_pcm_t *pcm = nullptr;
    int err = snd_pcm_open(&pcm, m_device.toLocal8Bit().constData(), SND_PCM_STREAM_PLAYBACK, 0);
    // One channel, no resampling by ALSA (the 0), and a wanted latency of 200000 microseconds,
    // which bounds how far ahead of the sound the writes can run.
    if (err >= 0)
        err = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, unsigned(m_rate), 0,
                                 200000);
    if (err < 0) {
        m_why = QString::fromLocal8Bit(snd_strerror(err));
        if (pcm)
            snd_pcm_close(pcm);
        return false;
    }
    QVector<qint16> pcmData(qsizetype(frames(kHeadMs, m_rate)), 0);
    pcmData += render(script, m_rate);
    QList<Boundary> boundaries;
    for (int i = 0; i < script.size(); ++i) {
        const qint64 head = frames(kHeadMs, m_rate);
        boundaries.append({head + frames(script[i].atMs, m_rate), i, true});
        boundaries.append({head + frames(script[i].atMs + script[i].lengthMs, m_rate), i, false});
    }
    std::sort(boundaries.begin(), boundaries.end(),
              [](const Boundary &a, const Boundary &b) { return a.frame < b.frame; });
    m_playing = true;
    m_thread = std::thread([this, pcm, pcmData, boundaries] {
        const qint64 chunk = frames(20, m_rate);
        qint64 written = 0;
        int next = 0;
        QList<Boundary> waiting;
        while (!m_stop && written < pcmData.size()) {
            const qint64 n = std::min<qint64>(chunk, pcmData.size() - written);
            snd_pcm_sframes_t r = snd_pcm_writei(pcm, pcmData.constData() + written, snd_pcm_uframes_t(n));
            // After an underrun, an interruption or a suspend the stream is recovered and, as
            // written has not moved, the same chunk is sent again.
            if (r == -EPIPE || r == -EINTR || r == -ESTRPIPE) {
                if (snd_pcm_recover(pcm, int(r), 1) < 0)
                    break;
                continue;
            }
            if (r < 0)
                break;
            written += r;
            snd_pcm_sframes_t delay = 0;
            if (snd_pcm_delay(pcm, &delay) < 0)
                delay = 0;
            const double now = bootTimeMsExact();
            // Frame k is heard once the frames queued before it have played.
            // Each boundary written and not yet heard is placed again after
            // every write: the server's first delays are the least sure.
            const qint64 playing = written - delay;
            while (next < boundaries.size() && boundaries[next].frame < written)
                waiting.append(boundaries[next++]);
            for (qsizetype w = 0; w < waiting.size();) {
                const Boundary b = waiting[w];
                // At 16000 Hz, with 3200 frames written and 2400 still queued, frame 800 is
                // playing now; a boundary at frame 3000 is heard 2200 frames later, in 137.5 ms.
                const double at = now + double(b.frame - playing) * 1000.0 / m_rate;
                QMetaObject::invokeMethod(this, [this, b, at] { announce(b.index, b.open, at); }, Qt::QueuedConnection);
                // A boundary already passed has just been placed one last time, with an instant in
                // the past, and is dropped so it is not posted after each further write.
                if (b.frame < playing)
                    waiting.removeAt(w);
                else
                    ++w;
            }
        }
        if (!m_stop)
            snd_pcm_drain(pcm);
        snd_pcm_close(pcm);
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_playing = false;
                emit finished();
            },
            Qt::QueuedConnection);
    });
    return true;
}

void TonePlayer::announce(int index, bool open, double atMs)
{
    // The latest placing holds: its timer replaces any earlier one.
    const int key = index * 2 + (open ? 0 : 1);
    QTimer *&timer = m_timers[key];
    if (!timer) {
        timer = new QTimer(this);
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
    }
    // A placing can still arrive after the timer has fired; without this check the same edge would
    // be emitted twice.
    if (m_fired.contains(key))
        return;
    timer->disconnect();
    connect(timer, &QTimer::timeout, this, [this, key, index, open, atMs] {
        m_fired.insert(key);
        if (open)
            emit opened(index, qint64(std::llround(atMs)));
        else
            emit closed(index, qint64(std::llround(atMs)));
    });
    // An instant already past gives 0, so the timer fires at the next turn of the event loop.
    timer->start(int(std::max(0.0, atMs - bootTimeMsExact())));
}
