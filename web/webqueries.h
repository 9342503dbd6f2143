// What each page of the web view asks of the journal, answered as JSON, SVG
// or CSV: on any Qt SQL connection holding the journal's tables (a local
// kelvara.db, or the journal server with its station_now). Run on a
// reader's thread; every value goes into a bound statement.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QString>
#include <QTimeZone>

#include "web/webparams.h"
#include "web/webreply.h"

namespace web {

inline constexpr int kCardPeriods = 20;   // periods on each station's card
inline constexpr int kTableRowsMost = 5000; // frequencies in one answer
inline constexpr int kHeatmapDaysMost = 370; // the heat map's rows at most: the last days of a longer range

// A period as every page gets it: times in zone and in UTC, the length,
// the frequency, the raw level, and its clip's state and opening.
QJsonObject periodJson(const history::Period &p, const QTimeZone &zone);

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

// Where the stations' clips are: each station's recordings folder, or one
// folder for all; by default recordings/ in the view's start folder. A
// row's clip path ("recordings/2026-01-03/...") is taken under the folder
// of its station.
struct RecordingsPlaces {
    QString folder;                 // for every station not named below
    QHash<QString, QString> byStation;
    QString folderOf(const QString &station) const { return byStation.value(station, folder); }
    // [web] recordings= as read (relative folders from base): none with
    // *error saying which entry is wrong.
    static std::optional<RecordingsPlaces> parse(const QStringList &entries, const QString &base, QString *error);
    // One line for the start: where the clips are looked for.
    QString said() const;
};

// The clip of the period with this id, from its station's recordings
// folder; 404 when there is none there. Answers the byte range asked
// (Range: bytes=a-b) so a player can seek.
WebReply clipAnswer(QSqlDatabase db, const QString &periodId, const RecordingsPlaces &places, const QByteArray &range);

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
