// Hamlib's S-meter reading on the FT-847's own meter scale. Pure function.
#pragma once

namespace hamlibreply {

// Hamlib's S-meter (RIG_LEVEL_STRENGTH) is in dB relative to S9. It is put
// on the FT-847's own meter scale, 0 to 31, by that radio's calibration:
// -54 dB (S0) is 0, -48 dB is 3, 0 dB (S9) is 19, +60 dB is 31, straight
// lines between, rounded to the nearest step, clamped at both ends.
int meterLevelFromStrength(int strengthDb);

// Where the rig has no DCD: a signal at the threshold opens the squelch,
// as the Radio tab's "at N dB or more" says.
bool squelchOpenAt(int strengthDb, int thresholdDb);

} // namespace hamlibreply
