// "Last night" of the web view: what the stations heard between two times
// of day, against what they usually hear then. Read from any Qt SQL
// connection holding the journal's `periods` (a local kelvara.db or the
// journal server); only logged periods with a frequency count, those whose
// start lies in the window.
//
// One transmission heard at several stations counts once: periods on the
// same frequency whose [start, end) overlap, at any stations, chained (A
// overlaps B overlaps C), are one transmission; ends that only touch are
// two. Every count of the report is of transmissions.
//
// Usual: the same window (the same local clock times) on each of the
// kUsualNights nights before, counted by local days so that a change of
// clocks does not shift the hours. Only nights the journal covers count
// (its first period started at or before the night's start); a night with
// nothing on a frequency counts as zero for it. "usual" is the mean number
// of transmissions a night on that frequency over those nights. With fewer
// than kUsualNightsNeeded such nights nothing is above usual (a week is the
// least that holds each day of the week once).
//
// Well above usual: at least kAboveAtLeast transmissions in the window and
// at least kAboveFactor × usual + 1. The floor keeps one or two calls on a
// frequency usually silent out of the list; the factor asks for more than
// a busy night's ordinary swing (counts of calls spread about like a
// Poisson count, whose swing at a mean of 3 or more stays well under
// three times the mean); the one added keeps a mean under one from
// passing on a single call. Frequencies heard for the first time are
// listed apart and not here.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <optional>

namespace web {

struct NightWindow {
    QDateTime fromUtc, toUtc; // [from, to)
};

// The night that ends on the morning given: from `fromMinutes` after local
// midnight of the day before to `toMinutes` after midnight of morning; a
// window with from before to (00:00-06:00) lies within morning's own day.
// Local times that do not exist (a clock's change) move forward by the
// time the clocks skip; a local time that happens twice is its first.
NightWindow nightEndingOn(const QDate &morning, int fromMinutes, int toMinutes, const QTimeZone &zone);

// The same local clock times as the window, `nights` steps earlier, each
// step as many local days as the window spans (one for a night).
NightWindow nightsBefore(const NightWindow &window, int nights, const QTimeZone &zone);

// The report's JSON; nothing on an SQL error, with *error set to the
// driver's text. Fields:
//  fromUtc, toUtc: the window as the journal writes instants; from, to: in
//    the zone, "2026-12-16 18:00";
//  stations: the names with periods in the window; periods: their count;
//  transmissions: the count after merging;
//  firstHeard: [{hz, frequency, firstUtc, stations, transmissions}], the
//    frequencies no station had a logged period on before the window, by
//    first start;
//  busiest: [{hz, frequency, transmissions, airtimeMs, longestMs,
//    stations}], the top kBusiest by transmissions, then airtime;
//  aboveUsual: [{hz, frequency, transmissions, usual, nights}], nights the
//    ones of usualNights that had the frequency, most above usual first;
//  usualNights: the nights looked at for usual;
//  pairs: [{heardBy, notBy, transmissions, frequencies: [{hz, frequency,
//    transmissions}]}], every ordered pair of the window's stations;
//  shared: [{hz, frequency, startUtc, endUtc, stations}], transmissions
//    heard at two stations or more by start, at most kSharedListed of
//    sharedTotal.
std::optional<QJsonObject> lastNightReport(QSqlDatabase db, const NightWindow &window, const QTimeZone &zone,
                                           QString *error);

inline constexpr int kUsualNights = 28;
inline constexpr int kUsualNightsNeeded = 7;
inline constexpr int kAboveAtLeast = 3;
inline constexpr int kAboveFactor = 3;
inline constexpr int kBusiest = 15;
inline constexpr int kSharedListed = 200;

// The pure parts, for the report and its tests.

// One logged period: its station, frequency and [start, end) in ms since
// the epoch.
struct NightPeriod {
    QString station;
    qint64 hz = 0;
    qint64 startMs = 0, endMs = 0;
};

struct Transmission {
    qint64 hz = 0;
    qint64 startMs = 0, endMs = 0; // the first start, the last end
    QStringList stations;          // each once, in order of name
    int periods = 0;
};

// The periods merged into transmissions, in order of start (then
// frequency).
QList<Transmission> mergeTransmissions(QList<NightPeriod> periods);

struct FrequencyCount {
    qint64 hz = 0;
    int transmissions = 0;
    friend bool operator==(const FrequencyCount &, const FrequencyCount &) = default;
};

struct PairDifference {
    QString heardBy, notBy;
    int transmissions = 0;
    QList<FrequencyCount> frequencies; // most first, then by frequency
};

// For every ordered pair of the stations given, the transmissions the first
// heard and the second did not; pairs in order of heardBy, then notBy.
QList<PairDifference> pairDifferences(const QList<Transmission> &transmissions, QStringList stations);

// Whether a frequency with this many transmissions in the window is well
// above its usual (the mean a night).
bool wellAboveUsual(int transmissions, double usual);

} // namespace web
