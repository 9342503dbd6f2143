/*
 * Answers the web view's requests from the journal, each as a WebReply holding JSON, CSV, an SVG
 * or a clip's open file. The functions keep no data between calls; they work on the connection
 * they are given and pass failures up as an empty optional with an error or a ready refusal.
 * tableRows feeds both the table and its CSV, so the two agree on filter and order, and
 * heatmapDays settles the days for both the map and the period list beside it. clipAnswer goes
 * from period to path to open file to byte range, in that order.
 */
#include "web/webqueries.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>

#include "journal/historycsv.h"
#include "journal/historyquery.h"
#include "journal/schema.h"

namespace web {

namespace {

using history::HistoryQuery;

QString local(const QDateTime &utc, const QTimeZone &zone)
{
    return history::timeText(utc, zone);
}

QJsonValue hzValue(const history::FrequencyKey &key)
{
    // A period without a known frequency gives JSON null, which a reader can tell from 0.
    return key.hz ? QJsonValue(double(*key.hz)) : QJsonValue();
}

bool hasTable(QSqlDatabase &db, const QString &table)
{
    return db.tables().contains(table);
}

// station_now's rows by station; empty where the journal has none (a local
// file, or a server no station of this version has reached yet).
std::optional<QHash<QString, QJsonObject>> liveRows(QSqlDatabase &db, bool kept, const QTimeZone &zone,
                                                    QString *error)
{
    // An empty hash is a normal answer, while nullopt is kept for a failed query. That is why a
    // journal without the table returns out and not nullopt.
    QHash<QString, QJsonObject> out;
    if (!kept)
        return out;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // The values below are read by position, so the column list and the indexes 0 to 9 must change
    // together.
    if (!q.exec(QStringLiteral("SELECT station, port, device, cat_on, squelch_open, open_since_utc, frequency_hz,"
                               " frequency_text, changed_utc, seen_utc FROM station_now"))) {
        *error = q.lastError().text();
        return std::nullopt;
    }
    // A missing or unreadable time becomes null, so no invalid date is formatted. The raw UTC text
    // is sent next to the local one under its own key.
    const auto when = [&](const QVariant &v) {
        const QDateTime utc = history::readIsoUtc(v.toString());
        return utc.isValid() ? QJsonValue(local(utc, zone)) : QJsonValue();
    };
    while (q.next()) {
        QJsonObject o{
            {QStringLiteral("port"), q.value(1).toString()},
            {QStringLiteral("device"), q.value(2).toString()},
            {QStringLiteral("catOn"), q.value(3).toBool()},
            {QStringLiteral("squelchOpen"), q.value(4).toBool()},
            {QStringLiteral("openSince"), when(q.value(5))},
            {QStringLiteral("openSinceUtc"), q.value(5).toString()},
            {QStringLiteral("hz"), q.value(6).isNull() ? QJsonValue() : QJsonValue(q.value(6).toDouble())},
            {QStringLiteral("frequency"), q.value(7).toString()},
            {QStringLiteral("changed"), when(q.value(8))},
            {QStringLiteral("changedUtc"), q.value(8).toString()},
            {QStringLiteral("seen"), when(q.value(9))},
            {QStringLiteral("seenUtc"), q.value(9).toString()},
        };
        out.insert(q.value(0).toString(), o);
    }
    return out;
}

// A journal with no live row: whether the port was last lost or back.
QJsonValue lastPortEvent(QSqlDatabase &db, const QString &station, const QTimeZone &zone)
{
    // No event and a failed query both give null here, so this detail cannot make the whole answer
    // fail.
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT kind, at_utc, device FROM port_events WHERE station = ? AND kind IN (?, ?)"
                             " ORDER BY at_utc DESC LIMIT 1"));
    // Values are bound in the order of the question marks: the station first, then the two kinds.
    q.addBindValue(station);
    q.addBindValue(QString::fromLatin1(journal::portevents::kLost));
    q.addBindValue(QString::fromLatin1(journal::portevents::kBack));
    if (!q.exec() || !q.next())
        return {};
    return QJsonObject{{QStringLiteral("kind"), q.value(0).toString()},
                       {QStringLiteral("at"), local(history::readIsoUtc(q.value(1).toString()), zone)},
                       {QStringLiteral("atUtc"), q.value(1).toString()},
                       {QStringLiteral("device"), q.value(2).toString()}};
}

// Whether the radio answers the polls: the instant it fell silent when the
// station's last word on it was a silence, else nothing.
QJsonValue silentSince(QSqlDatabase &db, const QString &station)
{
    // The newest of five kinds of event decides, not the newest silence: silent at 10:00 followed
    // by back at 10:05 gives null. The other four kinds are in the query only so that they can end
    // a silence.
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT kind, at_utc FROM port_events WHERE station = ? AND kind IN (?, ?, ?, ?, ?)"
                             " ORDER BY at_utc DESC LIMIT 1"));
    // The station and then five kinds, one for each question mark; a kind added to the list needs
    // another mark in the SQL.
    q.addBindValue(station);
    for (const char *kind : {journal::portevents::kSilent, journal::portevents::kAnswering,
                             journal::portevents::kUnwatched, journal::portevents::kLost, journal::portevents::kBack})
        q.addBindValue(QString::fromLatin1(kind));
    if (!q.exec() || !q.next() || q.value(0).toString() != QLatin1String(journal::portevents::kSilent))
        return {};
    return q.value(1).toString();
}

WebReply failure(const QString &what, const QString &error)
{
    // simplified() folds the line breaks of a driver's message into spaces, so the reply stays one
    // line.
    return WebReply::text(500, QStringLiteral("%1: %2").arg(what, error.simplified()));
}

WebReply noStation()
{
    return WebReply::text(400, QStringLiteral("station: no station of that name in the journal"));
}

void sortRows(QList<history::FrequencyStats> &rows, SortKey key, bool descending)
{
    // Each row becomes a pair compared from left to right: the chosen figure, then the frequency.
    // Rows with no frequency count as -1 and so sort below every real one.
    const auto value = [key](const history::FrequencyStats &s) -> std::pair<double, double> {
        // Ties go by frequency, so the order is the same at every load.
        const double hz = s.key.hz ? double(*s.key.hz) : -1.0;
        switch (key) {
        case SortKey::Frequency: return {hz, 0};
        case SortKey::Hits: return {double(s.hits), hz};
        case SortKey::Airtime: return {double(s.totalMs), hz};
        case SortKey::Longest: return {double(s.longestMs), hz};
        case SortKey::First: return {double(s.firstUtc.toMSecsSinceEpoch()), hz};
        case SortKey::Last: return {double(s.lastUtc.toMSecsSinceEpoch()), hz};
        case SortKey::Strongest: return {double(s.strongest), hz};
        }
        return {hz, 0};
    };
    // Descending swaps the two sides and so turns the ties round too: of two rows with 5 hits
    // each, the higher frequency comes first. Swapping, unlike negating the comparison, keeps
    // equal rows from each claiming to precede the other, which the sort requires.
    std::stable_sort(rows.begin(), rows.end(), [&](const auto &a, const auto &b) {
        return descending ? value(b) < value(a) : value(a) < value(b);
    });
}

// On nullopt, *refusal holds the finished reply, and the caller returns it as it stands.
std::optional<QList<history::FrequencyStats>> tableRows(QSqlDatabase &db, const FrequencyAsk &ask, WebReply *refusal)
{
    // The name is checked first, because a misspelt station would otherwise look like one that
    // heard nothing.
    if (!ask.filter.station.isEmpty()) {
        QString error;
        const auto stations = knownStations(db, &error);
        if (!stations) {
            *refusal = failure(QStringLiteral("journal"), error);
            return std::nullopt;
        }
        if (!stations->contains(ask.filter.station)) {
            *refusal = noStation();
            return std::nullopt;
        }
    }
    HistoryQuery hq(db);
    auto rows = hq.frequencies(ask.filter);
    if (!rows) {
        *refusal = failure(QStringLiteral("journal"), hq.lastError());
        return std::nullopt;
    }
    // Sorted before any caller shortens the list, so a shortened table holds the top rows of the
    // chosen order.
    sortRows(*rows, ask.sort, ask.descending);
    return rows;
}

// A color from pale to deep blue by share of the busiest cell.
QString cellColor(qint64 count, qint64 most)
{
    // No starts gets a grey of its own, so an hour with a single start can still be told from an
    // empty one. The test also keeps the division below from dividing by zero.
    if (count == 0 || most == 0)
        return QStringLiteral("#f1f3f6");
    const double share = double(count) / double(most);
    // With 10 as the busiest cell, 5 starts give 88 - 30 = 58 % and 10 give 28 %, so more starts
    // are darker.
    const int light = int(88 - share * 60); // lightness 88 % .. 28 %
    return QStringLiteral("hsl(212,70%,%1%)").arg(light);
}

} // namespace

QJsonObject periodJson(const history::Period &p, const QTimeZone &zone)
{
    // Times and lengths go out twice, as text for display and as UTC or milliseconds for
    // computing. Without a frequency in hertz, the text stored with the period is shown in its
    // place.
    QJsonObject o{
        {QStringLiteral("id"), p.id},
        {QStringLiteral("station"), p.station},
        {QStringLiteral("start"), history::timeText(p.startUtc, zone)},
        {QStringLiteral("startUtc"), journal::isoUtc(p.startUtc)},
        {QStringLiteral("end"), history::timeText(p.endUtc, zone)},
        {QStringLiteral("endUtc"), journal::isoUtc(p.endUtc)},
        {QStringLiteral("durationMs"), double(p.durationMs)},
        {QStringLiteral("duration"), history::durationText(p.durationMs)},
        {QStringLiteral("hz"), hzValue(p.key)},
        {QStringLiteral("frequency"), p.key.hz ? history::frequencyLabel(p.key) : p.frequencyText},
        {QStringLiteral("level"), p.level},
    };
    // Without a clip, the three clip keys are left out, not set to null.
    if (p.clip) {
        o.insert(QStringLiteral("clip"), clipStateText(p.clip->state));
        o.insert(QStringLiteral("clipOffsetMs"), double(p.clip->offsetMs));
        o.insert(QStringLiteral("clipLengthMs"), double(p.clip->lengthMs));
    }
    return o;
}

namespace {

// Those with periods, and those with a live row where the journal keeps them.
std::optional<QStringList> stationsOf(QSqlDatabase &db, bool liveKept, QString *error)
{
    // The base list comes from the periods; the live table can only add to it.
    HistoryQuery hq(db);
    auto stations = hq.stations();
    if (!stations) {
        *error = hq.lastError();
        return std::nullopt;
    }
    // A station that is live but has no period yet would otherwise be missing. The contains test
    // avoids doubles, and the sort comes last because new names are appended at the end.
    if (liveKept) {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!q.exec(QStringLiteral("SELECT station FROM station_now"))) {
            *error = q.lastError().text();
            return std::nullopt;
        }
        while (q.next())
            if (!stations->contains(q.value(0).toString()))
                stations->append(q.value(0).toString());
        std::sort(stations->begin(), stations->end());
    }
    return stations;
}

} // namespace

std::optional<QStringList> knownStations(QSqlDatabase db, QString *error)
{
    // Looks for the table at each call, so a journal that gains it later needs no restart here.
    return stationsOf(db, hasTable(db, QStringLiteral("station_now")), error);
}

WebReply nowAnswer(QSqlDatabase db, const QTimeZone &zone, const QString &station)
{
    QString error;
    // Looked up once and handed to both readers, so the station list and the live rows go by the
    // same answer.
    const bool liveKept = hasTable(db, QStringLiteral("station_now"));
    std::optional<QStringList> stations = stationsOf(db, liveKept, &error);
    if (!stations)
        return failure(QStringLiteral("journal"), error);
    // The name is checked against the full list before the list is narrowed to it; an unknown one
    // gets the 400 reply and not an empty page.
    if (!station.isEmpty()) {
        if (!stations->contains(station))
            return noStation();
        stations = QStringList{station};
    }
    const auto live = liveRows(db, liveKept, zone, &error);
    if (!live)
        return failure(QStringLiteral("journal"), error);
    HistoryQuery hq(db);
    QJsonArray cards;
    // One card for each station, in list order. Each takes a query for its periods and one for its
    // silence, and a station without a live row takes one more for its last port event.
    for (const QString &name : *stations) {
        const auto periods = hq.latestPeriods(name, kCardPeriods);
        if (!periods)
            return failure(QStringLiteral("journal"), hq.lastError());
        QJsonArray list;
        for (const history::Period &p : *periods)
            list.append(periodJson(p, zone));
        QJsonObject card{{QStringLiteral("name"), name}, {QStringLiteral("periods"), list}};
        // A card has either live or lastPortEvent, never both, so a reader can tell by the key
        // which kind of station it has.
        if (live->contains(name))
            card.insert(QStringLiteral("live"), live->value(name));
        else
            card.insert(QStringLiteral("lastPortEvent"), lastPortEvent(db, name, zone));
        card.insert(QStringLiteral("silentSinceUtc"), silentSince(db, name));
        cards.append(card);
    }
    // Taken after the queries, so the time stated is not earlier than the reads it describes.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return WebReply::json({{QStringLiteral("stations"), cards},
                           {QStringLiteral("at"), local(now, zone)},
                           {QStringLiteral("atUtc"), journal::isoUtc(now)}});
}

WebReply frequenciesAnswer(QSqlDatabase db, const FrequencyAsk &ask, const QTimeZone &zone)
{
    WebReply refusal;
    const auto rows = tableRows(db, ask, &refusal);
    if (!rows)
        return refusal;
    QJsonArray list;
    // Only the list is capped; total below still counts every row, so a reader can see that some
    // were left out.
    for (qsizetype i = 0; i < rows->size() && i < kTableRowsMost; ++i) {
        const history::FrequencyStats &s = rows->at(i);
        list.append(QJsonObject{
            {QStringLiteral("hz"), hzValue(s.key)},
            {QStringLiteral("frequency"), history::frequencyLabel(s.key)},
            {QStringLiteral("hits"), double(s.hits)},
            {QStringLiteral("airtimeMs"), double(s.totalMs)},
            {QStringLiteral("airtime"), history::durationText(s.totalMs)},
            {QStringLiteral("longestMs"), double(s.longestMs)},
            {QStringLiteral("longest"), history::durationText(s.longestMs)},
            {QStringLiteral("first"), local(s.firstUtc, zone)},
            {QStringLiteral("last"), local(s.lastUtc, zone)},
            {QStringLiteral("strongest"), s.strongest},
        });
    }
    QString error;
    // Every station of the journal, not just the one asked for, so the list does not shrink once a
    // filter is set.
    const auto stations = knownStations(db, &error);
    if (!stations)
        return failure(QStringLiteral("journal"), error);
    return WebReply::json({{QStringLiteral("rows"), list},
                           {QStringLiteral("total"), double(rows->size())},
                           {QStringLiteral("stations"), QJsonArray::fromStringList(*stations)}});
}

WebReply frequenciesCsv(QSqlDatabase db, const FrequencyAsk &ask, const QTimeZone &zone)
{
    WebReply refusal;
    const auto rows = tableRows(db, ask, &refusal);
    if (!rows)
        return refusal;
    // One converter serves all the lines of the file. Unlike the JSON table, the CSV has no row
    // cap.
    history::LocalIso iso(zone);
    QByteArray out = history::tableCsvHeader();
    for (const history::FrequencyStats &s : *rows)
        out += history::tableCsvLine(s, iso);
    return {200, "text/csv; charset=utf-8", out,
            {{"Content-Disposition", "attachment; filename=\"kelvara-frequencies.csv\""}}};
}

WebReply frequencyPeriodsAnswer(QSqlDatabase db, const OneFrequencyAsk &ask, const QTimeZone &zone)
{
    HistoryQuery hq(db);
    const auto periods = hq.periods(ask.filter, ask.key);
    if (!periods)
        return failure(QStringLiteral("journal"), hq.lastError());
    constexpr qsizetype kMost = 500;
    QJsonArray list;
    // Walks from the end of the result and stops at 500, so a longer result loses its beginning
    // and the list comes out in reverse order. total still gives the full count.
    for (qsizetype i = periods->size() - 1; i >= 0 && list.size() < kMost; --i)
        list.append(periodJson(periods->at(i), zone));
    // What the heat map beside it shows of the same range.
    const HeatmapDays days = heatmapDays(ask.filter, zone, QDateTime::currentDateTimeUtc().toTimeZone(zone).date());
    // The days are those heatmapAnswer works out for the same filter, so the text beside the map
    // can state its real range.
    QJsonObject heatmap{{QStringLiteral("from"), days.first.toString(Qt::ISODate)},
                        {QStringLiteral("to"), days.last.toString(Qt::ISODate)},
                        {QStringLiteral("cut"), days.cut}};
    if (days.cut)
        heatmap.insert(QStringLiteral("note"), heatmapCutText(days));
    return WebReply::json({{QStringLiteral("frequency"), history::frequencyLabel(ask.key)},
                           {QStringLiteral("total"), double(periods->size())},
                           {QStringLiteral("periods"), list},
                           {QStringLiteral("heatmap"), heatmap}});
}

HeatmapDays heatmapDays(const history::Filter &filter, const QTimeZone &zone, const QDate &today)
{
    HeatmapDays d;
    // toUtc is exclusive: an end on the whole day 2024-03-10 is stored as midnight of the 11th,
    // and one millisecond less falls back on the 10th. Without that step the map would gain an
    // empty row.
    d.last = filter.toUtc.isValid() ? filter.toUtc.addMSecs(-1).toTimeZone(zone).date() : today;
    // With no start, the map covers 28 days, the last one included.
    d.first = filter.fromUtc.isValid() ? filter.fromUtc.toTimeZone(zone).date() : d.last.addDays(-27);
    // daysTo is one less than the number of rows, so reaching the limit already means one row too
    // many. The new first day leaves exactly kHeatmapDaysMost rows.
    if (d.first.daysTo(d.last) >= kHeatmapDaysMost) {
        d.first = d.last.addDays(1 - kHeatmapDaysMost);
        d.cut = true;
    }
    return d;
}

QString heatmapCutText(const HeatmapDays &days)
{
    return days.cut ? QStringLiteral("range cut to its last %1 days, from %2")
                          .arg(kHeatmapDaysMost)
                          .arg(days.first.toString(Qt::ISODate))
                    : QString();
}

WebReply heatmapAnswer(QSqlDatabase db, const OneFrequencyAsk &ask, const QTimeZone &zone)
{
    // An open end is today; a range longer than the map holds keeps its last days.
    history::Filter filter = ask.filter;
    // Works on a copy of the filter, because the bounds are tightened below while the ask stays as
    // it was given.
    const HeatmapDays days = heatmapDays(filter, zone, QDateTime::currentDateTimeUtc().toTimeZone(zone).date());
    const QDateTime firstUtc = QDateTime(days.first, QTime(0, 0), zone).toUTC();
    // After a cut this moves the start forward, so periods of the dropped days are not read. A
    // start later on the first day, such as 14:00, is kept, and that row counts only from then.
    if (!filter.fromUtc.isValid() || filter.fromUtc < firstUtc)
        filter.fromUtc = firstUtc;
    // An open end becomes the midnight after today, which takes in all of today.
    if (!filter.toUtc.isValid())
        filter.toUtc = QDateTime(days.last.addDays(1), QTime(0, 0), zone).toUTC();
    HistoryQuery hq(db);
    const auto periods = hq.periods(filter, ask.key);
    if (!periods)
        return failure(QStringLiteral("journal"), hq.lastError());
    return {200, "image/svg+xml",
            heatmapSvg(*periods, days.first, days.last, zone, history::frequencyLabel(ask.key), heatmapCutText(days)), {}};
}

QByteArray heatmapSvg(const QList<history::Period> &periods, const QDate &firstDay, const QDate &lastDay,
                      const QTimeZone &zone, const QString &title, const QString &note)
{
    constexpr int kCellW = 22, kCellH = 14, kLeft = 84, kTop = 34;
    // Both ends are drawn: from the 1st to the 3rd is three rows.
    const int days = int(firstDay.daysTo(lastDay)) + 1;
    std::map<std::pair<qint64, int>, qint64> counts; // (day index, hour) -> starts
    qint64 most = 0;
    for (const history::Period &p : periods) {
        // Day and hour are both taken in the zone, so a period belongs to the local day on which
        // it began. When the clocks go back, the repeated hour shares one cell.
        const QDateTime at = p.startUtc.toTimeZone(zone);
        const qint64 day = firstDay.daysTo(at.date());
        // A start outside the days drawn is skipped before counting, so it cannot raise the
        // maximum that the colours are scaled to.
        if (day < 0 || day >= days)
            continue;
        // The count is raised first and then compared, so most is right after each period with no
        // second pass. A cell not yet in the map starts from 0.
        most = std::max(most, ++counts[{day, at.time().hour()}]);
    }
    constexpr int kLegendH = 26;
    // The fixed parts around the grid are the margins and the legend, so three days give a height
    // of 34 + 42 + 8 + 26 = 110.
    const int width = kLeft + 24 * kCellW + 8, height = kTop + days * kCellH + 8 + kLegendH;
    QString svg;
    svg += QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\" viewBox=\"0 0 %1 %2\""
                          " role=\"img\" aria-label=\"%3\" font-family=\"sans-serif\" font-size=\"10\">\n")
               .arg(width)
               .arg(height)
               .arg((title + QStringLiteral(": starts by hour and day")).toHtmlEscaped());
    svg += QStringLiteral("<title>%1</title>\n").arg(title.toHtmlEscaped());
    if (!note.isEmpty())
        svg += QStringLiteral("<text x=\"2\" y=\"12\" class=\"cut\">%1</text>\n").arg(note.toHtmlEscaped());
    // One label for every third column, in two digits: 00, 03 and so on to 21.
    for (int h = 0; h < 24; h += 3)
        svg += QStringLiteral("<text x=\"%1\" y=\"%2\">%3</text>\n")
                   .arg(kLeft + h * kCellW + 2)
                   .arg(kTop - 6)
                   .arg(QStringLiteral("%1").arg(h, 2, 10, QLatin1Char('0')));
    for (int d = 0; d < days; ++d) {
        const QDate date = firstDay.addDays(d);
        const int y = kTop + d * kCellH;
        svg += QStringLiteral("<text x=\"2\" y=\"%1\">%2</text>\n")
                   .arg(y + kCellH - 3)
                   .arg(date.toString(Qt::ISODate));
        for (int h = 0; h < 24; ++h) {
            // find and not [], which would add an empty entry to the map for every quiet hour.
            const auto it = counts.find({d, h});
            const qint64 n = it == counts.end() ? 0 : it->second;
            // The count is in the data attributes for scripts and in the title for a pointer held
            // over the cell. Cells are one unit smaller than their pitch, which leaves the grid
            // lines.
            svg += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"%5\" data-day=\"%6\""
                                  " data-hour=\"%7\" data-count=\"%8\"><title>%6 %7:00: %8 %9</title></rect>\n")
                       .arg(kLeft + h * kCellW)
                       .arg(y)
                       .arg(kCellW - 1)
                       .arg(kCellH - 1)
                       .arg(cellColor(n, most))
                       .arg(date.toString(Qt::ISODate))
                       .arg(h, 2, 10, QLatin1Char('0'))
                       .arg(n)
                       .arg(n == 1 ? QStringLiteral("start") : QStringLiteral("starts"));
        }
    }
    // The legend: the colours from none to the busiest hour shown.
    const int legendY = kTop + days * kCellH + 10;
    svg += QStringLiteral("<g class=\"legend\"><text x=\"2\" y=\"%1\">starts an hour:</text>\n").arg(legendY + 11);
    // Starts with 0 and 1, then adds half the maximum and the maximum where they are larger than
    // the last step: 5 gives 0, 1, 3, 5, while 0 or 1 gives just 0, 1.
    QList<qint64> steps{0, 1};
    for (const qint64 step : {(most + 1) / 2, most})
        if (step > steps.last())
            steps.append(step);
    int x = kLeft;
    for (const qint64 step : steps) {
        // Legend squares are paths and not rects, so whatever selects or counts the rects finds
        // only the cells of the map. The maximum is raised to 1 for an empty map, or its step 1
        // would get the grey of 0.
        svg += QStringLiteral("<path d=\"M%1 %2h%3v%4h-%3z\" fill=\"%5\" stroke=\"#c8d0da\"><title>%6</title></path>"
                              "<text x=\"%7\" y=\"%8\">%6</text>\n")
                   .arg(x)
                   .arg(legendY)
                   .arg(kCellW - 1)
                   .arg(kCellH - 1)
                   .arg(cellColor(step, std::max<qint64>(most, 1)))
                   .arg(step)
                   .arg(x + kCellW + 3)
                   .arg(legendY + 11);
        x += kCellW + 48;
    }
    svg += QStringLiteral("</g>\n</svg>\n");
    return svg.toUtf8();
}

std::optional<ByteRange> parseRange(const QByteArray &header, qint64 size, bool *unsatisfiable)
{
    *unsatisfiable = false;
    // Up to 18 digits fit a qint64, so toLongLong cannot overflow. A list of several ranges does
    // not match, and the caller then sends the whole clip.
    static const QRegularExpression form(QStringLiteral(R"(^bytes=(\d{0,18})-(\d{0,18})$)"));
    const QRegularExpressionMatch m = form.match(QString::fromLatin1(header.trimmed()));
    if (!m.hasMatch() || (m.captured(1).isEmpty() && m.captured(2).isEmpty()))
        return std::nullopt;
    ByteRange r;
    // For a clip of 1000 bytes, bytes=-200 gives 800 to 999; a length above the size gives the
    // whole clip.
    if (m.captured(1).isEmpty()) { // the last n bytes
        const qint64 n = m.captured(2).toLongLong();
        if (n == 0) {
            *unsatisfiable = true;
            return std::nullopt;
        }
        r.first = std::max<qint64>(0, size - n);
        r.last = size - 1;
    } else {
        r.first = m.captured(1).toLongLong();
        // Both ends are inclusive and the last is held to the final byte: bytes=900-2000 of 1000
        // gives 900 to 999.
        r.last = m.captured(2).isEmpty() ? size - 1 : std::min(size - 1, m.captured(2).toLongLong());
        // Tells 5-2, which is ignored, from a start past the end such as 2000-3000 of 1000. The
        // latter also ends up with last below first once last is held to the size, and it must
        // reach the test below.
        if (r.last < r.first && !m.captured(2).isEmpty() && r.first < size)
            return std::nullopt; // backwards: not a range at all
    }
    // Also catches every range on an empty file, where first is 0 and the size is 0.
    if (r.first >= size) {
        *unsatisfiable = true;
        return std::nullopt;
    }
    return r;
}

std::optional<RecordingsPlaces> RecordingsPlaces::parse(const QStringList &entries, const QString &base, QString *error)
{
    RecordingsPlaces places;
    // Used when no entry gives a plain folder, so stations without an entry of their own have a
    // place too.
    places.folder = QDir(base).filePath(QStringLiteral("recordings"));
    bool oneFolder = false;
    for (const QString &entry : entries) {
        const qsizetype eq = entry.indexOf(u'=');
        // A slash before the '=' means the sign belongs to a path: /data/a=b is one folder, while
        // north=/data/n names a station. An entry that starts with '=' is taken as a folder as
        // well.
        const bool named = eq > 0 && !entry.left(eq).contains(u'/');
        const QString folder = (named ? entry.mid(eq + 1) : entry).trimmed();
        const QString station = named ? entry.left(eq).trimmed() : QString();
        if (folder.isEmpty()) {
            *error = QStringLiteral("[web] recordings: %1 names no folder").arg(entry);
            return std::nullopt;
        }
        // A relative folder is taken from base, not from the process's current folder.
        const QString path = QDir::cleanPath(QDir(base).absoluteFilePath(folder));
        // At most one entry may go without a name, and each name may appear once. A repeat is
        // refused even for the same folder, so the order of the entries does not matter.
        if (!named) {
            if (oneFolder) {
                *error = QStringLiteral("[web] recordings: two folders for every station (%1 and %2);"
                                        " name each folder's station (NAME=folder)")
                             .arg(places.folder, path);
                return std::nullopt;
            }
            oneFolder = true;
            places.folder = path;
        } else if (places.byStation.contains(station)) {
            *error = QStringLiteral("[web] recordings: two folders for %1").arg(station);
            return std::nullopt;
        } else {
            places.byStation.insert(station, path);
        }
    }
    return places;
}

QString RecordingsPlaces::said() const
{
    QStringList parts;
    // The keys of a hash come in no fixed order; sorting keeps the line the same at every start.
    QStringList names = byStation.keys();
    std::sort(names.begin(), names.end());
    for (const QString &name : names)
        parts << QStringLiteral("%1's in %2").arg(name, byStation.value(name));
    // "any other's" is said only when some station has a folder of its own: one entry north gives
    // "clips: north's in /n, any other's in /r".
    parts << (names.isEmpty() ? QStringLiteral("in %1").arg(folder) : QStringLiteral("any other's in %1").arg(folder));
    return QStringLiteral("clips: ") + parts.join(QStringLiteral(", "));
}

WebReply clipAnswer(QSqlDatabase db, const QString &periodId, const RecordingsPlaces &places, const QByteArray &range)
{
    HistoryQuery hq(db);
    const auto period = hq.periodById(periodId);
    if (!period) {
        // periodById returns nothing in both cases, so the error text decides between a failed
        // query (500) and an unknown id (404).
        if (!hq.lastError().isEmpty())
            return failure(QStringLiteral("journal"), hq.lastError());
        return WebReply::text(404, QStringLiteral("id: no period of that id"));
    }
    // A clip row can exist without a file, depending on its state, so the row alone is not enough.
    if (!period->clip || !clipHasFile(period->clip->state) || period->clip->path.isEmpty())
        return WebReply::text(404, QStringLiteral("clip: none kept for this period"));
    // The path comes from a station's row, relative to its start folder:
    // it must stay under that station's recordings folder here.
    const QString prefix = QStringLiteral("recordings/");
    // The prefix is replaced by the folder configured for the station: recordings/x/a.opus with
    // folder /srv/n becomes /srv/n/x/a.opus.
    if (!period->clip->path.startsWith(prefix))
        return WebReply::text(404, QStringLiteral("clip: not among the recordings here"));
    const QString folder = places.folderOf(period->station);
    // canonicalFilePath resolves links and "..", and is empty for what does not exist, so the
    // comparison below is between real places on disk. The root is resolved too, since it may
    // itself be a link.
    const QString root = QFileInfo(folder).canonicalFilePath();
    const QString file = QFileInfo(QDir(folder).filePath(period->clip->path.mid(prefix.size()))).canonicalFilePath();
    // The slash added to root matters: without it, /srv/n2/a.opus would pass as lying under
    // /srv/n.
    if (root.isEmpty() || file.isEmpty() || !file.startsWith(root + u'/') || !file.endsWith(QStringLiteral(".opus")))
        return WebReply::text(404, QStringLiteral("clip: not among the recordings here"));
    // Sent from the open file as the client takes it, never read whole.
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return WebReply::text(404, QStringLiteral("clip: not readable here"));
    // The descriptor is handed over before the next checks, and no return below closes it itself.
    // The reply shares the object, so it stays alive for as long as the reply is being sent.
    auto body = std::make_shared<const FileBody>(fd);
    struct stat st {};
    // Asks the open descriptor, not the path, so type and size are those of the very file that is
    // sent even if the name is replaced meanwhile. A folder can be opened for reading too, hence
    // the test for a regular file.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return WebReply::text(404, QStringLiteral("clip: not readable here"));
    const qint64 size = st.st_size;
    bool unsatisfiable = false;
    const std::optional<ByteRange> part = parseRange(range, size, &unsatisfiable);
    // The size goes along with the 416, so the client can ask again with a range that fits.
    if (unsatisfiable)
        return {416, "text/plain; charset=utf-8", "range: past the end of the clip\n",
                {{"Content-Range", "bytes */" + QByteArray::number(size)}}};
    // Accept-Ranges is sent with the full answer too, which tells a player that it may seek.
    WebReply reply{200, "audio/ogg", {}, {{"Accept-Ranges", "bytes"}}};
    reply.file = body;
    if (part) {
        reply.status = 206;
        reply.fileFirst = part->first;
        // Both ends are inclusive, so 0 to 499 is 500 bytes.
        reply.fileLength = part->last - part->first + 1;
        reply.headers.append({"Content-Range", QStringLiteral("bytes %1-%2/%3")
                                                   .arg(part->first)
                                                   .arg(part->last)
                                                   .arg(size)
                                                   .toLatin1()});
    } else {
        // fileFirst is left at its default here, as the whole file is sent.
        reply.fileLength = size;
    }
    return reply;
}

} // namespace web
