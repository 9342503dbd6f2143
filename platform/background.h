// Work that must never hold up the poll: the thread that calls this gives
// way to the GUI thread on a busy machine (Linux gives each thread its own
// niceness). Where the system refuses, the thread keeps the normal share.
#pragma once

namespace platform {

inline constexpr int kBackgroundNice = 10;

void giveWayToThePoll();

} // namespace platform
