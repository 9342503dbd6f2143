/*
 * Turns port events into the spans in which a station heard nothing, and those spans into totals
 * and text. blindSpans replays the events in order of time with one small state for each station,
 * then clips and merges what it gathered. blindTotals simply adds up lengths, so it needs spans
 * merged in that way: overlapping ones would count twice. unitedSpans runs the same merge with the
 * station names blanked.
 */
#include "journal/blindtime.h"

#include <QMap>

#include <algorithm>

#include "journal/historyquery.h"

namespace history {

namespace {

// Spans of one station (or of all) in order of start, overlapping and
// touching ones made one.
QList<BlindSpan> merged(QList<BlindSpan> spans)
{
    // The loop below compares a span with the last one kept and no other, which is enough only in
    // order of start.
    std::stable_sort(spans.begin(), spans.end(),
                     [](const BlindSpan &a, const BlindSpan &b) { return a.fromUtc < b.fromUtc; });
    QList<BlindSpan> out;
    for (const BlindSpan &s : spans) {
        // With <=, [10, 20) and [20, 30) become [10, 30).
        if (!out.isEmpty() && s.fromUtc <= out.last().toUtc) {
            BlindSpan &last = out.last();
            // A span inside the last one must not shorten it: [0, 60) then [10, 20) still ends at
            // 60.
            if (s.toUtc > last.toUtc)
                last.toUtc = s.toUtc;
            last.open = last.open || s.open;
            continue;
        }
        out.append(s);
    }
    return out;
}

} // namespace

std::optional<qint64> gapLengthMs(const QString &reason)
{
    // "4210 ms" loses its last three characters and gives 4210; "4210ms", without the space, gives
    // nothing.
    const QString text = reason.trimmed();
    if (!text.endsWith(QLatin1String(" ms")))
        return std::nullopt;
    bool ok = false;
    const qint64 ms = text.chopped(3).trimmed().toLongLong(&ok);
    if (!ok || ms < 0)
        return std::nullopt;
    return ms;
}

QList<BlindSpan> blindSpans(const PortEvents &events, const QDateTime &fromUtc, const QDateTime &endUtc)
{
    QList<PortEvent> all = events.before + events.within;
    // Being stable, the sort keeps events of equal time in the order given, those of `before`
    // ahead of those of `within`.
    std::stable_sort(all.begin(), all.end(), [](const PortEvent &a, const PortEvent &b) { return a.atUtc < b.atUtc; });

    struct State {
        QDateTime lostSince, silentSince;
        QList<BlindSpan> spans;
    };
    QMap<QString, State> stations; // in order of name
    for (const PortEvent &e : all) {
        State &s = stations[e.station];
        const auto add = [&](const QDateTime &from, const QDateTime &to, bool open) {
            s.spans.append({e.station, from, to, open});
        };
        // Nothing is asked of a radio whose port is away: a silence ends
        // where the loss takes over, and is not carried past the return.
        const auto endSilence = [&] {
            if (s.silentSince.isValid())
                add(s.silentSince, e.atUtc, false);
            s.silentSince = {};
        };
        const auto endLoss = [&] {
            if (s.lostSince.isValid())
                add(s.lostSince, e.atUtc, false);
            s.lostSince = {};
        };
        if (e.kind == QLatin1String(journal::portevents::kLost)) {
            endSilence();
            // A repeated loss keeps the first start: lost at 10:00 and 10:05, back at 10:07, is
            // one span of seven minutes.
            if (!s.lostSince.isValid())
                s.lostSince = e.atUtc;
        } else if (e.kind == QLatin1String(journal::portevents::kBack)) {
            // A silence may also have been noted while the port was away; it ends here with the
            // loss.
            endSilence();
            endLoss();
        } else if (e.kind == QLatin1String(journal::portevents::kUnwatched)) {
            endSilence();
            endLoss();
        } else if (e.kind == QLatin1String(journal::portevents::kSilent)) {
            if (!s.silentSince.isValid())
                s.silentSince = e.atUtc;
        } else if (e.kind == QLatin1String(journal::portevents::kAnswering)) {
            if (s.silentSince.isValid())
                add(s.silentSince, e.atUtc, false);
            s.silentSince = {};
        } else if (e.kind == QLatin1String(journal::portevents::kGap)) {
            // A stall carries its own length, so it needs no state: 12:00:00 with "4210 ms" runs
            // to 12:00:04.210.
            if (const auto ms = gapLengthMs(e.reason); ms && *ms > 0)
                add(e.atUtc, e.atUtc.addMSecs(*ms), false);
        }
    }

    QList<BlindSpan> out;
    for (auto it = stations.begin(); it != stations.end(); ++it) {
        State &s = it.value();
        // What is still pending after the last event has no end yet and runs to endUtc, marked
        // open.
        for (const QDateTime &since : {s.lostSince, s.silentSince})
            if (since.isValid())
                s.spans.append({it.key(), since, endUtc, true});
        QList<BlindSpan> clipped;
        for (BlindSpan span : s.spans) {
            // In a range from 10:00, a loss from 09:50 to 10:05 counts from 10:00.
            if (fromUtc.isValid() && span.fromUtc < fromUtc)
                span.fromUtc = fromUtc;
            if (endUtc.isValid() && span.toUtc > endUtc)
                span.toUtc = endUtc;
            // Clipping turns a span wholly outside the range back to front (09:00 to 09:10 becomes
            // 10:00 to 09:10); this drops it, and empty ones.
            if (span.fromUtc < span.toUtc)
                clipped.append(span);
        }
        out += merged(clipped);
    }
    return out;
}

QList<StationBlind> blindTotals(const QList<BlindSpan> &spans)
{
    QMap<QString, qint64> ms;
    for (const BlindSpan &s : spans)
        ms[s.station] += s.fromUtc.msecsTo(s.toUtc);
    QList<StationBlind> out;
    for (auto it = ms.cbegin(); it != ms.cend(); ++it)
        if (it.value() > 0)
            out.append({it.key(), it.value()});
    return out;
}

QList<BlindSpan> unitedSpans(const QList<BlindSpan> &spans)
{
    QList<BlindSpan> anonymous = spans;
    // merged keeps the name of the first span it joins, which would credit one station with the
    // time of several.
    for (BlindSpan &s : anonymous)
        s.station.clear();
    return merged(anonymous);
}

QString blindText(const QList<StationBlind> &totals)
{
    QStringList parts;
    for (const StationBlind &t : totals)
        parts.append(t.station + u' ' + durationText(t.ms));
    return QStringLiteral("Blind time in this range: ")
           + (parts.isEmpty() ? QStringLiteral("none") : parts.join(QStringLiteral(", ")));
}

QString eventText(const QString &kind)
{
    if (kind == QLatin1String(journal::portevents::kLost))
        return QStringLiteral("port lost");
    if (kind == QLatin1String(journal::portevents::kBack))
        return QStringLiteral("port back");
    if (kind == QLatin1String(journal::portevents::kSilent))
        return QStringLiteral("radio silent");
    if (kind == QLatin1String(journal::portevents::kAnswering))
        return QStringLiteral("radio answering");
    if (kind == QLatin1String(journal::portevents::kUnwatched))
        return QStringLiteral("no longer watched");
    if (kind == QLatin1String(journal::portevents::kGap))
        return QStringLiteral("poll stalled");
    // A kind not known here is shown as it stands.
    return kind;
}

} // namespace history
