/*
 * Reads a locale's short date and time patterns and works out the hour style, am/pm marker and
 * separator by scanning the time pattern's letters.
 */
#include "platform/regional.h"

#include <QRegularExpression>

RegionalSettings RegionalSettings::fromLocale(const QLocale &locale)
{
    RegionalSettings r;
    r.locale = locale;
    r.shortDatePattern = locale.dateFormat(QLocale::ShortFormat);

    const QString time = locale.timeFormat(QLocale::ShortFormat);
    const qsizetype hour = time.indexOf(QRegularExpression(QStringLiteral("[hH]")));
    const qsizetype marker = time.indexOf(QRegularExpression(QStringLiteral("[aA][pP]?")));
    r.twelveHour = marker >= 0;
    r.markerInFront = r.twelveHour && hour >= 0 && marker < hour;
    r.leadingZero = hour >= 0 && hour + 1 < time.size() && time[hour + 1] == time[hour];
    if (hour >= 0) {
        qsizetype i = hour;
        while (i < time.size() && (time[i] == QLatin1Char('h') || time[i] == QLatin1Char('H')))
            ++i;
        qsizetype j = i;
        // The text between the hour letters and the first m is the separator: "hh:mm" gives i = 2,
        // j = 3 and ":", while "h'.'mm" gives "." once the quotes are gone.
        while (j < time.size() && time[j] != QLatin1Char('m'))
            ++j;
        const QString separator = time.mid(i, j - i).remove(QLatin1Char('\''));
        if (!separator.isEmpty())
            r.timeSeparator = separator;
    }
    r.amText = locale.amText();
    r.pmText = locale.pmText();
    return r;
}
