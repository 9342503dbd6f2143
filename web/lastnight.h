// "Last night" of the web view: what the stations heard between two times
// of day, against what they usually hear then. Read from any Qt SQL
// connection holding the journal's `periods` (a local kelvara.db or the
// journal server); only logged periods with a frequency count.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace web {

struct NightWindow {
    QDateTime fromUtc, toUtc; // [from, to)
};

// The night that ends on the morning given: from `fromMinutes` after local
// midnight of the day before to `toMinutes` after midnight of morning; a
// window with from before to (00:00-06:00) lies within morning's own day.
// Local times that do not exist (a clock's change) move forward.
NightWindow nightEndingOn(const QDate &morning, int fromMinutes, int toMinutes, const QTimeZone &zone);

// The report's JSON (see lastnight.cpp for its fields); nothing on an SQL
// error, with *error set to the driver's text.
std::optional<QJsonObject> lastNightReport(QSqlDatabase db, const NightWindow &window, const QTimeZone &zone,
                                           QString *error);

} // namespace web
