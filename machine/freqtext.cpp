/*
 * Writes frequency texts by two paths, one spelling raw reply bytes as hexadecimal digits, the
 * other rounding a count of hertz.
 */
#include "machine/freqtext.h"

QString frequencyText(const unsigned char *bytes)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    char digits[8];
    for (int i = 0; i < 4; ++i) {
        digits[2 * i] = hex[bytes[i] >> 4];
        digits[2 * i + 1] = hex[bytes[i] & 0x0F];
    }
    const char text[14] = {digits[0], digits[1], digits[2], '.', digits[3], digits[4], digits[5],
                           '.', digits[6], digits[7], ' ', 'M', 'H', 'z'};
    return QString::fromLatin1(text, 14);
}

QString frequencyTextFromHz(qint64 hz)
{
    // Padding to eight digits leaves at least three for the megahertz: 7,050,000 Hz becomes
    // 00705000 and then 007.050.00 MHz.
    const QString digits = QString::number((hz + 5) / 10).rightJustified(8, QLatin1Char('0'));
    const qsizetype mhz = digits.size() - 5;
    return digits.left(mhz) + QLatin1Char('.') + digits.mid(mhz, 3) + QLatin1Char('.') + digits.right(2)
           + QStringLiteral(" MHz");
}
