// The log line of a busy period, the whole seconds of a period, and the date
// and time texts written from the user's regional settings.
#pragma once

#include <QDate>
#include <QString>

#include "platform/regional.h"

// A time of day (or a duration written like one) from milliseconds: the
// magnitude, whole days dropped, milliseconds dropped.
QString timeText(qint64 ms, const RegionalSettings &regional);

QString dateText(const QDate &date, const RegionalSettings &regional);

// Whole seconds of a period of ms milliseconds (its magnitude); no wrap.
constexpr qint64 elapsedSeconds(qint64 ms)
{
    return (ms < 0 ? -ms : ms) / 1000;
}

// Logged when the skip seconds are strictly less than the whole seconds, a
// period runs, and its frequency is not skipped.
constexpr bool shouldLog(int skipSeconds, qint64 seconds, bool inSignal, bool skipped)
{
    return skipSeconds < seconds && inSignal && !skipped;
}

struct LogLineParts {
    QString date;
    QString start;
    QString end;
    QString freqText;
    int signalByte = 0;
    QString duration;
    qint64 seconds = 0;
};

QString logLine(const LogLineParts &parts);
