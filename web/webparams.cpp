/*
 * Reads the query parameters of each kind of request into a typed ask, or into the one error text
 * that explains the refusal. The public parsers share the small readers above them: readRange
 * fills a history::Filter with UTC bounds and the station, readInstant turns local dates into UTC,
 * and readClock reads a time of day. Checks run in order and the first failure ends the parse, so
 * a half-filled ask never leaves a parser. Bounds left out stay invalid QDateTimes, which means
 * open.
 */
#include "web/webparams.h"

#include <QRegularExpression>

namespace web {

namespace {

QString value(const QUrlQuery &query, const QString &name)
{
    // An absent parameter and one with no value both come back empty. Percent escapes are decoded,
    // but QUrlQuery leaves a '+' as a plus, so a space must arrive as %20.
    return query.queryItemValue(name, QUrl::FullyDecoded);
}

// 2000-01-01 up to 2100: a date outside is a typing mistake, and keeps the
// instants within what the journal's texts compare in order.
bool plausible(const QDate &d)
{
    return d.isValid() && d.year() >= 2000 && d.year() < 2100;
}

struct Instant {
    QDateTime utc;
    // Lets readRange tell a bare day from that day at 00:00, which have the same instant.
    bool wholeDay = false;
};

// YYYY-MM-DD or YYYY-MM-DDTHH:MM, local to zone; none with *error set.
std::optional<Instant> readInstant(const QString &name, const QString &text, const QTimeZone &zone, QString *error)
{
    static const QRegularExpression day(QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})$)"));
    static const QRegularExpression minute(QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})$)"));
    QRegularExpressionMatch m = day.match(text);
    const bool wholeDay = m.hasMatch();
    if (!wholeDay)
        m = minute.match(text);
    if (!m.hasMatch()) {
        *error = QStringLiteral("%1: not a date (YYYY-MM-DD or YYYY-MM-DDTHH:MM)").arg(name);
        return std::nullopt;
    }
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time = wholeDay ? QTime(0, 0) : QTime(m.captured(4).toInt(), m.captured(5).toInt());
    // The patterns check the shape only. 2024-02-30 matches and is stopped here as an invalid
    // QDate, and 25:00 as an invalid QTime.
    if (!plausible(date) || !time.isValid()) {
        *error = QStringLiteral("%1: no such date or time").arg(name);
        return std::nullopt;
    }
    // Midnight or the minute is taken in the zone and then converted: in a zone two hours ahead,
    // 2024-06-01 becomes 2024-05-31 22:00 UTC.
    return Instant{QDateTime(date, time, zone).toUTC(), wholeDay};
}

// Minutes since midnight: 7:30 gives 450 and 23:59 gives 1439, while 24:00 is refused.
std::optional<int> readClock(const QString &text)
{
    static const QRegularExpression form(QStringLiteral(R"(^(\d{1,2}):(\d{2})$)"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const int h = m.captured(1).toInt(), min = m.captured(2).toInt();
    if (h > 23 || min > 59)
        return std::nullopt;
    return h * 60 + min;
}

// The range and the station, shared by both kinds of ask.
QString readRange(const QUrlQuery &query, const QTimeZone &zone, history::Filter &filter)
{
    // An empty return means success. On an error the filter may already hold some fields, so
    // callers drop it.
    QString error;
    // Tested by presence, not by content: "from=" with nothing after it is refused as not a date.
    if (query.hasQueryItem(QStringLiteral("from"))) {
        const auto from = readInstant(QStringLiteral("from"), value(query, QStringLiteral("from")), zone, &error);
        if (!from)
            return error;
        filter.fromUtc = from->utc;
    }
    // The end is exclusive. The extra day is added in local time, not as 24 hours, because a day
    // on which the clocks change lasts 23 or 25.
    if (query.hasQueryItem(QStringLiteral("to"))) {
        const auto to = readInstant(QStringLiteral("to"), value(query, QStringLiteral("to")), zone, &error);
        if (!to)
            return error;
        // A day given as the end is taken whole.
        filter.toUtc = to->wholeDay ? to->utc.toTimeZone(zone).addDays(1).toUTC() : to->utc;
    }
    // The same day as from and to passes, since the end is already the next midnight; the same
    // minute twice does not. An open side is not compared.
    if (filter.fromUtc.isValid() && filter.toUtc.isValid() && filter.toUtc <= filter.fromUtc)
        return QStringLiteral("to: not after from");
    // The optional is tested, not the name: an empty name is a valid value meaning every station.
    const Parsed<QString> station = parseStation(query);
    if (!station.value)
        return station.error;
    filter.station = *station.value;
    return {};
}

} // namespace

Parsed<QString> parseStation(const QUrlQuery &query)
{
    const QString name = value(query, QStringLiteral("station"));
    // Counted in UTF-16 units; exactly 200 still passes.
    if (name.size() > kStationNameMost)
        return Parsed<QString>::fail(QStringLiteral("station: name too long"));
    for (const QChar c : name)
        if (c.category() == QChar::Other_Control)
            return Parsed<QString>::fail(QStringLiteral("station: control character in the name"));
    return {name, {}};
}

Parsed<FrequencyAsk> parseFrequencyAsk(const QUrlQuery &query, const QTimeZone &zone)
{
    FrequencyAsk ask;
    if (const QString error = readRange(query, zone, ask.filter); !error.isEmpty())
        return Parsed<FrequencyAsk>::fail(error);
    struct Flag {
        const char *name;
        bool history::Filter::*member;
    };
    static const Flag flags[] = {{"short", &history::Filter::tooShort},
                                 {"skip", &history::Filter::skipList},
                                 {"lost", &history::Filter::portLost},
                                 {"cut", &history::Filter::cut}};
    for (const Flag &f : flags) {
        const QString given = value(query, QLatin1String(f.name));
        // Absent, empty and 0 all leave the filter's own default in place.
        if (given.isEmpty() || given == u"0")
            continue;
        if (given != u"1")
            return Parsed<FrequencyAsk>::fail(QStringLiteral("%1: not 0 or 1").arg(QLatin1String(f.name)));
        ask.filter.*f.member = true;
    }
    static const QHash<QString, SortKey> sorts = {
        {QStringLiteral("frequency"), SortKey::Frequency}, {QStringLiteral("hits"), SortKey::Hits},
        {QStringLiteral("airtime"), SortKey::Airtime},     {QStringLiteral("longest"), SortKey::Longest},
        {QStringLiteral("first"), SortKey::First},         {QStringLiteral("last"), SortKey::Last},
        {QStringLiteral("strongest"), SortKey::Strongest},
    };
    const QString sort = value(query, QStringLiteral("sort"));
    if (!sort.isEmpty()) {
        const auto it = sorts.find(sort);
        if (it == sorts.end())
            return Parsed<FrequencyAsk>::fail(QStringLiteral("sort: none of frequency, hits, airtime, longest, first, "
                                                             "last, strongest"));
        ask.sort = *it;
        // Naming a sort also resets the direction: frequency rises, the others fall. The order
        // parameter must be read after this so that it can override it, as in
        // sort=frequency&order=desc.
        ask.descending = sort != u"frequency";
    }
    const QString order = value(query, QStringLiteral("order"));
    if (order == u"asc")
        ask.descending = false;
    else if (order == u"desc")
        ask.descending = true;
    else if (!order.isEmpty())
        return Parsed<FrequencyAsk>::fail(QStringLiteral("order: neither asc nor desc"));
    return {ask, {}};
}

Parsed<OneFrequencyAsk> parseOneFrequencyAsk(const QUrlQuery &query, const QTimeZone &zone, const QDateTime &nowUtc,
                                             int defaultDays)
{
    OneFrequencyAsk ask;
    const QString hz = value(query, QStringLiteral("hz"));
    // Twelve digits at most, so toLongLong cannot overflow; an empty hz matches neither form and
    // is refused.
    static const QRegularExpression digits(QStringLiteral(R"(^\d{1,12}$)"));
    if (hz == u"none")
        ask.key.hz = std::nullopt;
    else if (digits.match(hz).hasMatch())
        ask.key.hz = hz.toLongLong();
    else
        return Parsed<OneFrequencyAsk>::fail(QStringLiteral("hz: not a frequency in hertz (or none)"));
    if (const QString error = readRange(query, zone, ask.filter); !error.isEmpty())
        return Parsed<OneFrequencyAsk>::fail(error);
    // The default applies only when both ends are missing; one end given leaves the other open.
    // With defaultDays 7 on 2024-05-10 the range runs from 2024-05-04 00:00 to 2024-05-11 00:00
    // local, today included.
    if (!ask.filter.fromUtc.isValid() && !ask.filter.toUtc.isValid()) {
        const QDate today = nowUtc.toTimeZone(zone).date();
        ask.filter.fromUtc = QDateTime(today.addDays(1 - defaultDays), QTime(0, 0), zone).toUTC();
        ask.filter.toUtc = QDateTime(today.addDays(1), QTime(0, 0), zone).toUTC();
    }
    return {ask, {}};
}

Parsed<NightAsk> parseNightAsk(const QUrlQuery &query, const QDate &today, int fromMinutes, int toMinutes)
{
    NightAsk ask{today, fromMinutes, toMinutes};
    const QString morning = value(query, QStringLiteral("morning"));
    if (!morning.isEmpty()) {
        static const QRegularExpression day(QStringLiteral(R"(^\d{4}-\d{2}-\d{2}$)"));
        const QDate d = QDate::fromString(morning, Qt::ISODate);
        // The pattern demands the bare ten-character form, because the ISO parser alone is not
        // relied on for the shape.
        if (!day.match(morning).hasMatch() || !plausible(d))
            return Parsed<NightAsk>::fail(QStringLiteral("morning: not a date (YYYY-MM-DD)"));
        ask.morning = d;
    }
    // A time not given keeps the default passed in, so the check below may compare one asked time
    // with one default.
    for (const auto &[name, member] : {std::pair{"from", &NightAsk::fromMinutes}, std::pair{"to", &NightAsk::toMinutes}}) {
        const QString text = value(query, QLatin1String(name));
        if (text.isEmpty())
            continue;
        const std::optional<int> minutes = readClock(text);
        if (!minutes)
            return Parsed<NightAsk>::fail(QStringLiteral("%1: not a time of day (HH:MM)").arg(QLatin1String(name)));
        ask.*member = *minutes;
    }
    // From may be later than to, as a night crosses midnight (22:00 is 1320, 06:00 is 360). Only
    // equal times are refused, since they would not say whether the span is empty or a whole day.
    if (ask.fromMinutes == ask.toMinutes)
        return Parsed<NightAsk>::fail(QStringLiteral("to: the same time as from"));
    return {ask, {}};
}

} // namespace web
