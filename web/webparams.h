// The web view's query parameters read into what the journal is asked, or a
// short text saying which one is wrong (the 400 answer). Local dates and
// times are the view's zone's. Pure: no database, no server.
#pragma once

#include <QDate>
#include <QString>
#include <QTimeZone>
#include <QUrlQuery>

#include <optional>
#include <variant>

#include "journal/historyquery.h"

namespace web {

template <typename T>
struct Parsed {
    std::optional<T> value;
    QString error; // set when value is none
    static Parsed fail(QString why) { return {std::nullopt, std::move(why)}; }
};

// Frequencies: range (from, to: YYYY-MM-DD, a whole day, or
// YYYY-MM-DDTHH:MM), station, which periods not logged count too (short,
// skip, lost, cut = 1), and the order.
enum class SortKey { Frequency, Hits, Airtime, Longest, First, Last, Strongest };
struct FrequencyAsk {
    history::Filter filter;
    SortKey sort = SortKey::Hits;
    bool descending = true;
};
Parsed<FrequencyAsk> parseFrequencyAsk(const QUrlQuery &query, const QTimeZone &zone);

// One frequency: hz=<hertz> or hz=none, within the Frequencies range and
// station (the heat map's days, a frequency's periods).
struct OneFrequencyAsk {
    history::Filter filter;
    history::FrequencyKey key;
};
// With no range, the last `defaultDays` days up to now.
Parsed<OneFrequencyAsk> parseOneFrequencyAsk(const QUrlQuery &query, const QTimeZone &zone, const QDateTime &nowUtc,
                                             int defaultDays);

// Last night: morning=YYYY-MM-DD (default: today), from and to as HH:MM
// (default: kelvara.conf's).
struct NightAsk {
    QDate morning;
    int fromMinutes = 0, toMinutes = 0;
};
Parsed<NightAsk> parseNightAsk(const QUrlQuery &query, const QDate &today, int fromMinutes, int toMinutes);

// A station's name as asked (Now, Frequencies): empty for every station.
// Too long or holding control characters is refused before any query.
Parsed<QString> parseStation(const QUrlQuery &query);

inline constexpr int kStationNameMost = 200;

} // namespace web
