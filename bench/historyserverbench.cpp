/*
 * Measures how long the History window takes to open on a PostgreSQL journal that answers slowly.
 * The server writes the periods itself, and they are counted on it directly; only the window goes
 * through the proxy that delays the traffic. The window is opened three times on the same data.
 * The figure passes when the median is under the target and all three openings showed the expected
 * frequencies, hits and stations. A server that can't be filled gives a failed figure in place of
 * a time.
 */
#include "bench/historyserverbench.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSortFilterProxyModel>
#include <QSqlDatabase>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "history/activitychart.h"
#include "history/historymodels.h"
#include "history/historywindow.h"
#include "journal/serverschema.h"
#include "support/pgserver.h"
#include "support/tcpproxy.h"

namespace bench {

namespace {

constexpr int kPeriods = 1'000'000;
constexpr int kFrequencies = 10'000;
// A question and its answer cross the proxy once each, so a round trip costs at least 60 ms. The
// 2.0 s target therefore leaves room for at most 33 round trips made one after the other.
constexpr auto kEachWay = std::chrono::milliseconds(30);
const QString kDatabase = QStringLiteral("distant");

// One period every 2.592 s over the thirty days to now, the three stations
// in turn, made by the server itself; the schema as the sync makes it.
bool fill(const PgServer &pg, QString &error)
{
    const QString name = QStringLiteral("bench-distant-schema");
    bool made = false;
    {
        journal::OpenedServer opened = journal::openServer(pg.uri(kDatabase), name);
        error = opened.error;
        made = opened.error.isEmpty()
               && journal::prepareServerSchema(opened.db).kind == journal::ServerSchemaOutcome::Ready;
        opened.db.close();
    }
    // Qt wants no QSqlDatabase object of a connection alive when it is removed, hence the block
    // above: the error and the verdict are copied out before opened goes.
    QSqlDatabase::removeDatabase(name);
    if (!made)
        return false;
    const QString iso = QStringLiteral("'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'");
    // Values follow from i alone, so only the times differ between runs. 7919 shares no factor
    // with 10000, so any 10,000 periods in a row use each frequency once; the bigint cast keeps i
    // * 7919 from overflowing. For i = 1 the duration is 500 + 35761 = 36261 ms, which is logged,
    // and the frequency 242987500 Hz, written "242.987.50 MHz". For i = 0 it is 500 ms, "too
    // short". The doubled percent signs stay clear of arg() and become SQL's modulo at the end.
    const QString sql =
        QStringLiteral(
            "WITH p AS (SELECT i, (now() AT TIME ZONE 'UTC') - interval '30 days' + i * interval '2592 milliseconds' AS t,"
            " 500 + (i::bigint * 2654435761 %% 4294967296) %% 60000 AS d,"
            " 144000000 + (i::bigint * 7919 %% %1) * 12500 AS hz FROM generate_series(0, %2 - 1) AS i)"
            " INSERT INTO periods (station_seq, id, station, start_utc, end_utc, duration_ms, frequency_hz,"
            " frequency_text, status_byte, level, logged, why_not, log_line)"
            " SELECT i / 3 + 1, 'd' || i, 'bench-' || (i %% 3 + 1), to_char(t, %3),"
            " to_char(t + d * interval '1 millisecond', %3), d, hz,"
            " lpad((hz / 1000000)::text, 3, '0') || '.' || lpad((hz / 1000 %% 1000)::text, 3, '0') || '.'"
            " || lpad((hz / 10 %% 100)::text, 2, '0') || ' MHz', i %% 32, i %% 32, (d > 2000)::int,"
            " CASE WHEN d > 2000 THEN NULL ELSE 'too short' END,"
            " CASE WHEN d > 2000 THEN 'a log line of eighty characters or so, as the program writes them....' END"
            " FROM p")
            .arg(kFrequencies)
            .arg(kPeriods)
            .arg(iso)
            .replace(QStringLiteral("%%"), QStringLiteral("%"));
    // VACUUM can't run inside a transaction block, so it is a command of its own. It also gives
    // the planner statistics on the new rows before anything is timed.
    if (!pg.exec(kDatabase, sql) || !pg.exec(kDatabase, QStringLiteral("VACUUM ANALYZE periods"))) {
        error = QStringLiteral("the periods could not be written (see the warning above)");
        return false;
    }
    return true;
}

} // namespace

void historyServerRun(Report &report)
{
    std::printf("history-server: a PostgreSQL of %d periods of three stations...\n", kPeriods);
    std::fflush(stdout);
    PgServer pg;
    QString error = pg.error();
    QElapsedTimer made;
    made.start();
    if (pg.ok() && !pg.exec(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE %1").arg(kDatabase)))
        error = QStringLiteral("no database");
    if (!error.isEmpty() || !fill(pg, error)) {
        report.add({QStringLiteral("History on a distant server"), QStringLiteral("no server: ") + error, {}, false, {}});
        return;
    }
    report.note(QStringLiteral("history-server: the server's %1 periods took %2 s to write")
                    .arg(kPeriods)
                    .arg(double(made.elapsed()) / 1000, 0, 'f', 1));
    // The chart must show exactly this many hits, so a window that opens fast but draws only part
    // of the journal fails.
    const qint64 logged =
        pg.scalar(kDatabase, QStringLiteral("SELECT count(*) FROM periods WHERE logged = 1")).toLongLong();

    TcpProxy proxy(pg.socketFolder() + QStringLiteral("/.s.PGSQL.5432"), kEachWay);
    QTemporaryDir dir;
    const QString conf = dir.filePath(QStringLiteral("kelvara.conf"));
    {
        QFile f(conf);
        f.open(QIODevice::WriteOnly);
        f.write("[journal]\nserver=" + proxy.uri(kDatabase).toUtf8() + "\nstation=bench-1\n");
    }
    // Three openings, each a new window and connection, timed from the
    // window's making (its thread connects as it starts); the median is
    // the figure, so one held up by a busy machine does not make it.
    std::vector<double> opened;
    bool complete = proxy.ok();
    QString shown;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer took;
        took.start();
        HistoryWindow window(dir.filePath(QStringLiteral("kelvara.db")), conf, nullptr, {});
        window.show();
        // The window lives on this thread, so its events have to be processed here. At least one
        // load must be done and nothing more be running; after 120 s the wait ends and what is
        // shown by then is judged.
        while (!(window.loads() > 0 && window.idle()) && took.elapsed() < 120'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        opened.push_back(double(took.nsecsElapsed()) / 1e9);
        const int rows = window.sortedModel->rowCount();
        const qint64 charted = window.chart->shownHits();
        // The station box holds the three stations and one entry more, hence 4. One incomplete
        // opening fails the figure, whatever the times.
        complete = complete && rows == kFrequencies && charted == logged && window.station->count() == 4;
        shown = QStringLiteral("%1 frequencies, %2 hits charted of %3, %4 bins")
                    .arg(rows)
                    .arg(charted)
                    .arg(logged)
                    .arg(window.chart->shownBins());
    }
    // The times are listed before the sort, so the report keeps the order of the openings. Of 1.4,
    // 3.0 and 1.2 s the sort makes 1.2, 1.4, 3.0, and opened[1] is 1.4.
    QStringList each;
    for (double s : opened)
        each.append(QString::number(s, 'f', 3));
    std::sort(opened.begin(), opened.end());
    const double median = opened[1];
    Figure f{QStringLiteral("History opens 30 days of 3 stations on a server 30 ms away"),
             QStringLiteral("%1 s (%2); %3").arg(median, 0, 'f', 3).arg(each.join(QStringLiteral(", ")), shown),
             QStringLiteral("< 2.0 s"), complete && median < 2.0, {}};
    f.data.insert(QStringLiteral("seconds"), median);
    report.add(f);
}

} // namespace bench
