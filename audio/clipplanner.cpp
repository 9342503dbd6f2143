/*
 * Turns the starts, frequencies and ends of periods into clips with a start and an end. Only the
 * last clip in the list can be undecided. A period that opens within that clip's hang is held
 * aside as the candidate until a frequency, its end, another start or the passing of time settles
 * whether it joins or gets a clip of its own. While it is held, advance() leaves the last clip
 * open.
 */
#include "audio/clipplanner.h"

#include <algorithm>

ClipPlanner::ClipPlanner(qint64 prerollMs, qint64 hangMs, qint64 marginMs, qint64 undecidedMs)
    : m_prerollMs(prerollMs), m_hangMs(hangMs), m_marginMs(marginMs), m_undecidedMs(undecidedMs)
{
}

bool ClipPlanner::sameFrequency(const PlannedPeriod &a, const PlannedPeriod &b)
{
    if (!a.frequencyKnown || !b.frequencyKnown)
        return false;
    // With Hz missing on either side the texts decide, so a period without Hz can still match one
    // that has it.
    if (a.frequencyHz && b.frequencyHz)
        return *a.frequencyHz == *b.frequencyHz;
    // No reply, no frequency: two such periods may be anywhere.
    return !a.frequencyText.isEmpty() && a.frequencyText == b.frequencyText;
}

PlannedClip *ClipPlanner::lastClip()
{
    if (m_clips.isEmpty() || m_clips.back().endMs)
        return nullptr;
    return &m_clips.back();
}

void ClipPlanner::newClip(const PlannedPeriod &first)
{
    PlannedClip clip;
    clip.seq = m_nextSeq++;
    clip.startMs = first.startMs - m_prerollMs;
    // A running period has no limit yet. With a hang of 3000, one that ended at 10000 gives 13000.
    clip.limitMs = first.endMs ? *first.endMs + m_hangMs : PlannedClip::kOpen;
    clip.periods.append(first);
    m_clips.append(clip);
}

void ClipPlanner::closeWaiting(qint64 atMs)
{
    if (PlannedClip *last = lastClip()) {
        last->endMs = atMs;
        last->limitMs = atMs;
    }
}

void ClipPlanner::decideCandidate(bool join)
{
    PlannedPeriod candidate = *m_candidate;
    m_candidate.reset();
    PlannedClip *last = lastClip();
    if (!last) {
        newClip(candidate);
        return;
    }
    if (join) {
        last->periods.append(candidate);
        last->limitMs = candidate.endMs ? *candidate.endMs + m_hangMs : PlannedClip::kOpen;
        return;
    }
    // The earlier period has an end here: started() sets a candidate only after checking that.
    closeWaiting(*last->periods.back().endMs + m_hangMs);
    newClip(candidate);
}

void ClipPlanner::started(const PeriodStart &start)
{
    if (m_candidate) // its end never came
        decideCandidate(false);
    PlannedPeriod period;
    period.startMs = start.startMonotonicMs;
    period.startUtc = start.startUtc;
    PlannedClip *last = lastClip();
    if (!last) {
        newClip(period);
        return;
    }
    const PlannedPeriod &previous = last->periods.back();
    // The later of the two instants keeps the clip from ending before it starts.
    if (!previous.endMs) {
        // The period before never ended for us: its clip ends here.
        closeWaiting(std::max(last->startMs, period.startMs));
        // With a hang of 3000 and an end at 10000, a start at 12999 becomes the candidate, while
        // one at 13000 gets its own clip.
        newClip(period);
    } else if (period.startMs < *previous.endMs + m_hangMs) {
        m_candidate = period;
    } else {
        closeWaiting(*previous.endMs + m_hangMs);
        newClip(period);
    }
}

void ClipPlanner::frequency(const QString &text, std::optional<qint64> hz)
{
    PlannedPeriod *target = nullptr;
    if (m_candidate)
        target = &*m_candidate;
    else if (PlannedClip *last = lastClip(); last && !last->periods.back().endMs)
        target = &last->periods.back();
    // A reply that comes when no period is running has nothing to describe and is dropped.
    if (!target)
        return;
    target->frequencyText = text;
    target->frequencyHz = hz;
    target->frequencyKnown = true;
    if (m_candidate)
        decideCandidate(sameFrequency(lastClip()->periods.back(), *m_candidate));
}

void ClipPlanner::ended(const PeriodRecord &record, const QString &id)
{
    PlannedPeriod *target = nullptr;
    if (m_candidate)
        target = &*m_candidate;
    else if (PlannedClip *last = lastClip(); last && !last->periods.back().endMs)
        target = &last->periods.back();
    // The start instant is what identifies a period. started() leaves one with this very start as
    // the target, so the repeated ended() finds it and goes no deeper.
    if (!target || target->startMs != record.startMonotonicMs) {
        // Its start was not heard (recording began while it ran).
        started(PeriodStart{record.startUtc, record.startMonotonicMs, record.statusByte});
        ended(record, id);
        return;
    }
    target->endMs = record.startMonotonicMs + record.durationMs;
    target->id = id;
    target->whyNot = record.whyNot;
    // A frequency already given by frequency() is kept over the record's.
    if (!target->frequencyKnown) {
        target->frequencyText = record.frequencyText;
        target->frequencyHz = record.frequencyHz;
        target->frequencyKnown = true;
    }
    // No frequency came while the candidate ran, so the record's settles it now that its end is
    // set.
    if (m_candidate) {
        decideCandidate(sameFrequency(lastClip()->periods.back(), *m_candidate));
        return;
    }
    lastClip()->limitMs = *target->endMs + m_hangMs;
}

void ClipPlanner::advance(qint64 nowMs)
{
    if (m_candidate && nowMs - m_candidate->startMs >= m_undecidedMs)
        decideCandidate(false);
    PlannedClip *last = lastClip();
    if (!last || m_candidate)
        return;
    const PlannedPeriod &previous = last->periods.back();
    // The margin delays the decision, not the end: with an end at 10000, a hang of 3000 and a
    // margin of 300, the clip is closed from 13300 on, and ends at 13000.
    if (previous.endMs && nowMs >= *previous.endMs + m_hangMs + m_marginMs)
        closeWaiting(*previous.endMs + m_hangMs);
}

void ClipPlanner::finish(qint64 audioEndMs)
{
    if (m_candidate)
        decideCandidate(false);
    for (PlannedClip &clip : m_clips) {
        // A clip still open has kOpen as its limit and so takes audioEndMs; the outer max keeps
        // its length from going negative.
        const qint64 end = std::max(clip.startMs, std::min(clip.endMs.value_or(clip.limitMs), audioEndMs));
        clip.endMs = end;
        clip.limitMs = end;
    }
}

void ClipPlanner::remove(int seq)
{
    m_clips.removeIf([seq](const PlannedClip &clip) { return clip.seq == seq; });
}

std::optional<qint64> ClipPlanner::nextDecisionMs() const
{
    if (m_candidate)
        return m_candidate->startMs + m_undecidedMs;
    if (m_clips.isEmpty() || m_clips.back().endMs)
        return std::nullopt;
    const PlannedPeriod &previous = m_clips.back().periods.back();
    // While the period runs, time alone decides nothing; its end must come first.
    if (!previous.endMs)
        return std::nullopt;
    return *previous.endMs + m_hangMs + m_marginMs;
}

std::optional<qint64> ClipPlanner::candidateFromMs() const
{
    if (!m_candidate)
        return std::nullopt;
    // Counted with the pre-roll, since the candidate may yet become the first period of its own
    // clip.
    return m_candidate->startMs - m_prerollMs;
}
