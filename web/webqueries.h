// What each page of the web view asks of the journal, answered as JSON, SVG
// or CSV: on any Qt SQL connection holding the journal's tables (a local
// kelvara.db, or the journal server with its station_now). Run on a
// reader's thread; every value goes into a bound statement.
#pragma once

#include <QDateTime>
#include <QSqlDatabase>
#include <QString>
#include <QTimeZone>

#include "web/webparams.h"
#include "web/webreply.h"

namespace web {

inline constexpr int kCardPeriods = 20;   // periods on each station's card
inline constexpr int kTableRowsMost = 5000; // frequencies in one answer
inline constexpr int kHeatmapDaysMost = 370; // the heat map's rows at most: the last days of a longer range

// Now: a card per station (or only `station`): its live state where the
// server keeps one, and its last periods. 400 for a station with neither.
WebReply nowAnswer(QSqlDatabase db, const QTimeZone &zone, const QString &station);

// Frequencies: History's table, sorted as asked; as JSON or CSV.
WebReply frequenciesAnswer(QSqlDatabase db, const FrequencyAsk &ask, const QTimeZone &zone);
WebReply frequenciesCsv(QSqlDatabase db, const FrequencyAsk &ask, const QTimeZone &zone);

// One frequency's periods (newest first, at most 500) and the hour by day
// heat map of its starts, as SVG.
WebReply frequencyPeriodsAnswer(QSqlDatabase db, const OneFrequencyAsk &ask, const QTimeZone &zone);
WebReply heatmapAnswer(QSqlDatabase db, const OneFrequencyAsk &ask, const QTimeZone &zone);
// Starts per local day and hour as an SVG of cells, days down, hours across,
// with a note above them when there is one. Pure, for its own tests.
QByteArray heatmapSvg(const QList<history::Period> &periods, const QDate &firstDay, const QDate &lastDay,
                      const QTimeZone &zone, const QString &title, const QString &note = {});
// The days the heat map shows for a range: an open end is today, no start
// the 28 days to the end; a longer range keeps its last kHeatmapDaysMost
// days, and says it was cut ("range cut to its last 370 days, from ...").
struct HeatmapDays {
    QDate first, last;
    bool cut = false;
};
HeatmapDays heatmapDays(const history::Filter &filter, const QTimeZone &zone, const QDate &today);
QString heatmapCutText(const HeatmapDays &days);

// The clip of the period with this id, from under recordingsRoot's parent
// (the start folder the clip's path is relative to); 404 when there is none
// here. Answers the byte range asked (Range: bytes=a-b) so a player can seek.
WebReply clipAnswer(QSqlDatabase db, const QString &periodId, const QString &startFolder, const QByteArray &range);

// The part of a file a Range header asks; none for no or a bad range (then
// the whole file is sent), or an empty range when it lies past the end (416).
struct ByteRange {
    qint64 first = 0, last = 0; // inclusive
};
std::optional<ByteRange> parseRange(const QByteArray &header, qint64 size, bool *unsatisfiable);

// Station names present in the journal: those with periods and, on a
// server, those with a live row.
std::optional<QStringList> knownStations(QSqlDatabase db, QString *error);

} // namespace web
