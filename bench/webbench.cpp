/*
 * Measures kelvara-web against a PostgreSQL filled with a million made-up periods. Two view
 * processes are started on one folder and one database, and are then driven over loopback HTTP and
 * a WebSocket from this process's event loop. The stages run in order: the database, the
 * configuration, the views, then the load on Now, Last night, live updates and a comparison of the
 * two views' answers. Each stage adds a row to the report; a failure to set up adds one failed row
 * and ends the run.
 */
#include "bench/webbench.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QWebSocket>

#include <cstdio>
#include <memory>
#include <vector>

#include "bench/measure.h"
#include "journal/serverschema.h"
#include "support/pgserver.h"

namespace bench {

namespace {

constexpr int kPeriods = 1'000'000;
constexpr int kDays = 365;
// Channels 12.5 kHz apart from 144 MHz up, so the highest is 144,000,000 + 399 × 12,500 =
// 148,987,500 Hz.
constexpr int kFrequencies = 400;
constexpr int kClients = 50;
// With 50 clients this makes 1,000 timed answers, a count the Now row requires in full.
constexpr int kRounds = 20;
constexpr int kLiveSamples = 20;
const QString kDatabase = QStringLiteral("webbench");

// Runs the event loop until done() holds or ms have passed. It does not say which of the two it
// was, so callers look at the state themselves. Network replies, socket messages and process
// output only advance while it runs; with a condition that is never true it serves as a pause.
void waitUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace

// A year of periods ending now, the three stations in turn, made by the
// server itself; a third of them heard at two stations at once.
bool fillWebServer(const PgServer &pg, const QString &kDatabase, QString &error)
{
    const QString name = QStringLiteral("bench-web-schema");
    bool made = false;
    {
        // The inner block ends the life of this database handle before removeDatabase is called,
        // since Qt warns about a connection removed while still in use.
        journal::OpenedServer opened = journal::openServer(pg.uri(kDatabase), name);
        error = opened.error;
        made = opened.error.isEmpty()
               && journal::prepareServerSchema(opened.db).kind == journal::ServerSchemaOutcome::Ready;
        opened.db.close();
    }
    QSqlDatabase::removeDatabase(name);
    if (!made)
        return false;
    // An SQL literal with its own quotes, pasted in as the format of to_char; the inner double
    // quotes make T and Z plain letters.
    const QString iso = QStringLiteral("'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'");
    const double stepMs = double(kDays) * 86400000.0 / kPeriods;
    // Rows come in threes: i / 3 gives the three one station_seq and one frequency, while i % 3
    // picks the station and shifts the start by 400 ms. For i = 7, station_seq is 3, the station
    // is bench-2 and the frequency 144,000,000 + (2 × 7919 % 400 = 238) × 12,500 = 146,975,000 Hz,
    // written "146.975.00 MHz". Durations run from 2,500 to 42,499 ms. The bigint cast matters for
    // the frequency, as 333,333 × 7919 does not fit 32 bits. QString::arg leaves %% alone, and the
    // final replace makes it SQL's modulo sign.
    const QString sql =
        QStringLiteral(
            "WITH p AS (SELECT i, (now() AT TIME ZONE 'UTC') - interval '%4 days'"
            " + (i / 3 * 3) * interval '%5 milliseconds' + (i %% 3) * interval '400 milliseconds' AS t,"
            " 2500 + (i::bigint * 2654435761 %% 4294967296) %% 40000 AS d,"
            " 144000000 + ((i / 3)::bigint * 7919 %% %1) * 12500 AS hz FROM generate_series(0, %2 - 1) AS i)"
            " INSERT INTO periods (station_seq, id, station, start_utc, end_utc, duration_ms, frequency_hz,"
            " frequency_text, status_byte, level, logged, why_not, log_line)"
            " SELECT i / 3 + 1, 'w' || i, 'bench-' || (i %% 3 + 1), to_char(t, %3),"
            " to_char(t + d * interval '1 millisecond', %3), d, hz,"
            " lpad((hz / 1000000)::text, 3, '0') || '.' || lpad((hz / 1000 %% 1000)::text, 3, '0') || '.'"
            " || lpad((hz / 10 %% 100)::text, 2, '0') || ' MHz', i %% 32, i %% 32, 1, NULL,"
            " 'a log line of eighty characters or so, as the program writes them....'"
            " FROM p")
            .arg(kFrequencies)
            .arg(kPeriods)
            .arg(iso)
            .arg(kDays)
            .arg(stepMs * 3, 0, 'f', 3)
            .replace(QStringLiteral("%%"), QStringLiteral("%"));
    // VACUUM cannot run inside a transaction block, so it goes as a statement of its own, after
    // the insert; it gives the planner statistics for the new rows before anything is timed.
    if (!pg.exec(kDatabase, sql) || !pg.exec(kDatabase, QStringLiteral("VACUUM ANALYZE periods"))) {
        error = QStringLiteral("the periods could not be written (see the warning above)");
        return false;
    }
    for (int s = 1; s <= 3; ++s)
        pg.exec(kDatabase, QStringLiteral("INSERT INTO station_now (station, port, device, cat_on, squelch_open,"
                                          " frequency_text, changed_utc, seen_utc) VALUES ('bench-%1', 'open',"
                                          " '/dev/ttyUSB0', true, false, '', to_char(now() AT TIME ZONE 'UTC', %2),"
                                          " to_char(now() AT TIME ZONE 'UTC', %2))")
                                .arg(s)
                                .arg(iso));
    return true;
}

namespace {

// A port of 0 means that the view did not report one in time. The process goes with the struct,
// and QProcess's destructor kills a child still running, which covers an early return.
struct RunningView {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    quint16 port = 0;
};

// Lets the system choose a free port by listening on port 0, then reads the chosen one from the
// address the view prints on stderr. Two views can thus run side by side.
RunningView startView(const QString &folder)
{
    RunningView v;
    v.process->setWorkingDirectory(folder);
    v.process->start(QStringLiteral(KELVARA_WEB), {QStringLiteral("--dir"), folder, QStringLiteral("--listen"),
                                                   QStringLiteral("127.0.0.1:0")});
    QByteArray said;
    static const QRegularExpression portOf(QStringLiteral("on http://127\\.0\\.0\\.1:(\\d+)/"));
    waitUntil([&] {
        // Output may arrive in pieces, so it is gathered and the whole of it searched each time.
        said += v.process->readAllStandardError();
        return portOf.match(QString::fromUtf8(said)).hasMatch();
    }, 30000);
    // Without a match the captured text is empty and converts to 0.
    v.port = quint16(portOf.match(QString::fromUtf8(said)).captured(1).toInt());
    return v;
}

// A status of 0 means that no HTTP answer came.
struct Timed {
    int status = 0;
    QByteArray body;
    double ms = 0;
};

// The time runs from before the request is issued until the body has been read. A manager used
// again can reuse its open connection, so later calls need not include a connect.
Timed timedGet(QNetworkAccessManager &manager, const QUrl &url)
{
    QElapsedTimer t;
    t.start();
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(url)));
    waitUntil([&] { return reply->isFinished(); }, 60000);
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
            double(t.nsecsElapsed()) / 1e6};
}

// The answer without the instant it was made at.
QByteArray withoutNow(const QByteArray &json)
{
    // Only these two top-level keys are dropped. Both answers then pass through the same parser
    // and writer, so spacing and key order make no difference to the comparison.
    QJsonObject o = QJsonDocument::fromJson(json).object();
    o.remove(QStringLiteral("at"));
    o.remove(QStringLiteral("atUtc"));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

} // namespace

// The server and the folder are declared ahead of the views, so on every return the views are
// destroyed first, while what they work on still exists.
void webRun(Report &report)
{
    std::printf("web: a PostgreSQL of %d periods of three stations over %d days...\n", kPeriods, kDays);
    std::fflush(stdout);
    PgServer pg;
    QString error = pg.error();
    QElapsedTimer made;
    // Started once the server object exists, so the noted time leaves out its start but includes
    // the schema, the rows, the vacuum and the reader role.
    made.start();
    if (pg.ok() && !pg.exec(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE %1").arg(kDatabase)))
        error = QStringLiteral("no database");
    // The order matters: the schema and rows are made before the reader role is added, and the
    // first failure skips the rest.
    if (!error.isEmpty() || !fillWebServer(pg, kDatabase, error) || !pg.addReader(kDatabase, QStringLiteral("kelvara_web"))) {
        report.add({QStringLiteral("kelvara-web"), QStringLiteral("no server: ") + error, {}, false, {}});
        return;
    }
    report.note(QStringLiteral("web: the server's %1 periods took %2 s to write")
                    .arg(kPeriods)
                    .arg(double(made.elapsed()) / 1000, 0, 'f', 1));

    QTemporaryDir dir;
    {
        // The block closes the file, and so flushes it, before the views start on this folder.
        // They are given the reader role's address, not the one that wrote the rows.
        QFile conf(dir.filePath(QStringLiteral("kelvara.conf")));
        conf.open(QIODevice::WriteOnly);
        // Every client of the load is on loopback: one address.
        conf.write("[journal]\nserver=" + pg.uri(kDatabase, QStringLiteral("kelvara_web")).toUtf8()
                   + "\n[web]\nrequests_per_second=100000\n");
    }
    RunningView first = startView(dir.path());
    RunningView second = startView(dir.path());
    if (!first.port || !second.port) {
        report.add({QStringLiteral("kelvara-web"), QStringLiteral("did not start"), {}, false, {}});
        return;
    }
    const auto url = [](const RunningView &v, const QString &path) {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(v.port).arg(path));
    };

    // Now: 50 clients, each with its connection, asking all at once once a
    // second, half of them at each view.
    std::vector<std::unique_ptr<QNetworkAccessManager>> clients;
    // One manager opens at most six connections to a host at a time and queues the rest, so 50
    // clients at once need a manager each.
    for (int i = 0; i < kClients; ++i)
        clients.push_back(std::make_unique<QNetworkAccessManager>());
    // These answers are not counted; they leave each client with a connection to the view it asks
    // later, even numbers at the first and odd at the second.
    for (int i = 0; i < kClients; ++i) // connections made, as a polling page's are
        timedGet(*clients[size_t(i)], url(i % 2 ? second : first, QStringLiteral("/api/now")));
    std::vector<double> nowMs;
    int failed = 0;
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer tick;
        tick.start();
        // Each reply carries the timer started just before its own request, so a later client is
        // not charged for the time spent issuing the earlier ones.
        std::vector<std::pair<std::unique_ptr<QNetworkReply>, QElapsedTimer>> flying;
        for (int i = 0; i < kClients; ++i) {
            QElapsedTimer t;
            t.start();
            flying.emplace_back(clients[size_t(i)]->get(QNetworkRequest(url(i % 2 ? second : first, QStringLiteral("/api/now")))), t);
        }
        std::vector<bool> seen(flying.size(), false);
        // An answer's time is taken at the first pass that finds it finished, and seen keeps it
        // from being counted twice. One that does not finish within the minute adds nothing to
        // nowMs.
        waitUntil([&] {
            bool all = true;
            for (size_t i = 0; i < flying.size(); ++i) {
                if (!seen[i] && flying[i].first->isFinished()) {
                    seen[i] = true;
                    nowMs.push_back(double(flying[i].second.nsecsElapsed()) / 1e6);
                    if (flying[i].first->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
                        ++failed;
                }
                all = all && seen[i];
            }
            return all;
        }, 60000);
        // Waits out the rest of the second: after a round of 180 ms, 820 ms. A round that took
        // longer is followed by the next at once.
        waitUntil([] { return false; }, int(std::max<qint64>(0, 1000 - tick.elapsed())));
    }
    const double p50 = percentile(nowMs, 50), p99 = percentile(nowMs, 99);
    // The count of answers is part of the verdict because failed only covers replies that
    // finished; one that never did shows up only as a missing sample.
    Figure now{QStringLiteral("Now, 50 clients asking at once each second (p99)"),
               QStringLiteral("%1 ms (p50 %2 ms, max %3 ms, %4 answers, %5 not 200)")
                   .arg(p99, 0, 'f', 1)
                   .arg(p50, 0, 'f', 1)
                   .arg(percentile(nowMs, 100), 0, 'f', 1)
                   .arg(nowMs.size())
                   .arg(failed),
               QStringLiteral("< 200 ms"), p99 < 200 && failed == 0 && nowMs.size() == size_t(kClients * kRounds), {}};
    now.data.insert(QStringLiteral("p99_ms"), p99);
    now.data.insert(QStringLiteral("p50_ms"), p50);
    report.add(now);

    // Last night, five times; the slowest is the figure.
    QNetworkAccessManager one;
    std::vector<double> nightMs;
    bool nightOk = true;
    for (int i = 0; i < 5; ++i) {
        const Timed t = timedGet(one, url(first, QStringLiteral("/api/night")));
        // The body is checked as well as the status, so that a quick 200 without the night's
        // content does not pass.
        nightOk = nightOk && t.status == 200 && t.body.contains("\"busiest\"");
        nightMs.push_back(t.ms);
    }
    const double nightWorst = percentile(nightMs, 100);
    Figure night{QStringLiteral("Last night loads (the slowest of 5)"),
                 QStringLiteral("%1 ms (median %2 ms)").arg(nightWorst, 0, 'f', 0).arg(percentile(nightMs, 50), 0, 'f', 0),
                 QStringLiteral("< 1000 ms"), nightOk && nightWorst < 1000, {}};
    night.data.insert(QStringLiteral("worst_ms"), nightWorst);
    report.add(night);

    // A live update: from the commit of a period by a station's role to the
    // view's message on the socket.
    QWebSocket socket;
    QList<qint64> toldAtNs;
    QElapsedTimer clock;
    clock.start();
    // Connected before the socket opens. Any text message counts as the update, whatever it says,
    // and is stamped by the same clock as the commit so that the two can be subtracted.
    QObject::connect(&socket, &QWebSocket::textMessageReceived, [&](const QString &) { toldAtNs.append(clock.nsecsElapsed()); });
    socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/live").arg(first.port)));
    waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 30000);
    std::vector<double> liveMs;
    {
        const QString name = QStringLiteral("bench-web-writer");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
            db.setDatabaseName(kDatabase);
            // Given a folder as host, libpq connects through the Unix socket in it.
            db.setHostName(pg.socketFolder());
            db.setUserName(QStringLiteral("kelvara"));
            if (db.open()) {
                for (int i = 0; i < kLiveSamples; ++i) {
                    // Lets messages still due from the insert before arrive, so that the clear
                    // below removes them and they are not taken for this one's.
                    waitUntil([] { return false; }, 300);
                    toldAtNs.clear();
                    QSqlQuery q(db);
                    q.prepare(QStringLiteral("INSERT INTO periods (station_seq, id, station, start_utc, end_utc,"
                                             " duration_ms, frequency_hz, frequency_text, status_byte, level, logged)"
                                             " VALUES (?, ?, 'bench-1', to_char(now() AT TIME ZONE 'UTC',"
                                             " 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), to_char(now() AT TIME ZONE 'UTC',"
                                             " 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), 5000, 145500000, '145.500.00 MHz',"
                                             " 0, 9, 1)"));
                    // Well above the 333,334 that the filled rows reach, so the new rows do not
                    // repeat their numbers.
                    q.addBindValue(10'000'000 + i);
                    q.addBindValue(QStringLiteral("live-%1").arg(i));
                    // Stopping here leaves fewer than 20 samples, which fails the row below.
                    if (!q.exec())
                        break;
                    // exec() blocks without running the event loop, so a message that lands during
                    // it is stamped only in the wait that follows, and the difference cannot be
                    // negative.
                    const qint64 committed = clock.nsecsElapsed(); // autocommit: the INSERT's return is its commit
                    waitUntil([&] { return !toldAtNs.isEmpty(); }, 5000);
                    // No message within five seconds counts as 5,000 ms, which is over the target
                    // and so fails the row.
                    liveMs.push_back(toldAtNs.isEmpty() ? 5000.0 : double(toldAtNs.first() - committed) / 1e6);
                }
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
    const double liveWorst = percentile(liveMs, 100);
    Figure live{QStringLiteral("A live update after the server's commit (the slowest of 20)"),
                QStringLiteral("%1 ms (median %2 ms)").arg(liveWorst, 0, 'f', 1).arg(percentile(liveMs, 50), 0, 'f', 1),
                QStringLiteral("< 1000 ms"), liveMs.size() == size_t(kLiveSamples) && liveWorst < 1000, {}};
    live.data.insert(QStringLiteral("worst_ms"), liveWorst);
    report.add(live);

    // Two views, one server: the same answers.
    QStringList differ;
    for (const char *path : {"/api/now", "/api/night", "/api/frequencies?sort=airtime&from=2026-01-01",
                             "/api/heatmap.svg?hz=145000000"}) {
        const Timed a = timedGet(one, url(first, QLatin1String(path)));
        const Timed b = timedGet(one, url(second, QLatin1String(path)));
        // A heat map is not JSON, so it is compared byte for byte; the others are compared without
        // the time they were made at, which differs between two requests.
        const bool svg = QByteArray(path).contains(".svg");
        if (a.status != 200 || b.status != 200
            || (svg ? a.body != b.body : withoutNow(a.body) != withoutNow(b.body)))
            differ.append(QLatin1String(path));
    }
    report.add({QStringLiteral("Two kelvara-web processes on one server"),
                differ.isEmpty() ? QStringLiteral("the same answers (Now, Last night, Frequencies, a heat map)")
                                 : QStringLiteral("differ on ") + differ.join(QStringLiteral(", ")),
                QStringLiteral("the same"), differ.isEmpty(), {}});
    // Asked to end first and given ten seconds each; one still running after that is killed when
    // its QProcess is destroyed.
    for (RunningView *v : {&first, &second}) {
        v->process->terminate();
        v->process->waitForFinished(10000);
    }
}

} // namespace bench
