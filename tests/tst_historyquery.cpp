// History's query layer and export on a small journal of known periods:
// per-frequency figures under each filter, periods across local midnight and
// the spring change of clocks, hits per hour both ways of counting, CSV
// fields and times. The same periods on a real PostgreSQL journal server
// give the same figures, also through a loopback proxy that holds each way
// for 30 ms, as a distant server does; hits per hour take one statement
// there whatever the range. The chart's bins for each length of range, in
// local time and UTC, across the changes of clocks and in a zone off by
// half an hour; the blind time a night's port events make. Runs in
// Europe/Helsinki.
#include <QtTest>

#include <QSqlDatabase>
#include <ctime>

#include "journal/historycsv.h"
#include "journal/blindtime.h"
#include "journal/historyquery.h"
#include "journal/journalcommand.h"
#include "journal/journalsource.h"
#include "journal/serversource.h"
#include "journal/wallclock.h"
#include "support/historyjournal.h"
#include "support/pgserver.h"
#include "support/tcpproxy.h"

using history::Filter;
using history::FrequencyKey;

namespace {

// Reads an ISO text with milliseconds into a UTC time. The texts passed in end in Z, so the
// machine's zone plays no part; a text without it would be taken as local time and come out two or
// three hours off under Helsinki.
QDateTime utc(const char *iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs).toUTC();
}

// Wraps a whole number of hertz as a key. Periods with no frequency are asked for with a default
// FrequencyKey{} instead.
FrequencyKey hz(qint64 value)
{
    return {value};
}

} // namespace

// addColumn and QFETCH carry values through QVariant, which has to know each type. The macro must
// stand at global scope, outside the unnamed namespace, and ahead of the first use in the class.
Q_DECLARE_METATYPE(history::Filter)
Q_DECLARE_METATYPE(history::FrequencyKey)
Q_DECLARE_METATYPE(QList<history::PortEvent>)

class TestHistoryQuery : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the tests; a check that fails here keeps them from running. It builds two
    // sets of data, each as a local file and on the server, and leaves five named connections
    // behind: q, s and p reach the first set (file, server, server through the proxy), hq and hs
    // the second (file, server). The tests fetch them by name and open nothing themselves, apart
    // from serverReadings().
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("kelvara.db"));
        QVERIFY(writeHistoryJournal(m_path));
        const journal::ReadOpening opening = journal::openForReading(m_path, QStringLiteral("q"));
        QCOMPARE(opening.kind, journal::ReadOpening::Ready);

        // The server counts the statements it runs.
        m_pg = std::make_unique<PgServer>(QStringList{QStringLiteral("shared_preload_libraries=pg_stat_statements")});
        QVERIFY2(m_pg->ok(), qPrintable(m_pg->error()));
        QVERIFY(m_pg->exec(QStringLiteral("postgres"), QStringLiteral("CREATE EXTENSION pg_stat_statements")));
        // Only history and holes are filled here. newer and fresh stay empty for serverReadings(),
        // which puts a lone schema table into the first and expects the second to be left with
        // none.
        for (const char *db : {"history", "newer", "fresh", "holes"})
            QVERIFY(m_pg->exec(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE %1").arg(db)));
        QVERIFY(writeHistoryServer(m_pg->uri(QStringLiteral("history"))));

        // Periods either side of local midnight and the spring change, and
        // a night's port events, on both journals.
        const QString holes = m_dir.filePath(QStringLiteral("holes.db"));
        // The file and the server get the same two row lists, so one table of expected values
        // serves both hq and hs. If a row goes into one journal only, half of the rows in
        // binnedHits() or blindTimeOfARange() no longer match.
        QVERIFY(writeHistoryJournal(holes, binRows()));
        QVERIFY(writePortEvents(holes, eventRows()));
        QVERIFY(writeHistoryServer(m_pg->uri(QStringLiteral("holes")), binRows()));
        QVERIFY(writeServerPortEvents(m_pg->uri(QStringLiteral("holes")), eventRows()));
        QCOMPARE(journal::openForReading(holes, QStringLiteral("hq")).kind, journal::ReadOpening::Ready);
        const journal::ServerReading holesServer =
            journal::openServerForReading(m_pg->uri(QStringLiteral("holes")), QStringLiteral("hs"));
        QVERIFY2(holesServer.kind == journal::ServerReading::Ready, qPrintable(holesServer.message));
        const journal::ServerReading reading =
            journal::openServerForReading(m_pg->uri(QStringLiteral("history")), QStringLiteral("s"));
        QVERIFY2(reading.kind == journal::ServerReading::Ready, qPrintable(reading.message));
        // The proxy passes data on to the server's Unix socket and holds each direction for 30 ms,
        // so a statement and its answer take at least 60 ms. One statement for each of the
        // journal's 2034 hours would need 2034 x 60 ms, about two minutes, where a single one is
        // hardly noticed.
        m_proxy = std::make_unique<TcpProxy>(m_pg->socketFolder() + QStringLiteral("/.s.PGSQL.5432"),
                                             std::chrono::milliseconds(30));
        QVERIFY2(m_proxy->ok(), qPrintable(m_proxy->error()));
        const journal::ServerReading distant =
            journal::openServerForReading(m_proxy->uri(QStringLiteral("history")), QStringLiteral("p"));
        QVERIFY2(distant.kind == journal::ServerReading::Ready, qPrintable(distant.message));
    }
    // Takes things down in the reverse order of their use: the connections first, then the proxy
    // that leads to the server, then the server itself.
    void cleanupTestCase()
    {
        for (const char *name : {"q", "s", "p", "hq", "hs"}) {
            {
                // The inner block ends the life of db before removeDatabase() is called. Qt wants
                // no QSqlDatabase object of that name alive at that point, and warns that the
                // connection is still in use otherwise. The false keeps database() from opening
                // the connection again just to close it.
                QSqlDatabase db = QSqlDatabase::database(QString::fromLatin1(name), false);
                db.close();
            }
            QSqlDatabase::removeDatabase(QString::fromLatin1(name));
        }
        m_proxy.reset();
        m_pg.reset();
    }

    // The figures for 145.200.00 build on each other. The logged periods of OH2TEST last 10,000,
    // 25,500 and 20,000 ms, together 55,500. OTHER adds one of 1,000 ms, which gives the 56,500 of
    // the first row. With the skip list, OH2TEST gains one of 8,000 ms instead, which gives
    // 63,500. A period added to the shared journal moves these sums and the counts in the other
    // tests too.
    void frequencies_data()
    {
        QTest::addColumn<Filter>("filter");
        QTest::addColumn<FrequencyKey>("key");
        // Counts the distinct keys in the whole answer, not only the one looked up. Without a
        // range there are three: 145.200.00, 439.125.50 and no frequency. A filter that let
        // through too much or too little elsewhere shows up here even when the looked-up row is
        // right.
        QTest::addColumn<int>("rows"); // frequencies in the answer
        QTest::addColumn<qint64>("hits");
        QTest::addColumn<qint64>("totalMs");
        QTest::addColumn<qint64>("longestMs");
        QTest::addColumn<QDateTime>("first");
        // The end of the latest period, not its start: 22:00:10 belongs to a period that began at
        // 21:59:50. The column before it holds the start of the earliest one.
        QTest::addColumn<QDateTime>("last");
        QTest::addColumn<int>("strongest");
        const Filter all;
        QTest::newRow("logged, every station") << all << hz(145'200'000) << 3 << qint64(4) << qint64(56'500)
                                               << qint64(25'500) << utc("2026-01-03T07:00:00.000Z")
                                               << utc("2026-01-03T22:00:10.000Z") << 12;
        Filter mine;
        mine.station = QStringLiteral("OH2TEST");
        QTest::newRow("one station") << mine << hz(145'200'000) << 3 << qint64(3) << qint64(55'500) << qint64(25'500)
                                     << utc("2026-01-03T07:00:00.000Z") << utc("2026-01-03T22:00:10.000Z") << 12;
        // Starts as a copy of mine, so the station still applies and the 1,000 ms of OTHER stay
        // out. The strongest level rises from 12 to 25, which shows that the added period enters
        // the level as well as the count and the sum.
        Filter skipped = mine;
        skipped.skipList = true;
        QTest::newRow("with the skip list") << skipped << hz(145'200'000) << 3 << qint64(4) << qint64(63'500)
                                            << qint64(25'500) << utc("2026-01-03T07:00:00.000Z")
                                            << utc("2026-01-03T22:00:10.000Z") << 25;
        // Periods without a frequency are gathered in one row under the default key rather than
        // dropped: here two, of 4,000 and 3,000 ms.
        QTest::newRow("no frequency, counted together")
            << all << FrequencyKey{} << 3 << qint64(2) << qint64(7'000) << qint64(4'000)
            << utc("2026-01-03T10:00:00.000Z") << utc("2026-01-03T11:00:04.000Z") << 9;
        // The period runs from 00:59:55 to 01:00:05 UTC, which is 10 seconds. Helsinki's clock
        // shows 02:59:55 and 04:00:05 for the same ends, so a length worked out from local clock
        // readings would come to an hour and 10 seconds.
        QTest::newRow("across the spring change") << all << hz(439'125'500) << 3 << qint64(1) << qint64(10'000)
                                                  << qint64(10'000) << utc("2026-03-29T00:59:55.000Z")
                                                  << utc("2026-03-29T01:00:05.000Z") << 20;
        // The too short period adds 1,000 ms to the 10,000 of the logged one. It began on 3
        // January, so the first start moves back from March, and its level of 30 becomes the
        // strongest.
        Filter tooShort;
        tooShort.tooShort = true;
        QTest::newRow("with the too short") << tooShort << hz(439'125'500) << 3 << qint64(2) << qint64(11'000)
                                            << qint64(10'000) << utc("2026-01-03T07:00:01.000Z")
                                            << utc("2026-03-29T01:00:05.000Z") << 30;
        // Belonging to a range is decided by the start alone. The period begun at 21:59:50 lies
        // inside, although it ends ten seconds after the range does, and it counts with its full
        // 20,000 ms: 25,500 + 20,000 = 45,500. The one begun at 07:00:00 is left out. The two rows
        // are 145.200.00 and no frequency, since the period on 439.125.50 starts in March.
        Filter range = mine;
        range.fromUtc = utc("2026-01-03T08:00:00.000Z");
        range.toUtc = utc("2026-01-03T22:00:00.000Z");
        QTest::newRow("range by start") << range << hz(145'200'000) << 2 << qint64(2) << qint64(45'500)
                                        << qint64(25'500) << utc("2026-01-03T08:30:00.000Z")
                                        << utc("2026-01-03T22:00:10.000Z") << 12;
        // Both ends sit exactly on the start of a period of OH2TEST. The one at 07:00:00 is in and
        // the one at 08:30:00 is out, leaving one hit of 10,000 ms. Two ranges that share an end
        // therefore never count a period twice.
        Filter edge = mine;
        edge.fromUtc = utc("2026-01-03T07:00:00.000Z"); // a start on from counts, one on to does not
        edge.toUtc = utc("2026-01-03T08:30:00.000Z");
        // A range of a few hours and one over the whole journal are read
        // along different indexes: the same figures either way.
        Filter hours;
        // Between 09:00 and 12:00 only the two periods with no frequency begin, so the answer has
        // a single row.
        hours.fromUtc = utc("2026-01-03T09:00:00.000Z");
        hours.toUtc = utc("2026-01-03T12:00:00.000Z");
        QTest::newRow("few hours, no frequency") << hours << FrequencyKey{} << 1 << qint64(2) << qint64(7'000)
                                                 << qint64(4'000) << utc("2026-01-03T10:00:00.000Z")
                                                 << utc("2026-01-03T11:00:04.000Z") << 9;
        // Closed at both ends but wide enough to hold the whole journal, so the figures must equal
        // those of the first row, which has no range.
        Filter whole;
        whole.fromUtc = utc("2026-01-01T00:00:00.000Z");
        whole.toUtc = utc("2026-04-01T00:00:00.000Z");
        QTest::newRow("range over the whole journal") << whole << hz(145'200'000) << 3 << qint64(4) << qint64(56'500)
                                                      << qint64(25'500) << utc("2026-01-03T07:00:00.000Z")
                                                      << utc("2026-01-03T22:00:10.000Z") << 12;
        QTest::newRow("from inclusive, to exclusive") << edge << hz(145'200'000) << 1 << qint64(1) << qint64(10'000)
                                                      << qint64(10'000) << utc("2026-01-03T07:00:00.000Z")
                                                      << utc("2026-01-03T07:00:10.000Z") << 5;
    }
    void frequencies() { checkFrequencies(QStringLiteral("q")); }
    // Qt Test finds the table of a test by the suffix _data. Passing the call on makes the server
    // answer to the very rows the local file does, and a new row in frequencies_data() covers
    // both.
    void serverFrequencies_data() { frequencies_data(); }
    void serverFrequencies() { checkFrequencies(QStringLiteral("s")); }
    // The body shared by the local and the server test. Qt Test runs only private slots without
    // parameters, so the connection argument also keeps this one from being run as a test by
    // itself. A failed check returns from here only, which is enough because the callers do
    // nothing afterwards.
    void checkFrequencies(const QString &connection)
    {
        QFETCH(Filter, filter);
        QFETCH(FrequencyKey, key);
        // The false asks for the connection as initTestCase() left it, without an attempt to open
        // it.
        history::HistoryQuery query(QSqlDatabase::database(connection, false));
        const auto rows = query.frequencies(filter);
        // A failed query gives no value and leaves its reason in lastError(), while a query that
        // finds nothing gives an empty list. The check has to come before rows is dereferenced.
        QVERIFY2(rows, qPrintable(query.lastError()));
        QTEST(int(rows->size()), "rows");
        // The row is looked up by key, so the order of the answer is not tested here. The check
        // after it stops the test before the end iterator could be dereferenced.
        const auto found = std::find_if(rows->begin(), rows->end(), [&](const auto &s) { return s.key == key; });
        QVERIFY(found != rows->end());
        QTEST(found->hits, "hits");
        QTEST(found->totalMs, "totalMs");
        QTEST(found->longestMs, "longestMs");
        QTEST(found->firstUtc, "first");
        QTEST(found->lastUtc, "last");
        QTEST(found->strongest, "strongest");
        // The same frequency's periods add up to its row.
        const auto periods = query.periods(filter, key);
        QVERIFY(periods);
        QCOMPARE(qint64(periods->size()), found->hits);
    }

    // Each row gives one instant in three forms. Helsinki is at +02:00 for the first three and at
    // +03:00 for the last, and the second row also moves to the next date. The last two instants
    // lie 10 seconds apart, yet their local texts are an hour and 10 seconds apart, with different
    // offsets.
    void localAgainstUtc_data()
    {
        QTest::addColumn<QDateTime>("instant");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("inUtc");
        QTest::addColumn<QString>("localIso");
        QTest::newRow("winter") << utc("2026-01-03T07:00:00.000Z") << "2026-01-03 09:00:00" << "2026-01-03 07:00:00"
                                << "2026-01-03T09:00:00.000+02:00";
        QTest::newRow("after local midnight") << utc("2026-01-03T22:00:10.000Z") << "2026-01-04 00:00:10"
                                              << "2026-01-03 22:00:10" << "2026-01-04T00:00:10.000+02:00";
        QTest::newRow("before the change") << utc("2026-03-29T00:59:55.000Z") << "2026-03-29 02:59:55"
                                           << "2026-03-29 00:59:55" << "2026-03-29T02:59:55.000+02:00";
        QTest::newRow("after the change") << utc("2026-03-29T01:00:05.000Z") << "2026-03-29 04:00:05"
                                          << "2026-03-29 01:00:05" << "2026-03-29T04:00:05.000+03:00";
    }
    void localAgainstUtc()
    {
        QFETCH(QDateTime, instant);
        QTEST(history::timeText(instant, QTimeZone::systemTimeZone()), "local");
        QTEST(history::timeText(instant, QTimeZone::utc()), "inUtc");
        // One object makes both calls below, because the second is meant to be answered from what
        // the first left behind. With a new object for each, the remembered offset would go
        // untested.
        history::LocalIso local(QTimeZone::systemTimeZone());
        QTEST(local(instant), "localIso");
        QTEST(local(instant), "localIso"); // the hour's offset, remembered
    }

    void hourOfDay() { checkHourOfDay(QStringLiteral("q")); }
    void serverHourOfDay() { checkHourOfDay(QStringLiteral("s")); }
    // Counts the starts of periods by the hour of the clock, once for the local zone and once for
    // UTC, from the same list of periods. Only the zone passed to hourOfDayProfile() differs.
    void checkHourOfDay(const QString &connection)
    {
        history::HistoryQuery query(QSqlDatabase::database(connection, false));
        Filter mine;
        mine.station = QStringLiteral("OH2TEST");
        const auto periods = query.periods(mine, hz(145'200'000));
        QVERIFY(periods);
        // One place for each hour from 0 to 23. The last period runs from 21:59:50 to 22:00:10
        // UTC, across local midnight, and adds to hour 23 alone: the hour of its start counts and
        // its end adds nothing to hour 0.
        QList<qint64> local(24, 0), inUtc(24, 0);
        local[9] = local[10] = local[23] = 1; // 07:00, 08:30, 21:59:50 UTC at +2
        inUtc[7] = inUtc[8] = inUtc[21] = 1;
        QCOMPARE(history::hourOfDayProfile(*periods, QTimeZone::systemTimeZone()), local);
        QCOMPARE(history::hourOfDayProfile(*periods, QTimeZone::utc()), inUtc);
    }

    void hourly() { checkHourly(QStringLiteral("q")); }
    void serverHourly() { checkHourly(QStringLiteral("s")); }
    // Asks for hits per hour over a range of six hours and over the whole journal. Hours without
    // hits are part of the answer in both, so a chart can place its bars by position.
    void checkHourly(const QString &connection)
    {
        history::HistoryQuery query(QSqlDatabase::database(connection, false));
        Filter morning;
        morning.fromUtc = utc("2026-01-03T06:00:00.000Z");
        morning.toUtc = utc("2026-01-03T12:00:00.000Z");
        const auto counted = query.hourly(morning);
        QVERIFY2(counted, qPrintable(query.lastError()));
        QList<qint64> hits;
        for (const history::BinCount &h : *counted)
            hits.append(h.hits);
        // Six entries for six hours, with zeros at 06 and 09. Hour 07 has one hit although a
        // second period began at 07:00:01, because that one was too short and this filter does not
        // ask for such periods.
        QCOMPARE(hits, (QList<qint64>{0, 1, 1, 0, 1, 1})); // 06 07 08 09 10 11
        QCOMPARE(counted->first().startUtc, utc("2026-01-03T06:00:00.000Z"));

        // Every hour of the journal's eleven weeks and a half.
        const auto grouped = query.hourly(Filter{});
        QVERIFY2(grouped, qPrintable(query.lastError()));
        QCOMPARE(grouped->size(), 2034);
        QCOMPARE(grouped->first().startUtc, utc("2026-01-03T07:00:00.000Z"));
        QCOMPARE(grouped->last().startUtc, utc("2026-03-29T00:00:00.000Z"));
        qint64 total = 0;
        for (const history::BinCount &h : *grouped)
            total += h.hits;
        // The seven logged periods: four on 145.200.00, two with no frequency and one on
        // 439.125.50. The sum shows that none is lost or counted twice between the hours.
        QCOMPARE(total, qint64(7));
        QCOMPARE(grouped->last().hits, qint64(1));
    }

    // Hits per hour over ranges short and long, open at either end, across
    // the changes of clocks (UTC hours: 23 on the spring day in Helsinki,
    // 25 on the autumn one), on the local file, the server, and the server
    // through the proxy; on the server one statement every time.
    void hourlyInOneStatement_data()
    {
        // The expected hits are kept as text, the hours with any and their number, so that a range
        // of 8760 hours fits on one line. Hours without hits are covered by the number of hours
        // and by the check in the test that they follow one another.
        QTest::addColumn<QString>("connection");
        QTest::addColumn<Filter>("filter");
        QTest::addColumn<int>("hours");
        QTest::addColumn<QDateTime>("firstHour");
        QTest::addColumn<QString>("hits"); // the hours with any, UTC
        struct Range {
            const char *name;
            Filter filter;
            int hours;
            const char *firstHour;
            const char *hits;
        };
        // A null pointer gives an invalid QDateTime, which leaves that end of the range open.
        const auto range = [](const char *from, const char *to) {
            Filter f;
            f.fromUtc = from ? utc(from) : QDateTime();
            f.toUtc = to ? utc(to) : QDateTime();
            return f;
        };
        Filter mineAndShort = range("2026-01-03T06:00:00.000Z", "2026-01-03T09:00:00.000Z");
        mineAndShort.station = QStringLiteral("OH2TEST");
        mineAndShort.tooShort = true;
        const char *const wholeDays = "2026-01-03T07 1, 2026-01-03T08 1, 2026-01-03T10 1, 2026-01-03T11 1, "
                                      "2026-01-03T13 1, 2026-01-03T21 1";
        // Ends inside an hour are widened to whole hours for the list but not for the count: 07:30
        // to 10:30 lists the four hours from 07 to 10, yet hour 07 shows no hit, since its period
        // began at 07:00:00. An open end stops at the last hit, so from 3 January 20:00 there are
        // 2034 - 13 = 2021 hours. A closed range is filled to its ends even with nothing in it, as
        // the year after the journal shows, while an open one with nothing in it gives no hours.
        const Range ranges[] = {
            {"six hours", range("2026-01-03T06:00:00.000Z", "2026-01-03T12:00:00.000Z"), 6, "2026-01-03T06",
             "2026-01-03T07 1, 2026-01-03T08 1, 2026-01-03T10 1, 2026-01-03T11 1"},
            {"ends within hours", range("2026-01-03T07:30:00.000Z", "2026-01-03T10:30:00.000Z"), 4, "2026-01-03T07",
             "2026-01-03T08 1, 2026-01-03T10 1"},
            {"the spring day in Helsinki", range("2026-03-28T22:00:00.000Z", "2026-03-29T21:00:00.000Z"), 23,
             "2026-03-28T22", "2026-03-29T00 1"},
            {"the autumn day in Helsinki", range("2026-10-24T21:00:00.000Z", "2026-10-25T22:00:00.000Z"), 25,
             "2026-10-24T21", ""},
            {"one station, with the too short", mineAndShort, 3, "2026-01-03T06", "2026-01-03T07 2, 2026-01-03T08 1"},
            {"62 days", range("2026-01-01T00:00:00.000Z", "2026-03-04T00:00:00.000Z"), 1488, "2026-01-01T00",
             wholeDays},
            {"a year after the journal", range("2026-04-01T00:00:00.000Z", "2027-04-01T00:00:00.000Z"), 8760,
             "2026-04-01T00", ""},
            {"open start", range(nullptr, "2026-01-03T12:00:00.000Z"), 5, "2026-01-03T07",
             "2026-01-03T07 1, 2026-01-03T08 1, 2026-01-03T10 1, 2026-01-03T11 1"},
            {"open end", range("2026-01-03T20:00:00.000Z", nullptr), 2021, "2026-01-03T20",
             "2026-01-03T21 1, 2026-03-29T00 1"},
            {"both ends open", Filter{}, 2034, "2026-01-03T07", "2026-01-03T07 1, 2026-01-03T08 1, 2026-01-03T10 1, "
                                                                "2026-01-03T11 1, 2026-01-03T13 1, 2026-01-03T21 1, "
                                                                "2026-03-29T00 1"},
            {"open end, nothing there", range("2027-01-01T00:00:00.000Z", nullptr), 0, nullptr, ""},
        };
        // Each of the eleven ranges runs on all three connections with the same expected values,
        // 33 rows in all. The place is part of the row's name, so a failure tells whether the
        // file, the server or the way through the proxy gave it.
        for (const auto &[connection, where] : {std::pair{"q", "local"}, std::pair{"s", "server"},
                                                std::pair{"p", "through the proxy"}})
            for (const Range &r : ranges)
                QTest::addRow("%s, %s", r.name, where)
                    << QString::fromLatin1(connection) << r.filter << r.hours
                    << (r.firstHour ? utc((std::string(r.firstHour) + ":00:00.000Z").c_str()) : QDateTime())
                    << QString::fromLatin1(r.hits);
    }
    void hourlyInOneStatement()
    {
        QFETCH(QString, connection);
        QFETCH(Filter, filter);
        // True for s and for p: both end at the same server, so statements sent through the proxy
        // are counted there as well.
        const bool server = connection != u"q";
        // The counts add up over the life of the server, so they are set to zero right before the
        // query. Whatever else is run on history between this line and the count would be added to
        // it.
        if (server)
            QVERIFY(m_pg->exec(QStringLiteral("postgres"), QStringLiteral("SELECT pg_stat_statements_reset()")));
        history::HistoryQuery query(QSqlDatabase::database(connection, false));
        const auto counted = query.hourly(filter);
        QVERIFY2(counted, qPrintable(query.lastError()));
        // Has to come before anything else is asked of this database. Reading the count does not
        // disturb it, because statementsOnHistory() runs in the database postgres.
        if (server)
            QCOMPARE(statementsOnHistory(), qint64(1));
        QTEST(int(counted->size()), "hours");
        // first() must not be called on an empty list. The invalid time used in its place equals
        // the one the table holds for a range with no hours.
        QTEST(counted->isEmpty() ? QDateTime() : counted->first().startUtc, "firstHour");
        QStringList hits;
        for (qsizetype i = 0; i < counted->size(); ++i) {
            // Each start is reckoned from the first one, in steps of 3600 seconds. A missing hour,
            // a repeated one or one shifted by a change of the clock fails at the first entry that
            // is off, which the listed hits alone would not reveal.
            const history::BinCount &h = counted->at(i);
            // Every hour, one after the other.
            QCOMPARE(h.startUtc, counted->first().startUtc.addSecs(i * 3600));
            if (h.hits > 0)
                hits.append(h.startUtc.toString(QStringLiteral("yyyy-MM-dd'T'HH ")) + QString::number(h.hits));
        }
        QTEST(hits.join(QStringLiteral(", ")), "hits");
    }

    void emptyRange() { checkEmptyRange(QStringLiteral("q")); }
    void serverEmptyRange() { checkEmptyRange(QStringLiteral("s")); }
    void checkEmptyRange(const QString &connection)
    {
        // Nothing begins after the start of 2027, and the range has no end to fill up to, so both
        // answers are lists without entries rather than errors.
        history::HistoryQuery query(QSqlDatabase::database(connection, false));
        Filter later;
        later.fromUtc = utc("2027-01-01T00:00:00.000Z");
        QCOMPARE(query.frequencies(later)->size(), 0);
        QCOMPARE(query.hourly(later)->size(), 0);
    }

    // The periods themselves, in order of start, with their station, from
    // both journals; the stations there are.
    void periodsInOrder_data()
    {
        QTest::addColumn<QString>("connection");
        QTest::newRow("local") << "q";
        QTest::newRow("server") << "s";
    }
    // Switches on the periods that the default filter leaves out, so that all nine of the journal
    // appear, then narrows the filter to one station.
    void periodsInOrder()
    {
        QFETCH(QString, connection);
        history::HistoryQuery query(QSqlDatabase::database(connection, false));
        QStringList seen;
        Filter all;
        all.tooShort = all.skipList = true;
        // Periods are handed over one at a time, with no list built by the query. The function
        // returns true after each, and all nine arrive.
        QVERIFY2(query.forEachPeriod(all,
                                     [&](const history::Period &p) {
                                         seen.append(p.id + u'/' + p.station + u'/' + (p.logged ? "1" : "0"));
                                         return true;
                                     }),
                 qPrintable(query.lastError()));
        // The order is that of the starts, not of the ids: p5 began one second after p1 and stands
        // before p2. The 0 marks the two that were not logged, p5 as too short and p8 from the
        // skip list.
        QCOMPARE(seen, (QStringList{"p1/OH2TEST/1", "p5/OH2TEST/0", "p2/OH2TEST/1", "p6/OH2TEST/1", "p7/OH2TEST/1",
                                    "p8/OH2TEST/0", "p9/OTHER/1", "p3/OH2TEST/1", "p4/OH2TEST/1"}));
        QCOMPARE(query.stations(), (QStringList{"OH2TEST", "OTHER"}));
        Filter other;
        other.station = QStringLiteral("OTHER");
        const auto theirs = query.periods(other, hz(145'200'000));
        QVERIFY(theirs);
        QCOMPARE(theirs->size(), 1);
        QCOMPARE(theirs->first().id, QStringLiteral("p9"));
        QCOMPARE(theirs->first().durationMs, qint64(1000));
        QCOMPARE(theirs->first().endUtc, utc("2026-01-03T13:00:01.000Z"));
        // No periods with no frequency there: none, not an error.
        const auto none = query.periods(other, FrequencyKey{});
        QVERIFY(none);
        QCOMPARE(none->size(), 0);
    }

    // A server not reached, a newer program's, one with no journal yet.
    void serverReadings()
    {
        // Opens the given address, lets go of the connection again and returns what kind of answer
        // came. The name probe is closed and removed each time, so the next address begins with a
        // connection of its own and nothing from the one before.
        const auto kindOf = [](const QString &uri, QString *message = nullptr) {
            journal::ServerReading r;
            {
                r = journal::openServerForReading(uri, QStringLiteral("probe"));
                QSqlDatabase::database(QStringLiteral("probe"), false).close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("probe"));
            if (message)
                *message = r.message;
            return r.kind;
        };
        // A schema number of 99 makes this a journal written by a newer program. The table is all
        // there is: reading must stop at the number, and the message must name it so that the user
        // learns why.
        QVERIFY(m_pg->exec(QStringLiteral("newer"), QStringLiteral("CREATE TABLE kelvara_schema (version integer)")));
        QVERIFY(m_pg->exec(QStringLiteral("newer"), QStringLiteral("INSERT INTO kelvara_schema VALUES (99)")));
        QString message;
        QCOMPARE(kindOf(m_pg->uri(QStringLiteral("newer")), &message), journal::ServerReading::Newer);
        QVERIFY2(message.contains(QStringLiteral("newer")) && message.contains(QStringLiteral("99")), qPrintable(message));
        QCOMPARE(kindOf(m_pg->uri(QStringLiteral("fresh"))), journal::ServerReading::Empty);
        // Reading made nothing there.
        QCOMPARE(m_pg->scalar(QStringLiteral("fresh"), QStringLiteral("SELECT to_regclass('kelvara_schema') IS NULL")),
                 QVariant(true));
        // The address has no host before the path; the host parameter names a folder for the Unix
        // socket instead, and that folder does not exist. The attempt therefore fails at once on
        // this machine, with no network involved. The password in it is there to be looked for in
        // the message.
        const QString nowhere = QStringLiteral("postgresql://kelvara:secret-word@/history?host=%1/none")
                                    .arg(m_pg->socketFolder());
        QCOMPARE(kindOf(nowhere, &message), journal::ServerReading::Failed);
        // The message may reach the user or a log, so it has to name the place that was tried
        // without the password, and fit on one line although text from the database library can
        // have several.
        QVERIFY2(!message.contains(QStringLiteral("secret-word")), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("/none")), qPrintable(message));
        QVERIFY(!message.contains(u'\n'));
    }

    // The label splits the megahertz from the rest and ends at tens of hertz: 439,125,500 Hz
    // becomes 439.125.50. Below 100 MHz the first part is filled up to three digits, 014 for 14
    // MHz, and from 1 GHz it grows to four.
    void frequencyLabels_data()
    {
        QTest::addColumn<FrequencyKey>("key");
        QTest::addColumn<QString>("label");
        QTest::newRow("2 m") << hz(145'200'000) << "145.200.00 MHz";
        QTest::newRow("tens of hertz") << hz(439'125'500) << "439.125.50 MHz";
        QTest::newRow("20 m") << hz(14'250'000) << "014.250.00 MHz";
        QTest::newRow("23 cm") << hz(1'296'200'000) << "1296.200.00 MHz";
        QTest::newRow("none") << FrequencyKey{} << "no frequency";
    }
    void frequencyLabels()
    {
        QFETCH(FrequencyKey, key);
        QTEST(history::frequencyLabel(key), "label");
    }

    // A field is put in quotes only when it holds a comma, a quote or a line end; blanks alone do
    // not call for them. Quotes inside are doubled, and the line end stays as it was within the
    // quotes. The result is bytes in UTF-8, where each ä takes two.
    void csvFields_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("field");
        QTest::newRow("plain") << "145.200.00 MHz" << QByteArray("145.200.00 MHz");
        QTest::newRow("empty") << "" << QByteArray("");
        QTest::newRow("comma") << "Roof, north" << QByteArray("\"Roof, north\"");
        QTest::newRow("quote") << "the \"big\" one" << QByteArray("\"the \"\"big\"\" one\"");
        QTest::newRow("line end") << "a\r\nb" << QByteArray("\"a\r\nb\"");
        QTest::newRow("UTF-8") << QString::fromUtf8("Mäntsälä") << QByteArray("M\xc3\xa4nts\xc3\xa4l\xc3\xa4");
    }
    void csvFields()
    {
        QFETCH(QString, value);
        QTEST(history::csvField(value), "field");
    }

    // A time given on the command line is local unless the flag asks for UTC, and a Z or an offset
    // in the text wins over both: 07:00+05:00 is 02:00 UTC even with the flag set. A date alone
    // means its midnight, which in Helsinki in winter is 22:00 UTC the day before. An hour without
    // minutes is refused rather than completed.
    void commandLineTimes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("utc");
        QTest::addColumn<QDateTime>("instant"); // invalid: refused
        QTest::newRow("local date") << "2026-01-03" << false << utc("2026-01-02T22:00:00.000Z");
        QTest::newRow("UTC date") << "2026-01-03" << true << utc("2026-01-03T00:00:00.000Z");
        QTest::newRow("local minute") << "2026-07-01T12:30" << false << utc("2026-07-01T09:30:00.000Z");
        QTest::newRow("blank for T") << "2026-01-03 07:00:30" << false << utc("2026-01-03T05:00:30.000Z");
        QTest::newRow("Z wins over local") << "2026-01-03T07:00Z" << false << utc("2026-01-03T07:00:00.000Z");
        QTest::newRow("offset") << "2026-01-03T07:00+05:00" << true << utc("2026-01-03T02:00:00.000Z");
        QTest::newRow("no day") << "2026-13-03" << false << QDateTime();
        QTest::newRow("words") << "yesterday" << false << QDateTime();
        QTest::newRow("hour alone") << "2026-01-03T07" << false << QDateTime();
        // The clock's jump forward and back in Helsinki.
        QTest::newRow("spring gap") << "2026-03-29T03:30" << false << utc("2026-03-29T01:00:00.000Z");
        QTest::newRow("spring gap, seconds") << "2026-03-29 03:59:59" << false << utc("2026-03-29T01:00:00.000Z");
        // 03:30 comes twice on this night. The first one is taken, still at +3, which makes it
        // 00:30 UTC and not 01:30.
        QTest::newRow("autumn overlap") << "2026-10-25T03:30" << false << utc("2026-10-25T00:30:00.000Z");
        QTest::newRow("gap hour in UTC") << "2026-03-29T03:30" << true << utc("2026-03-29T03:30:00.000Z");
        QTest::newRow("gap hour with Z") << "2026-03-29T03:30Z" << false << utc("2026-03-29T03:30:00.000Z");
    }
    void commandLineTimes()
    {
        QFETCH(QString, text);
        QFETCH(bool, utc);
        QFETCH(QDateTime, instant);
        // The fetched flag hides the helper utc() inside this function, so expected instants have
        // to come ready-made from the table.
        const auto when = journalcommand::parseWhen(text, utc);
        // A refused text gives no value, and the table marks it with an invalid instant. Comparing
        // the two first makes the dereference below depend on a value being there.
        QCOMPARE(when.has_value(), instant.isValid());
        if (when)
            QCOMPARE(*when, instant);
    }

    // Helsinki's wall clock: 03:00 EET becomes 04:00 EEST on 29 March 2026
    // (01:00 UTC); 04:00 EEST becomes 03:00 EET on 25 October (01:00 UTC).
    void wallClockInstants_data()
    {
        // Covers both nights of change from just before to just after. The skipped hour and the
        // end of it share one instant: everything from 03:00 to 04:00 on 29 March gives 01:00 UTC,
        // and 04:30 gives 01:30. On 25 October the clock times run straight from 00:59:59 UTC at
        // 03:59:59 to 02:00 UTC at 04:00, so no local clock time leads into the hour from 01:00 to
        // 02:00 UTC.
        QTest::addColumn<QDate>("date");
        QTest::addColumn<QTime>("time");
        QTest::addColumn<bool>("utc");
        QTest::addColumn<QDateTime>("instant");
        const QDate spring(2026, 3, 29), autumn(2026, 10, 25);
        QTest::newRow("winter") << QDate(2026, 1, 3) << QTime(9, 0) << false << utc("2026-01-03T07:00:00.000Z");
        QTest::newRow("summer") << QDate(2026, 7, 1) << QTime(12, 30) << false << utc("2026-07-01T09:30:00.000Z");
        QTest::newRow("before the gap") << spring << QTime(2, 59, 59) << false << utc("2026-03-29T00:59:59.000Z");
        QTest::newRow("gap's first minute") << spring << QTime(3, 0) << false << utc("2026-03-29T01:00:00.000Z");
        QTest::newRow("in the gap") << spring << QTime(3, 30) << false << utc("2026-03-29T01:00:00.000Z");
        QTest::newRow("gap's last second") << spring << QTime(3, 59, 59, 999) << false
                                           << utc("2026-03-29T01:00:00.000Z");
        QTest::newRow("after the gap") << spring << QTime(4, 0) << false << utc("2026-03-29T01:00:00.000Z");
        QTest::newRow("later that morning") << spring << QTime(4, 30) << false << utc("2026-03-29T01:30:00.000Z");
        QTest::newRow("before the overlap") << autumn << QTime(2, 59) << false << utc("2026-10-24T23:59:00.000Z");
        QTest::newRow("overlap's start") << autumn << QTime(3, 0) << false << utc("2026-10-25T00:00:00.000Z");
        QTest::newRow("in the overlap") << autumn << QTime(3, 30) << false << utc("2026-10-25T00:30:00.000Z");
        QTest::newRow("overlap's last second") << autumn << QTime(3, 59, 59) << false
                                               << utc("2026-10-25T00:59:59.000Z");
        QTest::newRow("after the overlap") << autumn << QTime(4, 0) << false << utc("2026-10-25T02:00:00.000Z");
        QTest::newRow("UTC has no gap") << spring << QTime(3, 30) << true << utc("2026-03-29T03:30:00.000Z");
        QTest::newRow("UTC has no overlap") << autumn << QTime(3, 30) << true << utc("2026-10-25T03:30:00.000Z");
        // The date itself is invalid, and so must the instant be; it must not roll over to 2
        // March.
        QTest::newRow("no such day") << QDate(2026, 2, 30) << QTime(3, 30) << false << QDateTime();
    }
    void wallClockInstants()
    {
        QFETCH(QDate, date);
        QFETCH(QTime, time);
        QFETCH(bool, utc);
        QFETCH(QDateTime, instant);
        const QDateTime found = history::instantOf(date, time, utc ? QTimeZone::utc() : QTimeZone::systemTimeZone());
        QCOMPARE(found.isValid(), instant.isValid());
        if (instant.isValid()) {
            // The instant and the way it is expressed are checked apart, because two QDateTime
            // values are equal when they mean the same moment, whatever their zone. A result left
            // in local time would pass a plain comparison.
            QCOMPARE(found.toMSecsSinceEpoch(), instant.toMSecsSinceEpoch());
            QCOMPARE(found.timeSpec(), Qt::UTC);
        }
    }

    // Text that another station may have written goes so that no
    // spreadsheet runs it; numbers and frequency texts go as they are.
    void periodCsvCells_data()
    {
        // Each row builds one period and gives the exact bytes of its line. The cells are id,
        // station, start in UTC and local, end in UTC and local, length in seconds, hertz,
        // frequency text, level, logged, reason for not logging and clip, closed by a carriage
        // return and line feed.
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("station");
        QTest::addColumn<qint64>("durationMs");
        QTest::addColumn<QString>("frequencyText");
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("whyNot");
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("clipState"); // empty: no clip
        QTest::addColumn<QString>("clipPath");
        const QByteArray times = "2026-01-03T07:00:00.000Z,2026-01-03T09:00:00.000+02:00,2026-01-03T07:00:10.000Z,"
                                 "2026-01-03T09:00:10.000+02:00,";
        QTest::newRow("plain") << "p1" << "OH2TEST" << qint64(10'000) << "145.200.00 MHz" << 5 << ""
                               << "p1,OH2TEST," + times + "10.000,145200000,145.200.00 MHz,5,1,,\r\n" << QString() << QString();
        // A text that starts with an equals sign gets an apostrophe in front, which makes a
        // spreadsheet show it instead of running it. The cell is then quoted, and the quotes
        // within the text are doubled as usual.
        QTest::newRow("formula station") << "p1" << "=HYPERLINK(\"http://x\",\"y\")" << qint64(10'000)
                                         << "145.200.00 MHz" << 5 << ""
                                         << "p1,\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\"," + times
                                                + "10.000,145200000,145.200.00 MHz,5,1,,\r\n" << QString() << QString();
        // Plus, minus and at can open a formula too. The apostrophe is applied to the id, the
        // station and the reason alike, and such a cell is quoted even when it holds no comma.
        QTest::newRow("plus, minus, at") << "+1" << "-OH2" << qint64(10'000) << "145.200.00 MHz" << 5 << "@SUM(A1)"
                                         << "\"'+1\",\"'-OH2\"," + times
                                                + "10.000,145200000,145.200.00 MHz,5,1,\"'@SUM(A1)\",\r\n" << QString() << QString();
        // A leading tab or carriage return is treated like a formula sign, and the character
        // itself stays in the cell behind the apostrophe.
        QTest::newRow("tab and carriage return") << "\tp1" << "\rOH2" << qint64(10'000) << "145.200.00 MHz" << 5
                                                 << "" << "\"'\tp1\",\"'\rOH2\"," + times
                                                              + "10.000,145200000,145.200.00 MHz,5,1,,\r\n" << QString() << QString();
        // Only the first character decides, so p-1 and OH2=X go out unchanged and without quotes.
        QTest::newRow("a sign inside is no formula") << "p-1" << "OH2=X" << qint64(10'000) << "145.200.00 MHz" << 5
                                                     << "skip list"
                                                     << "p-1,OH2=X," + times
                                                            + "10.000,145200000,145.200.00 MHz,5,1,skip list,\r\n" << QString() << QString();
        QTest::newRow("comma after the sign") << "p1" << "-OH2, roof" << qint64(10'000) << "145.200.00 MHz" << 5
                                              << "" << "p1,\"'-OH2, roof\"," + times
                                                           + "10.000,145200000,145.200.00 MHz,5,1,,\r\n" << QString() << QString();
        // Cells made from numbers get no apostrophe, or a spreadsheet could not add them up. The
        // length of -1,500 ms is written as -1.500 seconds, sign in front and three decimals.
        QTest::newRow("negative numbers stay numbers") << "p1" << "OH2TEST" << qint64(-1'500) << "145.200.00 MHz" << -3
                                                       << "" << "p1,OH2TEST," + times
                                                                    + "-1.500,145200000,145.200.00 MHz,-3,1,,\r\n" << QString() << QString();
        QTest::newRow("frequency text as it is") << "p1" << "OH2TEST" << qint64(10'000) << "-45.200.00 MHz" << 5
                                                 << "" << "p1,OH2TEST," + times
                                                              + "10.000,145200000,-45.200.00 MHz,5,1,,\r\n" << QString() << QString();
        // The clip column: the file while there is one, else what became of it.
        const QByteArray plain = "p1,OH2TEST," + times + "10.000,145200000,145.200.00 MHz,5,1,,";
        QTest::newRow("clip kept") << "p1" << "OH2TEST" << qint64(10'000) << "145.200.00 MHz" << 5 << ""
                                   << plain + "recordings/2026-01-03/090000_145.200.00 MHz.opus\r\n" << "kept"
                                   << "recordings/2026-01-03/090000_145.200.00 MHz.opus";
        QTest::newRow("clip being made") << "p1" << "OH2TEST" << qint64(10'000) << "145.200.00 MHz" << 5 << ""
                                         << plain + "recordings/2026-01-03/090000_145.200.00 MHz.opus\r\n"
                                         << "recording" << "recordings/2026-01-03/090000_145.200.00 MHz.opus";
        // With no path to give yet, the state itself is written, so the cell is not mistaken for a
        // period without a clip.
        QTest::newRow("clip being made, no name yet") << "p1" << "OH2TEST" << qint64(10'000) << "145.200.00 MHz" << 5
                                                      << "" << plain + "recording\r\n" << "recording" << "";
        // The path is still known but the file is gone, so the state is written in its place. The
        // row for a failed clip does the same with its path.
        QTest::newRow("clip deleted") << "p1" << "OH2TEST" << qint64(10'000) << "145.200.00 MHz" << 5 << ""
                                      << plain + "deleted\r\n" << "deleted"
                                      << "recordings/2026-01-03/090000_145.200.00 MHz.opus";
        QTest::newRow("disk full") << "p1" << "OH2TEST" << qint64(10'000) << "145.200.00 MHz" << 5 << ""
                                   << plain + "disk full\r\n" << "disk full" << "";
        QTest::newRow("no device") << "p1" << "OH2TEST" << qint64(10'000) << "145.200.00 MHz" << 5 << ""
                                   << plain + "no device\r\n" << "no device" << "";
        QTest::newRow("failed") << "p1" << "OH2TEST" << qint64(10'000) << "145.200.00 MHz" << 5 << ""
                                << plain + "failed\r\n" << "failed" << "a.opus";
        // A clip cut short still has its file, so the path is given and not the state.
        QTest::newRow("clip cut short") << "p1" << "OH2TEST" << qint64(10'000) << "145.200.00 MHz" << 5 << ""
                                        << plain + "recordings/2026-01-03/090000_145.200.00 MHz.opus\r\n"
                                        << "cut short" << "recordings/2026-01-03/090000_145.200.00 MHz.opus";
        QTest::newRow("clip of a period not logged") << "p1" << "OH2TEST" << qint64(10'000) << "145.200.00 MHz" << 5
                                                     << "" << plain + "not logged\r\n" << "not logged" << "";
        // Paths get the same treatment as the other texts: the apostrophe for the leading sign,
        // then quotes. The comma inside would otherwise split the cell in two.
        QTest::newRow("path with a comma, from another station")
            << "p1" << "OH2TEST" << qint64(10'000) << "145.200.00 MHz" << 5 << ""
            << plain + "\"'=1,2.opus\"\r\n" << "kept" << "=1,2.opus";
    }
    void periodCsvCells()
    {
        QFETCH(QString, whyNot);
        history::Period p;
        QFETCH(QString, id);
        QFETCH(QString, station);
        QFETCH(qint64, durationMs);
        QFETCH(QString, frequencyText);
        QFETCH(int, level);
        p.id = id;
        p.station = station;
        p.startUtc = utc("2026-01-03T07:00:00.000Z");
        p.endUtc = utc("2026-01-03T07:00:10.000Z");
        p.durationMs = durationMs;
        p.key = hz(145'200'000);
        p.frequencyText = frequencyText;
        p.level = level;
        p.logged = true;
        p.whyNot = whyNot;
        QFETCH(QString, clipState);
        QFETCH(QString, clipPath);
        // An empty state leaves the period without a clip, which gives an empty last cell. That
        // differs from a clip with an empty path, where the state is written. A state name the
        // program does not know fails the test here instead of being passed on.
        if (!clipState.isEmpty()) {
            const auto state = clipStateNamed(clipState);
            QVERIFY(state);
            p.clip = ClipRef{clipPath, 1000, 12'700, *state, 0};
        }
        history::LocalIso local(QTimeZone::systemTimeZone());
        QTEST(history::periodCsvLine(p, local), "line");
    }

    void isoByHand_data()
    {
        // Only the one form the journal writes is accepted: 24 characters with three decimals and
        // a Z at the end. The row without decimals is good ISO and is refused all the same.
        // Numbers are checked as a calendar and a clock would, so 29 February passes in 2028 and
        // not in 2026, and hour 24 fails.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("journal's") << "2026-01-03T07:41:07.250Z" << true;
        QTest::newRow("leap day") << "2028-02-29T23:59:59.999Z" << true;
        QTest::newRow("no leap day") << "2026-02-29T00:00:00.000Z" << false;
        QTest::newRow("hour 24") << "2026-01-03T24:00:00.000Z" << false;
        QTest::newRow("no Z") << "2026-01-03T07:41:07.250+" << false;
        QTest::newRow("short") << "2026-01-03T07:41:07Z" << false;
        QTest::newRow("letter") << "2026-01-03T07:4a:07.250Z" << false;
    }
    void isoByHand()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        const QDateTime read = history::readIsoUtc(text);
        QCOMPARE(read.isValid(), valid);
        if (!valid)
            return;
        // Qt's own reading serves as the measure for the reader, and writing the instant out again
        // must give back the text character by character.
        QCOMPARE(read, QDateTime::fromString(text, Qt::ISODateWithMs));
        QCOMPARE(history::writeIso(read.toMSecsSinceEpoch(), 0, true), text);
    }

    // The bins each length of range gets, and where they start and end:
    // whole minutes, hours, days from the zone's midnight, weeks from its
    // Monday; a day of the clock's change has 23 or 25 hours.
    void binsForEachRange_data()
    {
        // The unit follows from the length alone: minutes up to at least three hours, hours up to
        // at least four days, days at seven and at 85 days, weeks for a year. The bins are then
        // widened to whole units in the zone shown, so they may begin before the range and end
        // after it.
        QTest::addColumn<QDateTime>("from");
        QTest::addColumn<QDateTime>("to"); // exclusive
        QTest::addColumn<QByteArray>("zone"); // empty: local (Helsinki)
        QTest::addColumn<int>("unit");
        QTest::addColumn<int>("bins");
        QTest::addColumn<QDateTime>("firstStart");
        QTest::addColumn<QDateTime>("lastEnd");
        QTest::addColumn<int>("shortestHours"); // 0: bins under an hour
        QTest::addColumn<int>("longestHours");
        const int minute = int(history::BinUnit::Minute), hour = int(history::BinUnit::Hour),
                  day = int(history::BinUnit::Day), week = int(history::BinUnit::Week);
        // An hour that begins and ends at half a minute touches 61 minutes, from 07:20 to the one
        // that ends at 08:21. The range of three hours below begins and ends on whole minutes and
        // gets exactly 180.
        QTest::newRow("last hour: minutes") << utc("2026-01-03T07:20:30.000Z") << utc("2026-01-03T08:20:30.000Z") << QByteArray()
                                            << minute << 61 << utc("2026-01-03T07:20:00.000Z")
                                            << utc("2026-01-03T08:21:00.000Z") << 0 << 0;
        QTest::newRow("three hours: minutes") << utc("2026-01-03T07:00:00.000Z") << utc("2026-01-03T10:00:00.000Z")
                                              << QByteArray() << minute << 180 << utc("2026-01-03T07:00:00.000Z")
                                              << utc("2026-01-03T10:00:00.000Z") << 0 << 0;
        QTest::newRow("last 24 hours: hours") << utc("2026-01-02T08:20:30.000Z") << utc("2026-01-03T08:20:30.000Z")
                                              << QByteArray() << hour << 25 << utc("2026-01-02T08:00:00.000Z")
                                              << utc("2026-01-03T09:00:00.000Z") << 1 << 1;
        QTest::newRow("four days: hours") << utc("2026-01-01T00:00:00.000Z") << utc("2026-01-05T00:00:00.000Z")
                                          << QByteArray() << hour << 96 << utc("2026-01-01T00:00:00.000Z")
                                          << utc("2026-01-05T00:00:00.000Z") << 1 << 1;
        // Kolkata is 5 hours 30 minutes ahead of UTC, so its hours begin at half past in UTC. The
        // start at 07:20 UTC is 12:50 there and falls into the hour from 12:00, which is 06:30
        // UTC.
        QTest::newRow("hours off by half an hour") << utc("2026-01-03T07:20:00.000Z") << utc("2026-01-04T07:20:00.000Z")
                                                   << QByteArray("Asia/Kolkata") << hour << 25
                                                   << utc("2026-01-03T06:30:00.000Z") << utc("2026-01-04T07:30:00.000Z")
                                                   << 1 << 1;
        QTest::newRow("last 7 days: local days") << utc("2026-01-27T08:20:00.000Z") << utc("2026-02-03T08:20:00.000Z")
                                                 << QByteArray() << day << 8 << utc("2026-01-26T22:00:00.000Z")
                                                 << utc("2026-02-03T22:00:00.000Z") << 24 << 24;
        QTest::newRow("last 7 days: UTC days") << utc("2026-01-27T08:20:00.000Z") << utc("2026-02-03T08:20:00.000Z")
                                               << QByteArray("UTC") << day << 8 << utc("2026-01-27T00:00:00.000Z")
                                               << utc("2026-02-04T00:00:00.000Z") << 24 << 24;
        // The range ends at midnight UTC, which is already 03:00 on 14 April in Helsinki, so that
        // day gets a bin too: 15 March to 14 April makes 31. The first day starts at 22:00 UTC and
        // the last ends at 21:00 UTC, since the offset has changed in between, and 29 March has 23
        // hours.
        QTest::newRow("a month over the spring change") << utc("2026-03-15T00:00:00.000Z") << utc("2026-04-14T00:00:00.000Z")
                                                        << QByteArray() << day << 31 << utc("2026-03-14T22:00:00.000Z")
                                                        << utc("2026-04-14T21:00:00.000Z") << 23 << 24;
        QTest::newRow("a month over the autumn change") << utc("2026-10-10T00:00:00.000Z") << utc("2026-11-09T00:00:00.000Z")
                                                        << QByteArray() << day << 31 << utc("2026-10-09T21:00:00.000Z")
                                                        << utc("2026-11-09T22:00:00.000Z") << 24 << 25;
        // The end lies one millisecond past the start of the journal's last period, because it is
        // exclusive; an end on the start itself would leave that period out.
        QTest::newRow("the journal's 85 days: days") << utc("2026-01-03T07:00:00.000Z") << utc("2026-03-29T00:59:55.001Z")
                                                     << QByteArray() << day << 86 << utc("2026-01-02T22:00:00.000Z")
                                                     << utc("2026-03-29T21:00:00.000Z") << 23 << 24;
        // 1 June 2025 is a Sunday, so its week began on Monday 26 May. In Helsinki the end falls
        // on the early hours of Monday 1 June 2026, which opens one more week, 54 in all; in UTC
        // the last moment is still Sunday and there are 53. The weeks with a change of clocks last
        // 167 and 169 hours.
        QTest::newRow("a year: weeks from Monday") << utc("2025-06-01T00:00:00.000Z") << utc("2026-06-01T00:00:00.000Z")
                                                   << QByteArray() << week << 54 << utc("2025-05-25T21:00:00.000Z")
                                                   << utc("2026-06-07T21:00:00.000Z") << 167 << 169;
        QTest::newRow("a year in UTC: weeks") << utc("2025-06-01T00:00:00.000Z") << utc("2026-06-01T00:00:00.000Z")
                                              << QByteArray("UTC") << week << 53 << utc("2025-05-26T00:00:00.000Z")
                                              << utc("2026-06-01T00:00:00.000Z") << 168 << 168;
    }
    void binsForEachRange()
    {
        QFETCH(QDateTime, from);
        QFETCH(QDateTime, to);
        QFETCH(QByteArray, zone);
        const QTimeZone z = zone.isEmpty() ? QTimeZone::systemTimeZone() : QTimeZone(zone);
        QVERIFY(z.isValid());
        const history::BinUnit unit = history::binUnitFor(from.msecsTo(to));
        QTEST(int(unit), "unit");
        // The end of the range is exclusive, while the second argument is the last moment to be
        // covered, hence one millisecond less. Passing the end itself would add an empty bin
        // whenever it falls on a boundary: 181 minutes for three hours, or a 54th week for the
        // year in UTC.
        const QList<history::BinCount> bins = history::emptyBins(from, to.addMSecs(-1), unit, z);
        QTEST(int(bins.size()), "bins");
        QTEST(bins.first().startUtc, "firstStart");
        QTEST(bins.last().endUtc, "lastEnd");
        qint64 shortest = std::numeric_limits<qint64>::max(), longest = 0;
        // Each bin must begin where the one before ended and have some length. A gap would lose
        // periods, an overlap could show one twice, and either could pass the checks of the first
        // start and the last end.
        for (qsizetype i = 0; i < bins.size(); ++i) {
            if (i > 0)
                QCOMPARE(bins[i].startUtc, bins[i - 1].endUtc);
            QVERIFY(bins[i].startUtc < bins[i].endUtc);
            const qint64 ms = bins[i].startUtc.msecsTo(bins[i].endUtc);
            shortest = std::min(shortest, ms);
            longest = std::max(longest, ms);
        }
        // Whole hours are enough to tell 23, 24 and 25 apart. Bins of a minute divide down to 0,
        // as the table expects.
        QTEST(int(shortest / 3'600'000), "shortestHours");
        QTEST(int(longest / 3'600'000), "longestHours");
    }

    // Hits per bin from both journals: a period goes to the bin of its
    // start in the zone shown, also where an hour of the zone is not one of
    // UTC's; one statement on the server.
    void binnedHits_data()
    {
        // Every case runs on the file and on the server with the same values. Both ranges and
        // starts are in UTC, while the expected bins are written in the zone of the case, local
        // when the name is empty.
        QTest::addColumn<QString>("connection");
        QTest::addColumn<QDateTime>("from");
        QTest::addColumn<QDateTime>("to");
        QTest::addColumn<int>("unit");
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<int>("bins");
        QTest::addColumn<QString>("hits"); // bins with any: start in the zone, and hits
        struct Case {
            const char *name;
            const char *from, *to;
            history::BinUnit unit;
            const char *zone;
            int bins;
            const char *hits;
        };
        // The same periods fall differently by zone. The one at 22:30 UTC on 3 January is 00:30 on
        // the 4th in Helsinki, and the one at 22:30 UTC on Sunday the 4th belongs to the next week
        // there, so the weeks hold 2 and 2 locally but 3 and 1 in UTC. Local ranges get one bin
        // more because their end at midnight UTC is already two or three hours into another day.
        // In Kolkata 21:30 UTC is exactly 03:00, the first moment of an hour.
        const Case cases[] = {
            {"days, local", "2026-01-03T00:00:00.000Z", "2026-01-06T00:00:00.000Z", history::BinUnit::Day, "", 4,
             "2026-01-03 00:00 1, 2026-01-04 00:00 1, 2026-01-05 00:00 2"},
            {"days, UTC", "2026-01-03T00:00:00.000Z", "2026-01-06T00:00:00.000Z", history::BinUnit::Day, "UTC", 3,
             "2026-01-03 00:00 2, 2026-01-04 00:00 1, 2026-01-05 00:00 1"},
            {"the spring day, local", "2026-03-28T00:00:00.000Z", "2026-03-31T00:00:00.000Z", history::BinUnit::Day,
             "", 4, "2026-03-29 00:00 2, 2026-03-30 00:00 1"},
            {"the spring day, UTC", "2026-03-28T00:00:00.000Z", "2026-03-31T00:00:00.000Z", history::BinUnit::Day,
             "UTC", 3, "2026-03-28 00:00 1, 2026-03-29 00:00 2"},
            {"weeks, local", "2025-12-29T00:00:00.000Z", "2026-01-12T00:00:00.000Z", history::BinUnit::Week, "", 3,
             "2025-12-29 00:00 2, 2026-01-05 00:00 2"},
            {"weeks, UTC", "2025-12-29T00:00:00.000Z", "2026-01-12T00:00:00.000Z", history::BinUnit::Week, "UTC", 2,
             "2025-12-29 00:00 3, 2026-01-05 00:00 1"},
            {"hours off by half an hour", "2026-01-03T20:00:00.000Z", "2026-01-03T23:00:00.000Z",
             history::BinUnit::Hour, "Asia/Kolkata", 4, "2026-01-04 03:00 1, 2026-01-04 04:00 1"},
            {"minutes", "2026-01-03T21:29:00.000Z", "2026-01-03T21:32:00.000Z", history::BinUnit::Minute, "UTC", 3,
             "2026-01-03 21:30 1"},
        };
        for (const auto &[connection, where] : {std::pair{"hq", "local"}, std::pair{"hs", "server"}})
            for (const Case &c : cases)
                QTest::addRow("%s, %s", c.name, where)
                    << QString::fromLatin1(connection) << utc(c.from) << utc(c.to) << int(c.unit)
                    << QByteArray(c.zone) << c.bins << QString::fromLatin1(c.hits);
    }
    void binnedHits()
    {
        QFETCH(QString, connection);
        QFETCH(QDateTime, from);
        QFETCH(QDateTime, to);
        QFETCH(int, unit);
        QFETCH(QByteArray, zone);
        const QTimeZone z = zone.isEmpty() ? QTimeZone::systemTimeZone() : QTimeZone(zone);
        const bool server = connection != u"hq";
        // Sets the counts to zero so that the single statement expected below can only be the one
        // binned() sends. Nothing else may be run on holes before the count is read.
        if (server)
            QVERIFY(m_pg->exec(QStringLiteral("postgres"), QStringLiteral("SELECT pg_stat_statements_reset()")));
        history::HistoryQuery query(QSqlDatabase::database(connection, false));
        Filter f;
        f.fromUtc = from;
        f.toUtc = to;
        const auto bins = query.binned(f, history::BinUnit(unit), z);
        QVERIFY2(bins, qPrintable(query.lastError()));
        if (server)
            QCOMPARE(statementsOn("holes"), qint64(1));
        QTEST(int(bins->size()), "bins");
        QStringList hits;
        // Only bins with hits are written out, with their start turned into the zone of the case.
        // The number of bins, checked just before, accounts for the empty ones.
        for (const history::BinCount &b : *bins)
            if (b.hits > 0)
                hits.append(b.startUtc.toTimeZone(z).toString(QStringLiteral("yyyy-MM-dd HH:mm ")) + QString::number(b.hits));
        QTEST(hits.join(QStringLiteral(", ")), "hits");
    }

    // A night's blind time from its port events, read from both journals
    // over ranges that begin inside a loss, a silence and a stall.
    void blindTimeOfARange_data()
    {
        QTest::addColumn<QString>("connection");
        QTest::addColumn<Filter>("filter");
        QTest::addColumn<QString>("footer");
        QTest::addColumn<QString>("spans");  // UTC, each station's
        QTest::addColumn<QStringList>("events"); // in the range, in order
        // A null end leaves the range open on that side, and a missing station leaves the filter
        // with none, which takes in both.
        const auto range = [](const char *from, const char *to, const char *station = nullptr) {
            Filter f;
            f.fromUtc = from ? utc(from) : QDateTime();
            f.toUtc = to ? utc(to) : QDateTime();
            f.station = station ? QString::fromLatin1(station) : QString();
            return f;
        };
        struct Case {
            const char *name;
            Filter filter;
            const char *footer;
            const char *spans;
            QStringList events;
        };
        // The first case adds one hour of a loss begun the day before, cut at the start of the
        // range, and ten minutes of silence. The stall of 120 seconds at 09:05 lies within the
        // silence and adds nothing, so the total is 1:10:00. With an open start, OH2TEST has
        // 22:00:00 + 10:00 + 4.21 s + 30:00 + 10:00, shown as 22:50:04, since fractions of a
        // second are dropped from the total.
        const Case cases[] = {
            {"lost since the day before, then silent", range("2026-01-03T07:00:00.000Z", "2026-01-03T10:00:00.000Z"),
             "Blind time in this range: OH2TEST 1:10:00",
             "OH2TEST 07:00:00.000-08:00:00.000, OH2TEST 09:00:00.000-09:10:00.000",
             {"08:00:00 back", "09:00:00 silent", "09:05:00 gap", "09:10:00 answering"}},
            {"a stall across the start, a loss with no end",
             range("2026-01-03T12:00:00.000Z", "2026-01-03T13:30:00.000Z"),
             "Blind time in this range: OH2TEST 0:00:03, OTHER 0:30:00",
             "OH2TEST 12:00:00.000-12:00:03.210, OTHER 13:00:00.000-13:30:00.000 open", {"13:00:00 lost"}},
            {"one station", range("2026-01-03T12:00:00.000Z", "2026-01-03T13:30:00.000Z", "OTHER"),
             "Blind time in this range: OTHER 0:30:00", "OTHER 13:00:00.000-13:30:00.000 open", {"13:00:00 lost"}},
            {"inside a loss, no event in it", range("2026-01-03T15:00:00.000Z", "2026-01-03T16:00:00.000Z"),
             "Blind time in this range: OTHER 1:00:00", "OTHER 15:00:00.000-16:00:00.000 open", {}},
            {"a stall's last second", range("2026-01-03T12:00:02.000Z", "2026-01-03T12:30:00.000Z"),
             "Blind time in this range: OH2TEST 0:00:01", "OH2TEST 12:00:02.000-12:00:03.210", {}},
            {"nothing blind", range("2026-01-03T10:00:00.000Z", "2026-01-03T11:00:00.000Z"),
             "Blind time in this range: none", "", {}},
            {"open start", range(nullptr, "2026-01-04T00:00:00.000Z"),
             "Blind time in this range: OH2TEST 22:50:04, OTHER 11:00:00",
             "OH2TEST 10:00:00.000-08:00:00.000, OH2TEST 09:00:00.000-09:10:00.000, "
             "OH2TEST 11:59:59.000-12:00:03.210, OH2TEST 14:00:00.000-14:30:00.000, "
             "OH2TEST 18:00:00.000-18:10:00.000, OTHER 13:00:00.000-00:00:00.000 open",
             {"10:00:00 lost", "08:00:00 back", "09:00:00 silent", "09:05:00 gap", "09:10:00 answering",
              "11:59:59 gap", "13:00:00 lost", "14:00:00 lost", "14:30:00 back", "18:00:00 silent",
              "18:10:00 unwatched"}},
            // CAT off ended the silence before the range: nothing in force.
            {"a silence ended by CAT off before", range("2026-01-03T18:30:00.000Z", "2026-01-03T19:30:00.000Z", "OH2TEST"),
             "Blind time in this range: none", "", {}},
        };
        for (const auto &[connection, where] : {std::pair{"hq", "local"}, std::pair{"hs", "server"}})
            for (const Case &c : cases)
                QTest::addRow("%s, %s", c.name, where) << QString::fromLatin1(connection) << c.filter
                                                       << QString::fromLatin1(c.footer) << QString::fromLatin1(c.spans)
                                                       << c.events;
    }
    void blindTimeOfARange()
    {
        QFETCH(QString, connection);
        QFETCH(Filter, filter);
        history::HistoryQuery query(QSqlDatabase::database(connection, false));
        // Besides the events within the range, the answer carries what was in force when it began.
        // Inside a loss there may be no event at all, as in the fourth case, and yet the whole
        // hour is blind.
        const auto events = query.portEvents(filter);
        QVERIFY2(events, qPrintable(query.lastError()));
        QStringList within;
        for (const history::PortEvent &e : events->within)
            within.append(e.atUtc.toString(QStringLiteral("HH:mm:ss ")) + e.kind);
        QTEST(within, "events");
        // Each range ends before now.
        const QList<history::BlindSpan> spans = history::blindSpans(*events, filter.fromUtc, filter.toUtc);
        QTEST(history::blindText(history::blindTotals(spans)), "footer");
        QStringList shown;
        for (const history::BlindSpan &s : spans)
            shown.append(s.station + u' ' + s.fromUtc.toString(QStringLiteral("HH:mm:ss.zzz")) + u'-'
                         + s.toUtc.toString(QStringLiteral("HH:mm:ss.zzz")) + (s.open ? " open" : ""));
        QTEST(shown.join(QStringLiteral(", ")), "spans");
    }

    // The rules of blind time on events made here: what starts and ends a
    // span, what is one span, what is no span.
    void blindSpanRules_data()
    {
        // Each row is a short history of one station, laid over the hour from 10:00 to 11:00, with
        // the blind milliseconds expected of it.
        QTest::addColumn<QList<history::PortEvent>>("events");
        QTest::addColumn<qint64>("blindMs"); // OH2TEST's, within 10:00-11:00
        // Only the time of day, the kind and the reason vary; station, date and port are the same
        // for all. For a stall the reason carries its length, as in 4210 ms.
        const auto e = [](const char *at, const char *kind, const char *reason = "") {
            return history::PortEvent{QStringLiteral("OH2TEST"), utc((std::string("2026-01-03T") + at + ".000Z").c_str()),
                                      QString::fromLatin1(kind), QStringLiteral("/dev/ttyUSB0"),
                                      QString::fromLatin1(reason)};
        };
        using L = QList<history::PortEvent>;
        // From 10:10 to 10:20 is ten minutes, 600,000 ms. A second loss in between does not
        // restart the count, and a return with no loss before it makes no span.
        QTest::newRow("lost, back") << L{e("10:10:00", "lost"), e("10:20:00", "back")} << qint64(600'000);
        QTest::newRow("lost twice counts from the first") << L{e("10:10:00", "lost"), e("10:15:00", "lost"),
                                                               e("10:20:00", "back")} << qint64(600'000);
        QTest::newRow("back alone is nothing") << L{e("10:20:00", "back")} << qint64(0);
        QTest::newRow("lost with no end runs to the end") << L{e("10:50:00", "lost")} << qint64(600'000);
        QTest::newRow("silent with no end runs to the end") << L{e("10:50:00", "silent")} << qint64(600'000);
        // An answer from the radio says nothing about a lost port, so the loss goes on to the end
        // of the hour: 50 minutes, 3,000,000 ms.
        QTest::newRow("answering ends silent, not lost") << L{e("10:10:00", "lost"), e("10:20:00", "answering")}
                                                         << qint64(3'000'000);
        // The port's return ends a silence too: its watch starts again there.
        QTest::newRow("lost and silent at once count once")
            << L{e("10:10:00", "lost"), e("10:15:00", "silent"), e("10:20:00", "back"), e("10:30:00", "answering")}
            << qint64(600'000);
        // The silence gives way to the loss at 10:20. The two stretches of ten minutes meet there
        // and form one span of twenty.
        QTest::newRow("a loss ends a silence") << L{e("10:10:00", "silent"), e("10:20:00", "lost"), e("10:30:00", "back")}
                                               << qint64(1'200'000);
        QTest::newRow("CAT off ends a silence") << L{e("10:10:00", "silent"), e("10:20:00", "unwatched", "cat off")}
                                                << qint64(600'000);
        QTest::newRow("the end ends a loss") << L{e("10:10:00", "lost"), e("10:20:00", "unwatched", "program ended")}
                                             << qint64(600'000);
        QTest::newRow("a stall") << L{e("10:10:00", "gap", "4210 ms")} << qint64(4210);
        QTest::newRow("a stall within a loss") << L{e("10:10:00", "lost"), e("10:11:00", "gap", "4210 ms"),
                                                    e("10:20:00", "back")} << qint64(600'000);
        // Begins two seconds before the hour ends, so only 2,000 of its 4,210 ms count. In the
        // next row the reason holds no number, and a stall of unknown length counts as nothing.
        QTest::newRow("a stall past the end") << L{e("10:59:58", "gap", "4210 ms")} << qint64(2000);
        QTest::newRow("a stall with no length") << L{e("10:10:00", "gap", "stalled")} << qint64(0);
        // The stall lasts until 10:11:00, the very moment the silence begins. They become one span
        // of 60 + 60 seconds, which the check at the end of the test relies on.
        QTest::newRow("spans that touch") << L{e("10:10:00", "gap", "60000 ms"), e("10:11:00", "silent"),
                                               e("10:12:00", "answering")} << qint64(120'000);
        QTest::newRow("a kind unknown") << L{e("10:10:00", "resumed")} << qint64(0);
    }
    void blindSpanRules()
    {
        QFETCH(QList<history::PortEvent>, events);
        // The first part of the argument is empty: nothing was in force before the hour began, so
        // whatever is blind comes from the events of the row.
        const QList<history::BlindSpan> spans =
            history::blindSpans({{}, events}, utc("2026-01-03T10:00:00.000Z"), utc("2026-01-03T11:00:00.000Z"));
        const QList<history::StationBlind> totals = history::blindTotals(spans);
        // With no span there is no entry for the station either, and first() must not be called on
        // an empty list.
        QTEST(totals.isEmpty() ? qint64(0) : totals.first().ms, "blindMs");
        // Merged: no two spans of a station touch.
        for (qsizetype i = 1; i < spans.size(); ++i)
            QVERIFY(spans[i - 1].toUtc < spans[i].fromUtc);
    }

private:
    // Periods chosen to lie close to local midnight, to the start of a week and to both ends of
    // the 23-hour day, each followed by its local time. The rows need not be in order of time; the
    // Sunday night one stands after the Monday morning one.
    static QList<HistoryRow> binRows()
    {
        return {
            {"2026-01-03T21:30:00.000Z", 1000, "145.200.00 MHz", 5, nullptr},  // Jan 3 23:30 local
            {"2026-01-03T22:30:00.000Z", 1000, "145.200.00 MHz", 5, nullptr},  // Jan 4 00:30 local
            {"2026-03-28T22:30:00.000Z", 1000, "145.200.00 MHz", 5, nullptr},  // Mar 29 00:30 local
            {"2026-03-29T20:30:00.000Z", 1000, "145.200.00 MHz", 5, nullptr},  // Mar 29 23:30 local
            {"2026-03-29T21:30:00.000Z", 1000, "145.200.00 MHz", 5, nullptr},  // Mar 30 00:30 local
            {"2026-01-05T06:00:00.000Z", 1000, "145.200.00 MHz", 5, nullptr},  // Mon Jan 5 08:00 local
            {"2026-01-04T22:30:00.000Z", 1000, "145.200.00 MHz", 5, nullptr},  // Mon Jan 5 00:30 local
            {"2026-01-04T22:40:00.000Z", 1000, "145.200.00 MHz", 5, "too short"}, // not counted
        };
    }
    // The night behind blindTimeOfARange(). Rows that name no station come out as OH2TEST. The
    // stall at 09:05 is placed after the answer at 09:10 although it happened before, and the test
    // expects the events back in order of time. The loss of OTHER is never ended, which leaves its
    // span open in every range after 13:00.
    static QList<HistoryEventRow> eventRows()
    {
        return {
            {"2026-01-02T10:00:00.000Z", "lost", "read error"},
            {"2026-01-03T08:00:00.000Z", "back"},
            {"2026-01-03T09:00:00.000Z", "silent", "no answer from the radio"},
            {"2026-01-03T09:10:00.000Z", "answering"},
            {"2026-01-03T09:05:00.000Z", "gap", "120000 ms"},
            {"2026-01-03T11:59:59.000Z", "gap", "4210 ms"},
            {"2026-01-03T13:00:00.000Z", "lost", "unplugged", "OTHER"},
            {"2026-01-03T14:00:00.000Z", "lost", "read error"},
            {"2026-01-03T14:30:00.000Z", "back"},
            {"2026-01-03T18:00:00.000Z", "silent", "no answer from the radio"},
            {"2026-01-03T18:10:00.000Z", "unwatched", "cat off"},
        };
    }
    // Gives the number of statements the server ran on one database since the last reset. The view
    // covers the whole server, so the join on the database's id picks out one. Without any entries
    // sum() is NULL, which coalesce() turns into 0. The name is put into the text as it is, so it
    // must be a plain constant like the one passed above.
    qint64 statementsOn(const char *database) const
    {
        return m_pg
            ->scalar(QStringLiteral("postgres"),
                     QStringLiteral("SELECT coalesce(sum(s.calls), 0) FROM pg_stat_statements s"
                                    " JOIN pg_database d ON d.oid = s.dbid WHERE d.datname = '%1'")
                         .arg(QLatin1String(database)))
            .toLongLong();
    }

    // Statements the server ran on the journal "history" since the last
    // pg_stat_statements_reset().
    qint64 statementsOnHistory() const
    {
        return m_pg
            ->scalar(QStringLiteral("postgres"),
                     QStringLiteral("SELECT coalesce(sum(s.calls), 0) FROM pg_stat_statements s"
                                    " JOIN pg_database d ON d.oid = s.dbid WHERE d.datname = 'history'"))
            .toLongLong();
    }

    // Declared first and so destroyed last: the folder with the journal files outlasts the proxy
    // and the server if cleanupTestCase() has not already ended them.
    QTemporaryDir m_dir;
    QString m_path;
    std::unique_ptr<PgServer> m_pg;
    std::unique_ptr<TcpProxy> m_proxy;
};

int main(int argc, char *argv[])
{
    // Helsinki: UTC+2, +3 from 29 March 2026 01:00 UTC.
    qputenv("TZ", "Europe/Helsinki");
    // The zone has to be in place before the first local time is worked out, and tzset() makes the
    // C library read the variable again. That is why main() is written out instead of using a Qt
    // Test macro. The expected local values throughout depend on it, whatever zone the machine is
    // set to.
    tzset();
    // Must exist before the tests run, since Qt needs an application object to load its database
    // drivers.
    QCoreApplication app(argc, argv);
    TestHistoryQuery test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_historyquery.moc"
