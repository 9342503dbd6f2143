/*
 * Copies one clip's share of the block ring to a writer, resuming on each call where the last one
 * stopped. cursor holds the place as a sample index and finds the next block; reachedMs holds it
 * as an instant and tells how much silence a gap needs.
 */
#include "audio/clipfeed.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

double blockEndMs(const AudioBlock &b, double perSample)
{
    return b.startMs + double(b.samples.size()) * perSample;
}

} // namespace

void ClipFeed::take(const std::deque<AudioBlock> &ring, int rate, double startMs, double capMs,
                    const std::function<void()> &begin, const std::function<void(const qint16 *, int)> &write)
{
    const double perSample = 1000.0 / rate;
    const auto put = [&](const qint16 *samples, int count) {
        written += count;
        write(samples, count);
    };
    auto it = ring.begin();
    if (!begun) {
        while (it != ring.end() && blockEndMs(*it, perSample) <= startMs)
            ++it;
        if (it == ring.end() || it->startMs >= capMs)
            return;
        // Rounded up so that no sample from before the start gets in: at 16000 Hz (0.0625 ms a
        // sample) a start 10.1 ms into the block skips 162 samples, not 161.
        const qint64 skip = it->startMs >= startMs ? 0 : qint64(std::ceil((startMs - it->startMs) / perSample));
        begun = true;
        cursor = it->firstIndex + skip;
        firstMs = reachedMs = it->startMs + double(skip) * perSample;
        begin();
    } else {
        while (it != ring.end() && it->firstIndex + it->samples.size() <= cursor)
            ++it;
    }
    for (; it != ring.end(); ++it) {
        const AudioBlock &b = *it;
        if (b.firstIndex >= cursor && (b.afterBreak || b.firstIndex > cursor)) {
            if (b.firstIndex == cursor && b.overrun && written > 0 && b.startMs < capMs)
                ++overruns;
            const double until = std::min(b.startMs, capMs);
            // Gaps are measured in time, as the indexes run on across a break: with reachedMs at
            // 1000 and the block at 1250, 16000 Hz gives 4000 zeros. A block placed earlier than
            // reachedMs gives a negative count and no silence.
            const qint64 silent = qint64(std::llround((until - reachedMs) / perSample));
            if (silent > 0 && written > 0)
                ++breaks;
            if (silent > 0 && silent < qint64(rate) * 120) {
                const std::vector<qint16> zeros(std::size_t(silent), 0);
                put(zeros.data(), int(silent));
            }
            reachedMs = std::max(reachedMs, until);
            cursor = b.firstIndex;
            if (b.startMs >= capMs)
                return;
        }
        const qint64 from = cursor - b.firstIndex;
        // In double until clamped: an open clip's cap lies far beyond any
        // sample count.
        const double wanted = std::clamp(std::ceil((capMs - b.startMs) / perSample), 0.0, double(b.samples.size()));
        const qint64 to = std::clamp<qint64>(qint64(wanted), from, b.samples.size());
        if (to > from)
            put(b.samples.constData() + from, int(to - from));
        cursor = b.firstIndex + to;
        reachedMs = b.startMs + double(to) * perSample;
        // The cap falls inside this block; cursor stays at the first sample not taken, for a call
        // with a later cap.
        if (to < b.samples.size())
            return;
    }
}
