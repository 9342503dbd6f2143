/*
 * Plays a list of Ogg Opus files one after the other on an ALSA device, from a thread of its own.
 * play() and stop() replace the list under the mutex and raise generation; the thread copies the
 * list, and its Playback gives up when its number is no longer the current one. Reports go back as
 * queued calls to the owner's thread and are dropped there if their number is old. Player and
 * thread hold Shared together, and beginEnd() clears owner so that nothing more is posted to a
 * player that is going away.
 */
#include "audio/clipplayer.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <alsa/asoundlib.h>
#include <opusfile.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/threadend.h"

namespace {

constexpr int kOpusRate = 48000; // opusfile decodes at 48 kHz, whatever was recorded
constexpr int kSamplesPerMs = kOpusRate / 1000;
constexpr unsigned kLatencyUs = 100'000; // what stop() may leave to be heard
constexpr qint64 kPositionEveryMs = 100;

void silentAlsaError(const char *, int, const char *, int, const char *, ...) {}

struct OpusFileCloser {
    void operator()(OggOpusFile *f) const { op_free(f); }
};
using OpusFilePtr = std::unique_ptr<OggOpusFile, OpusFileCloser>;

} // namespace

// generation and quit are atomic so that Playback can test them without the lock. They are still
// changed under the mutex, or a wake could fall between the thread's test and its wait and be
// lost.
struct ClipPlayer::Shared {
    QString device;
    QMutex mutex;
    QWaitCondition wake;
    QList<Item> items;   // the list of the newest play()
    std::atomic<quint64> generation{0}; // one more for each play() and stop()
    std::atomic<bool> quit{false};
    ClipPlayer *owner = nullptr; // guarded by mutex; null once it is gone

    // What the thread says goes out on the owner's thread, while the owner
    // is there, and only when no play() or stop() came after that list.
    template <typename Emit>
    void tell(quint64 of, Emit emitIt)
    {
        // Held while posting: beginEnd() needs the same mutex to clear owner, so the player cannot
        // be destroyed in the middle of this.
        QMutexLocker lock(&mutex);
        if (owner)
            QMetaObject::invokeMethod(
                owner,
                [p = owner, of, emitIt] {
                    // Tested again on arrival, because a play() or stop() may have run after the
                    // call was queued.
                    if (p->m_generation == of)
                        emitIt(p);
                },
                Qt::QueuedConnection);
    }

    void ended(quint64 of)
    {
        tell(of, [](ClipPlayer *p) {
            p->m_playing = false;
            emit p->finished();
        });
    }
};

namespace {

// Plays one list. The device stays open from item to item while the channel count is the same, and
// is closed with this object.
class Playback {
public:
    Playback(ClipPlayer::Shared &s, quint64 generation) : m_s(s), m_generation(generation) {}
    ~Playback() { closeDevice(); }

    void run(const QList<ClipPlayer::Item> &items)
    {
        for (int i = 0; i < items.size() && wanted(); ++i)
            if (!playItem(i, items[i]))
                break; // no device: the rest cannot be heard either
        // A list that was replaced or stopped ends without finished(); one cut short by a device
        // failure still gets it, after failed().
        if (wanted())
            m_s.ended(m_generation);
    }

private:
    bool wanted() const { return !m_s.quit.load() && m_s.generation.load() == m_generation; }

    void fail(const QString &text)
    {
        m_s.tell(m_generation, [text](ClipPlayer *p) { emit p->failed(text); });
    }

    void tellPosition(int item, qint64 ms, qint64 length)
    {
        m_s.tell(m_generation, [=](ClipPlayer *p) { emit p->position(item, ms, length); });
    }

    // False when the device cannot play (the list ends).
    bool playItem(int index, const ClipPlayer::Item &item)
    {
        // A fault in one file returns true, so the list goes on with the next item.
        if (!QFileInfo::exists(item.file)) {
            fail(QStringLiteral("Cannot play %1: the file is missing.").arg(item.file));
            return true;
        }
        int error = 0;
        OpusFilePtr file(op_open_file(QFile::encodeName(item.file).constData(), &error));
        if (!file) {
            fail(error == OP_EREAD || error == OP_EFAULT
                     ? QStringLiteral("Cannot play %1: it cannot be read.").arg(item.file)
                     : QStringLiteral("Cannot play %1: it is not an Ogg Opus recording.").arg(item.file));
            return true;
        }
        const int channels = op_channel_count(file.get(), -1);
        const qint64 total = op_pcm_total(file.get(), -1);
        const qint64 totalMs = total >= 0 ? total / kSamplesPerMs : 0;
        const qint64 startMs = std::clamp<qint64>(item.startMs, 0, totalMs);
        // The length is cut at the end of the file: of 10000 ms, a start at 8000 and a length of
        // 5000 leave 2000. Without a length the item runs to the end.
        const qint64 endMs = item.lengthMs ? std::min(totalMs, startMs + std::max<qint64>(*item.lengthMs, 0)) : totalMs;
        const qint64 lengthMs = endMs - startMs;
        if (startMs > 0 && op_pcm_seek(file.get(), startMs * kSamplesPerMs) != 0) {
            fail(QStringLiteral("Cannot play %1: it is damaged.").arg(item.file));
            return true;
        }
        if (!openDevice(channels))
            return false;
        tellPosition(index, 0, lengthMs);

        qint64 left = lengthMs * kSamplesPerMs; // frames
        qint64 written = 0;
        std::vector<opus_int16> buffer(size_t(960 * 2 * channels)); // 40 ms
        QElapsedTimer told;
        told.start();
        while (left > 0 && wanted()) {
            // The size passed counts values over all channels, but the result counts frames, that
            // is samples per channel.
            const int got = op_read(file.get(), buffer.data(), int(buffer.size()), nullptr);
            if (got == OP_HOLE)
                continue; // a page lost in the file: go on after it
            if (got < 0) {
                fail(QStringLiteral("Cannot play %1: it is damaged.").arg(item.file));
                break;
            }
            if (got == 0)
                break;
            // A read may run past the item's end: with 500 frames left and 960 read, 500 are
            // written.
            const qint64 frames = std::min<qint64>(got, left);
            // write() also returns true when it broke off because the list is no longer wanted;
            // the loop's own test ends it then.
            if (!write(buffer.data(), frames))
                return false;
            left -= frames;
            written += frames;
            if (told.elapsed() >= kPositionEveryMs) {
                told.restart();
                tellPosition(index, heardMs(written), lengthMs);
            }
        }
        // What the device still holds is heard before the next item. The
        // sound server's own latency stays in the delay: it is waited out
        // once, not until the delay is gone.
        snd_pcm_sframes_t held = 0;
        if (snd_pcm_delay(m_pcm, &held) < 0 || held < 0)
            held = 0;
        // Fixed from one reading of the delay: 4800 frames held give 100 ms.
        QDeadlineTimer heard(held / kSamplesPerMs);
        while (wanted() && !heard.hasExpired()) {
            // Short sleeps let a stop() be noticed within about 20 ms, and the lower bound avoids
            // a busy loop.
            QThread::msleep(std::clamp<unsigned long>(heard.remainingTime(), 1, 20));
            if (told.elapsed() >= kPositionEveryMs) {
                told.restart();
                tellPosition(index, heardMs(written), lengthMs);
            }
        }
        if (!wanted()) {
            // Throws away what is queued, so a stop is heard at once instead of after the buffer
            // has run out.
            snd_pcm_drop(m_pcm);
            return true;
        }
        snd_pcm_drop(m_pcm);
        // A dropped stream takes no samples until it is prepared, and the next item may reuse it.
        snd_pcm_prepare(m_pcm);
        // The queue is empty now, so the closing position comes from the frames written, not from
        // the device's delay.
        tellPosition(index, written / kSamplesPerMs, lengthMs);
        return true;
    }

    qint64 heardMs(qint64 written) const
    {
        snd_pcm_sframes_t delay = 0;
        if (snd_pcm_delay(m_pcm, &delay) < 0)
            delay = 0;
        // Written less what is still queued: 48000 frames with 4800 held are 900 ms heard. The max
        // covers a delay longer than the item so far.
        return std::max<qint64>(0, written - delay) / kSamplesPerMs;
    }

    bool write(const opus_int16 *samples, qint64 frames)
    {
        while (frames > 0 && wanted()) {
            snd_pcm_sframes_t n = snd_pcm_writei(m_pcm, samples, snd_pcm_uframes_t(frames));
            // A successful recovery returns 0, so the loop offers the same samples again.
            if (n < 0)
                n = snd_pcm_recover(m_pcm, int(n), 1); // an underrun or a suspend
            if (n < 0) {
                noDevice(int(n));
                return false;
            }
            frames -= n;
            // The device may take fewer frames than offered. The pointer counts single samples,
            // hence the channel factor.
            samples += n * m_channels;
        }
        return true;
    }

    bool openDevice(int channels)
    {
        if (m_pcm && m_channels == channels)
            return true;
        closeDevice();
        snd_lib_error_set_handler(silentAlsaError);
        const QByteArray name = m_s.device.toLocal8Bit();
        int error = snd_pcm_open(&m_pcm, name.constData(), SND_PCM_STREAM_PLAYBACK, 0);
        if (error == 0)
            error = snd_pcm_set_params(m_pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, unsigned(channels),
                                       kOpusRate, 1, kLatencyUs);
        // The device may have opened and then refused the parameters; noDevice() closes it in that
        // case.
        if (error < 0) {
            noDevice(error);
            return false;
        }
        m_channels = channels;
        return true;
    }

    void noDevice(int error)
    {
        // Closing also clears m_pcm, so a later openDevice() cannot take the failed handle for a
        // usable one.
        closeDevice();
        fail(QStringLiteral("Cannot play: no sound device (%1: %2).")
                 .arg(m_s.device, QString::fromLocal8Bit(snd_strerror(error))));
    }

    void closeDevice()
    {
        if (m_pcm)
            snd_pcm_close(m_pcm);
        m_pcm = nullptr;
    }

    ClipPlayer::Shared &m_s;
    const quint64 m_generation;
    snd_pcm_t *m_pcm = nullptr;
    int m_channels = 0;
};

} // namespace

ClipPlayer::ClipPlayer(const QString &device, QObject *parent) : QObject(parent), d(std::make_shared<Shared>())
{
    d->device = device;
    d->owner = this;
    // The thread holds the shared part: it may outlive the player at the end.
    m_thread = QThread::create([s = d] {
        quint64 seen = 0;
        for (;;) {
            QList<Item> items;
            {
                QMutexLocker lock(&s->mutex);
                // Sleeps while there is no list or the present one has been played. The test is
                // repeated after each wake, since a stop() wakes the thread too.
                while (!s->quit.load() && (s->generation.load() == seen || s->items.isEmpty())) {
                    seen = s->generation.load(); // a stop(): nothing to play
                    s->wake.wait(&s->mutex);
                }
                if (s->quit.load())
                    return;
                // Read under the same lock as the items, so the number belongs to the list copied.
                // Of several quick play() calls, just the newest list is seen.
                seen = s->generation.load();
                items = s->items;
            }
            // The temporary dies at the end of this statement, which releases the device before
            // the thread waits again.
            Playback(*s, seen).run(items);
        }
    });
    m_thread->setObjectName(QStringLiteral("clip player"));
    m_thread->start();
}

ClipPlayer::~ClipPlayer()
{
    endBy(QDeadlineTimer(QDeadlineTimer::Forever));
}

void ClipPlayer::play(const QList<Item> &items)
{
    QMutexLocker lock(&d->mutex);
    d->items = items;
    // The owner's copy of the number, which queued reports are compared with.
    m_generation = ++d->generation;
    // An empty list counts as not playing and brings no finished(), as the thread goes on
    // sleeping.
    m_playing = !items.isEmpty();
    d->wake.wakeAll();
}

void ClipPlayer::stop()
{
    QMutexLocker lock(&d->mutex);
    d->items.clear();
    m_generation = ++d->generation;
    m_playing = false;
    d->wake.wakeAll();
}

// Asks the thread to end without waiting for it. Calling it again, as endBy() does, changes
// nothing further.
void ClipPlayer::beginEnd()
{
    QMutexLocker lock(&d->mutex);
    d->quit = true;
    d->owner = nullptr;
    m_playing = false;
    d->wake.wakeAll();
}

bool ClipPlayer::endBy(QDeadlineTimer deadline)
{
    beginEnd();
    return endThreadBy(m_thread, deadline);
}
