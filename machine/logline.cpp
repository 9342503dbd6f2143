/*
 * Turns times and dates into text shaped by the regional settings, and joins such ready-made texts
 * with fixed spacing into one log line.
 */
#include "machine/logline.h"

namespace {
constexpr qint64 kMsPerDay = 86'400'000;
}

QString timeText(qint64 ms, const RegionalSettings &r)
{
    // The remainder keeps the hour within 0 to 23: 45,296,000 ms gives 12, 34 and 56.
    const qint64 ofDay = (ms < 0 ? -ms : ms) % kMsPerDay;
    int hour = int(ofDay / 3'600'000);
    const int minute = int(ofDay / 60'000 % 60);
    const int second = int(ofDay % 60'000 / 1000);

    QString marker;
    if (r.twelveHour) {
        // The marker has to be chosen before the hour is reduced, since 0 and 12 both end up as
        // 12.
        marker = hour < 12 ? (r.amText.isEmpty() ? QStringLiteral("am") : r.amText)
                           : (r.pmText.isEmpty() ? QStringLiteral("pm") : r.pmText);
        hour %= 12;
        if (hour == 0)
            hour = 12;
    }
    QString text;
    if (r.twelveHour && r.markerInFront)
        text += marker + QLatin1Char(' ');
    text += r.leadingZero ? QStringLiteral("%1").arg(hour, 2, 10, QLatin1Char('0')) : QString::number(hour);
    text += r.timeSeparator + QStringLiteral("%1").arg(minute, 2, 10, QLatin1Char('0'));
    text += r.timeSeparator + QStringLiteral("%1").arg(second, 2, 10, QLatin1Char('0'));
    if (r.twelveHour && !r.markerInFront)
        text += QLatin1Char(' ') + marker;
    return text;
}

QString dateText(const QDate &date, const RegionalSettings &r)
{
    return r.locale.toString(date, r.shortDatePattern);
}

QString logLine(const LogLineParts &p)
{
    // The duration text drops whole days while the seconds keep them: 90,061 seconds read 01:01:01
    // in 24-hour form, then 90061.
    return p.date + QStringLiteral("  ") + p.start + QStringLiteral(" - ") + p.end + QStringLiteral("   ")
           + p.freqText + QStringLiteral("   signal: ") + QString::number(p.signalByte)
           + QStringLiteral("  dur:  ") + p.duration + QLatin1Char(' ') + QString::number(p.seconds);
}
