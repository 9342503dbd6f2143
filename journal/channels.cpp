/*
 * Matches frequencies against a channel list in memory, and keeps such lists in an SQL table with
 * one row per frequency. The matcher works on its own sorted copy and never goes to the database.
 * Both writers run through one transaction helper, so a batch goes in whole or not at all, and
 * both stamp the rows they touch and set sent to 0. Deleting only marks a row, so readers choose
 * whether to see it.
 */
#include "journal/channels.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <functional>

#include "journal/schema.h"

namespace channels {

bool Channel::sameContent(const Channel &o) const
{
    return frequencyHz == o.frequencyHz && name == o.name && tag == o.tag && note == o.note && watch == o.watch
           && skip == o.skip && toleranceHz == o.toleranceHz && tone == o.tone && deleted == o.deleted;
}

bool newerThan(const Channel &a, const Channel &b)
{
    if (a.changedUtc != b.changedUtc)
        return a.changedUtc > b.changedUtc;
    return a.changedBy > b.changedBy;
}

ChannelMatcher::ChannelMatcher(std::vector<Channel> list)
{
    // Deleted rows go before the widest tolerance is taken, so one with a large tolerance cannot
    // widen every later search. The sort below is what the binary search in match relies on.
    std::erase_if(list, [](const Channel &c) { return c.deleted; });
    std::stable_sort(list.begin(), list.end(),
                     [](const Channel &a, const Channel &b) { return a.frequencyHz < b.frequencyHz; });
    m_channels = std::move(list);
    for (const Channel &c : m_channels)
        m_widest = std::max(m_widest, c.tolerance());
}

const Channel *ChannelMatcher::match(std::optional<qint64> hz) const
{
    if (!hz || m_channels.empty())
        return nullptr;
    const qint64 at = *hz;
    // No channel further off than the widest tolerance can match, so the scan covers just that
    // window. With 5000 as the widest and 146,520,000 asked for, it runs from 146,515,000 to
    // 146,525,000, both ends included.
    auto it = std::lower_bound(m_channels.begin(), m_channels.end(), at - m_widest,
                               [](const Channel &c, qint64 f) { return c.frequencyHz < f; });
    const Channel *best = nullptr;
    qint64 bestDistance = 0;
    // In order of frequency: at the same distance the lower one, met first, stays.
    for (; it != m_channels.end() && it->frequencyHz <= at + m_widest; ++it) {
        const qint64 distance = it->frequencyHz > at ? it->frequencyHz - at : at - it->frequencyHz;
        // The window is only a first cut; a channel must still reach by its own tolerance. For
        // 146,520,000, a channel at 146,521,000 with tolerance 500 is passed over, and one at
        // 146,516,000 with tolerance 5000 wins at distance 4000.
        if (distance <= it->tolerance() && (!best || distance < bestDistance)) {
            best = &*it;
            bestDistance = distance;
        }
    }
    // Points into m_channels, so it holds only while this matcher lives and is not assigned to.
    return best;
}

namespace {

constexpr char kColumns[] = "frequency_hz, name, tag, note, watch, skip, tolerance_hz, tone, deleted, changed_utc,"
                            " changed_by";

QString sqlError(const QSqlQuery &q)
{
    return q.lastError().text();
}

} // namespace

bool hasChannelTable(const QSqlDatabase &db)
{
    return db.tables().contains(QLatin1String(journal::channels::kTable));
}

std::optional<std::vector<Channel>> readChannels(const QSqlDatabase &db, QString *error, bool withDeleted)
{
    std::vector<Channel> out;
    if (!hasChannelTable(db))
        return out;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    const QString where = withDeleted ? QString() : QStringLiteral(" WHERE deleted = 0");
    if (!q.exec(QStringLiteral("SELECT %1 FROM channels%2 ORDER BY frequency_hz").arg(QLatin1String(kColumns), where))) {
        *error = sqlError(q);
        return std::nullopt;
    }
    while (q.next()) {
        Channel c;
        c.frequencyHz = q.value(0).toLongLong();
        c.name = q.value(1).toString();
        c.tag = q.value(2).toString();
        c.note = q.value(3).toString();
        c.watch = q.value(4).toInt() != 0;
        c.skip = q.value(5).toInt() != 0;
        if (!q.value(6).isNull())
            c.toleranceHz = q.value(6).toLongLong();
        c.tone = q.value(7).toString();
        c.deleted = q.value(8).toInt() != 0;
        c.changedUtc = journal::fromIsoUtc(q.value(9).toString());
        c.changedBy = q.value(10).toString();
        out.push_back(std::move(c));
    }
    // next() returns false at the end and on an error alike; this tells a list cut short from a
    // whole one.
    if (q.lastError().isValid()) {
        *error = sqlError(q);
        return std::nullopt;
    }
    return out;
}

namespace {

// The connection must not be in a transaction already, as SQLite does not nest BEGIN. IMMEDIATE
// takes the write lock at the start, so a competing writer shows up before any row is touched. The
// work must fail through q itself, since the error text is read from there, before the rollback
// runs.
bool inTransaction(const QSqlDatabase &db, QString *error, const std::function<bool(QSqlQuery &)> &work)
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        *error = sqlError(q);
        return false;
    }
    if (!work(q) || !q.exec(QStringLiteral("COMMIT"))) {
        *error = sqlError(q);
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        return false;
    }
    return true;
}

} // namespace

bool saveChannels(const QSqlDatabase &db, std::vector<Channel> rows, const QDateTime &nowUtc, const QString &station,
                  QString *error)
{
    const QString stamp = journal::isoUtc(nowUtc);
    return inTransaction(db, error, [&](QSqlQuery &q) {
        // Overwrites a row already at the frequency, its deleted mark included, so saving a
        // channel with deleted false brings a deleted one back.
        if (!q.prepare(QStringLiteral("INSERT INTO channels (%1, sent) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0)"
                                      " ON CONFLICT (frequency_hz) DO UPDATE SET name = excluded.name,"
                                      " tag = excluded.tag, note = excluded.note, watch = excluded.watch,"
                                      " skip = excluded.skip, tolerance_hz = excluded.tolerance_hz,"
                                      " tone = excluded.tone, deleted = excluded.deleted,"
                                      " changed_utc = excluded.changed_utc, changed_by = excluded.changed_by,"
                                      " sent = 0")
                           .arg(QLatin1String(kColumns))))
            return false;
        for (const Channel &c : rows) {
            q.bindValue(0, c.frequencyHz);
            q.bindValue(1, c.name);
            q.bindValue(2, c.tag.isNull() ? QStringLiteral("") : c.tag);
            q.bindValue(3, c.note.isNull() ? QStringLiteral("") : c.note);
            q.bindValue(4, c.watch ? 1 : 0);
            q.bindValue(5, c.skip ? 1 : 0);
            q.bindValue(6, c.toleranceHz ? QVariant(*c.toleranceHz) : QVariant(QMetaType::fromType<qlonglong>()));
            q.bindValue(7, c.tone.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(c.tone));
            q.bindValue(8, c.deleted ? 1 : 0);
            // The row's own changedUtc and changedBy are ignored; the whole batch shares one
            // stamp.
            q.bindValue(9, stamp);
            q.bindValue(10, station);
            if (!q.exec())
                return false;
        }
        return true;
    });
}

bool deleteChannels(const QSqlDatabase &db, const std::vector<qint64> &frequencies, const QDateTime &nowUtc,
                    const QString &station, QString *error)
{
    const QString stamp = journal::isoUtc(nowUtc);
    return inTransaction(db, error, [&](QSqlQuery &q) {
        // A row already deleted keeps its earlier stamp, so deleting twice does not pass for a
        // newer change. A frequency without a row updates nothing and is no error.
        if (!q.prepare(QStringLiteral("UPDATE channels SET deleted = 1, changed_utc = ?, changed_by = ?, sent = 0"
                                      " WHERE frequency_hz = ? AND deleted = 0")))
            return false;
        for (qint64 hz : frequencies) {
            q.bindValue(0, stamp);
            q.bindValue(1, station);
            q.bindValue(2, hz);
            if (!q.exec())
                return false;
        }
        return true;
    });
}

} // namespace channels
