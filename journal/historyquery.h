// What History and kelvara-journal ask of a journal: per-frequency
// aggregates, hits per hour and the periods themselves over a range, on any
// Qt SQL connection holding the `periods` table (the SQLite journal, or a
// server with the same columns). Plain SQL that SQLite and PostgreSQL both
// take, but for hits per hour: one statement on each, grouped on the server
// and counted hour by hour on SQLite (see hourly()).
#pragma once

#include <QDateTime>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <functional>
#include <optional>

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
};

struct HourCount {
    QDateTime hourUtc; // the start of a UTC hour
    qint64 hits = 0;
};

// The first and last start among the filtered periods; both invalid when
// there are none.
struct Span {
    QDateTime firstUtc, lastUtc;
};

// The text that groups start_utc by hour on the connection's driver:
// 'YYYY-MM-DDTHH' for each period.
QString hourKeyExpression(const QSqlDatabase &db);

class HistoryQuery {
public:
    explicit HistoryQuery(QSqlDatabase db) : m_db(std::move(db)) {}

    // Each returns nothing on an SQL error; lastError() says which.
    std::optional<QList<FrequencyStats>> frequencies(const Filter &filter);
    // Every hour across the filter's range (an open end: to the first or
    // last period), in order, zero where nothing started. On a server one
    // statement, whatever the range.
    std::optional<QList<HourCount>> hourly(const Filter &filter);
    std::optional<Span> span(const Filter &filter);
    // One frequency's periods in order of start.
    std::optional<QList<Period>> periods(const Filter &filter, const FrequencyKey &key);
    // Every period of the filter in order of start, one at a time (for
    // export); stops early when sink returns false. False on an SQL error.
    bool forEachPeriod(const Filter &filter, const std::function<bool(const Period &)> &sink);
    // Every station that has periods, in order of name (whatever the filter).
    std::optional<QStringList> stations();

    QString lastError() const { return m_error; }

    // frequencies() reads a range along the index on start when it spans
    // less than 1/kNarrowShare of the journal's time.
    static constexpr int kNarrowShare = 8;

private:
    bool isNarrow(const Filter &filter);
    std::optional<QList<HourCount>> groupedByHour(const Filter &filter);
    std::optional<QList<HourCount>> countedByHour(const Filter &filter);

    QSqlDatabase m_db;
    QString m_error;
};

// Pure helpers for the window, the command and the export.

// "145.200.00 MHz" from 145,200,000 Hz, as the log writes it; "no frequency"
// for none. The same in every locale.
QString frequencyLabel(const FrequencyKey &key);
inline constexpr char kNoFrequency[] = "no frequency";

// Hits per hour from firstHour to lastHour (UTC hour starts, inclusive),
// every hour present, zero where nothing started.
QList<HourCount> everyHour(const QList<HourCount> &counted, const QDateTime &firstHour, const QDateTime &lastHour);
// The same for one frequency's periods.
QList<HourCount> hourlyOf(const QList<Period> &periods);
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
// The UTC hour that holds an instant.
QDateTime hourStart(const QDateTime &instant);

} // namespace history
