// What the program makes of a reply's bytes: the frequency text from the
// first four bytes, and from the first byte the meter level and busy flag.
#pragma once

#include <QString>

// "145.200.00 MHz" from 14 52 00 00: eight upper-case hexadecimal digits of
// bytes 0 to 3, grouped 3.3.2, then " MHz". Always 14 characters.
QString frequencyText(const unsigned char *bytes);

// The byte's value when it is at most 31, else 0.
constexpr int meterLevelOf(unsigned char status)
{
    return status <= 31 ? status : 0;
}

// The status byte an FT-847 sends for a squelch and a meter level: the level
// (0 to 31) while open, 80 while closed. A link that reads values gives these.
constexpr unsigned char statusByteOf(bool squelchOpen, int level)
{
    return squelchOpen ? (unsigned char)(level < 0 ? 0 : level > 31 ? 31 : level) : (unsigned char)0x80;
}

// Squelch open: bit 7 clear.
constexpr bool isBusyStatus(unsigned char status)
{
    return (status & 0x80) == 0;
}

// The frequency occurs, byte for byte, in the joined skip list; an empty
// frequency never does.
inline bool isSkipped(const QString &freqText, const QString &skipText)
{
    return !freqText.isEmpty() && skipText.contains(freqText, Qt::CaseSensitive);
}

// The text of a frequency a rig reported in hertz, to the nearest ten: as
// frequencyText() gives it, the megahertz growing beyond three digits from
// 1 GHz up ("1296.500.00 MHz").
QString frequencyTextFromHz(qint64 hz);
