/*
 * Turns the terms of a URL query into checked requests, and answers those from the journal's
 * `periods` table as JSON. Parsing and answering are separate steps: the parse functions touch no
 * database and return either a value or an error text, and the answer functions take what was
 * parsed. Search and live listening share one set of terms, which writes itself as SQL conditions
 * and appends its values in the same order as its placeholders. Rows are read through one helper
 * that ties a fixed column list to column positions, and an SQL error becomes a 500 reply. Search
 * results are paged by a cursor made of the last shown row's start and id.
 */
#include "web/listenqueries.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include "journal/historyquery.h"
#include "journal/journalrow.h"
#include "journal/schema.h"
#include "web/webqueries.h"

namespace web {

namespace {

// A name that is absent gives an empty string, so callers treat absent and empty alike as not
// asked.
QString value(const QUrlQuery &query, const QString &name)
{
    return query.queryItemValue(name, QUrl::FullyDecoded);
}

// Hertz, or megahertz when the text holds a point (145.5 or 145.500.00,
// as the log writes them) or is a whole number below 100,000 (no radio
// here tunes below 100 kHz, so 144 is 144 MHz).
std::optional<qint64> readHz(const QString &text)
{
    // Twelve digits at most, so the number always fits a qint64.
    static const QRegularExpression digits(QStringLiteral(R"(^\d{1,12}$)"));
    static const QRegularExpression mhz(QStringLiteral(R"(^(\d{1,5})\.(\d{1,3})(?:\.(\d{1,2}))?$)"));
    // The second trim takes off the space left in "145.5 MHz" once the unit is gone.
    const QString t = text.trimmed().remove(QStringLiteral("MHz")).trimmed();
    // 99999 is still read as megahertz, 100000 as hertz.
    if (digits.match(t).hasMatch())
        return t.toLongLong() < 100000 ? t.toLongLong() * 1000000 : t.toLongLong();
    const QRegularExpressionMatch m = mhz.match(t);
    if (!m.hasMatch())
        return std::nullopt;
    // Padded on the right, because these are decimals: "5" is 500 kHz and "05" is 50 kHz.
    const qint64 khz = m.captured(2).leftJustified(3, u'0').toLongLong();
    // The last group counts tens of hertz, and a missing one becomes "00". So 145.512.25 gives
    // 145000000 + 512000 + 250 = 145512250.
    const qint64 tens = m.captured(3).leftJustified(2, u'0').toLongLong();
    return m.captured(1).toLongLong() * 1000000 + khz * 1000 + tens * 10;
}

// Gives the name back unchanged, or sets *error and returns an empty string. An empty name is
// accepted and also returns empty, so a caller must look at *error and not at the result.
QString plainName(const QString &name, QString *error)
{
    if (name.size() > kStationNameMost) {
        *error = QStringLiteral("station: name too long");
        return {};
    }
    for (const QChar c : name)
        if (c.category() == QChar::Other_Control) {
            *error = QStringLiteral("station: control character in the name");
            return {};
        }
    return name;
}

// periodRow reads these by position: a column added, removed or moved here needs the same change
// in its indexes.
constexpr char kColumns[] =
    "SELECT id, station, start_utc, end_utc, duration_ms, frequency_hz, frequency_text, level, logged, why_not,"
    " clip_path, clip_offset_ms, clip_length_ms, clip_state, clip_overruns FROM periods";

history::Period periodRow(const QSqlQuery &q)
{
    history::Period p;
    p.id = q.value(0).toString();
    p.station = q.value(1).toString();
    p.startUtc = history::readIsoUtc(q.value(2).toString());
    p.endUtc = history::readIsoUtc(q.value(3).toString());
    p.durationMs = q.value(4).toLongLong();
    // NULL would read as 0 hertz; leaving the key unset keeps "no frequency" apart, and
    // periodAnswer tests for that.
    if (!q.value(5).isNull())
        p.key.hz = q.value(5).toLongLong();
    p.frequencyText = q.value(6).toString();
    p.level = q.value(7).toInt();
    p.logged = q.value(8).toInt() != 0;
    p.whyNot = q.value(9).toString();
    // The state decides whether there is a clip at all; with a NULL state the other clip columns
    // are not looked at.
    if (!q.value(13).isNull()) {
        ClipRef clip;
        clip.path = q.value(10).toString();
        clip.offsetMs = q.value(11).toLongLong();
        clip.lengthMs = q.value(12).toLongLong();
        // A state name not known here counts as failed instead of dropping the clip.
        clip.state = clipStateNamed(q.value(13).toString()).value_or(ClipState::Failed);
        clip.overruns = q.value(14).toInt();
        p.clip = clip;
    }
    return p;
}

// The rows of kColumns with this tail, or the error's text.
std::optional<QList<history::Period>> rowsOf(QSqlDatabase &db, const QString &tail, const QVariantList &values,
                                             QString *error)
{
    QSqlQuery q(db);
    // The rows are walked once from first to last, so the driver need not keep them for going
    // back. This has to be set before exec.
    q.setForwardOnly(true);
    if (!q.prepare(QLatin1String(kColumns) + tail)) {
        *error = q.lastError().text();
        return std::nullopt;
    }
    // Bound by position, so the values must stand in the order of the question marks in the tail.
    for (const QVariant &v : values)
        q.addBindValue(v);
    if (!q.exec()) {
        *error = q.lastError().text();
        return std::nullopt;
    }
    QList<history::Period> out;
    while (q.next())
        out.append(periodRow(q));
    // next() returns false at the end and on an error alike; without this check a read that broke
    // off would pass for a complete, shorter list.
    if (q.lastError().isValid()) {
        *error = q.lastError().text();
        return std::nullopt;
    }
    return out;
}

// simplified() folds line breaks and runs of spaces in the driver's text, so the reply is a single
// line.
WebReply failure(const QString &error)
{
    return WebReply::text(500, QStringLiteral("journal: ") + error.simplified());
}

// Also false when there is no `periods` table, as the record is then empty.
bool hasClipColumns(QSqlDatabase &db)
{
    return db.record(QStringLiteral("periods")).contains(QStringLiteral("clip_state"));
}

QJsonArray listOf(const QList<history::Period> &periods, const QTimeZone &zone)
{
    QJsonArray out;
    for (const history::Period &p : periods)
        out.append(periodJson(p, zone));
    return out;
}

} // namespace

// An unknown or overlong zone id is not an error: the fallback is used without a word to the
// caller.
QTimeZone askedZone(const QUrlQuery &query, const QTimeZone &fallback)
{
    const QByteArray id = value(query, QStringLiteral("tz")).toUtf8();
    if (id.isEmpty() || id.size() > 64 || !QTimeZone::isTimeZoneIdAvailable(id))
        return fallback;
    return QTimeZone(id);
}

// Each condition starts with " AND ", so the text must follow another condition. Values are
// appended in placeholder order: the caller adds those for earlier question marks before the call
// and those for later ones after it. Terms that are not set add nothing.
QString PeriodTerms::sql(QVariantList *values) const
{
    QString out;
    // Three stations give two times "?, " and a closing "?)". The check for empty matters, since a
    // list with no names means every station, not none.
    if (!stations.isEmpty()) {
        out += QStringLiteral(" AND station IN (") + QStringLiteral("?, ").repeated(stations.size() - 1)
               + QStringLiteral("?)");
        for (const QString &s : stations)
            values->append(s);
    }
    if (fromHz && toHz && *fromHz == *toHz) {
        // One frequency: along the index on (frequency, start), in order.
        out += QStringLiteral(" AND frequency_hz = ?");
        values->append(*fromHz);
    } else if (fromHz) {
        out += QStringLiteral(" AND frequency_hz >= ?");
        values->append(*fromHz);
    }
    // Skipped when both ends are equal, as the single "=" above has already covered it. Otherwise
    // both ends of the range are included.
    if (toHz && !(fromHz && *fromHz == *toHz)) {
        out += QStringLiteral(" AND frequency_hz <= ?");
        values->append(*toHz);
    }
    // Both limits look at the start only: a period that began before the range and runs into it is
    // left out, and one starting exactly at the end is too.
    if (fromUtc.isValid()) {
        out += QStringLiteral(" AND start_utc >= ?");
        values->append(journal::isoUtc(fromUtc));
    }
    if (toUtc.isValid()) {
        out += QStringLiteral(" AND start_utc < ?");
        values->append(journal::isoUtc(toUtc));
    }
    if (shortestMs > 0) {
        out += QStringLiteral(" AND duration_ms >= ?");
        values->append(shortestMs);
    }
    // A clip still being recorded does not count, nor does a period with a NULL state. This needs
    // the clip_state column, so searchAnswer checks for it first.
    if (recordedOnly)
        out += QStringLiteral(" AND clip_state IN ('kept', 'cut short')");
    return out;
}

// Reads the terms search and live listening have in common, and stops at the first one that is
// wrong. A term not given keeps its default.
Parsed<PeriodTerms> parsePeriodTerms(const QUrlQuery &query, const QTimeZone &zone)
{
    using Fail = Parsed<PeriodTerms>;
    PeriodTerms terms;
    // The range as Frequencies reads it (the station there is one of ours).
    QUrlQuery range;
    // Only items present are copied, so an absent limit reaches the parser as absent and not as an
    // empty text.
    for (const char *name : {"from", "to"})
        if (query.hasQueryItem(QLatin1String(name)))
            range.addQueryItem(QLatin1String(name), value(query, QLatin1String(name)));
    const Parsed<FrequencyAsk> asked = parseFrequencyAsk(range, zone);
    if (!asked.value)
        return Fail::fail(asked.error);
    terms.fromUtc = asked.value->filter.fromUtc;
    terms.toUtc = asked.value->filter.toUtc;

    QString error;
    // The item may be repeated, once for each station. Empty names are skipped and repeated ones
    // kept once, so the limit below counts different names.
    for (const QString &name : query.allQueryItemValues(QStringLiteral("station"), QUrl::FullyDecoded)) {
        const QString plain = plainName(name, &error);
        if (!error.isEmpty())
            return Fail::fail(error);
        if (!plain.isEmpty() && !terms.stations.contains(plain))
            terms.stations.append(plain);
    }
    if (terms.stations.size() > 100)
        return Fail::fail(QStringLiteral("station: at most 100"));

    // False only for text that cannot be read; an absent or empty item is fine and leaves *into as
    // it was.
    const auto hzItem = [&](const char *name, std::optional<qint64> *into) -> bool {
        const QString text = value(query, QLatin1String(name));
        if (text.isEmpty())
            return true;
        *into = readHz(text);
        return into->has_value();
    };
    std::optional<qint64> hz;
    if (!hzItem("hz", &hz))
        return Fail::fail(QStringLiteral("hz: not a frequency (hertz, or MHz as 145.500)"));
    // A single frequency wins: from_hz and to_hz are then not read, not even for errors. Equal
    // ends make sql() use its "=" form.
    if (hz) {
        terms.fromHz = terms.toHz = hz;
    } else {
        if (!hzItem("from_hz", &terms.fromHz))
            return Fail::fail(QStringLiteral("from_hz: not a frequency (hertz, or MHz as 145.500)"));
        if (!hzItem("to_hz", &terms.toHz))
            return Fail::fail(QStringLiteral("to_hz: not a frequency (hertz, or MHz as 145.500)"));
        if (terms.fromHz && terms.toHz && *terms.toHz < *terms.fromHz)
            return Fail::fail(QStringLiteral("to_hz: below from_hz"));
    }
    if (const QString s = value(query, QStringLiteral("min_s")); !s.isEmpty()) {
        bool ok = false;
        const double seconds = s.toDouble(&ok);
        if (!ok || seconds < 0 || seconds > 86400)
            return Fail::fail(QStringLiteral("min_s: not a length in seconds"));
        // 2.5 becomes 2500. Less than a millisecond becomes 0, which sql() takes as no limit.
        terms.shortestMs = qint64(seconds * 1000);
    }
    // "on" is what an HTML checkbox without a value of its own sends. Any other text means off,
    // without an error.
    const QString recorded = value(query, QStringLiteral("recorded"));
    terms.recordedOnly = recorded == u"1" || recorded == u"on";
    return {terms, {}};
}

QString cursorText(const SearchCursor &cursor)
{
    return cursor.startUtc + u'~' + cursor.id;
}

// Cuts at the first '~': an ISO instant holds none, so an id that contains one still comes back
// whole. The start must parse as an instant, but is kept as the text given.
std::optional<SearchCursor> parseCursor(const QString &text)
{
    const qsizetype cut = text.indexOf(u'~');
    if (cut < 0 || text.size() > 200)
        return std::nullopt;
    SearchCursor c{text.left(cut), text.mid(cut + 1)};
    if (!journal::fromIsoUtc(c.startUtc).isValid() || c.id.isEmpty())
        return std::nullopt;
    return c;
}

Parsed<SearchAsk> parseSearchAsk(const QUrlQuery &query, const QTimeZone &zone)
{
    SearchAsk ask;
    Parsed<PeriodTerms> terms = parsePeriodTerms(query, zone);
    if (!terms.value)
        return Parsed<SearchAsk>::fail(terms.error);
    ask.terms = *terms.value;
    if (const QString c = value(query, QStringLiteral("after")); !c.isEmpty()) {
        ask.after = parseCursor(c);
        if (!ask.after)
            return Parsed<SearchAsk>::fail(QStringLiteral("after: not a place in the results"));
    }
    if (const QString n = value(query, QStringLiteral("rows")); !n.isEmpty()) {
        bool ok = false;
        ask.pageRows = n.toInt(&ok);
        if (!ok || ask.pageRows < 1 || ask.pageRows > kSearchPageMost)
            return Parsed<SearchAsk>::fail(QStringLiteral("rows: 1 to %1").arg(kSearchPageMost));
    }
    return {ask, {}};
}

// The current time is passed in and only sets the default start, kLiveLookBackMs back; a `since`
// in the query replaces it and may lie further back.
Parsed<LiveAsk> parseLiveAsk(const QUrlQuery &query, const QTimeZone &zone, const QDateTime &nowUtc)
{
    LiveAsk ask;
    Parsed<PeriodTerms> terms = parsePeriodTerms(query, zone);
    if (!terms.value)
        return Parsed<LiveAsk>::fail(terms.error);
    ask.terms = *terms.value;
    ask.sinceUtc = nowUtc.addMSecs(-kLiveLookBackMs);
    if (const QString since = value(query, QStringLiteral("since")); !since.isEmpty()) {
        ask.sinceUtc = journal::fromIsoUtc(since);
        if (!ask.sinceUtc.isValid())
            return Parsed<LiveAsk>::fail(QStringLiteral("since: not an instant (2026-01-03T07:41:07.250Z)"));
    }
    return {ask, {}};
}

WebReply liveAnswer(QSqlDatabase db, const LiveAsk &ask, const QTimeZone &zone)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QJsonObject out{{QStringLiteral("atUtc"), journal::isoUtc(now)}};
    if (!hasClipColumns(db)) { // a journal from before recordings: nothing to hear
        out.insert(QStringLiteral("periods"), QJsonArray());
        return WebReply::json(out);
    }
    // The order follows the question marks below: since, then the terms, then the limit.
    QVariantList values{journal::isoUtc(ask.sinceUtc)};
    const QString terms = ask.terms.sql(&values);
    values.append(kLiveRowsMost);
    QString error;
    // Unlike recordedOnly, this takes periods whose clip is still being recorded. Rows come oldest
    // first, so when there are more than the limit, the earliest are the ones given.
    const auto rows = rowsOf(db,
                             QStringLiteral(" WHERE start_utc >= ? AND clip_state IN ('recording', 'kept', 'cut short')")
                                 + terms + QStringLiteral(" ORDER BY start_utc, id LIMIT ?"),
                             values, &error);
    if (!rows)
        return failure(error);
    out.insert(QStringLiteral("periods"), listOf(*rows, zone));
    return WebReply::json(out);
}

WebReply searchAnswer(QSqlDatabase db, const SearchAsk &ask, const QTimeZone &zone)
{
    // Without the column the condition on clip_state would be an SQL error; a journal with no
    // recordings answers with an empty last page instead.
    if (ask.terms.recordedOnly && !hasClipColumns(db))
        return WebReply::json({{QStringLiteral("periods"), QJsonArray()}, {QStringLiteral("next"), QJsonValue()}});
    QVariantList values;
    // The condition that is always true gives the terms' leading " AND " something to follow.
    QString where = QStringLiteral(" WHERE 1 = 1") + ask.terms.sql(&values);
    if (ask.after) {
        // Along (start_utc, id), newest first: the next page starts where
        // the last row shown was, whatever was written since.
        where += QStringLiteral(" AND (start_utc < ? OR (start_utc = ? AND id < ?))");
        // The start is bound twice, once for each comparison. The id settles equal starts: after a
        // row with id "b", a row of the same start and id "a" still comes, while "b" and "c" do
        // not.
        values << ask.after->startUtc << ask.after->startUtc << ask.after->id;
    }
    // One row more than the page shows whether another page follows: with 50 asked, 51 rows back
    // mean yes, and 50 or fewer leave `next` null.
    values.append(ask.pageRows + 1);
    QString error;
    auto rows = rowsOf(db, where + QStringLiteral(" ORDER BY start_utc DESC, id DESC LIMIT ?"), values, &error);
    if (!rows)
        return failure(error);
    QJsonValue next;
    if (rows->size() > ask.pageRows) {
        // Cut before the cursor is made, so that it names the last row shown; the extra row then
        // opens the next page. The start is written anew by isoUtc and must equal the stored text
        // for the tie on start_utc to hold.
        rows->resize(ask.pageRows);
        next = cursorText({journal::isoUtc(rows->last().startUtc), rows->last().id});
    }
    return WebReply::json({{QStringLiteral("periods"), listOf(*rows, zone)}, {QStringLiteral("next"), next}});
}

WebReply periodAnswer(QSqlDatabase db, const QString &id, const QTimeZone &zone)
{
    QString error;
    const auto found = rowsOf(db, QStringLiteral(" WHERE id = ?"), {id}, &error);
    if (!found)
        return failure(error);
    if (found->isEmpty())
        return WebReply::text(404, QStringLiteral("id: no period of that id"));
    const history::Period &p = found->first();
    QJsonArray elsewhere;
    // Without a frequency there is nothing to match on, and `elsewhere` stays an empty list.
    if (p.key.hz) {
        // Heard at another station on the same frequency while this one ran.
        const auto others = rowsOf(db,
                                   QStringLiteral(" WHERE frequency_hz = ? AND start_utc < ? AND end_utc > ?"
                                                  " AND station <> ? ORDER BY start_utc, id LIMIT 20"),
                                   {*p.key.hz, journal::isoUtc(p.endUtc), journal::isoUtc(p.startUtc), p.station},
                                   &error);
        if (!others)
            return failure(error);
        elsewhere = listOf(*others, zone);
    }
    return WebReply::json({{QStringLiteral("period"), periodJson(p, zone)}, {QStringLiteral("elsewhere"), elsewhere}});
}

} // namespace web
