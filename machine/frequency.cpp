#include "machine/frequency.h"

namespace {

// The value of a run of ASCII decimal digits, or -1.
qint64 digitsValue(QStringView text)
{
    if (text.isEmpty())
        return -1;
    qint64 value = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

} // namespace

std::optional<qint64> frequencyHz(const QString &frequencyText)
{
    // MMM.kkk.hh MHz; the megahertz may have more digits than three where a
    // rig goes beyond the FT-847's range.
    const QStringView text(frequencyText);
    if (!text.endsWith(u" MHz"))
        return std::nullopt;
    const QStringView number = text.chopped(4);
    const qsizetype second = number.lastIndexOf(u'.');
    const qsizetype first = second > 0 ? number.lastIndexOf(u'.', second - 1) : -1;
    if (first < 1 || first > 5 || second != first + 4 || number.size() != second + 3)
        return std::nullopt;
    const qint64 mhz = digitsValue(number.first(first));
    const qint64 khz = digitsValue(number.sliced(first + 1, 3));
    const qint64 tens = digitsValue(number.sliced(second + 1));
    if (mhz < 0 || khz < 0 || tens < 0)
        return std::nullopt;
    return mhz * 1'000'000 + khz * 1'000 + tens * 10;
}
