/*
 * Builds the JSON report on one night in the journal. lastNightReport() reads the window's
 * periods, asks which frequencies are new and counts what earlier nights usually brought, then
 * merges the periods into transmissions, from which its lists are drawn up. A night is a pair of
 * UTC instants, but it is chosen and stepped back by the local calendar, so it keeps its clock
 * hours when the clocks change. A database failure at any step ends the report with no value and
 * the reason in error.
 */
#include "web/lastnight.h"

#include <QHash>
#include <QJsonArray>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "journal/historyquery.h"

namespace web {

namespace {

constexpr qint64 kDayMs = 24LL * 3600 * 1000;

// The instant that a local date and time name in the zone. Each offset in
// force a day either side is tried; the earliest that reads back as itself
// wins (a time that happens twice), and a time none reads back as (skipped
// by the clocks) takes the offset from before the change, which puts it as
// far forward as the clocks went.
QDateTime atLocal(const QDate &date, const QTime &time, const QTimeZone &zone)
{
    // The wall clock read as if it were UTC. Local time is UTC plus the offset, so taking a
    // candidate offset away from this gives the instant it would mean.
    const qint64 naive = QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch();
    const auto offsetAt = [&zone](qint64 ms) {
        return zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
    };
    const int before = offsetAt(naive - kDayMs);
    const int after = offsetAt(naive + kDayMs);
    std::optional<qint64> best;
    for (int offset : {before, after}) {
        const qint64 utc = naive - qint64(offset) * 1000;
        // On an autumn night that goes from +2 h to +1 h at 01:00 UTC, 02:30 can be 00:30 or 01:30
        // UTC. Both read back correctly, and the earlier is kept.
        if (offsetAt(utc) == offset && (!best || utc < *best))
            best = utc;
    }
    // On a spring night that goes from +1 h to +2 h at 01:00 UTC, 02:30 does not exist: neither
    // 01:30 nor 00:30 UTC reads back. The old offset gives 01:30 UTC, which the clocks show as
    // 03:30.
    return QDateTime::fromMSecsSinceEpoch(best ? *best : naive - qint64(before) * 1000, Qt::UTC);
}

QTime minutesTime(int minutes)
{
    // A QTime has no 24:00, and adding 1440 minutes would wrap round to midnight at the day's
    // start. The clamp gives 23:59 instead, and 00:00 for a negative number.
    return QTime(0, 0).addSecs(qint64(std::clamp(minutes, 0, 24 * 60 - 1)) * 60);
}

QString isoText(qint64 ms)
{
    // The form used for the queries' bounds as well as for the report's UTC times, so both name an
    // instant the same way.
    return history::writeIso(ms, 0, true);
}

QString frequencyText(qint64 hz)
{
    return history::frequencyLabel(history::FrequencyKey{hz});
}

bool run(QSqlQuery &q, const QString &sql, const QVariantList &values, QString *error)
{
    // Set before the query runs. Rows can then be walked once with next() and need not be kept by
    // the driver.
    q.setForwardOnly(true);
    // Nothing to bind, nothing to prepare: on a server a prepared statement
    // costs two more round trips.
    if (values.isEmpty()) {
        if (q.exec(sql))
            return true;
        if (error)
            *error = q.lastError().text();
        return false;
    }
    if (!q.prepare(sql)) {
        if (error)
            *error = q.lastError().text();
        return false;
    }
    // Bound by position, so the list must follow the order of the question marks in the statement.
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values[i]);
    if (!q.exec()) {
        if (error)
            *error = q.lastError().text();
        return false;
    }
    return true;
}

bool finished(const QSqlQuery &q, QString *error)
{
    // next() returns false at the end of the rows and on a failure alike. Each reading loop here
    // is followed by this check; without it a connection lost halfway would pass for a short but
    // whole result.
    if (!q.lastError().isValid())
        return true;
    if (error)
        *error = q.lastError().text();
    return false;
}

// The counted periods: logged, with a frequency.
constexpr char kCounted[] = " logged = 1 AND frequency_hz IS NOT NULL";

std::optional<QList<NightPeriod>> windowPeriods(QSqlDatabase &db, const QString &from, const QString &to,
                                                QString *error)
{
    // A period belongs to the window by its start, from inclusive and to exclusive. One that began
    // before the window is left out even if it reaches in, and one that begins just before the end
    // counts with its full length.
    QSqlQuery q(db);
    if (!run(q,
             QStringLiteral("SELECT station, frequency_hz, start_utc, end_utc FROM periods"
                            " WHERE start_utc >= ? AND start_utc < ? AND")
                 + QLatin1String(kCounted),
             {from, to}, error))
        return std::nullopt;
    QList<NightPeriod> out;
    while (q.next()) {
        NightPeriod p;
        p.station = q.value(0).toString();
        p.hz = q.value(1).toLongLong();
        p.startMs = history::readIsoUtc(q.value(2).toString()).toMSecsSinceEpoch();
        p.endMs = history::readIsoUtc(q.value(3).toString()).toMSecsSinceEpoch();
        out.append(p);
    }
    if (!finished(q, error))
        return std::nullopt;
    return out;
}

// The window's frequencies no station had a logged period on before it:
// one step along the index on (frequency, start) for each.
std::optional<QSet<qint64>> neverBefore(QSqlDatabase &db, const QString &from, const QString &to, QString *error)
{
    // The three question marks take from, to and from again: the window's two bounds, then the
    // limit below which an earlier period rules a frequency out. A period that is not logged does
    // not rule it out.
    QSqlQuery q(db);
    if (!run(q,
             QStringLiteral("SELECT f.hz FROM (SELECT DISTINCT frequency_hz AS hz FROM periods"
                            " WHERE start_utc >= ? AND start_utc < ? AND")
                 + QLatin1String(kCounted)
                 + QStringLiteral(") f WHERE NOT EXISTS (SELECT 1 FROM periods p"
                                  " WHERE p.frequency_hz = f.hz AND p.start_utc < ? AND p.logged = 1)"),
             {from, to, from}, error))
        return std::nullopt;
    QSet<qint64> out;
    while (q.next())
        out.insert(q.value(0).toLongLong());
    if (!finished(q, error))
        return std::nullopt;
    return out;
}

// The usual count is transmissions divided by nights, so a night on which a frequency was silent
// counts as zero. nightsHeard has only the nights with at least one transmission.
struct Usual {
    int nights = 0;                       // looked at
    QHash<qint64, qint64> transmissions;  // over those nights
    QHash<qint64, int> nightsHeard;
};

// Transmissions per frequency on the nights before, merged and counted by
// the database in one statement: a period begins a transmission unless one
// before it on that night and frequency reaches past its start. The rows
// stay there; only the counts come back.
std::optional<Usual> usualOf(QSqlDatabase &db, const NightWindow &window, const QTimeZone &zone, QString *error)
{
    Usual usual;
    QSqlQuery first(db);
    if (!run(first, QStringLiteral("SELECT MIN(start_utc) FROM periods"), {}, error))
        return std::nullopt;
    // An aggregate gives a row even for an empty table, with a null in it; that is the invalid
    // date further down. No row at all is therefore checked for a failure first.
    if (!first.next())
        return finished(first, error) ? std::optional<Usual>(usual) : std::nullopt;
    const QDateTime journalFirst = history::readIsoUtc(first.value(0).toString());
    first.finish();
    // With an empty journal nights stays 0, which is no error: the report is made without a usual.
    if (!journalFirst.isValid())
        return usual;

    // A part for each night, so that each sorts only that night's rows (in
    // memory) rather than every night's at once. The unary plus (a no-op on
    // both drivers) keeps SQLite from reading the night along the index on
    // frequency, every frequency's range in turn, instead of its own range
    // of the index on start.
    QStringList parts;
    QVariantList values;
    for (int n = 1; n <= kUsualNights; ++n) {
        const NightWindow night = nightsBefore(window, n, zone);
        // Stops at the first night that began before the journal did. Counting it would take hours
        // nobody recorded for silence and pull the usual down.
        if (night.fromUtc < journalFirst)
            break;
        // reach is the latest end among the earlier rows of that night and frequency. Periods
        // 10-20, 15-30 and 30-40 get null, 20 and 30, so the first and the third begin a
        // transmission and the count is 2. A start equal to reach counts as new, as in
        // mergeTransmissions(); the two rules must stay alike, or last night would be measured
        // differently from the usual.
        parts.append(QStringLiteral(
            "SELECT CAST(? AS INTEGER) AS n, hz, COUNT(*) AS c FROM (SELECT frequency_hz AS hz, start_utc AS s,"
            " MAX(end_utc) OVER (PARTITION BY +frequency_hz ORDER BY start_utc, end_utc"
            " ROWS BETWEEN UNBOUNDED PRECEDING AND 1 PRECEDING) AS reach"
            " FROM periods WHERE start_utc >= ? AND start_utc < ? AND logged = 1 AND frequency_hz IS NOT NULL) heard"
            " WHERE reach IS NULL OR reach <= s GROUP BY hz"));
        // Three values for each part, in the order of its question marks.
        values << n << isoText(night.fromUtc.toMSecsSinceEpoch()) << isoText(night.toUtc.toMSecsSinceEpoch());
    }
    // Nights on which nothing was heard count as well: they have a part, though it yields no rows.
    usual.nights = int(parts.size());
    if (parts.isEmpty())
        return usual;

    QSqlQuery q(db);
    if (!run(q, parts.join(QStringLiteral(" UNION ALL ")), values, error))
        return std::nullopt;
    while (q.next()) {
        const qint64 hz = q.value(1).toLongLong();
        // There is one row per night and frequency, so each adds its count to the sum and one to
        // the nights heard.
        usual.transmissions[hz] += q.value(2).toLongLong();
        ++usual.nightsHeard[hz];
    }
    if (!finished(q, error))
        return std::nullopt;
    return usual;
}

QJsonArray namesOf(const QStringList &names)
{
    return QJsonArray::fromStringList(names);
}

// Per frequency over the window's transmissions.
struct FrequencyNight {
    // A zero in transmissions marks an entry the map has just made, which is when firstMs is
    // filled in.
    qint64 hz = 0;
    int transmissions = 0;
    qint64 airtimeMs = 0, longestMs = 0;
    qint64 firstMs = 0;
    QSet<QString> stations;
};

QStringList sortedNames(const QSet<QString> &names)
{
    QStringList out(names.begin(), names.end());
    // A QSet has no fixed order; sorting keeps the report the same from one run to the next.
    out.sort();
    return out;
}

} // namespace

NightWindow nightEndingOn(const QDate &morning, int fromMinutes, int toMinutes, const QTimeZone &zone)
{
    // From 22:00 to 06:00 (1320 and 360) the night starts the day before; from 00:30 to 06:00 it
    // starts on the morning itself. Equal times give a window from one day to the next.
    const QDate startDay = fromMinutes < toMinutes ? morning : morning.addDays(-1);
    return {atLocal(startDay, minutesTime(fromMinutes), zone), atLocal(morning, minutesTime(toMinutes), zone)};
}

NightWindow nightsBefore(const NightWindow &window, int nights, const QTimeZone &zone)
{
    // Worked out on the local clock: going back by multiples of 24 hours would shift the hours of
    // nights beyond a clock change.
    const QDateTime from = window.fromUtc.toTimeZone(zone);
    const QDateTime to = window.toUtc.toTimeZone(zone);
    // The step is whole days and no shorter than the window on the clock, so that neighbouring
    // nights do not overlap. 22:00 to 06:00 next day gives 1, 08:00 to 20:00 on one day gives 0 +
    // 1, and 20:00 to 21:00 next day gives 1 + 1.
    const qint64 days = std::max<qint64>(1, from.date().daysTo(to.date()) + (to.time() > from.time() ? 1 : 0));
    const qint64 back = -days * nights;
    return {atLocal(from.date().addDays(back), from.time(), zone), atLocal(to.date().addDays(back), to.time(), zone)};
}

QList<Transmission> mergeTransmissions(QList<NightPeriod> periods)
{
    // Brings each frequency's periods together in order of start, so that comparing with the last
    // open transmission is enough.
    std::sort(periods.begin(), periods.end(), [](const NightPeriod &a, const NightPeriod &b) {
        return std::tie(a.hz, a.startMs, a.endMs) < std::tie(b.hz, b.startMs, b.endMs);
    });
    QList<Transmission> out;
    QSet<QString> stations;
    // Writes the gathered station names into the transmission that just ended. On the first call
    // there is none yet, and only the set is cleared.
    const auto close = [&out, &stations] {
        if (!out.isEmpty())
            out.last().stations = sortedNames(stations);
        stations.clear();
    };
    for (const NightPeriod &p : periods) {
        // Ends that only touch are two transmissions.
        if (out.isEmpty() || out.last().hz != p.hz || p.startMs >= out.last().endMs) {
            // Has to come before the append, while last() is still the transmission the names
            // belong to.
            close();
            out.append(Transmission{p.hz, p.startMs, p.endMs, {}, 0});
        }
        Transmission &t = out.last();
        // A period inside an earlier one must not pull the end back: after 10-40 and 15-20 the end
        // stays 40, and one starting at 30 still joins.
        t.endMs = std::max(t.endMs, p.endMs);
        ++t.periods;
        stations.insert(p.station);
    }
    // No further period closes the last transmission, so it gets its names here.
    close();
    // Back from frequency order to time order. lastNightReport() relies on it when it takes the
    // first transmission it meets on a frequency as the earliest.
    std::stable_sort(out.begin(), out.end(), [](const Transmission &a, const Transmission &b) {
        return std::tie(a.startMs, a.hz) < std::tie(b.startMs, b.hz);
    });
    return out;
}

QList<PairDifference> pairDifferences(const QList<Transmission> &transmissions, QStringList stations)
{
    stations.sort();
    stations.removeDuplicates();
    QList<PairDifference> out;
    for (const QString &a : stations) {
        // Each pair comes up in both directions, as what a heard and b missed is not what b heard
        // and a missed. Three stations give six entries, including those with a total of 0.
        for (const QString &b : stations) {
            if (a == b)
                continue;
            // Ordered by frequency, and the stable sort below keeps that order among equal counts.
            std::map<qint64, int> perFrequency;
            int total = 0;
            for (const Transmission &t : transmissions) {
                if (t.stations.contains(a) && !t.stations.contains(b)) {
                    ++perFrequency[t.hz];
                    ++total;
                }
            }
            PairDifference d{a, b, total, {}};
            for (const auto &[hz, n] : perFrequency)
                d.frequencies.append({hz, n});
            const auto most = [](const FrequencyCount &x, const FrequencyCount &y) {
                return x.transmissions > y.transmissions;
            };
            std::stable_sort(d.frequencies.begin(), d.frequencies.end(), most);
            out.append(d);
        }
    }
    return out;
}

bool wellAboveUsual(int transmissions, double usual)
{
    // The added one matters for quiet frequencies: with a usual of 0 the second test asks for just
    // one transmission, which leaves the decision to kAboveAtLeast.
    return transmissions >= kAboveAtLeast && transmissions >= kAboveFactor * usual + 1;
}

std::optional<QJsonObject> lastNightReport(QSqlDatabase db, const NightWindow &window, const QTimeZone &zone,
                                           QString *error)
{
    // Cleared first, so that a text left by an earlier call is not taken for this one's reason.
    if (error)
        error->clear();
    if (!window.fromUtc.isValid() || !window.toUtc.isValid() || window.fromUtc >= window.toUtc) {
        if (error)
            *error = QStringLiteral("the night's window is empty");
        return std::nullopt;
    }
    const QString from = isoText(window.fromUtc.toMSecsSinceEpoch());
    const QString to = isoText(window.toUtc.toMSecsSinceEpoch());
    const auto periods = windowPeriods(db, from, to, error);
    if (!periods)
        return std::nullopt;
    const auto fresh = neverBefore(db, from, to, error);
    if (!fresh)
        return std::nullopt;
    const auto usual = usualOf(db, window, zone, error);
    if (!usual)
        return std::nullopt;

    const QList<Transmission> transmissions = mergeTransmissions(*periods);
    QSet<QString> stationSet;
    // Stations come from the window's periods, so one that logged nothing that night is missing
    // from the list and from the pairs too.
    for (const NightPeriod &p : *periods)
        stationSet.insert(p.station);
    const QStringList stations = sortedNames(stationSet);

    std::map<qint64, FrequencyNight> perFrequency;
    int sharedTotal = 0;
    QJsonArray shared;
    for (const Transmission &t : transmissions) {
        FrequencyNight &f = perFrequency[t.hz];
        // Transmissions arrive in order of start, so the first one met on a frequency has its
        // earliest start.
        if (f.transmissions == 0)
            f.firstMs = t.startMs;
        f.hz = t.hz;
        ++f.transmissions;
        f.airtimeMs += t.endMs - t.startMs;
        f.longestMs = std::max(f.longestMs, t.endMs - t.startMs);
        for (const QString &s : t.stations)
            f.stations.insert(s);
        if (t.stations.size() >= 2) {
            // The count runs on when the list is full, so sharedTotal can be larger than the
            // number of entries in shared.
            if (++sharedTotal <= kSharedListed)
                shared.append(QJsonObject{{"hz", t.hz},
                                          {"frequency", frequencyText(t.hz)},
                                          {"startUtc", isoText(t.startMs)},
                                          {"endUtc", isoText(t.endMs)},
                                          {"stations", namesOf(t.stations)}});
        }
    }

    // These point into perFrequency, whose nodes stay where they are. Nothing may be added to or
    // removed from the map by value copy, or erased, while the lists are in use.
    QList<const FrequencyNight *> firsts, busiest, above;
    for (const auto &[hz, f] : perFrequency) {
        busiest.append(&f);
        // A frequency never heard before is listed as new and not also as above usual. The other
        // test waits until enough nights could be looked at.
        if (fresh->contains(hz))
            firsts.append(&f);
        else if (usual->nights >= kUsualNightsNeeded
                 && wellAboveUsual(f.transmissions, double(usual->transmissions.value(hz)) / usual->nights))
            above.append(&f);
    }
    std::stable_sort(firsts.begin(), firsts.end(),
                     [](const FrequencyNight *a, const FrequencyNight *b) { return a->firstMs < b->firstMs; });
    // The operands are swapped to sort downwards; among equal counts the longer airtime comes
    // first.
    std::stable_sort(busiest.begin(), busiest.end(), [](const FrequencyNight *a, const FrequencyNight *b) {
        return std::tie(b->transmissions, b->airtimeMs) < std::tie(a->transmissions, a->airtimeMs);
    });
    if (busiest.size() > kBusiest)
        busiest.resize(kBusiest);
    // Most above usual first: the count against usual plus one, so that a
    // frequency usually silent ranks by its count.
    const auto ratio = [&usual](const FrequencyNight *f) {
        // Twelve transmissions against a usual of 2 rank 12 / 3 = 4, below five on a silent
        // frequency with 5 / 1 = 5. The max keeps the division defined when there are no nights.
        return f->transmissions / (double(usual->transmissions.value(f->hz)) / std::max(1, usual->nights) + 1);
    };
    std::stable_sort(above.begin(), above.end(),
                     [&ratio](const FrequencyNight *a, const FrequencyNight *b) { return ratio(a) > ratio(b); });

    QJsonArray firstArray, busiestArray, aboveArray, pairArray;
    for (const FrequencyNight *f : firsts)
        firstArray.append(QJsonObject{{"hz", f->hz},
                                      {"frequency", frequencyText(f->hz)},
                                      {"firstUtc", isoText(f->firstMs)},
                                      {"stations", namesOf(sortedNames(f->stations))},
                                      {"transmissions", f->transmissions}});
    for (const FrequencyNight *f : busiest)
        busiestArray.append(QJsonObject{{"hz", f->hz},
                                        {"frequency", frequencyText(f->hz)},
                                        {"transmissions", f->transmissions},
                                        {"airtimeMs", f->airtimeMs},
                                        {"longestMs", f->longestMs},
                                        {"stations", namesOf(sortedNames(f->stations))}});
    for (const FrequencyNight *f : above) {
        const double mean = double(usual->transmissions.value(f->hz)) / usual->nights;
        // The mean is rounded to two places: 7 over 3 nights gives 2.33. Here nights means those
        // on which the frequency was heard; the number looked at is the report's usualNights.
        aboveArray.append(QJsonObject{{"hz", f->hz},
                                      {"frequency", frequencyText(f->hz)},
                                      {"transmissions", f->transmissions},
                                      {"usual", std::round(mean * 100) / 100},
                                      {"nights", usual->nightsHeard.value(f->hz)}});
    }
    for (const PairDifference &d : pairDifferences(transmissions, stations)) {
        QJsonArray frequencies;
        for (const FrequencyCount &c : d.frequencies)
            frequencies.append(
                QJsonObject{{"hz", c.hz}, {"frequency", frequencyText(c.hz)}, {"transmissions", c.transmissions}});
        pairArray.append(QJsonObject{{"heardBy", d.heardBy},
                                     {"notBy", d.notBy},
                                     {"transmissions", d.transmissions},
                                     {"frequencies", frequencies}});
    }

    const QString localFormat = QStringLiteral("yyyy-MM-dd HH:mm");
    // The window appears twice, in UTC and on the zone's clock. periods counts rows before merging
    // and transmissions after it, so the first is never the smaller.
    return QJsonObject{{"fromUtc", from},
                       {"toUtc", to},
                       {"from", window.fromUtc.toTimeZone(zone).toString(localFormat)},
                       {"to", window.toUtc.toTimeZone(zone).toString(localFormat)},
                       {"stations", namesOf(stations)},
                       {"periods", int(periods->size())},
                       {"transmissions", int(transmissions.size())},
                       {"firstHeard", firstArray},
                       {"busiest", busiestArray},
                       {"aboveUsual", aboveArray},
                       {"usualNights", usual->nights},
                       {"pairs", pairArray},
                       {"shared", shared},
                       {"sharedTotal", sharedTotal}};
}

} // namespace web
