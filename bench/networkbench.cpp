/*
 * Measures how journal rows get from three client processes to one PostgreSQL server before,
 * during and after an outage. Each client writes a local SQLite file, which is read from outside
 * and compared with row counts asked of the server; the two sides are matched by station name and
 * local sequence number. The run is one fixed sequence: start everything, sample the poll cadence,
 * stop the server, sleep, snapshot the local files, restart, wait for the snapshot to arrive, then
 * wait for the scan to end. Figures are built only after all the clients have stopped.
 */
#include "bench/networkbench.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <map>

#include "bench/measure.h"
#include "bench/post.h"
#include "support/pgserver.h"

namespace bench {

using steady = std::chrono::steady_clock;

namespace {

constexpr int kStations = 3;
constexpr int64_t kLength = 100, kPeriod = 220; // as the latency run: every poll still sees each signal
constexpr int64_t kOutageAtMs = 30'000;         // scenario time the server stops
// The limit for each waitFor call on its own, not for the whole run.
constexpr auto kPatience = std::chrono::seconds(120);
const QString kDatabase = QStringLiteral("network");

double seconds(steady::duration d)
{
    return std::chrono::duration<double>(d).count();
}

QString stationName(int n)
{
    return QStringLiteral("bench-%1").arg(n + 1);
}

// A count of -1 means the file could not be read, which keeps it apart from a journal with no rows
// yet (0).
struct Local {
    int count = -1;
    qint64 lastSeq = 0;
};

// The periods of a program's kelvara.db, read while it runs.
Local localPeriods(const QString &path)
{
    // Qt keeps connections in a global table by name, so each call takes a fresh one.
    static int serial = 0;
    const QString name = QStringLiteral("bench-network-%1").arg(++serial);
    Local out;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        // Read-only, since the program owns the file and is still writing it; the timeout waits up
        // to 5 s for a lock instead of failing at once.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        if (db.open()) {
            QSqlQuery q(db);
            // max() over no rows is NULL, which coalesce turns into 0. Both values come from one
            // query, so they describe the same state of the table.
            if (q.exec(QStringLiteral("SELECT count(*), coalesce(max(seq), 0) FROM periods")) && q.next()) {
                out.count = q.value(0).toInt();
                out.lastSeq = q.value(1).toLongLong();
            }
        }
    }
    // Must come after the block above: Qt wants no QSqlDatabase or QSqlQuery alive on a connection
    // when it is removed.
    QSqlDatabase::removeDatabase(name);
    return out;
}

// Rows per station on the server; with upTo, only those up to that local seq.
std::map<QString, int> serverCounts(const PgServer &pg, const std::map<QString, qint64> &upTo = {})
{
    QString sql = QStringLiteral("SELECT station, count(*) FROM periods");
    if (!upTo.empty()) {
        QStringList terms;
        // Each station gets its own bound, as sequence numbers are local to a station's file:
        // (station = 'bench-1' AND station_seq <= 140) OR (station = 'bench-2' AND station_seq <=
        // 138).
        for (const auto &[station, seq] : upTo)
            terms.append(QStringLiteral("(station = '%1' AND station_seq <= %2)").arg(station).arg(seq));
        sql += QStringLiteral(" WHERE ") + terms.join(QStringLiteral(" OR "));
    }
    // A station without matching rows yields no group and so no entry in the map; callers that
    // look one up must take a missing entry as 0.
    sql += QStringLiteral(" GROUP BY station");
    std::map<QString, int> out;
    for (const QSqlRecord &r : pg.records(kDatabase, sql))
        out[r.value(0).toString()] = r.value(1).toInt();
    return out;
}

// Tests the condition at once and then after every step, until it holds or kPatience has run out.
// It sleeps without an event loop, so the condition must not depend on Qt events of this thread.
template <typename F>
bool waitFor(F done, std::chrono::milliseconds step = std::chrono::milliseconds(20))
{
    const auto deadline = steady::now() + kPatience;
    while (!done()) {
        if (steady::now() > deadline)
            return false;
        QThread::msleep(uint(step.count()));
    }
    return true;
}

} // namespace

void networkRun(Report &report, int signalsPerStation, double outageSeconds)
{
    // Only for the message: 600 signals give (1000 + 600 × 220) / 1000 = 133 s.
    const double runS = double(1000 + signalsPerStation * kPeriod) / 1000;
    std::printf("journal server, %d stations × %d signals, %.0f s outage, %.0f s...\n", kStations,
                signalsPerStation, outageSeconds, runS);
    std::fflush(stdout);
    PgServer pg;
    // Without a server nothing below can be measured, so one failed figure stands for the whole
    // run.
    if (!pg.ok() || !pg.exec(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE ") + kDatabase)) {
        report.add({QStringLiteral("journal server"), QStringLiteral("no server: ") + pg.error(),
                    QStringLiteral("a PostgreSQL of the bench's own"), false, {}});
        return;
    }
    // All stations and the floor get the same signals, so their poll intervals are taken under the
    // same load.
    const std::vector<sim::Signal> scenario = beat(signalsPerStation, 1000, kLength, kPeriod);
    std::vector<std::unique_ptr<Post>> programs;
    for (int n = 0; n < kStations; ++n) {
        programs.push_back(std::make_unique<Post>(ClientKind::Program, scenario));
        // The station name written here is what serverCounts groups by; the file has to be in
        // place before start().
        programs.back()->setConf("[journal]\nserver=" + pg.uri(kDatabase).toUtf8() + "\nstation="
                                 + stationName(n).toUtf8() + "\n");
    }
    Post floorPoll(ClientKind::FloorPoll, scenario);
    for (auto &p : programs)
        p->start();
    floorPoll.start();

    // The outage, in the middle of the scan.
    waitFor([&] { return programs[0]->radio().scenarioTimeMs() >= kOutageAtMs; }, std::chrono::milliseconds(50));
    // The same cadence over the ten seconds before the outage, for comparison.
    const auto beforeFrom = steady::now() - std::chrono::seconds(10);
    const auto beforeTo = steady::now();
    std::vector<double> beforeIntervals;
    for (auto &p : programs) {
        const auto i = pollIntervals(p->radio(), beforeFrom, beforeTo);
        beforeIntervals.insert(beforeIntervals.end(), i.begin(), i.end());
    }
    const std::vector<double> beforeFloor = pollIntervals(floorPoll.radio(), beforeFrom, beforeTo);
    // Has to be asked while the server is still up. It is the base for the backlog figure.
    const auto beforeStop = serverCounts(pg);
    pg.stop();
    // The clients are separate processes, so they go on polling while this thread sleeps.
    QThread::msleep(uint(outageSeconds * 1000));
    std::map<QString, qint64> lastSeq;
    std::map<QString, int> atReturn;
    int backlog = 0;
    for (int n = 0; n < kStations; ++n) {
        // Fixes the goal of the catch-up: the rows present now, up to lastSeq. Periods journalled
        // later have higher numbers and are left out of the comparison, so the goal does not move
        // while the scan goes on.
        const Local local = localPeriods(programs[size_t(n)]->path(QStringLiteral("kelvara.db")));
        lastSeq[stationName(n)] = local.lastSeq;
        atReturn[stationName(n)] = local.count;
        const auto sent = beforeStop.find(stationName(n));
        // With 130 rows on the server before the stop and 200 in the file now, this station adds
        // 70.
        backlog += local.count - (sent == beforeStop.end() ? 0 : sent->second);
    }
    // Taken before pg.start(), so the catch-up time includes the server's own start; acceptingAt
    // lets that share be shown separately.
    const auto returnAt = steady::now();
    const bool started = pg.start();
    const auto acceptingAt = steady::now();
    // A failed start skips the wait. The maps are equal only when they hold the same stations with
    // the same counts.
    const bool caughtUp = started && waitFor([&] { return serverCounts(pg, lastSeq) == atReturn; });
    const auto caughtUpAt = steady::now();
    const double catchUpS = seconds(caughtUpAt - returnAt);

    // Poll cadence over the catch-up, at least ten seconds of it.
    const auto windowEnd = std::max(caughtUpAt, returnAt + std::chrono::seconds(10));
    waitFor([&] { return steady::now() >= windowEnd; }, std::chrono::milliseconds(100));
    std::vector<double> programIntervals;
    for (auto &p : programs) {
        const auto i = pollIntervals(p->radio(), returnAt, windowEnd);
        programIntervals.insert(programIntervals.end(), i.begin(), i.end());
    }
    const std::vector<double> floorIntervals = pollIntervals(floorPoll.radio(), returnAt, windowEnd);

    // The end of the scan: every row on the server.
    waitFor([&] {
        for (auto &p : programs)
            if (!p->radio().scenarioFinished())
                return false;
        return true;
    }, std::chrono::milliseconds(100));
    steady::time_point lastEnd{};
    for (auto &p : programs)
        if (const auto t0 = p->radio().scenarioStart())
            lastEnd = std::max(lastEnd, *t0 + std::chrono::milliseconds(scenario.back().endMs()));
    // Done once the server holds every row of kelvara.db and kelvara.db has
    // had nothing new for a second (its last period is in).
    std::map<QString, int> local, previous;
    // When the match was first seen, not when it was confirmed. A match seen at 1.2 s and
    // confirmed a second later is reported as 1.2 s.
    std::optional<steady::time_point> matchedAt;
    auto stableSince = steady::now();
    const bool complete = waitFor([&] {
        for (int n = 0; n < kStations; ++n)
            local[stationName(n)] = localPeriods(programs[size_t(n)]->path(QStringLiteral("kelvara.db"))).count;
        // A new local row makes an earlier match void and restarts the quiet second. The first
        // pass always comes here, as previous is still empty.
        if (local != previous) {
            previous = local;
            stableSince = steady::now();
            matchedAt.reset();
        }
        if (!matchedAt && serverCounts(pg) == local)
            matchedAt = steady::now();
        return matchedAt && steady::now() - stableSince > std::chrono::seconds(1);
    });
    const double allInS = matchedAt ? seconds(*matchedAt - lastEnd) : seconds(steady::now() - lastEnd);
    // Asked before the clients are stopped, so rows they might send while shutting down are not
    // counted.
    const auto onServer = serverCounts(pg);
    for (auto &p : programs)
        p->stop();
    floorPoll.stop();

    QStringList counts;
    int total = 0, journalled = 0;
    for (int n = 0; n < kStations; ++n) {
        const QString s = stationName(n);
        const auto found = onServer.find(s);
        const int there = found == onServer.end() ? 0 : found->second;
        total += there;
        journalled += local[s];
        counts.append(QStringLiteral("%1/%2").arg(there).arg(local[s]));
    }
    // Passing takes both the confirmed match and the time. The number of periods against signals
    // is shown but not judged.
    Figure rows{QStringLiteral("journal server: %1 stations × %2 signals on the server after the last period's end")
                    .arg(kStations)
                    .arg(signalsPerStation),
                QStringLiteral("%1 s; rows on the server / in kelvara.db: %2 (periods for %3 of %4 signals)")
                    .arg(allInS, 0, 'f', 2)
                    .arg(counts.join(u' '))
                    .arg(journalled)
                    .arg(kStations * signalsPerStation),
                QStringLiteral("< 5 s, every row of kelvara.db"), complete && allInS < 5.0, {}};
    rows.data.insert(QStringLiteral("seconds"), allInS);
    rows.data.insert(QStringLiteral("rowsOnServer"), total);
    rows.data.insert(QStringLiteral("rowsJournalled"), journalled);
    rows.data.insert(QStringLiteral("signals"), kStations * signalsPerStation);
    report.add(rows);

    Figure back{QStringLiteral("journal server: backlog after a %1 s outage").arg(outageSeconds, 0, 'f', 0),
                QStringLiteral("%1 s from pg_ctl start (server up after %2 s); %3 rows")
                    .arg(catchUpS, 0, 'f', 2)
                    .arg(seconds(acceptingAt - returnAt), 0, 'f', 2)
                    .arg(backlog),
                QStringLiteral("< 10 s"), caughtUp && catchUpS < 10.0, {}};
    back.data.insert(QStringLiteral("seconds"), catchUpS);
    back.data.insert(QStringLiteral("serverStartSeconds"), seconds(acceptingAt - returnAt));
    back.data.insert(QStringLiteral("backlogRows"), backlog);
    report.add(back);

    const double p99 = percentile(programIntervals, 99);
    const double floorP99 = percentile(floorIntervals, 99);
    // The check for empty is needed because percentile gives 0 for no samples, which would
    // otherwise pass.
    Figure cadence{QStringLiteral("journal server: poll interval p99 during the catch-up"),
                   ms(p99, 3) + QStringLiteral(" (%1 stations, n = %2); poll() floor ").arg(kStations).arg(programIntervals.size())
                       + ms(floorP99, 3),
                   QStringLiteral("≤ floor p99 + 1 ms"), !programIntervals.empty() && p99 <= floorP99 + 1.0, {}};
    cadence.data.insert(QStringLiteral("p99Ms"), p99);
    cadence.data.insert(QStringLiteral("floorP99Ms"), floorP99);
    cadence.data.insert(QStringLiteral("p50Ms"), percentile(programIntervals, 50));
    cadence.data.insert(QStringLiteral("samples"), double(programIntervals.size()));
    report.add(cadence);
    const double beforeP99 = percentile(beforeIntervals, 99);
    const double beforeFloorP99 = percentile(beforeFloor, 99);
    // This name hides the clock alias steady for the rest of the function. The figure passes
    // whenever there were samples, as it is only a reference.
    Figure steady{QStringLiteral("journal server: poll interval p99 in the 10 s before the outage"),
                  ms(beforeP99, 3) + QStringLiteral(" (n = %1); poll() floor ").arg(beforeIntervals.size())
                      + ms(beforeFloorP99, 3),
                  QStringLiteral("reference for the row above"), !beforeIntervals.empty(), {}};
    steady.data.insert(QStringLiteral("p99Ms"), beforeP99);
    steady.data.insert(QStringLiteral("floorP99Ms"), beforeFloorP99);
    report.add(steady);
}

} // namespace bench
