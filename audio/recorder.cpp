/*
 * Runs clip planning, writing and clean-up on a worker thread, to which the recorder forwards
 * period and channel calls as queued events, so the worker's own state needs no lock. Captured
 * blocks join a ring; pump(), run by blocks, period events and a timer, advances the planner,
 * feeds the planned clips from the ring, completes those whose end has come, then trims the ring
 * and sets the timer again. Results return through Outbox as queued calls that emit the recorder's
 * signals. An earlier run's leftovers are settled before capture starts, and at the end capture
 * stops before the last clips are completed.
 */
#include "audio/recorder.h"

#include <QCoreApplication>
#include <QMutex>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>

#include "audio/capture.h"
#include "audio/clipfeed.h"
#include "audio/clipplanner.h"
#include "audio/clipwriter.h"
#include "audio/retention.h"
#include "audio/salvage.h"
#include "journal/waitingrows.h"
#include "platform/threadend.h"
#include "platform/clock.h"

namespace {

// With the journal disabled, salvage looks up no rows and settles just the files.
JournalConf noJournal()
{
    JournalConf conf;
    conf.enabled = false;
    return conf;
}

constexpr qint64 kRingSpareMs = 60000; // beyond pre-roll and hang: periods whose frequency is not yet known
// How long the destructor waits when endBy() was not called before it.
constexpr std::chrono::milliseconds kEndWait{5000};

// What the worker says, handed to the recorder on the GUI thread while it
// is there to hear it.
class Outbox {
public:
    explicit Outbox(Recorder *recorder) : m_recorder(recorder) {}
    // Once this returns, no later post() reaches the recorder. Calls already queued have the
    // recorder as their context, so Qt drops them when it is destroyed.
    void detach()
    {
        QMutexLocker lock(&m_mutex);
        m_recorder = nullptr;
    }
    template <typename F>
    void post(F call)
    {
        // Held while the call is queued, so that the recorder's destructor waits in detach()
        // rather than destroy it halfway through.
        QMutexLocker lock(&m_mutex);
        if (m_recorder)
            QMetaObject::invokeMethod(m_recorder, [r = m_recorder, call] { call(r); }, Qt::QueuedConnection);
    }

private:
    QMutex m_mutex;
    Recorder *m_recorder;
};

// pump() makes an entry as soon as a clip is planned, but the writer stays null until the feed
// finds the clip's first audio. A clip can therefore end without ever having had a writer.
struct ActiveClip {
    std::unique_ptr<ClipWriter> writer;
    ClipFeed feed;
};

class Worker : public QObject {
public:
    // Runs on the thread that creates the recorder, before moveToThread(). The timer is a child of
    // the worker so that it moves along; a timer can only be started from the thread it lives in.
    Worker(const AudioConf &conf, const JournalConf &journal, const QString &startFolder,
           std::shared_ptr<Outbox> outbox)
        : m_conf(conf), m_journal(journal), m_startedUtc(QDateTime::currentDateTimeUtc()),
          m_startFolder(startFolder), m_outbox(std::move(outbox)),
          m_planner(conf.prerollMs, conf.hangMs), m_wake(this)
    {
        m_wake.setSingleShot(true);
        m_wake.setTimerType(Qt::PreciseTimer);
        connect(&m_wake, &QTimer::timeout, this, [this] { pump(); });
    }

    void start()
    {
        salvageLeftovers();
        if (!m_conf.record) {
            // Not recording this run: only what an earlier one left.
            thread()->quit();
            return;
        }
        // Clears space under the limits before new audio adds to it.
        applyRetention();
        Capture::Callbacks callbacks;
        // The block is moved into an event for this thread, so m_ring is not touched from the
        // thread that delivers audio.
        callbacks.block = [this](AudioBlock block) {
            QMetaObject::invokeMethod(this, [this, b = std::move(block)]() mutable { take(std::move(b)); },
                                      Qt::QueuedConnection);
        };
        // Holds the shared outbox, not the worker: these reports go straight to the recorder
        // without waiting for the worker's queue.
        callbacks.failed = [outbox = m_outbox](const QString &report) {
            outbox->post([report](Recorder *r) { emit r->failed(report); });
        };
        callbacks.recovered = [outbox = m_outbox] { outbox->post([](Recorder *r) { emit r->recovered(); }); };
        // With no more blocks, the ring's end stands still. The flag lets pump() end clips by the
        // clock instead, and the pump() here completes those already past their end.
        callbacks.lost = [this](double) {
            QMetaObject::invokeMethod(this, [this] { m_deviceLost = true; pump(); }, Qt::QueuedConnection);
        };
        m_capture = std::make_unique<Capture>(m_conf.device, m_conf.rate, std::move(callbacks));
    }

    void periodStarted(const PeriodStart &start)
    {
        m_planner.started(start);
        pump();
    }
    void periodFrequency(const QString &text, std::optional<qint64> hz)
    {
        m_planner.frequency(text, hz);
        pump();
    }
    // Needs no pump(): the list is read when a clip is completed, so a new one applies to clips
    // that are still being written.
    void setChannels(std::shared_ptr<const channels::ChannelMatcher> list) { m_channels = std::move(list); }
    void periodEnded(const PeriodRecord &record, const QString &id)
    {
        m_planner.ended(record, id);
        pump();
    }

    void finish()
    {
        // Capture stops first, so that the end worked out below is also the end of the audio.
        if (m_capture) {
            m_capture->stop();
            m_capture.reset();
        }
        m_finishing = true;
        // Open clips end where the held audio does, rounded down so as not to ask for more than
        // there is: 12345.7 gives 12345. With an empty ring the clock stands in.
        m_planner.finish(m_ring.empty() ? qint64(bootTimeMsExact()) : qint64(std::floor(horizonMs())));
        pump();
        thread()->quit();
    }

private:
    // For example, 480 samples at 48000 a second from 1000 ms end at 1010 ms.
    double blockEndMs(const AudioBlock &b) const { return b.startMs + double(b.samples.size()) * 1000.0 / m_conf.rate; }
    // An empty ring gives a time before any clip, so that "audio has passed the end" is false.
    double horizonMs() const { return m_ring.empty() ? -1e300 : blockEndMs(m_ring.back()); }

    void take(AudioBlock block)
    {
        if (m_finishing)
            return;
        // A block arriving shows that the device is back, so clips wait for audio again.
        m_deviceLost = false;
        m_ring.push_back(std::move(block));
        pump();
    }

    // Writes what each clip may have, completes those whose end has come,
    // and lets go of audio no clip can want.
    void pump()
    {
        const double now = bootTimeMsExact();
        m_planner.advance(qint64(now));
        // A copy, because the loop removes clips from the planner as it goes.
        const QList<PlannedClip> clips = m_planner.clips();
        for (const PlannedClip &planned : clips) {
            ActiveClip &clip = m_active[planned.seq];
            feed(planned, clip);
            if (!planned.endMs)
                continue;
            const double end = double(*planned.endMs);
            // One sample of slack, as an end in whole ms may fall between samples: at 8000 a
            // second a sample lasts 0.125 ms, so an end of 5000 counts as reached from 4999.875.
            const bool reached = clip.feed.begun && clip.feed.reachedMs >= end - 1000.0 / m_conf.rate;
            // The clock alone does not end a clip while the device works, because its last blocks
            // may still be on the way. Audio past the end does, even when a gap kept the feed from
            // reaching it, and so does the program's end.
            if (reached || horizonMs() >= end || m_finishing || (m_deviceLost && now >= end)) {
                complete(planned, clip);
                // Only after complete(), since clip refers into this map; erasing it destroys the
                // writer.
                m_active.erase(planned.seq);
                m_planner.remove(planned.seq);
            }
        }
        // After the feeding, so that audio just read can be let go.
        trim();
        arm(now);
    }

    // Hands the clip what the ring holds from its start up to its end or, while it has none, up to
    // limitMs. The result of write() is not looked at here: the writer remembers a failure, and
    // complete() meets it when finish() returns an empty path.
    void feed(const PlannedClip &planned, ActiveClip &clip)
    {
        const double cap = planned.endMs ? double(*planned.endMs) : double(planned.limitMs);
        clip.feed.take(
            m_ring, m_conf.rate, double(planned.startMs), cap,
            [&] {
                const PlannedPeriod &first = planned.periods.first();
                // Turns a boot-clock time into a date through the first period, which has both: an
                // opening at 80000 ms and 10:00:05.000, with the first sample at 79500, gives
                // 10:00:04.500.
                const QDateTime firstSample =
                    first.startUtc.addMSecs(std::llround(clip.feed.firstMs - double(first.startMs)));
                // The file is named after the opening, not after the first sample, which may be
                // earlier by the pre-roll.
                clip.writer = std::make_unique<ClipWriter>(m_startFolder, first.startUtc.toLocalTime(), m_conf.rate,
                                                           planned.seq, firstSample);
            },
            [&](const qint16 *samples, int count) { clip.writer->write(samples, count); });
    }

    // Settles one state for the clip, then sends a note for each of its periods that has an id.
    // Needs planned.endMs to be set, which pump() checks before the call.
    void complete(const PlannedClip &planned, ActiveClip &clip)
    {
        ClipRef ref;
        ref.overruns = clip.feed.overruns;
        QString failure;
        // A clip that holds none of its openings (the device went away
        // before them) is not kept.
        const bool heard = clip.feed.begun && clip.feed.written > 0
                           && std::any_of(planned.periods.cbegin(), planned.periods.cend(),
                                          [&](const PlannedPeriod &p) { return double(p.startMs) < clip.feed.reachedMs; });
        // A clip of periods that were all not logged (too short, on the skip
        // list) is not what a listener keeps, unless asked to. A period
        // still open (the program ends) counts as kept.
        const bool wanted = m_conf.keepNotLogged
                            || std::any_of(planned.periods.cbegin(), planned.periods.cend(), [](const PlannedPeriod &p) {
                                   return !p.whyNot || (*p.whyNot != WhyNot::TooShort && *p.whyNot != WhyNot::SkipList);
                               });
        if (!heard) {
            ref.state = ClipState::NoDevice;
            if (clip.writer)
                clip.writer->discard();
        } else if (!wanted) {
            ref.state = ClipState::NotLogged;
            clip.writer->discard();
        } else {
            // A clip can span several periods; the first one gives it its frequency and channel
            // name.
            const PlannedPeriod &first = planned.periods.first();
            ref.path = clip.writer->finish(first.frequencyText,
                                           m_channels ? m_channels->nameFor(first.frequencyHz) : QString());
            if (ref.path.isEmpty()) {
                ref.state = clip.writer->failure() == ClipWriter::Failure::DiskFull ? ClipState::DiskFull
                                                                                       : ClipState::Failed;
                failure = clip.writer->failureText();
            } else {
                // Audio missing inside it (the device went away, an
                // overrun), or its end never heard: kept, and marked.
                const double end = double(*planned.endMs);
                // Uses the same one-sample slack as pump(), so a clip that pump() found to have
                // reached its end is not marked for that.
                const bool cut = clip.feed.overruns > 0 || clip.feed.breaks > 0
                                 || clip.feed.reachedMs < end - 1000.0 / m_conf.rate;
                ref.state = cut ? ClipState::CutShort : ClipState::Kept;
                // Counted from the samples written, not from the planned times: 96000 at 48000 a
                // second give 2000 ms.
                ref.lengthMs = std::llround(double(clip.feed.written) * 1000.0 / m_conf.rate);
            }
        }
        for (const PlannedPeriod &period : planned.periods) {
            if (period.id.isEmpty())
                continue; // no row to say it
            ClipNote note;
            note.periodId = period.id;
            note.clip = ref;
            if (clipHasFile(ref.state)) {
                // The periods share the file but not the result: one that opened after the last
                // audio gets a note without a path.
                if (double(period.startMs) >= clip.feed.reachedMs) {
                    // The device went away before this opening.
                    note.clip = ClipRef{};
                    note.clip.state = ClipState::NoDevice;
                } else {
                    // Where in the file the period opens: 80000 with the first sample at 79500
                    // gives 500. If the audio began after the opening, the difference is negative
                    // and 0 is used.
                    note.clip.offsetMs = std::max<qint64>(0, std::llround(double(period.startMs) - clip.feed.firstMs));
                }
            }
            m_outbox->post([note](Recorder *r) { emit r->clipNoted(note); });
        }
        reportWrite(ref.state, failure);
        // A new file is what can push the folder over its limits, so they are applied again here.
        if (clipHasFile(ref.state))
            applyRetention();
    }

    // Reports the first failure of a kind and stays quiet about repeats until a clip is kept
    // again; a full disk would otherwise bring a message for each clip. One recovered() then
    // clears both kinds.
    void reportWrite(ClipState state, const QString &failure)
    {
        if (state == ClipState::DiskFull || state == ClipState::Failed) {
            bool &failing = state == ClipState::DiskFull ? m_diskFull : m_writeFailing;
            if (!failing) {
                failing = true;
                const QString report = state == ClipState::DiskFull
                                           ? QStringLiteral("Recording: the disk is full; the clip was not kept (%1)").arg(failure)
                                           : QStringLiteral("Recording: a clip could not be written (%1)").arg(failure);
                m_outbox->post([report](Recorder *r) { emit r->failed(report); });
            }
        } else if (clipHasFile(state) && (m_diskFull || m_writeFailing)) {
            m_diskFull = m_writeFailing = false;
            m_outbox->post([](Recorder *r) { emit r->recovered(); });
        }
    }

    // What a run that was killed left: before anything of this run.
    void salvageLeftovers()
    {
        QList<salvage::OpenRow> rows;
        QString error;
        if (m_journal.enabled)
            rows = salvage::rowsStillRecording(m_journal.file, m_journal.station, m_startedUtc, &error);
        // Rows of that run still waiting on disk for the journal may hold
        // their clips' notes: a row no clip is found for is then left.
        const bool waiting = m_journal.enabled && journal::WaitingRows(m_journal.file).any();
        const salvage::Outcome outcome = salvage::settle(m_startFolder, rows, m_conf.prerollMs, !waiting);
        for (const ClipNote &note : outcome.notes)
            m_outbox->post([note](Recorder *r) { emit r->clipNoted(note); });
        QStringList problems = outcome.failures;
        if (!error.isEmpty())
            problems.prepend(QStringLiteral("%1: %2").arg(m_journal.file, error));
        // The journal's error and the files' failures are joined into one report, the journal's
        // first.
        if (!problems.isEmpty()) {
            const QString report = QStringLiteral("Recording: what the last run left could not all be settled (%1)")
                                       .arg(problems.join(QStringLiteral("; ")));
            m_outbox->post([report](Recorder *r) { emit r->failed(report); });
        }
    }

    void applyRetention()
    {
        // A limit of 0 or less is off; with both off, the folder is not even listed.
        if (m_conf.keepDays <= 0 && m_conf.keepMb <= 0)
            return;
        const QList<retention::KeptClip> doomed = retention::clipsToDelete(
            retention::keptClips(m_startFolder), m_conf.keepDays, m_conf.keepMb, QDateTime::currentDateTimeUtc());
        if (doomed.isEmpty())
            return;
        // Notes go out for the clips deleteClips() returns, not for all that were due. They carry
        // a path and no period id, so the receiver has to find its rows by path.
        for (const retention::KeptClip &gone : retention::deleteClips(m_startFolder, doomed)) {
            ClipNote note;
            note.clip.path = gone.path;
            note.clip.state = ClipState::Deleted;
            m_outbox->post([note](Recorder *r) { emit r->clipNoted(note); });
        }
    }

    void trim()
    {
        if (m_ring.empty())
            return;
        const double horizon = horizonMs();
        // Keeps the pre-roll and a second more behind the newest audio, for a period that has yet
        // to be announced.
        double keepFrom = horizon - double(m_conf.prerollMs) - 1000.0;
        if (const auto wanted = m_planner.candidateFromMs())
            keepFrom = std::min(keepFrom, double(*wanted));
        for (const PlannedClip &planned : m_planner.clips()) {
            const auto active = m_active.find(planned.seq);
            const bool begun = active != m_active.end() && active->second.feed.begun;
            // A clip under way needs only what it has not read yet; one not begun needs everything
            // from its start.
            keepFrom = std::min(keepFrom, begun ? active->second.feed.reachedMs : double(planned.startMs));
        }
        // Applied last, so it overrules the wishes above and bounds the memory used: with a
        // pre-roll of 2000 and a hang of 3000, audio more than 65 s behind the newest goes even if
        // a period still waits for its frequency.
        keepFrom = std::max(keepFrom, horizon - double(m_conf.prerollMs + m_conf.hangMs) - double(kRingSpareMs));
        // The last block always stays, because horizonMs() reads the end of the audio from it.
        while (m_ring.size() > 1 && blockEndMs(m_ring.front()) < keepFrom)
            m_ring.pop_front();
    }

    void arm(double now)
    {
        std::optional<qint64> next = m_planner.nextDecisionMs();
        // Without a device no block calls pump(), so the timer has to wake it at the nearest clip
        // end.
        if (m_deviceLost)
            for (const PlannedClip &clip : m_planner.clips())
                if (clip.endMs)
                    next = std::min(next.value_or(*clip.endMs), *clip.endMs);
        if (!next) {
            m_wake.stop();
            return;
        }
        // The extra ms makes up for the cut to whole ms: for 5000 at 4990.4 it waits 10 ms and
        // wakes at 5000.4, where 9 ms would be too early. A time already past gives 0, and a wait
        // over a minute is split by waking and arming again.
        m_wake.start(int(std::clamp<double>(double(*next) - now + 1, 0, 60000)));
    }

    const AudioConf m_conf;
    const JournalConf m_journal;
    const QDateTime m_startedUtc; // rows that began before are an earlier run's
    const QString m_startFolder;
    std::shared_ptr<Outbox> m_outbox;
    ClipPlanner m_planner;
    std::unique_ptr<Capture> m_capture;
    std::deque<AudioBlock> m_ring;
    // Keyed by the planner's seq, which ties an entry to its clip from one pump() to the next.
    std::map<int, ActiveClip> m_active;
    QTimer m_wake;
    std::shared_ptr<const channels::ChannelMatcher> m_channels;
    bool m_deviceLost = false;
    bool m_finishing = false;
    bool m_diskFull = false;
    bool m_writeFailing = false;
};

} // namespace

struct Recorder::Private {
    AudioConf conf;
    QString startFolder;
    std::shared_ptr<Outbox> outbox;
    QThread *thread = nullptr;
    Worker *worker = nullptr;
    bool ending = false;
    bool ended = false;

    template <typename F>
    void post(F call)
    {
        // Once the end has begun, or when not recording, the worker may already be deleted, so
        // calls are dropped here.
        if (!thread || ending || !conf.record)
            return;
        Worker *w = worker;
        QMetaObject::invokeMethod(w, [w, call] { call(w); }, Qt::QueuedConnection);
    }
};

Recorder::Recorder(const AudioConf &conf, const QString &startFolder, QObject *parent)
    : Recorder(conf, noJournal(), startFolder, parent)
{
}

Recorder::Recorder(const AudioConf &conf, const JournalConf &journal, const QString &startFolder, QObject *parent)
    : QObject(parent), d(std::make_unique<Private>())
{
    d->conf = conf;
    d->startFolder = startFolder;
    // Not recording, the thread only settles what an earlier run left, and ends.
    d->outbox = std::make_shared<Outbox>(this);
    // Without a parent: a child would be destroyed with the recorder, and destroying a QThread
    // that still runs aborts the program.
    d->thread = new QThread;
    d->thread->setObjectName(QStringLiteral("recorder"));
    d->worker = new Worker(conf, resolvedJournal(journal, startFolder), startFolder, d->outbox);
    d->worker->moveToThread(d->thread);
    Worker *worker = d->worker;
    // The worker is the context and has already moved, so start() runs on the new thread.
    connect(d->thread, &QThread::started, worker, [worker] { worker->start(); });
    // The worker is deleted on its own thread as that ends, and clips still unfinished are
    // discarded with it.
    connect(d->thread, &QThread::finished, worker, &QObject::deleteLater);
    d->thread->start();
}

Recorder::~Recorder()
{
    // The end comes before detach(), so that the last clips' notes can still be delivered;
    // detach() covers a thread that outlasts the deadline.
    if (!d->ended)
        endBy(QDeadlineTimer(kEndWait));
    if (d->outbox)
        d->outbox->detach();
}

bool Recorder::isRecording() const
{
    return d->conf.record;
}

void Recorder::periodStarted(const PeriodStart &start)
{
    d->post([start](Worker *w) { w->periodStarted(start); });
}

void Recorder::periodFrequency(const QString &text, std::optional<qint64> hz)
{
    d->post([text, hz](Worker *w) { w->periodFrequency(text, hz); });
}

void Recorder::setChannels(std::shared_ptr<const channels::ChannelMatcher> channels)
{
    d->post([channels](Worker *w) { w->setChannels(channels); });
}

void Recorder::periodEnded(const PeriodRecord &record, const QString &periodId)
{
    d->post([record, periodId](Worker *w) { w->periodEnded(record, periodId); });
}

PeriodRow Recorder::rowOfEnded(const PeriodRecord &record)
{
    PeriodRow row = periodRow(record);
    if (!isRecording())
        return row;
    // The id is made here so that the row and the later clip notes carry the same one. The row can
    // then be logged at once, before its clip is complete. Without recording the row is returned
    // with no new id.
    row.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    row.clip = ClipRef{};
    periodEnded(record, row.id);
    return row;
}

void Recorder::beginEnd()
{
    if (!d->thread || d->ending)
        return;
    // Posted before ending is set, since post() refuses calls after that. It queues behind earlier
    // period calls, which are therefore handled first.
    d->post([](Worker *w) { w->finish(); });
    d->ending = true; // not recording, the thread ends by itself
}

bool Recorder::endBy(QDeadlineTimer deadline)
{
    beginEnd();
    // Set before the wait, so that the destructor does not wait again if the deadline passes.
    d->ended = true;
    const bool ended = endThreadBy(d->thread, deadline);
    // The last clips' notes, before the journal closes.
    if (ended)
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    return ended;
}

// The worker is deleted when its thread finishes, so a caller must not keep this pointer past
// endBy().
QObject *Recorder::workerContext() const
{
    // Not recording, its thread only settles an earlier run's leftovers and ends.
    return d->thread && !d->ended && d->conf.record ? d->worker : nullptr;
}
