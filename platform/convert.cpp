/*
 * Reads the text once from left to right with a single index, settling sign, base and digits in
 * turn, and throws at the first thing that does not fit.
 */
#include "platform/convert.h"

#include "platform/failure.h"

int StrToInt(const QString &text)
{
    const auto fail = [&text]() {
        return EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    };
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    int base = 10;
    if (i < n && (text[i] == QLatin1Char('$') || text[i] == QLatin1Char('x') || text[i] == QLatin1Char('X'))) {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == QLatin1Char('0')
               && (text[i + 1] == QLatin1Char('x') || text[i + 1] == QLatin1Char('X'))) {
        base = 16;
        i += 2;
    }
    // Empty text, a sign alone or a prefix alone ends here.
    if (i >= n)
        throw fail();
    qint64 value = 0;
    for (; i < n; ++i) {
        // Parsed as hexadecimal in either base; isDigit below decides whether the character
        // counts.
        const int digit = QStringView(text).mid(i, 1).toInt(nullptr, 16);
        const char32_t c = text[i].unicode();
        const bool isDigit = (c >= '0' && c <= '9')
                             || (base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
        if (!isDigit)
            throw fail();
        value = value * base + digit;
        // Checking at every digit keeps the 64-bit value from overflowing. The extra 1 lets
        // "-2147483648" through; without the sign, the last range check refuses it, as this one
        // does "$FFFFFFFF".
        if (value > qint64(INT32_MAX) + 1)
            throw fail();
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX || value < INT32_MIN)
        throw fail();
    return int(value);
}
