// The frequency in hertz from the text the log shows, for the journal's
// numeric column: "145.200.00 MHz" is 145,200,000 Hz.
#pragma once

#include <QString>

#include <optional>

// Megahertz, kilohertz and tens of hertz, grouped as the log writes them.
// A text that is not decimal digits in that form (hexadecimal letters from
// a garbled reply, an empty text) has no frequency.
std::optional<qint64> frequencyHz(const QString &frequencyText);
