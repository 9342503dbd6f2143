// What the listening pages ask of the journal: the clips kept since a
// moment (the live queue), one period with the same transmission at other
// stations (its own page), and the search, paged by a cursor along the
// index on start, never by an offset. The terms that pick periods are one
// list that each ask extends (a station, a frequency or range, a time
// range, a shortest length, recorded only), so that further terms slot in
// beside them. Parsing is pure; the answers run on a reader's thread with
// bound values only.
#pragma once

#include <QDateTime>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QUrlQuery>
#include <QVariantList>

#include <optional>

#include "web/webparams.h"
#include "web/webreply.h"

namespace web {

// The zone the page asked its times in (tz=Europe/Helsinki, the browser's
// own), so that every page shows one clock; the view's zone when none or
// an unknown one was asked.
QTimeZone askedZone(const QUrlQuery &query, const QTimeZone &fallback);

// Terms that pick periods, each a piece of WHERE with its values.
struct PeriodTerms {
    QStringList stations;                 // station=... repeated; none: all
    std::optional<qint64> fromHz, toHz;   // hz=<hertz>, or from_hz / to_hz (MHz texts allowed: 145.5)
    QDateTime fromUtc, toUtc;             // from, to: as Frequencies reads them
    qint64 shortestMs = 0;                // min_s=<seconds>
    bool recordedOnly = false;            // recorded=1: a clip to play
    // " AND ..." with its values in order.
    QString sql(QVariantList *values) const;
};
Parsed<PeriodTerms> parsePeriodTerms(const QUrlQuery &query, const QTimeZone &zone);

// A place in the newest-first order: the last row shown.
struct SearchCursor {
    QString startUtc; // as stored
    QString id;
};
QString cursorText(const SearchCursor &cursor);
std::optional<SearchCursor> parseCursor(const QString &text);

struct SearchAsk {
    PeriodTerms terms;
    std::optional<SearchCursor> after;
    int pageRows = 50;
};
inline constexpr int kSearchPageMost = 200;
Parsed<SearchAsk> parseSearchAsk(const QUrlQuery &query, const QTimeZone &zone);

// Live: since=<UTC instant as stored> (default: ten minutes before now)
// and the terms; the periods started since then whose clip is being made
// or was kept, in order of start (at most kLiveRowsMost).
struct LiveAsk {
    PeriodTerms terms;
    QDateTime sinceUtc;
};
inline constexpr int kLiveRowsMost = 200;
inline constexpr qint64 kLiveLookBackMs = 10 * 60 * 1000;
Parsed<LiveAsk> parseLiveAsk(const QUrlQuery &query, const QTimeZone &zone, const QDateTime &nowUtc);

WebReply liveAnswer(QSqlDatabase db, const LiveAsk &ask, const QTimeZone &zone);
WebReply searchAnswer(QSqlDatabase db, const SearchAsk &ask, const QTimeZone &zone);
// One period, and the periods of other stations on its frequency that
// overlap it (the same transmission heard elsewhere).
WebReply periodAnswer(QSqlDatabase db, const QString &id, const QTimeZone &zone);

} // namespace web
