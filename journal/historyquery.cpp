#include "journal/historyquery.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTimeZone>
#include <QVariant>

#include <limits>

#include "journal/schema.h"
#include "journal/wallclock.h"

namespace history {

namespace {

// The WHERE clause of a filter and the values it binds, in order.
struct Where {
    QString sql;
    QVariantList values;
};

Where whereOf(const Filter &filter)
{
    Where w;
    QStringList kinds;
    for (const auto &[wanted, kind] : {std::pair{filter.tooShort, journal::periods::kTooShort},
                                       std::pair{filter.skipList, journal::periods::kSkipList},
                                       std::pair{filter.portLost, journal::periods::kPortLost},
                                       std::pair{filter.cut, journal::periods::kCatOff},
                                       std::pair{filter.cut, journal::periods::kProgramEnded}}) {
        if (wanted) {
            kinds.append(QStringLiteral("?"));
            w.values.append(QString::fromLatin1(kind));
        }
    }
    QStringList terms;
    terms.append(kinds.isEmpty() ? QStringLiteral("logged = 1")
                                 : QStringLiteral("(logged = 1 OR why_not IN (%1))").arg(kinds.join(u',')));
    // Times are ISO text of one width in UTC, so text order is time order.
    if (filter.fromUtc.isValid()) {
        terms.append(QStringLiteral("start_utc >= ?"));
        w.values.append(journal::isoUtc(filter.fromUtc));
    }
    if (filter.toUtc.isValid()) {
        terms.append(QStringLiteral("start_utc < ?"));
        w.values.append(journal::isoUtc(filter.toUtc));
    }
    if (!filter.station.isEmpty()) {
        terms.append(QStringLiteral("station = ?"));
        w.values.append(filter.station);
    }
    w.sql = QStringLiteral(" WHERE ") + terms.join(QStringLiteral(" AND "));
    return w;
}

FrequencyKey keyOf(const QVariant &hz)
{
    if (hz.isNull())
        return {};
    return {hz.toLongLong()};
}

constexpr char kPeriodColumns[] =
    "SELECT id, station, start_utc, end_utc, duration_ms, frequency_hz, frequency_text, level, logged, why_not"
    " FROM periods";
// The same with the clip's columns, where the journal has them.
constexpr char kPeriodClipColumns[] =
    "SELECT id, station, start_utc, end_utc, duration_ms, frequency_hz, frequency_text, level, logged, why_not,"
    " clip_path, clip_offset_ms, clip_length_ms, clip_state, clip_overruns FROM periods";

// The clip held in columns from `first` on; none when its state is NULL.
std::optional<ClipRef> clipOf(const QSqlQuery &q, int first)
{
    const QVariant state = q.value(first + 3);
    if (state.isNull())
        return std::nullopt;
    ClipRef clip;
    clip.path = q.value(first).toString();
    clip.offsetMs = q.value(first + 1).toLongLong();
    clip.lengthMs = q.value(first + 2).toLongLong();
    // A state a newer program named reads as failed: no file to play.
    clip.state = clipStateNamed(state.toString()).value_or(ClipState::Failed);
    clip.overruns = q.value(first + 4).toInt();
    return clip;
}

Period periodOf(const QSqlQuery &q, bool withClip)
{
    Period p;
    p.id = q.value(0).toString();
    p.station = q.value(1).toString();
    p.startUtc = readIsoUtc(q.value(2).toString());
    p.endUtc = readIsoUtc(q.value(3).toString());
    p.durationMs = q.value(4).toLongLong();
    p.key = keyOf(q.value(5));
    p.frequencyText = q.value(6).toString();
    p.level = q.value(7).toInt();
    p.logged = q.value(8).toInt() != 0;
    p.whyNot = q.value(9).toString();
    if (withClip)
        p.clip = clipOf(q, 10);
    return p;
}

} // namespace

QString hourKeyExpression(const QSqlDatabase &, bool minutes)
{
    // start_utc is 'YYYY-MM-DDTHH:mm:ss.zzzZ' text on both SQLite and the
    // server; substr() is the same function on both.
    return minutes ? QStringLiteral("substr(start_utc, 1, 16)") : QStringLiteral("substr(start_utc, 1, 13)");
}

static bool runQuery(QSqlQuery &q, const QString &sql, const QVariantList &values, QString &error)
{
    q.setForwardOnly(true);
    // Nothing to bind, nothing to prepare: on a server a prepared statement
    // costs two more round trips (its PREPARE and its DEALLOCATE).
    if (values.isEmpty()) {
        if (!q.exec(sql)) {
            error = q.lastError().text();
            return false;
        }
        return true;
    }
    if (!q.prepare(sql)) {
        error = q.lastError().text();
        return false;
    }
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values[i]);
    if (!q.exec()) {
        error = q.lastError().text();
        return false;
    }
    return true;
}

bool HistoryQuery::isNarrow(const Filter &filter)
{
    if (!filter.fromUtc.isValid())
        return false;
    // Each end is one step along the index on start.
    QSqlQuery first(m_db), last(m_db);
    if (!runQuery(first, QStringLiteral("SELECT MIN(start_utc) FROM periods"), {}, m_error) || !first.next()
        || !runQuery(last, QStringLiteral("SELECT MAX(start_utc) FROM periods"), {}, m_error) || !last.next())
        return false;
    const QDateTime journalFirst = journal::fromIsoUtc(first.value(0).toString());
    const QDateTime journalLast = journal::fromIsoUtc(last.value(0).toString());
    if (!journalFirst.isValid() || !journalLast.isValid())
        return false;
    const QDateTime from = std::max(filter.fromUtc, journalFirst);
    const QDateTime to = filter.toUtc.isValid() ? std::min(filter.toUtc, journalLast) : journalLast;
    return from.msecsTo(to) * kNarrowShare < journalFirst.msecsTo(journalLast);
}

std::optional<QList<FrequencyStats>> HistoryQuery::frequencies(const Filter &filter)
{
    const Where w = whereOf(filter);
    // A range of a small share of the journal is read along the index on
    // start and grouped aside; anything wider along the index on frequency,
    // already in groups. A bare frequency_hz in GROUP BY makes SQLite's
    // planner take the second for every range; the unary plus (a no-op on
    // both drivers) keeps it from that.
    const QString key = isNarrow(filter) ? QStringLiteral("+frequency_hz") : QStringLiteral("frequency_hz");
    QSqlQuery q(m_db);
    const QString sql = QStringLiteral("SELECT %1, COUNT(*), SUM(duration_ms), MAX(duration_ms),"
                                       " MIN(start_utc), MAX(end_utc), MAX(level) FROM periods")
                            .arg(key)
                        + w.sql + QStringLiteral(" GROUP BY %1").arg(key);
    if (!runQuery(q, sql, w.values, m_error))
        return std::nullopt;
    QList<FrequencyStats> out;
    while (q.next()) {
        FrequencyStats s;
        s.key = keyOf(q.value(0));
        s.hits = q.value(1).toLongLong();
        s.totalMs = q.value(2).toLongLong();
        s.longestMs = q.value(3).toLongLong();
        s.firstUtc = readIsoUtc(q.value(4).toString());
        s.lastUtc = readIsoUtc(q.value(5).toString());
        s.strongest = q.value(6).toInt();
        out.append(s);
    }
    if (q.lastError().isValid()) {
        m_error = q.lastError().text();
        return std::nullopt;
    }
    return out;
}

std::optional<QList<BinCount>> HistoryQuery::binned(const Filter &filter, BinUnit unit, const QTimeZone &zone)
{
    // One statement whatever the range: on a distant server each statement
    // costs a round trip. The server groups the rows by the hour's (or the
    // minute's) text in one pass (a hash aggregate) and the groups are
    // added into the bins here; SQLite has none and would sort every row to
    // group them, three times as long as counting each bin along the index
    // on start, which it does within the one statement.
    if (m_db.driver() && m_db.driver()->dbmsType() == QSqlDriver::SQLite)
        return countedByBin(filter, unit, zone);
    return grouped(filter, unit, zone);
}

std::optional<QList<BinCount>> HistoryQuery::grouped(const Filter &filter, BinUnit unit, const QTimeZone &zone)
{
    // Hours hold every bin's edge but a minute's, or an hour's in a zone off
    // by a part of an hour.
    const auto wholeHours = [&zone](const QDateTime &at) { return zone.offsetFromUtc(at) % 3600 == 0; };
    bool minutes = unit == BinUnit::Minute;
    for (const QDateTime &end : {filter.fromUtc, filter.toUtc, QDateTime::currentDateTimeUtc()})
        minutes = minutes || (end.isValid() && !wholeHours(end));
    const Where w = whereOf(filter);
    const QString key = hourKeyExpression(m_db, minutes);
    QSqlQuery q(m_db);
    const QString sql = QStringLiteral("SELECT %1, COUNT(*) FROM periods").arg(key) + w.sql
                        + QStringLiteral(" GROUP BY %1").arg(key);
    if (!runQuery(q, sql, w.values, m_error))
        return std::nullopt;
    QList<std::pair<QDateTime, qint64>> counted;
    const QString rest = minutes ? QStringLiteral(":00.000Z") : QStringLiteral(":00:00.000Z");
    while (q.next())
        counted.append({readIsoUtc(q.value(0).toString() + rest), q.value(1).toLongLong()});
    if (q.lastError().isValid()) {
        m_error = q.lastError().text();
        return std::nullopt;
    }
    // Across the range asked for; an open end reaches to the first or last
    // group that has a period.
    QDateTime first = filter.fromUtc, last = filter.toUtc.isValid() ? filter.toUtc.addMSecs(-1) : QDateTime();
    for (const auto &[at, hits] : counted) {
        if (!at.isValid())
            continue;
        if (!filter.fromUtc.isValid() && (!first.isValid() || at < first))
            first = at;
        if (!filter.toUtc.isValid() && (!last.isValid() || at > last))
            last = at;
    }
    QList<BinCount> bins = emptyBins(first, last, unit, zone);
    addInto(bins, counted);
    return bins;
}

std::optional<QList<BinCount>> HistoryQuery::countedByBin(const Filter &filter, BinUnit unit, const QTimeZone &zone)
{
    // Across the range asked for; an open end reaches to the first or last
    // period (a local file: another statement costs nothing).
    QDateTime first = filter.fromUtc, last = filter.toUtc.isValid() ? filter.toUtc.addMSecs(-1) : QDateTime();
    if (!first.isValid() || !last.isValid()) {
        const auto found = span(filter);
        if (!found)
            return std::nullopt;
        if (!first.isValid())
            first = found->firstUtc;
        if (!last.isValid())
            last = found->lastUtc;
    }
    QList<BinCount> bins = emptyBins(first, last, unit, zone);
    if (bins.isEmpty())
        return bins;

    // The bins are given to the statement; each is counted along the index
    // on start. The range's own ends go into the first and last bin's
    // bounds, not beside them, or the planner may scan from the range's
    // start for every bin.
    Filter unbounded = filter;
    unbounded.fromUtc = unbounded.toUtc = QDateTime();
    const Where w = whereOf(unbounded);
    QVariantList values;
    QStringList rows;
    values.reserve(bins.size() * 2 + w.values.size());
    rows.reserve(bins.size());
    for (qsizetype i = 0; i < bins.size(); ++i) {
        const QDateTime lo = i == 0 && filter.fromUtc.isValid() ? std::max(bins[i].startUtc, filter.fromUtc)
                                                                 : bins[i].startUtc;
        const QDateTime hi = i == bins.size() - 1 && filter.toUtc.isValid() ? std::min(bins[i].endUtc, filter.toUtc)
                                                                             : bins[i].endUtc;
        rows.append(QStringLiteral("(?, ?)"));
        values.append(journal::isoUtc(lo));
        values.append(journal::isoUtc(hi));
    }
    values += w.values;
    const QString sql = QStringLiteral("WITH bins(lo, hi) AS (VALUES %1)"
                                       " SELECT (SELECT COUNT(*) FROM periods%2 AND start_utc >= lo"
                                       " AND start_utc < hi) FROM bins ORDER BY lo")
                            .arg(rows.join(u','), w.sql);
    QSqlQuery q(m_db);
    if (!runQuery(q, sql, values, m_error))
        return std::nullopt;
    for (BinCount &bin : bins) {
        if (!q.next())
            break;
        bin.hits = q.value(0).toLongLong();
    }
    if (q.lastError().isValid()) {
        m_error = q.lastError().text();
        return std::nullopt;
    }
    return bins;
}

std::optional<Span> HistoryQuery::span(const Filter &filter)
{
    const Where w = whereOf(filter);
    QSqlQuery q(m_db);
    if (!runQuery(q, QStringLiteral("SELECT MIN(start_utc), MAX(start_utc) FROM periods") + w.sql, w.values, m_error))
        return std::nullopt;
    Span s;
    if (q.next()) {
        s.firstUtc = journal::fromIsoUtc(q.value(0).toString());
        s.lastUtc = journal::fromIsoUtc(q.value(1).toString());
    }
    return s;
}

std::optional<QList<Period>> HistoryQuery::periods(const Filter &filter, const FrequencyKey &key)
{
    Where w = whereOf(filter);
    if (key.hz) {
        w.sql += QStringLiteral(" AND frequency_hz = ?");
        w.values.append(*key.hz);
    } else {
        w.sql += QStringLiteral(" AND frequency_hz IS NULL");
    }
    return periodsWhere(w.sql + QStringLiteral(" ORDER BY start_utc, seq"), w.values);
}

std::optional<QList<Period>> HistoryQuery::periodsWhere(const QString &tail, const QVariantList &values)
{
    QSqlQuery q(m_db);
    const bool withClips = hasClips();
    if (!runQuery(q, QLatin1String(withClips ? kPeriodClipColumns : kPeriodColumns) + tail, values, m_error))
        return std::nullopt;
    QList<Period> out;
    while (q.next())
        out.append(periodOf(q, withClips));
    if (q.lastError().isValid()) {
        m_error = q.lastError().text();
        return std::nullopt;
    }
    return out;
}

bool HistoryQuery::forEachPeriod(const Filter &filter, const std::function<bool(const Period &)> &sink)
{
    const Where w = whereOf(filter);
    QSqlQuery q(m_db);
    const bool withClips = hasClips();
    if (!runQuery(q, QLatin1String(withClips ? kPeriodClipColumns : kPeriodColumns) + w.sql
                         + QStringLiteral(" ORDER BY start_utc, seq"),
                  w.values, m_error))
        return false;
    while (q.next()) {
        if (!sink(periodOf(q, withClips)))
            return true;
    }
    if (q.lastError().isValid()) {
        m_error = q.lastError().text();
        return false;
    }
    return true;
}

bool HistoryQuery::hasClips()
{
    // A journal of version 1 (read, never upgraded by a reader) has no
    // clip columns; asked once per connection.
    if (!m_hasClips)
        m_hasClips = m_db.record(QStringLiteral("periods")).contains(QStringLiteral("clip_state"));
    return *m_hasClips;
}

std::optional<ClipNotesSeen> HistoryQuery::clipNotesAfter(qint64 seq, int most)
{
    ClipNotesSeen out;
    out.newestSeq = seq;
    if (!m_db.tables().contains(QStringLiteral("clip_notes")))
        return out;
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    if (!runQuery(q,
                  QStringLiteral("SELECT seq, station, period_id, clip_path, clip_offset_ms, clip_length_ms,"
                                 " clip_state, clip_overruns FROM clip_notes WHERE seq > ? ORDER BY seq LIMIT ?"),
                  {seq, most}, m_error))
        return std::nullopt;
    while (q.next()) {
        ClipNoteSeen note;
        note.seq = q.value(0).toLongLong();
        note.station = q.value(1).toString();
        note.periodId = q.value(2).toString();
        note.clip = clipOf(q, 3).value_or(ClipRef{});
        out.newestSeq = note.seq;
        out.notes.append(note);
    }
    if (q.lastError().isValid()) {
        m_error = q.lastError().text();
        return std::nullopt;
    }
    return out;
}

std::optional<QList<Period>> HistoryQuery::latestPeriods(const QString &station, int count)
{
    return periodsWhere(QStringLiteral(" WHERE station = ? AND logged = 1 ORDER BY start_utc DESC, seq DESC LIMIT ?"),
                        {station, count});
}

std::optional<Period> HistoryQuery::periodById(const QString &id)
{
    m_error.clear();
    const auto found = periodsWhere(QStringLiteral(" WHERE id = ?"), {id});
    if (!found || found->isEmpty())
        return std::nullopt;
    return found->first();
}

std::optional<QStringList> HistoryQuery::stations()
{
    // From each name to the next along the index on station: as many steps
    // as there are stations, where DISTINCT reads every row.
    QSqlQuery q(m_db);
    if (!runQuery(q,
                  QStringLiteral("WITH RECURSIVE found(name) AS (SELECT MIN(station) FROM periods"
                                 " UNION ALL SELECT (SELECT MIN(station) FROM periods WHERE station > found.name)"
                                 " FROM found WHERE found.name IS NOT NULL)"
                                 " SELECT name FROM found WHERE name IS NOT NULL"),
                  {}, m_error))
        return std::nullopt;
    QStringList out;
    while (q.next())
        out.append(q.value(0).toString());
    if (q.lastError().isValid()) {
        m_error = q.lastError().text();
        return std::nullopt;
    }
    return out;
}

namespace {

constexpr char kEventColumns[] = "SELECT station, at_utc, kind, device, reason FROM port_events";

PortEvent eventOf(const QSqlQuery &q)
{
    return {q.value(0).toString(), readIsoUtc(q.value(1).toString()), q.value(2).toString(), q.value(3).toString(),
            q.value(4).toString()};
}

// A stall longer than this before a range is not looked for.
constexpr qint64 kLongestGapMs = 24LL * 3600 * 1000;

} // namespace

std::optional<PortEvents> HistoryQuery::portEvents(const Filter &filter)
{
    PortEvents out;
    const auto read = [this](const QString &sql, const QVariantList &values, QList<PortEvent> &into) {
        QSqlQuery q(m_db);
        if (!runQuery(q, sql, values, m_error))
            return false;
        while (q.next())
            into.append(eventOf(q));
        if (q.lastError().isValid()) {
            m_error = q.lastError().text();
            return false;
        }
        return true;
    };
    const QString station = filter.station.isEmpty() ? QString() : QStringLiteral(" AND station = ?");
    QVariantList stationValue;
    if (!filter.station.isEmpty())
        stationValue.append(filter.station);

    if (filter.fromUtc.isValid()) {
        // What was in force: of each station, its last loss, silence or end
        // of one before the range (a silence ends at a loss, and no silence
        // begins while the port is away, so at most one is open; events are
        // few: a statement over those before the range, along the index on
        // time), and the stalls that began in the day before it.
        const QString from = journal::isoUtc(filter.fromUtc);
        const QString last = QStringLiteral(
            "SELECT station, at_utc, kind, device, reason FROM (SELECT station, at_utc, kind, device, reason,"
            " ROW_NUMBER() OVER (PARTITION BY station ORDER BY at_utc DESC, seq DESC) AS n FROM port_events"
            " WHERE at_utc < ? AND kind IN ('%1', '%2', '%3', '%4', '%5')%6) AS latest WHERE n = 1")
                                 .arg(QLatin1String(journal::portevents::kLost), QLatin1String(journal::portevents::kBack),
                                      QLatin1String(journal::portevents::kSilent), QLatin1String(journal::portevents::kAnswering),
                                      QLatin1String(journal::portevents::kUnwatched), station);
        if (!read(last, QVariantList{from} + stationValue, out.before))
            return std::nullopt;
        const QString stalls = QLatin1String(kEventColumns)
                               + QStringLiteral(" WHERE at_utc >= ? AND at_utc < ? AND kind = '%1'%2")
                                     .arg(QLatin1String(journal::portevents::kGap), station);
        if (!read(stalls, QVariantList{journal::isoUtc(filter.fromUtc.addMSecs(-kLongestGapMs)), from} + stationValue,
                  out.before))
            return std::nullopt;
        std::stable_sort(out.before.begin(), out.before.end(),
                         [](const PortEvent &a, const PortEvent &b) { return a.atUtc < b.atUtc; });
    }

    QStringList terms;
    QVariantList values;
    if (filter.fromUtc.isValid()) {
        terms.append(QStringLiteral("at_utc >= ?"));
        values.append(journal::isoUtc(filter.fromUtc));
    }
    if (filter.toUtc.isValid()) {
        terms.append(QStringLiteral("at_utc < ?"));
        values.append(journal::isoUtc(filter.toUtc));
    }
    if (!filter.station.isEmpty()) {
        terms.append(QStringLiteral("station = ?"));
        values.append(filter.station);
    }
    const QString where = terms.isEmpty() ? QString() : QStringLiteral(" WHERE ") + terms.join(QStringLiteral(" AND "));
    if (!read(QLatin1String(kEventColumns) + where + QStringLiteral(" ORDER BY at_utc, seq"), values, out.within))
        return std::nullopt;
    return out;
}

QString frequencyLabel(const FrequencyKey &key)
{
    if (!key.hz)
        return QString::fromLatin1(kNoFrequency);
    const qint64 hz = *key.hz;
    return QStringLiteral("%1.%2.%3 MHz")
        .arg(hz / 1'000'000, 3, 10, QLatin1Char('0'))
        .arg(hz / 1'000 % 1'000, 3, 10, QLatin1Char('0'))
        .arg(hz / 10 % 100, 2, 10, QLatin1Char('0'));
}

namespace {

// The value of count digits at text[at], or -1.
int digits(QStringView text, int at, int count)
{
    int value = 0;
    for (int i = at; i < at + count; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

void put(QChar *&at, int value, int count)
{
    for (int i = count - 1; i >= 0; --i) {
        at[i] = QChar(char16_t(u'0' + value % 10));
        value /= 10;
    }
    at += count;
}

} // namespace

QDateTime readIsoUtc(QStringView t)
{
    if (t.size() != 24 || t[4] != u'-' || t[7] != u'-' || t[10] != u'T' || t[13] != u':' || t[16] != u':'
        || t[19] != u'.' || t[23] != u'Z')
        return {};
    const int y = digits(t, 0, 4), mo = digits(t, 5, 2), d = digits(t, 8, 2);
    const int h = digits(t, 11, 2), mi = digits(t, 14, 2), s = digits(t, 17, 2), ms = digits(t, 20, 3);
    if (y < 0 || mo < 0 || d < 0 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59 || ms < 0)
        return {};
    // Rows come in order of time: the day is mostly the one before.
    thread_local int lastY = -1, lastMo = -1, lastD = -1;
    thread_local qint64 lastDays = 0;
    if (y != lastY || mo != lastMo || d != lastD) {
        const QDate date(y, mo, d);
        if (!date.isValid())
            return {};
        lastY = y;
        lastMo = mo;
        lastD = d;
        lastDays = date.toJulianDay() - QDate(1970, 1, 1).toJulianDay();
    }
    const qint64 days = lastDays;
    return QDateTime::fromMSecsSinceEpoch(((days * 24 + h) * 60 + mi) * 60'000 + s * 1000 + ms, Qt::UTC);
}

QString writeIso(qint64 msSinceEpoch, int offsetSeconds, bool utcZ)
{
    const qint64 local = msSinceEpoch + qint64(offsetSeconds) * 1000;
    qint64 days = local / 86'400'000;
    qint64 rest = local % 86'400'000;
    if (rest < 0) {
        rest += 86'400'000;
        --days;
    }
    thread_local qint64 lastDays = std::numeric_limits<qint64>::min();
    thread_local int y = 0, m = 0, d = 0;
    if (days != lastDays) {
        const QDate date = QDate::fromJulianDay(QDate(1970, 1, 1).toJulianDay() + days);
        lastDays = days;
        y = date.year();
        m = date.month();
        d = date.day();
    }
    const bool z = utcZ && offsetSeconds == 0;
    QString text(z ? 24 : 29, Qt::Uninitialized);
    QChar *at = text.data();
    put(at, y, 4);
    *at++ = u'-';
    put(at, m, 2);
    *at++ = u'-';
    put(at, d, 2);
    *at++ = u'T';
    put(at, int(rest / 3'600'000), 2);
    *at++ = u':';
    put(at, int(rest / 60'000 % 60), 2);
    *at++ = u':';
    put(at, int(rest / 1000 % 60), 2);
    *at++ = u'.';
    put(at, int(rest % 1000), 3);
    if (z) {
        *at = u'Z';
        return text;
    }
    *at++ = offsetSeconds < 0 ? u'-' : u'+';
    const int minutes = std::abs(offsetSeconds) / 60;
    put(at, minutes / 60, 2);
    *at++ = u':';
    put(at, minutes % 60, 2);
    return text;
}

QString durationText(qint64 ms)
{
    const qint64 s = ms / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString timeText(const QDateTime &utc, const QTimeZone &zone)
{
    return utc.isValid() ? utc.toTimeZone(zone).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString();
}

BinUnit binUnitFor(qint64 spanMs)
{
    constexpr qint64 hour = 3600LL * 1000, day = 24 * hour;
    if (spanMs <= 3 * hour)
        return BinUnit::Minute;
    if (spanMs <= 4 * day)
        return BinUnit::Hour;
    if (spanMs <= 120 * day)
        return BinUnit::Day;
    return BinUnit::Week;
}

namespace {

// The zone's midnight that starts a date (the first instant after it where
// the clock skips midnight).
QDateTime midnight(QDate date, const QTimeZone &zone)
{
    return instantOf(date, QTime(0, 0), zone);
}

} // namespace

QDateTime binStart(const QDateTime &instant, BinUnit unit, const QTimeZone &zone)
{
    const qint64 ms = instant.toMSecsSinceEpoch();
    const auto floored = [](qint64 value, qint64 step) {
        const qint64 rest = value % step;
        return value - (rest < 0 ? rest + step : rest);
    };
    switch (unit) {
    case BinUnit::Minute: return QDateTime::fromMSecsSinceEpoch(floored(ms, 60'000), Qt::UTC);
    case BinUnit::Hour: {
        // On the zone's own hours; the instant's offset keeps an hour the
        // clock shows twice apart from its twin.
        const qint64 offset = qint64(zone.offsetFromUtc(instant)) * 1000;
        return QDateTime::fromMSecsSinceEpoch(floored(ms + offset, 3'600'000) - offset, Qt::UTC);
    }
    case BinUnit::Day:
    case BinUnit::Week: {
        QDate date = instant.toTimeZone(zone).date();
        if (unit == BinUnit::Week)
            date = date.addDays(1 - date.dayOfWeek());
        QDateTime start = midnight(date, zone);
        // Where midnight is skipped, the day starts later than 00:00 and
        // an instant before that belongs to the day before.
        if (start > instant)
            start = midnight(date.addDays(unit == BinUnit::Week ? -7 : -1), zone);
        return start;
    }
    }
    return {};
}

QDateTime nextBin(const QDateTime &start, BinUnit unit, const QTimeZone &zone)
{
    switch (unit) {
    case BinUnit::Minute: return start.addSecs(60);
    case BinUnit::Hour: return binStart(start.addSecs(3600), unit, zone);
    case BinUnit::Day:
    case BinUnit::Week: {
        // A day ahead of the start's midnight, by the calendar, not by 24 h.
        const QDate date = start.toTimeZone(zone).date().addDays(unit == BinUnit::Week ? 7 : 1);
        return midnight(date, zone);
    }
    }
    return {};
}

QList<BinCount> emptyBins(const QDateTime &first, const QDateTime &last, BinUnit unit, const QTimeZone &zone)
{
    QList<BinCount> bins;
    if (!first.isValid() || !last.isValid() || last < first)
        return bins;
    for (QDateTime at = binStart(first, unit, zone); at <= last;) {
        const QDateTime next = nextBin(at, unit, zone);
        if (!(next > at))
            break; // no zone moves backwards; never loop
        bins.append({at, next, 0});
        at = next;
    }
    return bins;
}

void addInto(QList<BinCount> &bins, const QList<std::pair<QDateTime, qint64>> &counted)
{
    for (const auto &[at, hits] : counted) {
        // The first bin that ends after the instant.
        const auto bin = std::upper_bound(bins.begin(), bins.end(), at,
                                          [](const QDateTime &t, const BinCount &b) { return t < b.endUtc; });
        if (bin != bins.end() && bin->startUtc <= at)
            bin->hits += hits;
    }
}

QList<BinCount> startsIn(const QList<BinCount> &bins, const QList<Period> &periods)
{
    QList<BinCount> out = bins;
    for (BinCount &b : out)
        b.hits = 0;
    QList<std::pair<QDateTime, qint64>> starts;
    starts.reserve(periods.size());
    for (const Period &p : periods)
        starts.append({p.startUtc, 1});
    addInto(out, starts);
    return out;
}

void addStarts(QList<BinCount> &bins, const QList<Period> &periods, BinUnit unit, const QTimeZone &zone,
               const QDateTime &first)
{
    if (periods.isEmpty())
        return;
    QDateTime earliest = periods.first().startUtc, latest = earliest;
    QList<std::pair<QDateTime, qint64>> starts;
    for (const Period &p : periods) {
        earliest = std::min(earliest, p.startUtc);
        latest = std::max(latest, p.startUtc);
        starts.append({p.startUtc, 1});
    }
    if (bins.isEmpty())
        bins = emptyBins(first.isValid() ? std::min(first, earliest) : earliest, latest, unit, zone);
    else if (latest >= bins.last().endUtc)
        bins += emptyBins(bins.last().endUtc, latest, unit, zone);
    addInto(bins, starts);
}

QList<qint64> hourOfDayProfile(const QList<Period> &periods, const QTimeZone &zone)
{
    QList<qint64> out(24, 0);
    for (const Period &p : periods)
        ++out[p.startUtc.toTimeZone(zone).time().hour()];
    return out;
}

} // namespace history
