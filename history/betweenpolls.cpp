/*
 * Works from the timer's remaining time: of 100 ms, 95 left waits 5, 20 left waits 30, 50 left
 * waits none.
 */
#include "history/betweenpolls.h"

namespace history {

int msBeforeApplying(int remainingMs, int intervalMs)
{
    if (remainingMs < 0 || intervalMs < kAfterPollMs + kBeforePollMs + 1)
        return 0;
    const int sinceLast = intervalMs - remainingMs;
    if (sinceLast < kAfterPollMs)
        return kAfterPollMs - sinceLast;
    if (remainingMs < kBeforePollMs)
        return remainingMs + kAfterPollMs;
    return 0;
}

} // namespace history
