// The time a station could hear nothing, from its port's events: the port
// away (`lost` to `back`), the radio not answering (`silent` to
// `answering`, or to the loss that follows), and the poll stalled (`gap`,
// its length in the reason). `unwatched` ends a loss or a silence whose
// end no one was there to hear.
// Pure functions, so History's footer, its chart and the tests agree.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

#include "journal/schema.h"

namespace history {

struct PortEvent {
    QString station;
    QDateTime atUtc;
    QString kind;
    QString device;
    QString reason;
    friend bool operator==(const PortEvent &, const PortEvent &) = default;
};

// A range's events, and those before it that say what was in force as it
// began; each list in order of time.
struct PortEvents {
    QList<PortEvent> before;
    QList<PortEvent> within;
};

// One station's blind stretch: spans that touch or overlap are one.
struct BlindSpan {
    QString station;
    QDateTime fromUtc, toUtc; // [from, to)
    bool open = false; // no end seen: it runs to the range's end or now
    friend bool operator==(const BlindSpan &, const BlindSpan &) = default;
};

struct StationBlind {
    QString station;
    qint64 ms = 0;
    friend bool operator==(const StationBlind &, const StationBlind &) = default;
};

// A stall's length from its reason ("4210 ms"); nothing when it has none.
std::optional<qint64> gapLengthMs(const QString &reason);

// The blind spans of each station within [fromUtc, endUtc) (fromUtc
// invalid: from the first event), merged per station, in order of station
// then time. A loss or silence with no end counts to endUtc, which the
// caller makes the range's end or now, whichever is earlier.
QList<BlindSpan> blindSpans(const PortEvents &events, const QDateTime &fromUtc, const QDateTime &endUtc);

// Blind time of each station, in order of station.
QList<StationBlind> blindTotals(const QList<BlindSpan> &spans);

// The spans of every station as one: the time at least one was blind.
QList<BlindSpan> unitedSpans(const QList<BlindSpan> &spans);

// The table's footer: "Blind time in this range: none", "... 0:12:05"
// (one station), "... OH2TEST 0:12:05, OTHER 0:00:04".
QString blindText(const QList<StationBlind> &totals);

// What an event says, for the list: "port lost", "radio silent", ...
QString eventText(const QString &kind);

} // namespace history
