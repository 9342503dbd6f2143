// The bytes an FT-847 would answer, made from what Hamlib reads from any
// rig: the read-status byte from the squelch and the S-meter, and the
// read-frequency reply from a frequency in hertz. Pure functions.
#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace hamlibreply {

// Hamlib's S-meter (RIG_LEVEL_STRENGTH) is in dB relative to S9. It is put
// on the FT-847's own meter scale, 0 to 31, by that radio's calibration:
// -54 dB (S0) is 0, -48 dB is 3, 0 dB (S9) is 19, +60 dB is 31, straight
// lines between, rounded to the nearest step, clamped at both ends.
int meterLevelFromStrength(int strengthDb);

// Squelch open: the level (bit 7 clear); closed: 80.
uint8_t statusByte(bool busy, int level);

// Frequencies from here up cannot travel through the window's receive path:
// the window reads the first byte of a frequency reply as a status byte too,
// and from 800 MHz on its bit 7 is set, which reads as squelch closed. (The
// four packed-decimal bytes and the 14-character text end at 1 GHz.)
constexpr double kHighestHz = 800'000'000.0;

// The reply to a read-frequency frame: four packed-decimal bytes of the
// frequency in tens of hertz (rounded), then the mode byte (FM: the window
// does not read it, and asking for it costs the rig another round trip).
// Nothing for a frequency below 0 or from kHighestHz up, after rounding.
std::optional<std::array<uint8_t, 5>> frequencyReply(double hz);

// The reply given instead, whose text "FFF.FFF.FF MHz" is no frequency and
// whose first byte reads as squelch closed, so the period ends unlogged.
constexpr std::array<uint8_t, 5> kOutOfRangeReply{0xFF, 0xFF, 0xFF, 0xFF, 0x08};

// "1296.500.00 MHz": the frequency in tens of hertz for a report.
QString reportText(double hz);

} // namespace hamlibreply
