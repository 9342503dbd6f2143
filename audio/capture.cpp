#include "audio/capture.h"
#include "platform/clock.h"

#include <alsa/asoundlib.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// ALSA's configuration and plugins print to stderr by default.
void quietAlsa(const char *, int, const char *, int, const char *, ...) {}

constexpr unsigned kBufferUs = 500000;
constexpr unsigned kPeriodUs = 40000;

} // namespace

void CaptureTimeLine::reading(qint64 framesRead, qint64 delayFrames, double nowMs, qint64 periodFrames)
{
    const double perFrame = 1000.0 / m_rate;
    // No frame is heard after it is read (a server that stops hands over
    // what it had rendered ahead).
    const double latest = nowMs - double(framesRead) * perFrame;
    if (delayFrames <= 2 * periodFrames) {
        // No backlog: the delay is close to the truth. Smoothed, following
        // the card's clock as it drifts.
        const double base = nowMs - double(framesRead + delayFrames) * perFrame;
        if (!m_sure || std::abs(base - m_baseMs) > 50)
            m_baseMs = base;
        else
            m_baseMs = std::min(m_baseMs + 0.2 * (base - m_baseMs), latest);
        m_known = m_sure = true;
        return;
    }
    if (m_sure) {
        m_baseMs = std::min(m_baseMs, latest);
        return;
    }
    // A stream's first delays may be far off (the sound server's latency
    // before it has measured it): until a sure one comes, the frames read
    // are taken as just heard, the earliest such reading holding.
    m_baseMs = m_known ? std::min(m_baseMs, latest) : latest;
    m_known = true;
}

struct Capture::Private {
    QString device;
    int rate = 16000;
    Callbacks callbacks;
    int wake = -1; // eventfd: stop
    std::atomic<bool> stopping{false};
    std::thread thread;
    qint64 nextIndex = 0;
    bool failing = false;

    void run();
    bool waitStop(int ms);
    snd_pcm_t *open(QString *why, snd_pcm_uframes_t *periodFrames);
    // Reads until the device fails or stop; the reason it failed.
    QString read(snd_pcm_t *pcm, snd_pcm_uframes_t periodFrames);
    void fail(const QString &report)
    {
        if (callbacks.lost)
            callbacks.lost(bootTimeMsExact());
        if (!failing && callbacks.failed)
            callbacks.failed(report);
        failing = true;
    }
};

Capture::Capture(const QString &device, int rate, Callbacks callbacks) : d(std::make_unique<Private>())
{
    d->device = device;
    d->rate = rate;
    d->callbacks = std::move(callbacks);
    d->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    snd_lib_error_set_handler(quietAlsa);
    d->thread = std::thread([p = d.get()] {
        ::pthread_setname_np(::pthread_self(), "capture");
        p->run();
    });
}

Capture::~Capture()
{
    stop();
    if (d->thread.joinable())
        d->thread.join();
    if (d->wake >= 0)
        ::close(d->wake);
}

void Capture::stop()
{
    d->stopping = true;
    const quint64 one = 1;
    if (d->wake >= 0 && ::write(d->wake, &one, sizeof one) < 0) {
        // The counter is full: a wake is pending anyway.
    }
}

bool Capture::Private::waitStop(int ms)
{
    pollfd fd{wake, POLLIN, 0};
    while (!stopping) {
        const int r = ::poll(&fd, 1, ms);
        if (r >= 0 || errno != EINTR)
            break;
    }
    return stopping;
}

snd_pcm_t *Capture::Private::open(QString *why, snd_pcm_uframes_t *periodFrames)
{
    snd_pcm_t *pcm = nullptr;
    int err = snd_pcm_open(&pcm, device.toLocal8Bit().constData(), SND_PCM_STREAM_CAPTURE, 0);
    if (err < 0) {
        *why = QString::fromLocal8Bit(snd_strerror(err));
        return nullptr;
    }
    snd_pcm_hw_params_t *hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    unsigned wantRate = unsigned(rate), bufferUs = kBufferUs, periodUs = kPeriodUs;
    const char *step = "hw";
    if ((err = snd_pcm_hw_params_any(pcm, hw)) < 0
        || (step = "access", err = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0
        || (step = "format S16", err = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16)) < 0
        || (step = "mono", err = snd_pcm_hw_params_set_channels(pcm, hw, 1)) < 0
        || (step = "rate", err = snd_pcm_hw_params_set_rate(pcm, hw, wantRate, 0)) < 0
        || (step = "buffer", err = snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &bufferUs, nullptr)) < 0
        || (step = "period", err = snd_pcm_hw_params_set_period_time_near(pcm, hw, &periodUs, nullptr)) < 0
        || (step = "hw", err = snd_pcm_hw_params(pcm, hw)) < 0) {
        *why = QStringLiteral("%1: %2").arg(QLatin1String(step), QString::fromLocal8Bit(snd_strerror(err)));
        snd_pcm_close(pcm);
        return nullptr;
    }
    snd_pcm_hw_params_get_period_size(hw, periodFrames, nullptr);
    return pcm;
}

QString Capture::Private::read(snd_pcm_t *pcm, snd_pcm_uframes_t periodFrames)
{
    CaptureTimeLine timeLine(rate);
    qint64 segmentFrames = 0;
    bool afterBreak = true, overrun = false;
    QVector<qint16> buffer(static_cast<qsizetype>(periodFrames));
    // Blocking: each read waits for one period, so the stop is seen within
    // one period too.
    while (!stopping) {
        const snd_pcm_sframes_t got = snd_pcm_readi(pcm, buffer.data(), snd_pcm_uframes_t(buffer.size()));
        if (got == -EAGAIN || got == -EINTR)
            continue;
        if (got == -EPIPE || got == -ESTRPIPE) {
            // Frames were lost; the next block starts a new stretch. A
            // stopped sound server gives the same, and then refuses to
            // prepare.
            if (snd_pcm_prepare(pcm) < 0)
                return QString::fromLocal8Bit(snd_strerror(int(got)));
            timeLine = CaptureTimeLine(rate);
            segmentFrames = 0;
            afterBreak = overrun = true;
            continue;
        }
        if (got < 0)
            return QString::fromLocal8Bit(snd_strerror(int(got)));
        if (got == 0)
            continue;
        snd_pcm_sframes_t delay = 0;
        if (snd_pcm_delay(pcm, &delay) < 0)
            delay = 0;
        const double now = bootTimeMsExact();
        timeLine.reading(segmentFrames + got, delay, now, qint64(periodFrames));
        AudioBlock block;
        block.firstIndex = nextIndex;
        block.startMs = timeLine.frameMs(segmentFrames);
        block.samples = QVector<qint16>(buffer.constBegin(), buffer.constBegin() + got);
        block.afterBreak = afterBreak;
        block.overrun = overrun;
        afterBreak = overrun = false;
        segmentFrames += got;
        nextIndex += got;
        if (failing) {
            failing = false;
            if (callbacks.recovered)
                callbacks.recovered();
        }
        callbacks.block(std::move(block));
    }
    return {};
}

void Capture::Private::run()
{
    while (!stopping) {
        QString why;
        snd_pcm_uframes_t periodFrames = 0;
        if (snd_pcm_t *pcm = open(&why, &periodFrames)) {
            why = read(pcm, periodFrames);
            snd_pcm_close(pcm);
            if (stopping)
                break;
            fail(QStringLiteral("Recording: the sound device %1 went away (%2); trying again every %3 s")
                     .arg(device, why)
                     .arg(kRetryInterval.count() / 1000));
        } else {
            fail(QStringLiteral("Recording: the sound device %1 cannot be opened (%2); trying again every %3 s")
                     .arg(device, why)
                     .arg(kRetryInterval.count() / 1000));
        }
        if (waitStop(int(kRetryInterval.count())))
            break;
    }
}
