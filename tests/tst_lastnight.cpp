// "Last night": periods merged into transmissions (overlaps chained, ends
// that touch kept apart, frequencies never mixed), what each station heard
// and another did not, the rule for "well above usual" at its edges, and
// the night's window across the changes of clocks and in other zones. The
// whole report on a hand-made night in a real kelvara.db, against figures
// written out by hand, and the same report from a real PostgreSQL journal
// server read through a role that may only SELECT.
#include <QtTest>

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>

#include <memory>

#include "journal/journalsource.h"
#include "journal/serversource.h"
#include "web/lastnight.h"
#include "support/historyjournal.h"
#include "support/pgserver.h"

using web::NightPeriod;
using web::Transmission;

// QTest keeps data-table values as metatypes, so these lists are declared before addColumn and
// QFETCH use them. The macro has to stand at global scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(QList<web::NightPeriod>)
Q_DECLARE_METATYPE(QList<web::Transmission>)

namespace {

constexpr qint64 kF1 = 145'200'000, kF2 = 433'500'000, kF3 = 145'500'000, kF4 = 446'006'250;

// The merge tests use small bare numbers for frequency and times: period("A", 1, 0, 10) is station
// A on 1 Hz from 0 to 10 ms.
NightPeriod period(const char *station, qint64 hz, qint64 startMs, qint64 endMs)
{
    return {QString::fromLatin1(station), hz, startMs, endMs};
}

// Start and end stay 0 because the pair tests look only at frequency and stations. Two equal calls
// therefore stand for two separate transmissions: heard(1, "A") twice is expected to count as 2,
// not to be merged. The names are split at commas, without spaces.
Transmission heard(qint64 hz, const char *stations)
{
    return {hz, 0, 0, QString::fromLatin1(stations).split(u','), 1};
}

// Flattens a transmission to one line such as "1 0-15 A,B" (hertz, start-end, stations), so that
// QCOMPARE on string lists can show what differs. The order of the stations is part of the text
// and so part of the check.
QString described(const Transmission &t)
{
    return QStringLiteral("%1 %2-%3 %4").arg(t.hz).arg(t.startMs).arg(t.endMs).arg(t.stations.join(u','));
}

// Gives "A>B 2: 1x2" for two transmissions on 1 Hz that A heard and B did not; the part after the
// colon is hertz, then x, then the count. With no difference the list is empty and the text ends
// in "0: ", trailing space included, as the expected rows have it.
QString described(const web::PairDifference &d)
{
    QStringList counts;
    for (const web::FrequencyCount &c : d.frequencies)
        counts.append(QStringLiteral("%1x%2").arg(c.hz).arg(c.transmissions));
    return QStringLiteral("%1>%2 %3: %4").arg(d.heardBy, d.notBy).arg(d.transmissions).arg(counts.join(u' '));
}

// The texts passed in end in Z and carry milliseconds, which is the form ISODateWithMs reads; a
// text it can't read would give an invalid QDateTime.
QDateTime utc(const char *iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs).toUTC();
}

// QJsonDocument takes only an array or an object at its top, so a bare number or string is wrapped
// in an array of one: 15 becomes "[15]". QJsonObject keeps its keys sorted, so the order of keys
// in the expected text does not matter, while the order of array elements does.
QString compact(const QJsonValue &value)
{
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
}

// The night ending on the morning of 17 December 2026 in Helsinki (EET,
// UTC+2): 2026-12-16T16:00Z to 2026-12-17T06:00Z. Stations OH2AAA and
// OH2BBB. On each of the ten nights before it, 145.200.00 MHz once at
// OH2AAA (on the third also at OH2BBB, overlapping: once) and 145.500.00
// once at OH2BBB; the journal begins with 446.006.25 MHz at the tenth
// night's very start. 145.200.00 also by day, outside every night, and
// 433.500.00 once before, not logged.
struct Rows {
    QList<QByteArray> texts; // the rows' times live here
    QList<HistoryRow> rows;

    // The row gets a raw pointer into the byte array just stored in texts, not a copy of the time.
    // The Rows object must therefore outlive every use of its rows, and a stored text must not be
    // changed afterwards. A whyNot reason marks a period that was not logged; null means it was.
    void add(const QByteArray &start, int ms, const char *frequency, const char *station, const char *whyNot = nullptr)
    {
        texts.append(start);
        rows.append(HistoryRow{texts.last().constData(), ms, frequency, 5, whyNot, station});
    }
};

// Fills r with the nights before and then the night itself; nightsBefore sets how far back the
// journal reaches. The same night can thus be judged against ten earlier nights or six. Changing a
// row here means working out the figures in kExpected again.
void nightRows(Rows &r, int nightsBefore)
{
    r.texts.reserve(200);
    const char *a = "OH2AAA", *b = "OH2BBB";
    // Counts backwards from 15 December, so the newest of the earlier nights goes in first and the
    // rows are not in order of time. The report has to sort or select by time itself.
    for (int n = 1; n <= nightsBefore; ++n) {
        const QByteArray day = QDate(2026, 12, 16).addDays(-n).toString(Qt::ISODate).toLatin1();
        // The oldest night opens with a row at exactly 16:00Z, the window's first instant, so the
        // journal covers that night whole and it counts: usualNights is 10, or 6 in the shorter
        // journal.
        if (n == nightsBefore)
            r.add(day + "T16:00:00.000Z", 10'000, "446.006.25 MHz", b);
        r.add(day + "T18:30:00.000Z", 10'000, "145.200.00 MHz", a);
        // Runs from 18:30:05 to 18:30:15 and overlaps the row above, which ends at 18:30:10.
        // Merged, that night still has one transmission, so ten nights give ten and the usual is
        // exactly 1; counting periods would give 1.1.
        if (n == 3)
            r.add(day + "T18:30:05.000Z", 10'000, "145.200.00 MHz", b);
        r.add(day + "T19:30:00.000Z", 10'000, "145.500.00 MHz", b);
    }
    // 10:00Z is noon in Helsinki, between two nights. If it were counted, the usual for this
    // frequency would rise from 1 to 1.1.
    r.add("2026-12-15T10:00:00.000Z", 10'000, "145.200.00 MHz", a);   // by day
    // Because it was not logged, 433.500.00 is still expected under firstHeard. In the six-night
    // journal this is the earliest row, but it falls after the seventh night back had ended at
    // 06:00Z, so it adds no night.
    r.add("2026-12-10T10:00:00.000Z", 10'000, "433.500.00 MHz", a, "too short");

    // The night itself.
    r.add("2026-12-16T15:59:59.000Z", 10'000, "446.006.25 MHz", a);   // before it
    r.add("2026-12-16T16:00:00.000Z", 10'000, "446.006.25 MHz", b);   // its first instant
    r.add("2026-12-16T17:00:00.000Z", 10'000, "145.200.00 MHz", a);
    r.add("2026-12-16T17:00:00.000Z", 10'000, "446.006.25 MHz", b);   // same time, another frequency
    // With the next row this makes one transmission from 18:00:00 to 18:00:15, the 15000 ms that
    // is longest on this frequency and the first entry under shared.
    r.add("2026-12-16T18:00:00.000Z", 10'000, "145.200.00 MHz", a);
    r.add("2026-12-16T18:00:05.000Z", 10'000, "145.200.00 MHz", b);   // heard at both
    // Ends at 19:00:10.000, the very instant the next one starts, and they stay two. That brings
    // the frequency to four transmissions against a usual of 1; merged, it would have three, which
    // is not above usual.
    r.add("2026-12-16T19:00:00.000Z", 10'000, "145.200.00 MHz", a);
    r.add("2026-12-16T19:00:10.000Z", 5'000, "145.200.00 MHz", a);    // touches: another
    // Three periods, 20:00:00-20, 20:00:10-30 and 20:00:25-35. OH2AAA's second starts after its
    // first has ended, but OH2BBB's bridges the gap, so they make one transmission of 35 s, not
    // the 50 s the periods add up to.
    r.add("2026-12-16T20:00:00.000Z", 20'000, "433.500.00 MHz", a);
    r.add("2026-12-16T20:00:10.000Z", 20'000, "433.500.00 MHz", b);
    r.add("2026-12-16T20:00:25.000Z", 10'000, "433.500.00 MHz", a);   // chained on
    // With this one and the next, 433.500.00 has three transmissions against a usual of 0, which
    // wellAboveUsual accepts. The expected report still names it only under firstHeard and leaves
    // it out of aboveUsual.
    r.add("2026-12-16T21:00:00.000Z", 5'000, "433.500.00 MHz", a);
    r.add("2026-12-16T22:00:00.000Z", 5'000, "433.500.00 MHz", a);
    // The frequency gets three logged transmissions, one at OH2AAA and two at OH2BBB. Three times
    // a usual of 1 is the edge that does not yet count as well above.
    r.add("2026-12-16T23:00:00.000Z", 10'000, "145.500.00 MHz", a);
    r.add("2026-12-17T01:00:00.000Z", 10'000, "145.500.00 MHz", b);
    r.add("2026-12-17T02:00:00.000Z", 30'000, "145.500.00 MHz", b);
    // Not logged, so it must change no figure. Counted, it would make four transmissions on
    // 145.500.00, put it above usual and raise its longest from 30000 to 60000 ms.
    r.add("2026-12-17T03:00:00.000Z", 60'000, "145.500.00 MHz", a, "skip list");
    // Starts exactly at the window's end. The start of the window belongs to the night and its end
    // does not, so no period can fall into two nights that meet.
    r.add("2026-12-17T06:00:00.000Z", 10'000, "446.006.25 MHz", b);   // the morning's: after it
}

// The report on that night, worked out by hand.
const char kExpected[] = R"({
 "fromUtc": "2026-12-16T16:00:00.000Z", "toUtc": "2026-12-17T06:00:00.000Z",
 "from": "2026-12-16 18:00", "to": "2026-12-17 08:00",
 "stations": ["OH2AAA", "OH2BBB"],
 "periods": 15, "transmissions": 12,
 "firstHeard": [{"hz": 433500000, "frequency": "433.500.00 MHz", "firstUtc": "2026-12-16T20:00:00.000Z",
                 "stations": ["OH2AAA", "OH2BBB"], "transmissions": 3}],
 "busiest": [
  {"hz": 145200000, "frequency": "145.200.00 MHz", "transmissions": 4, "airtimeMs": 40000, "longestMs": 15000,
   "stations": ["OH2AAA", "OH2BBB"]},
  {"hz": 145500000, "frequency": "145.500.00 MHz", "transmissions": 3, "airtimeMs": 50000, "longestMs": 30000,
   "stations": ["OH2AAA", "OH2BBB"]},
  {"hz": 433500000, "frequency": "433.500.00 MHz", "transmissions": 3, "airtimeMs": 45000, "longestMs": 35000,
   "stations": ["OH2AAA", "OH2BBB"]},
  {"hz": 446006250, "frequency": "446.006.25 MHz", "transmissions": 2, "airtimeMs": 20000, "longestMs": 10000,
   "stations": ["OH2BBB"]}],
 "aboveUsual": [{"hz": 145200000, "frequency": "145.200.00 MHz", "transmissions": 4, "usual": 1, "nights": 10}],
 "usualNights": 10,
 "pairs": [
  {"heardBy": "OH2AAA", "notBy": "OH2BBB", "transmissions": 6, "frequencies": [
    {"hz": 145200000, "frequency": "145.200.00 MHz", "transmissions": 3},
    {"hz": 433500000, "frequency": "433.500.00 MHz", "transmissions": 2},
    {"hz": 145500000, "frequency": "145.500.00 MHz", "transmissions": 1}]},
  {"heardBy": "OH2BBB", "notBy": "OH2AAA", "transmissions": 4, "frequencies": [
    {"hz": 145500000, "frequency": "145.500.00 MHz", "transmissions": 2},
    {"hz": 446006250, "frequency": "446.006.25 MHz", "transmissions": 2}]}],
 "shared": [
  {"hz": 145200000, "frequency": "145.200.00 MHz", "startUtc": "2026-12-16T18:00:00.000Z",
   "endUtc": "2026-12-16T18:00:15.000Z", "stations": ["OH2AAA", "OH2BBB"]},
  {"hz": 433500000, "frequency": "433.500.00 MHz", "startUtc": "2026-12-16T20:00:00.000Z",
   "endUtc": "2026-12-16T20:00:35.000Z", "stations": ["OH2AAA", "OH2BBB"]}],
 "sharedTotal": 2
})";

const QTimeZone kHelsinki("Europe/Helsinki");

// From 1080 to 480 minutes after local midnight: the start is later than the end, so it falls on
// the evening before, 16 December at 18:00.
web::NightWindow theNight()
{
    return web::nightEndingOn(QDate(2026, 12, 17), 18 * 60, 8 * 60, kHelsinki);
}

} // namespace

// The merge, pair, threshold and window tests call the web functions directly on small tables. The
// report tests instead read the journals that initTestCase builds, reaching them by the connection
// names "ten", "six", "empty" and "pg". QTest runs initTestCase first and cleanupTestCase last,
// and feeds each _data table to the slot of the same name.
class TestLastNight : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        Rows ten, six;
        nightRows(ten, 10);
        nightRows(six, 6);
        const QString tenPath = m_dir.filePath(QStringLiteral("ten.db"));
        const QString sixPath = m_dir.filePath(QStringLiteral("six.db"));
        const QString emptyPath = m_dir.filePath(QStringLiteral("empty.db"));
        QVERIFY(writeHistoryJournal(tenPath, ten.rows));
        QVERIFY(writeHistoryJournal(sixPath, six.rows));
        QVERIFY(writeHistoryJournal(emptyPath, {}));
        // Opening registers a connection under the given name, and the tests later fetch it by
        // that name alone. The names must match those in cleanupTestCase.
        QCOMPARE(journal::openForReading(tenPath, QStringLiteral("ten")).kind, journal::ReadOpening::Ready);
        QCOMPARE(journal::openForReading(sixPath, QStringLiteral("six")).kind, journal::ReadOpening::Ready);
        QCOMPARE(journal::openForReading(emptyPath, QStringLiteral("empty")).kind, journal::ReadOpening::Ready);

        m_pg = std::make_unique<PgServer>();
        QVERIFY2(m_pg->ok(), qPrintable(m_pg->error()));
        QVERIFY(m_pg->exec(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE night")));
        // The server gets the same rows as ten.db, so one expected report serves for both. They
        // still point into ten, which lives until this function returns.
        QVERIFY(writeHistoryServer(m_pg->uri(QStringLiteral("night")), ten.rows));
        // The web view's own role: it may read and nothing else.
        QVERIFY(m_pg->exec(QStringLiteral("night"), QStringLiteral("CREATE ROLE webreader LOGIN")));
        // ON ALL TABLES covers only the tables that exist when it runs, so the grant has to come
        // after writeHistoryServer has made them. It also has to run in the night database, since
        // table rights belong to one database.
        QVERIFY(m_pg->exec(QStringLiteral("night"),
                           QStringLiteral("GRANT SELECT ON ALL TABLES IN SCHEMA public TO webreader")));
        // Connects as webreader, not as the role that wrote the rows, so a report that tried to
        // write to these tables would fail here.
        const journal::ServerReading reading = journal::openServerForReading(
            m_pg->uri(QStringLiteral("night"), QStringLiteral("webreader")), QStringLiteral("pg"));
        QVERIFY2(reading.kind == journal::ServerReading::Ready, qPrintable(reading.message));
    }
    void cleanupTestCase()
    {
        // The inner braces end the life of the QSqlDatabase handle before removeDatabase, which
        // warns that the connection is still in use if a handle is left. The false keeps
        // database() from opening a closed connection again.
        for (const char *name : {"ten", "six", "empty", "pg"}) {
            {
                QSqlDatabase db = QSqlDatabase::database(QString::fromLatin1(name), false);
                db.close();
            }
            QSqlDatabase::removeDatabase(QString::fromLatin1(name));
        }
        // Comes after the loop, so that the "pg" connection is closed before its server goes away.
        m_pg.reset();
    }

    void mergesOverlapsIntoTransmissions_data()
    {
        QTest::addColumn<QList<NightPeriod>>("periods");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("overlap at two stations")
            << QList{period("A", 1, 0, 10), period("B", 1, 5, 15)} << QStringList{"1 0-15 A,B"};
        QTest::newRow("ends that touch do not overlap")
            << QList{period("A", 1, 0, 10), period("B", 1, 10, 20)} << QStringList{"1 0-10 A", "1 10-20 B"};
        // A and C do not overlap each other; B, from 8 to 20, joins them.
        QTest::newRow("a chain of three")
            << QList{period("A", 1, 0, 10), period("B", 1, 8, 20), period("C", 1, 18, 30)}
            << QStringList{"1 0-30 A,B,C"};
        // The end of a transmission is the latest end so far, not that of the last period added.
        // If B's end at 20 replaced 100, C at 30 would wrongly start a new one.
        QTest::newRow("a long one reaches past the short ones inside it")
            << QList{period("A", 1, 0, 100), period("B", 1, 10, 20), period("C", 1, 30, 40)}
            << QStringList{"1 0-100 A,B,C"};
        QTest::newRow("different frequencies never merge")
            << QList{period("A", 1, 0, 10), period("B", 2, 5, 15)} << QStringList{"1 0-10 A", "2 5-15 B"};
        QTest::newRow("one station's consecutive periods")
            << QList{period("A", 1, 0, 10), period("A", 1, 20, 30)} << QStringList{"1 0-10 A", "1 20-30 A"};
        QTest::newRow("one station overlapping itself is named once")
            << QList{period("A", 1, 0, 10), period("A", 1, 5, 12)} << QStringList{"1 0-12 A"};
        QTest::newRow("in any order given")
            << QList{period("C", 1, 18, 30), period("B", 1, 8, 20), period("A", 1, 0, 10)}
            << QStringList{"1 0-30 A,B,C"};
        // Merging goes by frequency, but the result is ordered by start: 2 Hz at 0 comes before 1
        // Hz at 20.
        QTest::newRow("by start across frequencies")
            << QList{period("A", 1, 20, 30), period("A", 2, 0, 10), period("B", 1, 25, 35)}
            << QStringList{"2 0-10 A", "1 20-35 A,B"};
        QTest::newRow("nothing") << QList<NightPeriod>{} << QStringList{};
    }
    void mergesOverlapsIntoTransmissions()
    {
        QFETCH(QList<NightPeriod>, periods);
        QFETCH(QStringList, expected);
        QStringList got;
        for (const Transmission &t : web::mergeTransmissions(periods))
            got.append(described(t));
        QCOMPARE(got, expected);
    }

    void pairsSayWhatOneHeardAndTheOtherDidNot_data()
    {
        QTest::addColumn<QList<Transmission>>("transmissions");
        QTest::addColumn<QStringList>("stations");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("heard at both: no difference")
            << QList{heard(1, "A,B")} << QStringList{"A", "B"} << QStringList{"A>B 0: ", "B>A 0: "};
        // The stations come as B, A and the pairs are expected as A>B first, so the result does
        // not follow the order given. The transmission heard at both counts for neither side.
        QTest::newRow("each its own")
            << QList{heard(1, "A"), heard(1, "A"), heard(2, "B"), heard(1, "A,B")} << QStringList{"B", "A"}
            << QStringList{"A>B 2: 1x2", "B>A 1: 2x1"};
        QTest::newRow("three stations")
            << QList{heard(1, "A,B"), heard(2, "C")} << QStringList{"A", "B", "C"}
            << QStringList{"A>B 0: ", "A>C 1: 1x1", "B>A 0: ", "B>C 1: 1x1", "C>A 1: 2x1", "C>B 1: 2x1"};
        // 2 Hz was heard twice and leads; 1 Hz and 3 Hz tie at one and go by frequency.
        QTest::newRow("most first, then by frequency")
            << QList{heard(3, "A"), heard(2, "A"), heard(1, "A"), heard(2, "A")} << QStringList{"A", "B"}
            << QStringList{"A>B 4: 2x2 1x1 3x1", "B>A 0: "};
        QTest::newRow("a station that heard nothing")
            << QList{heard(1, "A")} << QStringList{"A", "D"} << QStringList{"A>D 1: 1x1", "D>A 0: "};
    }
    void pairsSayWhatOneHeardAndTheOtherDidNot()
    {
        QFETCH(QList<Transmission>, transmissions);
        QFETCH(QStringList, stations);
        QFETCH(QStringList, expected);
        QStringList got;
        for (const web::PairDifference &d : web::pairDifferences(transmissions, stations))
            got.append(described(d));
        QCOMPARE(got, expected);
    }

    // The rows fit two conditions that must both hold: at least three transmissions, and more than
    // three times the usual. Two against 0.5 is over 1.5 but under the minimum of three; three
    // against 1.0 meets the minimum but is not more than 3.
    void wellAboveUsualAtItsEdges_data()
    {
        QTest::addColumn<int>("transmissions");
        QTest::addColumn<double>("usual");
        QTest::addColumn<bool>("above");
        QTest::newRow("usually silent, two") << 2 << 0.0 << false;
        QTest::newRow("usually silent, three") << 3 << 0.0 << true;
        QTest::newRow("half a night's, two") << 2 << 0.5 << false;
        QTest::newRow("half a night's, three") << 3 << 0.5 << true;
        QTest::newRow("once a night, three") << 3 << 1.0 << false;
        QTest::newRow("once a night, four") << 4 << 1.0 << true;
        QTest::newRow("twice a night, six") << 6 << 2.0 << false;
        QTest::newRow("twice a night, seven") << 7 << 2.0 << true;
        QTest::newRow("ten a night, thirty") << 30 << 10.0 << false;
        QTest::newRow("ten a night, thirty-one") << 31 << 10.0 << true;
    }
    void wellAboveUsualAtItsEdges()
    {
        QFETCH(int, transmissions);
        QFETCH(double, usual);
        QFETCH(bool, above);
        QCOMPARE(web::wellAboveUsual(transmissions, usual), above);
    }

    void nightWindow_data()
    {
        QTest::addColumn<QDate>("morning");
        QTest::addColumn<int>("fromMinutes");
        QTest::addColumn<int>("toMinutes");
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDateTime>("from");
        QTest::addColumn<QDateTime>("to");
        QTest::newRow("a winter night in Helsinki")
            << QDate(2026, 12, 17) << 18 * 60 << 8 * 60 << QByteArray("Europe/Helsinki")
            << utc("2026-12-16T16:00:00.000Z") << utc("2026-12-17T06:00:00.000Z");
        QTest::newRow("a summer night")
            << QDate(2026, 7, 1) << 18 * 60 << 8 * 60 << QByteArray("Europe/Helsinki")
            << utc("2026-06-30T15:00:00.000Z") << utc("2026-07-01T05:00:00.000Z");
        // Clocks go from 03:00 to 04:00 that morning, so 18:00 is at UTC+2 (16:00Z) and 08:00 at
        // UTC+3 (05:00Z). Adding a fixed 14 hours to the start would end the window an hour late.
        QTest::newRow("the spring change: 13 hours")
            << QDate(2026, 3, 29) << 18 * 60 << 8 * 60 << QByteArray("Europe/Helsinki")
            << utc("2026-03-28T16:00:00.000Z") << utc("2026-03-29T05:00:00.000Z");
        QTest::newRow("the autumn change: 15 hours")
            << QDate(2026, 10, 25) << 18 * 60 << 8 * 60 << QByteArray("Europe/Helsinki")
            << utc("2026-10-24T15:00:00.000Z") << utc("2026-10-25T06:00:00.000Z");
        QTest::newRow("from before to: within the morning's day")
            << QDate(2026, 12, 17) << 0 << 6 * 60 << QByteArray("Europe/Helsinki")
            << utc("2026-12-16T22:00:00.000Z") << utc("2026-12-17T04:00:00.000Z");
        // 03:30 does not exist that morning. Read with the offset before the change it is 01:30Z,
        // which the clocks show as 04:30.
        QTest::newRow("a time the clocks skip moves forward")
            << QDate(2026, 3, 29) << 3 * 60 + 30 << 8 * 60 << QByteArray("Europe/Helsinki")
            << utc("2026-03-29T01:30:00.000Z") << utc("2026-03-29T05:00:00.000Z");
        // 03:30 comes at 00:30Z in summer time and again at 01:30Z in winter time; the earlier is
        // taken, so the window keeps the repeated hour.
        QTest::newRow("a time that happens twice is its first")
            << QDate(2026, 10, 25) << 3 * 60 + 30 << 8 * 60 << QByteArray("Europe/Helsinki")
            << utc("2026-10-25T00:30:00.000Z") << utc("2026-10-25T06:00:00.000Z");
        QTest::newRow("a zone off by half an hour")
            << QDate(2026, 12, 17) << 18 * 60 << 8 * 60 << QByteArray("Asia/Kolkata")
            << utc("2026-12-16T12:30:00.000Z") << utc("2026-12-17T02:30:00.000Z");
        QTest::newRow("New York's spring change")
            << QDate(2026, 3, 8) << 18 * 60 << 8 * 60 << QByteArray("America/New_York")
            << utc("2026-03-07T23:00:00.000Z") << utc("2026-03-08T12:00:00.000Z");
    }
    void nightWindow()
    {
        QFETCH(QDate, morning);
        QFETCH(int, fromMinutes);
        QFETCH(int, toMinutes);
        QFETCH(QByteArray, zone);
        QFETCH(QDateTime, from);
        QFETCH(QDateTime, to);
        const web::NightWindow w = web::nightEndingOn(morning, fromMinutes, toMinutes, QTimeZone(zone));
        QCOMPARE(w.fromUtc, from);
        QCOMPARE(w.toUtc, to);
    }

    void nightsBeforeKeepTheLocalHours_data()
    {
        QTest::addColumn<QDateTime>("windowFrom");
        QTest::addColumn<QDateTime>("windowTo");
        QTest::addColumn<int>("nights");
        QTest::addColumn<QDateTime>("from");
        QTest::addColumn<QDateTime>("to");
        // 18:00 to 08:00 in Helsinki.
        QTest::newRow("the night before, over the spring change")
            << utc("2026-03-29T15:00:00.000Z") << utc("2026-03-30T05:00:00.000Z") << 1
            << utc("2026-03-28T16:00:00.000Z") << utc("2026-03-29T05:00:00.000Z");
        QTest::newRow("two nights before, in winter time")
            << utc("2026-03-29T15:00:00.000Z") << utc("2026-03-30T05:00:00.000Z") << 2
            << utc("2026-03-27T16:00:00.000Z") << utc("2026-03-28T06:00:00.000Z");
        QTest::newRow("the night before, over the autumn change")
            << utc("2026-10-25T16:00:00.000Z") << utc("2026-10-26T06:00:00.000Z") << 1
            << utc("2026-10-24T15:00:00.000Z") << utc("2026-10-25T06:00:00.000Z");
        // The window runs 38 hours, over two dates. A step of one day would make the earlier
        // window overlap this one, so one "night" back here is two days.
        QTest::newRow("a window of two days steps back two")
            << utc("2026-12-10T16:00:00.000Z") << utc("2026-12-12T06:00:00.000Z") << 1
            << utc("2026-12-08T16:00:00.000Z") << utc("2026-12-10T06:00:00.000Z");
    }
    void nightsBeforeKeepTheLocalHours()
    {
        QFETCH(QDateTime, windowFrom);
        QFETCH(QDateTime, windowTo);
        QFETCH(int, nights);
        QFETCH(QDateTime, from);
        QFETCH(QDateTime, to);
        const web::NightWindow w = web::nightsBefore({windowFrom, windowTo}, nights, kHelsinki);
        QCOMPARE(w.fromUtc, from);
        QCOMPARE(w.toUtc, to);
    }

    void reportOfAHandMadeNight_data()
    {
        QTest::addColumn<QString>("connection");
        QTest::newRow("kelvara.db") << QStringLiteral("ten");
        QTest::newRow("journal server, read-only role") << QStringLiteral("pg");
    }
    void reportOfAHandMadeNight()
    {
        QFETCH(QString, connection);
        QString error;
        const auto report = web::lastNightReport(QSqlDatabase::database(connection), theNight(), kHelsinki, &error);
        QVERIFY2(report, qPrintable(error));
        const QJsonObject expected = QJsonDocument::fromJson(QByteArray(kExpected)).object();
        // Text that does not parse gives an empty object, so a slip in kExpected is caught here
        // and not taken for a fault of the report.
        QVERIFY(!expected.isEmpty());
        // Field by field, so that a failure names the one that differs.
        QCOMPARE(report->keys(), expected.keys());
        for (const QString &key : expected.keys())
            QVERIFY2(compact(report->value(key)) == compact(expected.value(key)),
                     qPrintable(key + QStringLiteral(": ") + compact(report->value(key))));
    }

    // The night's own figures don't depend on the history, so the 12 transmissions stay the same
    // as with ten nights.
    void fewerNightsThanAWeekAreNoUsual()
    {
        // Six nights before: 145.200.00 MHz is as far above them as with
        // ten, but six nights are too few to call anything usual.
        QString error;
        const auto report =
            web::lastNightReport(QSqlDatabase::database(QStringLiteral("six")), theNight(), kHelsinki, &error);
        QVERIFY2(report, qPrintable(error));
        QCOMPARE(report->value(u"usualNights").toInt(), 6);
        QCOMPARE(report->value(u"aboveUsual").toArray().size(), 0);
        QCOMPARE(report->value(u"transmissions").toInt(), 12);
    }

    // No rows is a valid answer and not an error: the report must still come back, with zero
    // counts and empty lists.
    void anEmptyJournalReportsNothing()
    {
        QString error;
        const auto report =
            web::lastNightReport(QSqlDatabase::database(QStringLiteral("empty")), theNight(), kHelsinki, &error);
        QVERIFY2(report, qPrintable(error));
        QCOMPARE(report->value(u"periods").toInt(), 0);
        QCOMPARE(report->value(u"usualNights").toInt(), 0);
        for (const char *list : {"stations", "firstHeard", "busiest", "aboveUsual", "pairs", "shared"})
            QVERIFY2(report->value(QLatin1String(list)).toArray().isEmpty(), list);
    }

private:
    // Holds the three database files and deletes them when the test object is destroyed, after
    // cleanupTestCase has closed the connections to them.
    QTemporaryDir m_dir;
    std::unique_ptr<PgServer> m_pg;
};

// Gives the tests a QCoreApplication without a GUI, which Qt needs to load its SQL drivers. The
// moc file is included below because the Q_OBJECT class is defined in this source file and not in
// a header.
QTEST_GUILESS_MAIN(TestLastNight)
#include "tst_lastnight.moc"
