// When the History window may take the main thread for a result (the model,
// the table and the chart repainted: some milliseconds on a long journal)
// without delaying the next poll or the reading of the last one's reply.
#pragma once

namespace history {

// The part of each poll interval kept free: its first kAfterPollMs (the
// reply is read) and its last kBeforePollMs.
inline constexpr int kAfterPollMs = 10;
inline constexpr int kBeforePollMs = 25;

// How long to hold a result before applying it. remainingMs: the poll
// timer's time to its next tick, negative when it is stopped (apply at
// once); intervalMs: its interval. An interval too short for a free part
// leaves nothing to wait for.
int msBeforeApplying(int remainingMs, int intervalMs);

} // namespace history
