#include "journal/historyquery.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimeZone>
#include <QVariant>

#include <limits>

#include "journal/schema.h"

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

Period periodOf(const QSqlQuery &q)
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
    return p;
}

} // namespace

QString hourKeyExpression(const QSqlDatabase &)
{
    // start_utc is 'YYYY-MM-DDTHH:mm:ss.zzzZ' text on both SQLite and the
    // server; substr() is the same function on both.
    return QStringLiteral("substr(start_utc, 1, 13)");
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

std::optional<QList<HourCount>> HistoryQuery::hourly(const Filter &filter)
{
    // One statement whatever the range: on a distant server each statement
    // costs a round trip, and an hour at a time took one for every hour.
    // The server groups the rows by the hour's text in one pass (a hash
    // aggregate); SQLite has none and would sort every row to group them,
    // three times as long as counting each hour along the index on start,
    // which it does within the one statement.
    if (m_db.driver() && m_db.driver()->dbmsType() == QSqlDriver::SQLite)
        return countedByHour(filter);
    return groupedByHour(filter);
}

std::optional<QList<HourCount>> HistoryQuery::groupedByHour(const Filter &filter)
{
    const Where w = whereOf(filter);
    const QString key = hourKeyExpression(m_db);
    QSqlQuery q(m_db);
    const QString sql = QStringLiteral("SELECT %1, COUNT(*) FROM periods").arg(key) + w.sql
                        + QStringLiteral(" GROUP BY %1").arg(key);
    if (!runQuery(q, sql, w.values, m_error))
        return std::nullopt;
    QList<HourCount> counted;
    while (q.next())
        counted.append({journal::fromIsoUtc(q.value(0).toString() + QStringLiteral(":00:00.000Z")),
                        q.value(1).toLongLong()});
    if (q.lastError().isValid()) {
        m_error = q.lastError().text();
        return std::nullopt;
    }
    // Across the range asked for; an open end reaches to the first or last
    // hour that has a period.
    QDateTime firstHour = filter.fromUtc.isValid() ? hourStart(filter.fromUtc) : QDateTime();
    QDateTime lastHour = filter.toUtc.isValid() ? hourStart(filter.toUtc.addMSecs(-1)) : QDateTime();
    for (const HourCount &c : counted) {
        if (!c.hourUtc.isValid())
            continue;
        if (!filter.fromUtc.isValid() && (!firstHour.isValid() || c.hourUtc < firstHour))
            firstHour = c.hourUtc;
        if (!filter.toUtc.isValid() && (!lastHour.isValid() || c.hourUtc > lastHour))
            lastHour = c.hourUtc;
    }
    return everyHour(counted, firstHour, lastHour);
}

std::optional<QList<HourCount>> HistoryQuery::countedByHour(const Filter &filter)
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
    if (!first.isValid() || !last.isValid() || last < first)
        return QList<HourCount>{};
    const QDateTime firstHour = hourStart(first), lastHour = hourStart(last);

    // The hours are made by the statement itself; each is counted along the
    // index on start. The range's own ends go into each hour's bounds, not
    // beside them, or the planner may scan from the range's start for every
    // hour.
    Filter unbounded = filter;
    unbounded.fromUtc = unbounded.toUtc = QDateTime();
    const Where w = whereOf(unbounded);
    const QString next = QStringLiteral("strftime('%Y-%m-%dT%H:00:00.000Z', lo, '+1 hour')");
    QVariantList values{journal::isoUtc(firstHour), journal::isoUtc(lastHour)};
    values += w.values;
    QString low = QStringLiteral("lo"), high = next;
    if (filter.fromUtc.isValid()) {
        low = QStringLiteral("max(lo, ?)");
        values.append(journal::isoUtc(filter.fromUtc));
    }
    if (filter.toUtc.isValid()) {
        high = QStringLiteral("min(%1, ?)").arg(next);
        values.append(journal::isoUtc(filter.toUtc));
    }
    const QString sql = QStringLiteral("WITH RECURSIVE hours(lo) AS (SELECT ? UNION ALL SELECT %1 FROM hours WHERE lo < ?)"
                                       " SELECT lo, (SELECT COUNT(*) FROM periods%2 AND start_utc >= %3"
                                       " AND start_utc < %4) FROM hours")
                            .arg(next, w.sql, low, high);
    QSqlQuery q(m_db);
    if (!runQuery(q, sql, values, m_error))
        return std::nullopt;
    QList<HourCount> counted;
    counted.reserve(firstHour.secsTo(lastHour) / 3600 + 1);
    while (q.next())
        counted.append({readIsoUtc(q.value(0).toString()), q.value(1).toLongLong()});
    if (q.lastError().isValid()) {
        m_error = q.lastError().text();
        return std::nullopt;
    }
    return everyHour(counted, firstHour, lastHour);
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
    QSqlQuery q(m_db);
    if (!runQuery(q, QLatin1String(kPeriodColumns) + w.sql + QStringLiteral(" ORDER BY start_utc, seq"), w.values,
                  m_error))
        return std::nullopt;
    QList<Period> out;
    while (q.next())
        out.append(periodOf(q));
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
    if (!runQuery(q, QLatin1String(kPeriodColumns) + w.sql + QStringLiteral(" ORDER BY start_utc, seq"), w.values,
                  m_error))
        return false;
    while (q.next()) {
        if (!sink(periodOf(q)))
            return true;
    }
    if (q.lastError().isValid()) {
        m_error = q.lastError().text();
        return false;
    }
    return true;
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

QDateTime hourStart(const QDateTime &instant)
{
    const QDateTime utc = instant.toUTC();
    return QDateTime(utc.date(), QTime(utc.time().hour(), 0), Qt::UTC);
}

QList<HourCount> everyHour(const QList<HourCount> &counted, const QDateTime &firstHour, const QDateTime &lastHour)
{
    QList<HourCount> out;
    if (!firstHour.isValid() || !lastHour.isValid() || lastHour < firstHour)
        return out;
    const qint64 hours = firstHour.secsTo(lastHour) / 3600 + 1;
    out.reserve(hours);
    for (qint64 i = 0; i < hours; ++i)
        out.append({firstHour.addSecs(i * 3600), 0});
    for (const HourCount &c : counted) {
        const qint64 i = firstHour.secsTo(c.hourUtc) / 3600;
        if (i >= 0 && i < hours)
            out[i].hits += c.hits;
    }
    return out;
}

QList<HourCount> hourlyOf(const QList<Period> &periods)
{
    QList<HourCount> out;
    for (const Period &p : periods) {
        const QDateTime hour = hourStart(p.startUtc);
        if (!out.isEmpty() && out.last().hourUtc == hour)
            ++out.last().hits;
        else
            out.append({hour, 1});
    }
    return out;
}

QList<qint64> hourOfDayProfile(const QList<Period> &periods, const QTimeZone &zone)
{
    QList<qint64> out(24, 0);
    for (const Period &p : periods)
        ++out[p.startUtc.toTimeZone(zone).time().hour()];
    return out;
}

} // namespace history
