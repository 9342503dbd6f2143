// What History and kelvara-journal ask of a journal: per-frequency
// aggregates, hits per minute, hour, day or week, the periods themselves and
// the port's events over a range, on any Qt SQL connection holding the
// `periods` and `port_events` tables (the SQLite journal, or a server with
// the same columns). Plain SQL that SQLite and PostgreSQL both take, but for
// the hits per bin: one statement on each, grouped on the server and counted
// bin by bin on SQLite (see binned()).
#pragma once

#include <QDateTime>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <functional>
#include <optional>

#include "journal/blindtime.h"
#include "journal/journalrow.h"

namespace history {

// Which periods count: those whose start lies in [fromUtc, toUtc).
struct Filter {
    QDateTime fromUtc;     // invalid: from the first
    QDateTime toUtc;       // invalid: to the last
    bool tooShort = false; // also the periods not logged for these reasons
    bool skipList = false;
    bool portLost = false;
    bool cut = false;      // CAT switched off, or the program ended, while it ran
    QString station;       // empty: every station
};

// One frequency: hertz, or none for periods whose reply never came or was
// no frequency (they are counted together).
struct FrequencyKey {
    std::optional<qint64> hz;
    friend bool operator==(const FrequencyKey &, const FrequencyKey &) = default;
};

struct FrequencyStats {
    FrequencyKey key;
    qint64 hits = 0;
    qint64 totalMs = 0;
    qint64 longestMs = 0;
    QDateTime firstUtc; // earliest start
    QDateTime lastUtc;  // latest end
    int strongest = 0;  // highest meter level
};

struct Period {
    QString id;
    QString station;
    QDateTime startUtc, endUtc;
    qint64 durationMs = 0;
    FrequencyKey key;
    QString frequencyText; // as the log showed it
    int level = 0;
    bool logged = false;
    QString whyNot; // empty when logged
    std::optional<ClipRef> clip; // none: no recording was made of it
};

// A note of what became of a clip, as read back: for one period (periodId),
// or for every period of station whose clip has clip.path (periodId empty;
// then only the state is new).
struct ClipNoteSeen {
    qint64 seq = 0;
    QString station;
    QString periodId;
    ClipRef clip;
};

struct ClipNotesSeen {
    QList<ClipNoteSeen> notes; // in the order written
    qint64 newestSeq = 0;      // the last one's seq; the one asked after when none
};

// The width of the chart's bins. Minutes and hours are the zone's own (the
// same instants as UTC's but in a zone off by a part of an hour); a day
// starts at the zone's midnight, a week at its Monday's, so a day of the
// clock's change is 23 or 25 hours long.
enum class BinUnit { Minute, Hour, Day, Week };

struct BinCount {
    QDateTime startUtc, endUtc; // [start, end)
    qint64 hits = 0;
};

// The first and last start among the filtered periods; both invalid when
// there are none.
struct Span {
    QDateTime firstUtc, lastUtc;
};

// The text that groups start_utc by hour ('YYYY-MM-DDTHH') or, with
// minutes, by minute ('YYYY-MM-DDTHH:mm') on the connection's driver.
QString hourKeyExpression(const QSqlDatabase &db, bool minutes = false);

class HistoryQuery {
public:
    explicit HistoryQuery(QSqlDatabase db) : m_db(std::move(db)) {}

    // Each returns nothing on an SQL error; lastError() says which.
    std::optional<QList<FrequencyStats>> frequencies(const Filter &filter);
    // Every bin across the filter's range (an open end: to the first or
    // last period), in order, zero where nothing started. On a server one
    // statement, whatever the range.
    std::optional<QList<BinCount>> binned(const Filter &filter, BinUnit unit, const QTimeZone &zone);
    // Bins of a UTC hour.
    std::optional<QList<BinCount>> hourly(const Filter &filter) { return binned(filter, BinUnit::Hour, QTimeZone::utc()); }
    std::optional<Span> span(const Filter &filter);
    // One frequency's periods in order of start.
    std::optional<QList<Period>> periods(const Filter &filter, const FrequencyKey &key);
    // Every period of the filter in order of start, one at a time (for
    // export); stops early when sink returns false. False on an SQL error.
    bool forEachPeriod(const Filter &filter, const std::function<bool(const Period &)> &sink);
    // A station's last `count` logged periods, newest first (the web view's
    // card of each station).
    std::optional<QList<Period>> latestPeriods(const QString &station, int count);
    // One period by its id; none when it is not there (and no error).
    std::optional<Period> periodById(const QString &id);
    // Every station that has periods, in order of name (whatever the filter).
    std::optional<QStringList> stations();
    // The port's events of the filter's range and station (its other terms
    // do not apply), and what was in force as it began: the last loss or
    // return and the last silence or answer of each station before it, and
    // the stalls of the day before it. In order of time.
    std::optional<PortEvents> portEvents(const Filter &filter);
    // The notes of what became of clips written after seq, at most `most`,
    // along the note table's key: what History asks when rows were written,
    // to change the periods it shows in place. None on a journal without
    // them (a version-1 file, a server).
    std::optional<ClipNotesSeen> clipNotesAfter(qint64 seq, int most = 1000);

    QString lastError() const { return m_error; }

    // frequencies() reads a range along the index on start when it spans
    // less than 1/kNarrowShare of the journal's time.
    static constexpr int kNarrowShare = 8;

private:
    // The periods' columns with this WHERE (and ORDER) clause, in its order.
    std::optional<QList<Period>> periodsWhere(const QString &tail, const QVariantList &values);
    bool isNarrow(const Filter &filter);
    bool hasClips();
    std::optional<QList<BinCount>> grouped(const Filter &filter, BinUnit unit, const QTimeZone &zone);
    std::optional<QList<BinCount>> countedByBin(const Filter &filter, BinUnit unit, const QTimeZone &zone);

    QSqlDatabase m_db;
    QString m_error;
    std::optional<bool> m_hasClips;
};

// Pure helpers for the window, the command and the export.

// "145.200.00 MHz" from 145,200,000 Hz, as the log writes it; "no frequency"
// for none. The same in every locale.
QString frequencyLabel(const FrequencyKey &key);
inline constexpr char kNoFrequency[] = "no frequency";

// The bin's width for a range that long: minutes up to three hours, hours
// up to four days, days up to 120 days, weeks beyond.
BinUnit binUnitFor(qint64 spanMs);
// The start of the bin that holds an instant, and of the one after a bin's
// start, in UTC.
QDateTime binStart(const QDateTime &instant, BinUnit unit, const QTimeZone &zone);
QDateTime nextBin(const QDateTime &start, BinUnit unit, const QTimeZone &zone);
// Every bin from the one holding first to the one holding last, with no
// hits yet.
QList<BinCount> emptyBins(const QDateTime &first, const QDateTime &last, BinUnit unit, const QTimeZone &zone);
// The bins with the hits of each counted instant added to the bin that
// holds it (instants outside them are left out).
void addInto(QList<BinCount> &bins, const QList<std::pair<QDateTime, qint64>> &counted);
// The bins again, with the starts of these periods as their hits.
QList<BinCount> startsIn(const QList<BinCount> &bins, const QList<Period> &periods);
// Periods written since, added to the bins, which grow past their last to
// hold them (none yet: from the bin of first, or of the earliest start).
void addStarts(QList<BinCount> &bins, const QList<Period> &periods, BinUnit unit, const QTimeZone &zone,
               const QDateTime &first = {});
// Starts per hour of the day (0..23) in the zone given.
QList<qint64> hourOfDayProfile(const QList<Period> &periods, const QTimeZone &zone);
// 3725000 ms -> "1:02:05"; hours go past 24.
QString durationText(qint64 ms);
// "2026-01-03 09:41:07" in the zone given; empty for no instant.
QString timeText(const QDateTime &utc, const QTimeZone &zone);
// The journal's instant text (2026-01-03T07:41:07.250Z) read and written
// by hand: exports do a million of each, where Qt's formats cost
// microseconds apiece. Invalid text reads as an invalid QDateTime.
QDateTime readIsoUtc(QStringView text);
// "2026-01-03T09:41:07.250" + "Z" for offset 0 with utcZ, else "+02:00".
QString writeIso(qint64 msSinceEpoch, int offsetSeconds, bool utcZ);

} // namespace history
