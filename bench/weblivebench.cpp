/*
 * Takes two measurements one after the other and adds their results to a Report as figures with a
 * pass mark. The latency run drives a simulated radio through busy and quiet spells and reads from
 * a browser page when each clip began to play; its web server lives in this process, so waiting
 * here has to keep the event loop turning. The search run fills a database, starts kelvara-web as
 * a separate process on it and times pages over HTTP, first on a file and then on a server. A step
 * of the setup that fails adds a failed figure in place of a measurement.
 */
#include "bench/weblivebench.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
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
#include <QUrlQuery>

#include <cstdio>
#include <memory>
#include <vector>

#include "bench/measure.h"
#include "bench/webbench.h"
#include "journal/schema.h"
#include "sim/ft847sim.h"
#include "support/browser.h"
#include "support/pgserver.h"
#include "support/soundserver.h"
#include "support/station.h"
#include "web/webserver.h"

namespace bench {

namespace {

constexpr int kSearchPeriods = 1'000'000;
constexpr int kSearchSamples = 50;
// In the file that fillFile makes, one frequency has about 1,000,000 / 400 = 2,500 rows. The first
// page and 20 deep ones use 21 * 50 = 1,050 of them, so the cursor does not run out and every page
// can be full.
constexpr int kDeepPages = 20;
constexpr int kHangMs = 500;
// Status bytes the simulated radio is made to answer with: latencyRun begins a period with kBusy
// and ends it with kQuiet.
constexpr uint8_t kBusy = 0x0C, kQuiet = 0x80;

// Runs the event loop until done() holds or ms have passed. It does not tell which of the two
// happened, so a caller that cares must look at its result again. The loop does not sleep between
// passes, which keeps the delay in noticing done() small beside the times measured here.
void waitUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Waits the full time with events still handled. A plain sleep would also stop the web server that
// latencyRun keeps on this thread.
void pause(int ms)
{
    waitUntil([] { return false; }, ms);
}

// A year of periods ending now in a kelvara.db of the journal's own schema,
// the three stations in turn, 400 frequencies of two metres.
bool fillFile(const QString &path, QString &error)
{
    const QString name = QStringLiteral("bench-weblive-fill");
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (db.open() && journal::prepareSchema(db, false).kind == journal::SchemaOutcome::Ready) {
            const qint64 endS = QDateTime::currentSecsSinceEpoch();
            // 31,536,000 s / 1,000,000 = 31.536 s from one start to the next, so periods of 5 s do
            // not overlap.
            const double stepS = 365.0 * 86400 / kSearchPeriods;
            QSqlQuery q(db);
            // One transaction for all rows, since a commit for each would be far slower. Rows i =
            // 3, 4 and 5 share a frequency, one for each station: i / 3 = 1, 7919 % 400 = 319, and
            // 144000000 + 319 * 12500 = 147987500. As 7919 and 400 have no common factor, 400 such
            // groups in a row visit each frequency once. arg() leaves the doubled percent signs
            // alone and replace() then makes them SQL's modulo. ANALYZE gives the query planner
            // its statistics.
            ok = q.exec(QStringLiteral("BEGIN"))
                 && q.exec(QStringLiteral(
                               "WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i < %1 - 1)"
                               " INSERT INTO periods (id, station, start_utc, end_utc, duration_ms, frequency_hz,"
                               " frequency_text, status_byte, level, logged, why_not, log_line, sent, clip_state)"
                               " SELECT 'w' || i, 'bench-' || (i %% 3 + 1),"
                               " strftime('%Y-%m-%dT%H:%M:%fZ', %2 + i * %3, 'unixepoch'),"
                               " strftime('%Y-%m-%dT%H:%M:%fZ', %2 + i * %3 + 5, 'unixepoch'), 5000,"
                               " 144000000 + ((i / 3) * 7919 %% 400) * 12500, 'x', 0, i %% 32, 1, NULL, 'x', 1,"
                               " CASE WHEN i %% 2 = 0 THEN 'kept' END FROM c")
                               .arg(kSearchPeriods)
                               .arg(endS - qint64(365 * 86400))
                               .arg(stepS, 0, 'f', 6)
                               .replace(QStringLiteral("%%"), QStringLiteral("%")))
                 && q.exec(QStringLiteral("COMMIT")) && q.exec(QStringLiteral("ANALYZE"));
            if (!ok)
                error = q.lastError().text();
        } else {
            error = db.lastError().text();
        }
        db.close();
    }
    // Only after the block above: Qt wants no QSqlDatabase or QSqlQuery of a connection left when
    // its name is removed.
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// A kelvara-web process and the port it listens on; port 0 means it did not say one in time.
struct RunningView {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    quint16 port = 0;
};

// Port 0 in the address lets the system choose a free one, so the real port has to be read from
// what the process prints on standard error. If no address comes within 60 s, the match is empty,
// toInt() gives 0 and the caller reports a failed start. The caller ends the process in either
// case.
RunningView startView(const QStringList &arguments)
{
    RunningView v;
    v.process->start(QStringLiteral(KELVARA_WEB), arguments + QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
    QByteArray said;
    static const QRegularExpression portOf(QStringLiteral("on http://127\\.0\\.0\\.1:(\\d+)/"));
    waitUntil([&] {
        // Gathered over the passes, as the line with the address may arrive in pieces.
        said += v.process->readAllStandardError();
        return portOf.match(QString::fromUtf8(said)).hasMatch();
    }, 60000);
    v.port = quint16(portOf.match(QString::fromUtf8(said)).captured(1).toInt());
    return v;
}

// What one request gave. A request without an HTTP answer leaves status at 0, which searchFigures
// counts as a failure.
struct Page {
    int status = 0;
    int rows = 0;
    QString next;
    double ms = 0;
};

// Fetches one page of results, the first when after is empty, otherwise the one following that
// cursor. The time runs from before the request is sent until its reply is seen to be finished, so
// it covers the connection, the server's work and the transfer, but not the parsing of the JSON.
Page searchPage(QNetworkAccessManager &manager, quint16 port, const QString &query, const QString &after)
{
    QUrlQuery q(query);
    // The cursor is encoded before it is added, because QUrlQuery would leave a plus sign as it
    // stands, and that is commonly read as a space in a query.
    if (!after.isEmpty())
        q.addQueryItem(QStringLiteral("after"), QString::fromLatin1(QUrl::toPercentEncoding(after)));
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/api/search?%2").arg(port).arg(q.toString(QUrl::FullyEncoded)));
    QElapsedTimer t;
    t.start();
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(url)));
    waitUntil([&] { return reply->isFinished(); }, 60000);
    Page p;
    p.ms = double(t.nsecsElapsed()) / 1e6;
    p.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QJsonObject o = QJsonDocument::fromJson(reply->readAll()).object();
    p.rows = int(o.value(QStringLiteral("periods")).toArray().size());
    p.next = o.value(QStringLiteral("next")).toString();
    return p;
}

// The first page, again and again, and pages deep along the cursor.
void searchFigures(Report &report, const QString &where, quint16 port)
{
    const QDate today = QDate::currentDate();
    const QList<std::pair<QString, QString>> asks{
        {QStringLiteral("one frequency"), QStringLiteral("hz=145000000")},
        {QStringLiteral("a range over a year"),
         QStringLiteral("from_hz=144&to_hz=146&from=%1&to=%2")
             .arg(today.addDays(-365).toString(Qt::ISODate), today.toString(Qt::ISODate))},
    };
    QNetworkAccessManager manager;
    for (const auto &[what, query] : asks) {
        std::vector<double> ms;
        bool ok = true;
        for (int i = 0; i < kSearchSamples; ++i) {
            const Page p = searchPage(manager, port, query, {});
            // A quick answer that is an error or a short page must not pass as a good time, so one
            // such page fails the whole figure.
            ok = ok && p.status == 200 && p.rows == 50;
            ms.push_back(p.ms);
        }
        // This page is fetched only for its cursor and its time is not kept. With all deep pages
        // there, a figure rests on 50 + 20 = 70 samples; a cursor that ends early leaves fewer,
        // and the figure's title shows the number.
        QString after = searchPage(manager, port, query, {}).next;
        for (int i = 0; i < kDeepPages && !after.isEmpty(); ++i) {
            const Page p = searchPage(manager, port, query, after);
            ok = ok && p.status == 200 && p.rows == 50;
            ms.push_back(p.ms);
            after = p.next;
        }
        const double p99 = percentile(ms, 99);
        Figure f{QStringLiteral("Search %1, %2 (p99 of %3 pages)").arg(where, what).arg(ms.size()),
                 QStringLiteral("%1 ms (p50 %2 ms)").arg(p99, 0, 'f', 1).arg(percentile(ms, 50), 0, 'f', 1),
                 QStringLiteral("< 300 ms"), ok && p99 < 300, {}};
        f.data.insert(QStringLiteral("p99_ms"), p99);
        report.add(f);
    }
}

void searchRun(Report &report)
{
    std::printf("web-live: search over %d periods in a kelvara.db and on a server...\n", kSearchPeriods);
    std::fflush(stdout);
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("kelvara.db"));
    QString error;
    if (!fillFile(db, error)) {
        report.add({QStringLiteral("Search in a kelvara.db"), QStringLiteral("not filled: ") + error, {}, false, {}});
    } else {
        RunningView v = startView({QStringLiteral("--dir"), dir.path(), QStringLiteral("--db"), db});
        if (v.port)
            searchFigures(report, QStringLiteral("in a kelvara.db"), v.port);
        else
            report.add({QStringLiteral("Search in a kelvara.db"), QStringLiteral("kelvara-web did not start"), {}, false, {}});
        // Ended before the server's part begins, so that this process takes no time from the next
        // measurement, and while its temporary folder still exists.
        v.process->terminate();
        v.process->waitForFinished(10000);
    }

    PgServer pg;
    // From here an empty error means that all went well so far. The condition below stops at the
    // first step that fails, so no reader is added to a database that was not filled.
    error = pg.error();
    const QString database = QStringLiteral("weblive");
    if (pg.ok() && !pg.exec(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE %1").arg(database)))
        error = QStringLiteral("no database");
    if (!error.isEmpty() || !fillWebServer(pg, database, error) || !pg.addReader(database, QStringLiteral("kelvara_web"))) {
        report.add({QStringLiteral("Search on a journal server"), QStringLiteral("no server: ") + error, {}, false, {}});
        return;
    }
    QTemporaryDir folder;
    {
        // The block closes the file, and with that writes it out, before kelvara-web starts on the
        // folder.
        QFile conf(folder.filePath(QStringLiteral("kelvara.conf")));
        conf.open(QIODevice::WriteOnly);
        conf.write("[journal]\nserver=" + pg.uri(database, QStringLiteral("kelvara_web")).toUtf8()
                   + "\n[web]\nrequests_per_second=100000\n");
    }
    RunningView v = startView({QStringLiteral("--dir"), folder.path()});
    if (v.port)
        searchFigures(report, QStringLiteral("on a journal server"), v.port);
    else
        report.add({QStringLiteral("Search on a journal server"), QStringLiteral("kelvara-web did not start"), {}, false, {}});
    v.process->terminate();
    v.process->waitForFinished(10000);
}

// Each period's end at the radio to its clip starting to play in the page.
void latencyRun(Report &report, int periods)
{
    std::printf("web-live: %d periods from the radio to the browser's queue...\n", periods);
    std::fflush(stdout);
    const QString name = QStringLiteral("A period's end to its clip playing in the page (p99 of %1)").arg(periods);
    SoundServer sound;
    if (!sound.start()) {
        report.add({name, QStringLiteral("no sound server: ") + sound.why(), {}, false, {}});
        return;
    }
    QTemporaryDir folder;
    sim::Ft847 radio;
    // Quiet before the radio starts, so that no period begins before the loop below asks for one.
    // The loop counts on this: it takes item i of the page's queue to be period i.
    radio.setStatusOverride(kQuiet);
    const QString link = folder.filePath(QStringLiteral("radio"));
    radio.setLink(link.toStdString());
    radio.start();
    {
        QFile ini(folder.filePath(QStringLiteral("kelvara.ini")));
        ini.open(QIODevice::WriteOnly);
        ini.write(iniText({.port = link, .skipSeconds = QStringLiteral("0")}));
        QFile conf(folder.filePath(QStringLiteral("kelvara.conf")));
        conf.open(QIODevice::WriteOnly);
        conf.write(QStringLiteral("[audio]\nrecord=true\ndevice=\"%1\"\nrate=16000\npreroll_ms=300\nhang_ms=%2\n"
                                  "keep_not_logged=true\n")
                       .arg(SoundServer::captureDevice())
                       .arg(kHangMs)
                       .toUtf8());
    }
    QProcess kelvarad;
    kelvarad.start(QStringLiteral(KELVARA_HEADLESS), {QStringLiteral("--dir"), folder.path()});
    // The view is set up on this file, so kelvarad gets up to 30 s to create it first.
    waitUntil([&] { return QFile::exists(folder.filePath(QStringLiteral("kelvara.db"))); }, 30000);
    web::WebSetup setup;
    setup.place.filePath = folder.filePath(QStringLiteral("kelvara.db"));
    setup.startFolder = folder.path();
    web::WebServer view(setup);
    QString error;
    HeadlessBrowser browser;
    // The order matters: the page can only be opened once the server has a port, and Listen is
    // clicked only when the page says its live connection is open. The first step that fails skips
    // the others, and nothing has been measured yet, so kelvarad is simply killed.
    if (!view.listenOn(*web::parseListenAddress(QStringLiteral("127.0.0.1:0"), &error), &error) || !browser.ok()
        || !browser.open(QUrl(QStringLiteral("http://127.0.0.1:%1/now").arg(view.port())))
        || !browser.waitFor(QStringLiteral("document.body.dataset.live === 'open'"), 60000)
        || !browser.click(QStringLiteral("#listen"))
        || !browser.waitFor(QStringLiteral("document.body.dataset.listening === '1'"), 60000)) {
        report.add({name, QStringLiteral("not set up: ") + error + browser.error(), {}, false, {}});
        kelvarad.kill();
        kelvarad.waitForFinished();
        return;
    }
    pause(1000);
    std::vector<double> ms;
    for (int i = 0; i < periods; ++i) {
        // Eight digits that change with each period: "14500000" for i = 0, "14500250" for i = 1,
        // up to "14509750" for i = 39, then from the start again.
        radio.setFrequencyReply(QStringLiteral("%1").arg(14500000 + (i % 40) * 250, 8, 10, QLatin1Char('0')).toStdString());
        radio.setStatusOverride(kBusy);
        pause(1200);
        radio.setStatusOverride(kQuiet);
        // Taken as the radio turns quiet, so the figure also holds the time kelvarad needs to
        // notice it and the hang time of the recording.
        const qint64 endedAt = QDateTime::currentMSecsSinceEpoch();
        // One expression serves as condition and value: it is false until item i exists, and then
        // gives the entry in playingAt, which becomes true once that is set. Both %1 are replaced
        // by the same i. The subtraction below needs that entry in milliseconds since the epoch,
        // like endedAt.
        const QString played = QStringLiteral("kelvaraListen.items.length > %1 && kelvaraListen.playingAt["
                                              "kelvaraListen.items[%1].period.id]")
                                   .arg(i);
        if (!browser.waitFor(played, 15000)) {
            report.add({name, QStringLiteral("period %1 of %2 never played").arg(i + 1).arg(periods), {}, false, {}});
            kelvarad.terminate();
            kelvarad.waitForFinished(10000);
            return;
        }
        ms.push_back(browser.evaluate(played).toDouble() - double(endedAt));
        // The next period waits for this clip to end; otherwise its own clip would queue behind
        // this one and the wait would count as latency. Running out of time here is not a failure,
        // the loop just goes on.
        browser.waitFor(QStringLiteral("kelvaraListen.log.filter(e => e.event === 'ended').length > %1").arg(i), 15000);
    }
    kelvarad.terminate();
    kelvarad.waitForFinished(10000);
    const double p99 = percentile(ms, 99);
    // With a hang of 500 ms the limit is 1500 ms. The hang is part of every measured time, so it
    // is allowed for in the limit.
    Figure f{name,
             QStringLiteral("%1 ms (p50 %2 ms, hang %3 ms)").arg(p99, 0, 'f', 0).arg(percentile(ms, 50), 0, 'f', 0).arg(kHangMs),
             QStringLiteral("<= hang + 1000 ms"), p99 <= kHangMs + 1000, {}};
    f.data.insert(QStringLiteral("p99_ms"), p99);
    f.data.insert(QStringLiteral("p50_ms"), percentile(ms, 50));
    report.add(f);
}

} // namespace

// The two runs follow each other, so the load of the search does not disturb the latency figures.
void webLiveRun(Report &report, int periods)
{
    latencyRun(report, periods);
    searchRun(report);
}

} // namespace bench
