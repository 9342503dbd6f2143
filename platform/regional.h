// The user's regional date and time settings, as the log line needs them.
#pragma once

#include <QLocale>
#include <QString>

struct RegionalSettings {
    QLocale locale;              // month and day names for the date text
    QString shortDatePattern = QStringLiteral("d.M.yyyy");
    bool twelveHour = false;
    bool markerInFront = false;
    bool leadingZero = false;
    QString timeSeparator = QStringLiteral(":");
    QString amText;              // empty: "am" is written
    QString pmText;              // empty: "pm" is written

    // Taken from a locale's short date format and its time format.
    static RegionalSettings fromLocale(const QLocale &locale);
};
