// How far one clip has taken the captured audio. Each take() writes what
// the ring holds for the clip after what it already has: from its start
// (the first block reaching it) to its cap. A stretch not heard (the
// device reopened, an overrun) is written as silence of its length, so
// the later openings stay where they were in the clip; an overrun inside
// the clip is counted.
#pragma once

#include <deque>
#include <functional>

#include "audio/capture.h"

struct ClipFeed {
    bool begun = false;
    qint64 cursor = 0;     // the next sample's index
    double firstMs = 0;    // the first sample's instant
    double reachedMs = 0;  // the instant just after the last sample written
    qint64 written = 0;    // samples, silence included
    int overruns = 0;
    int breaks = 0;        // stretches inside the clip written as silence: audio not heard

    // begin runs once, before the first sample; write for each run of
    // samples or silence.
    void take(const std::deque<AudioBlock> &ring, int rate, double startMs, double capMs,
              const std::function<void()> &begin, const std::function<void(const qint16 *, int)> &write);
};
