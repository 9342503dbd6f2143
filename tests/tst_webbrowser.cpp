// The web view in a real browser (Debian's chromium, headless, driven
// through its DevTools protocol), over a journal server of the test's own
// read through a SELECT-only role: every station's card, a period of the
// window on the simulated radio appearing on the open page by itself, a
// hostile station name shown as text with no dialog and no policy
// violation, last night's first-heard frequency and a transmission heard at
// two stations counted once, and a server that goes away and comes back.
// KELVARA_WEB_SHOTS=<folder> keeps a picture of each page there.
#include <QtTest>

#include <QJsonArray>

#include <cmath>
#include <vector>

#include "audio/clipwriter.h"
#include "support/browser.h"
#include "support/historyjournal.h"
#include "support/journalfiles.h"
#include "support/modalcloser.h"
#include "support/pgserver.h"
#include "support/station.h"
#include "settings/stationconf.h"
#include "web/webserver.h"

using namespace web;

namespace {

constexpr uint8_t kBusy = 0x0C, kQuiet = 0x80;
const QString kDb = QStringLiteral("club");
const QString kHostile = QStringLiteral("<img src=x onerror=alert(1)>");

// The cards' station names, in the page's order, as the page shows them.
const QString kCardNames = QStringLiteral(
    "[...document.querySelectorAll('section.card')].map(s => s.querySelector('h2').textContent)");

// The text of the card of a station (found by its name, never by a
// selector built from it).
QString cardText(const QString &station)
{
    return QStringLiteral("([...document.querySelectorAll('section.card')].find(s => s.dataset.station === %1)"
                          " || {textContent: ''}).textContent")
        .arg(QString::fromUtf8(QJsonDocument(QJsonArray{station}).toJson(QJsonDocument::Compact)).mid(1).chopped(1));
}

void keepShot(HeadlessBrowser &browser, const QString &name)
{
    const QString folder = qEnvironmentVariable("KELVARA_WEB_SHOTS");
    if (!folder.isEmpty())
        QVERIFY2(browser.screenshot(QDir(folder).filePath(name + QStringLiteral(".png"))), qPrintable(browser.error()));
}

// Nothing the page did was a dialog, a blocked script or an error.
void quiet(HeadlessBrowser &browser)
{
    QVERIFY2(browser.settle(), qPrintable(browser.error()));
    QVERIFY2(browser.dialogs().isEmpty(), qPrintable(browser.dialogs().join(u'\n')));
    QVERIFY2(browser.cspViolations().isEmpty(), qPrintable(browser.cspViolations().join(u'\n')));
    QVERIFY2(browser.consoleErrors().isEmpty(), qPrintable(browser.consoleErrors().join(u'\n')));
}

} // namespace

class TestWebBrowser : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void nowRendersEveryStation();
    void lengthsAndLevelsAsAListenerReadsThem_data();
    void lengthsAndLevelsAsAListenerReadsThem();
    void aTransmissionHeardAtTwoStationsOnItsOwnPage();
    void aHostileNameIsText();
    void lastNightCountsATransmissionOnce();
    void aPeriodOfTheWindowAppearsWithoutAReload();
    void frequenciesSortAndOpenOne();
    void aClipPlaysInThePage();
    void aServerAwayIsSaidAndTheViewComesBack();

private:
    QUrl url(const QString &pathAndQuery) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_view->port()).arg(pathAndQuery));
    }

    std::unique_ptr<PgServer> m_pg;
    std::unique_ptr<WebServer> m_view;
    std::unique_ptr<HeadlessBrowser> m_browser;
    QTemporaryDir m_startFolder; // the view's, where recordings/ is
    QDate m_morning;
    QList<QByteArray> m_texts; // what the seeded rows point at
};

void TestWebBrowser::initTestCase()
{
    m_pg = std::make_unique<PgServer>();
    QVERIFY2(m_pg->ok(), qPrintable(m_pg->error()));
    QVERIFY(m_pg->exec(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE %1").arg(kDb)));
    QVERIFY(m_pg->addReader(kDb, QStringLiteral("kelvara_web")));

    // Last night, in UTC: from 18:00 yesterday to 08:00 today.
    m_morning = QDateTime::currentDateTimeUtc().date();
    const QString night = m_morning.addDays(-1).toString(Qt::ISODate);
    const QString morning = m_morning.toString(Qt::ISODate);
    const QString weekAgo = m_morning.addDays(-8).toString(Qt::ISODate);
    const auto at = [this](const QString &text) {
        m_texts.append(text.toUtf8());
        return m_texts.last().constData();
    };
    const QByteArray hostile = kHostile.toUtf8();
    m_texts.append(hostile);
    const char *const hostileName = m_texts.last().constData();
    const QList<HistoryRow> rows{
        // Heard before: not first heard last night.
        {at(weekAgo + QStringLiteral("T21:00:00.000Z")), 20000, "145.500.00 MHz", 9, nullptr, "OH2TEST"},
        {at(weekAgo + QStringLiteral("T22:00:00.000Z")), 20000, "146.000.00 MHz", 9, nullptr, hostileName},
        // One transmission heard at two stations, overlapping.
        {at(night + QStringLiteral("T21:00:00.000Z")), 30000, "145.500.00 MHz", 20, nullptr, "OH2TEST"},
        {at(night + QStringLiteral("T21:00:05.000Z")), 35000, "145.500.00 MHz", 14, nullptr, "OH3NIGHT"},
        // Never heard before.
        {at(night + QStringLiteral("T20:00:00.000Z")), 10000, "433.500.00 MHz", 25, nullptr, "OH2TEST"},
        {at(morning + QStringLiteral("T02:00:00.000Z")), 5000, "146.000.00 MHz", 7, nullptr, hostileName},
    };
    QVERIFY(writeHistoryServer(m_pg->uri(kDb), rows));
    // The hostile station's live row too, as a station of that name keeps it.
    QVERIFY(m_pg->exec(kDb, QStringLiteral("INSERT INTO station_now VALUES (%1, 'open', '/dev/ttyUSB0', true, false,"
                                           " NULL, NULL, '', to_char(now() AT TIME ZONE 'UTC',"
                                           " 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), to_char(now() AT TIME ZONE 'UTC',"
                                           " 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'))")
                                .arg(QStringLiteral("'<img src=x onerror=alert(1)>'"))));

    WebSetup setup;
    setup.place.serverUri = m_pg->uri(kDb, QStringLiteral("kelvara_web"));
    setup.zone = QTimeZone::utc();
    setup.startFolder = m_startFolder.path();
    m_view = std::make_unique<WebServer>(setup);
    QString error;
    QVERIFY(m_view->listenOn(*parseListenAddress(QStringLiteral("127.0.0.1:0"), &error), &error));

    m_browser = std::make_unique<HeadlessBrowser>();
    QVERIFY2(m_browser->ok(), qPrintable(m_browser->error()));
    m_browser->setViewport(1280, 900);
}

void TestWebBrowser::cleanupTestCase()
{
    m_browser.reset();
    m_view.reset();
    m_pg.reset();
}

void TestWebBrowser::nowRendersEveryStation()
{
    QVERIFY2(m_browser->open(url(QStringLiteral("/now"))), qPrintable(m_browser->error()));
    QVERIFY2(m_browser->waitFor(QStringLiteral("document.body.dataset.loaded === '1'"), kGenerousMs),
             qPrintable(m_browser->error()));
    QCOMPARE(m_browser->evaluate(kCardNames).toArray(), (QJsonArray{kHostile, "OH2TEST", "OH3NIGHT"}));
    // Each card lists its logged periods, newest first.
    QCOMPARE(m_browser
                 ->evaluate(QStringLiteral("[...document.querySelectorAll('section.card')].map(s =>"
                                           " s.querySelectorAll('tbody tr').length)"))
                 .toArray(),
             (QJsonArray{2, 3, 1}));
    QVERIFY(m_browser->evaluate(cardText(QStringLiteral("OH3NIGHT"))).toString().contains("145.500.00 MHz"));
    // The live row there is: the hostile station's port; the others keep none.
    QVERIFY(m_browser->evaluate(cardText(kHostile)).toString().contains("port open (/dev/ttyUSB0)"));
    QVERIFY(m_browser->evaluate(cardText(QStringLiteral("OH2TEST"))).toString().contains("squelch: not known here"));
    // Lengths in one form, levels in S-units with the meter in the tooltip.
    QCOMPARE(m_browser
                 ->evaluate(QStringLiteral("[...[...document.querySelectorAll('section.card')].find(s => s.dataset.station"
                                           " === 'OH2TEST').querySelectorAll('tbody tr')].map(r => r.cells[2].textContent"
                                           " + ' ' + r.cells[3].textContent + ' (' + r.cells[3].title + ')')"))
                 .toVariant()
                 .toStringList(),
             (QStringList{"0:30 S9+5 (meter 20 of 31)", "0:10 S9+30 (meter 25 of 31)", "0:20 S4 (meter 9 of 31)"}));
    quiet(*m_browser);
    keepShot(*m_browser, QStringLiteral("now"));
}

void TestWebBrowser::lengthsAndLevelsAsAListenerReadsThem_data()
{
    QTest::addColumn<QString>("expression"); // run in the page Now left open
    QTest::addColumn<QString>("expected");
    // A length: m:ss under an hour, h:mm:ss from an hour, to the nearest second.
    QTest::newRow("nothing") << "kelvara.duration(0)" << "0:00";
    QTest::newRow("under half a second") << "kelvara.duration(499)" << "0:00";
    QTest::newRow("half a second rounds up") << "kelvara.duration(500)" << "0:01";
    QTest::newRow("6.5 s") << "kelvara.duration(6500)" << "0:07";
    QTest::newRow("a minute, rounded to it") << "kelvara.duration(59999)" << "1:00";
    QTest::newRow("just under an hour") << "kelvara.duration(3599499)" << "59:59";
    QTest::newRow("an hour, rounded to it") << "kelvara.duration(3599500)" << "1:00:00";
    QTest::newRow("ten hours") << "kelvara.duration(36000000)" << "10:00:00";
    // The FT-847's meter, 0 to 31: S9 at 19, S = raw * 9 / 19 below it, 5 dB a step above.
    QTest::newRow("meter 0") << "kelvara.sUnits(0)" << "S0";
    QTest::newRow("meter 2") << "kelvara.sUnits(2)" << "S0";
    QTest::newRow("meter 3") << "kelvara.sUnits(3)" << "S1";
    QTest::newRow("meter 18") << "kelvara.sUnits(18)" << "S8";
    QTest::newRow("meter 19") << "kelvara.sUnits(19)" << "S9";
    QTest::newRow("meter 20") << "kelvara.sUnits(20)" << "S9+5";
    QTest::newRow("meter 31") << "kelvara.sUnits(31)" << "S9+60";
    // The questions carry the browser's zone; the pages' own addresses do not.
    QTest::newRow("a question in the browser's zone")
        << "String(new URL(kelvara.url('/api/now'), location.origin).searchParams.get('tz')"
           " === Intl.DateTimeFormat().resolvedOptions().timeZone)"
        << "true";
    QTest::newRow("a page's address without it") << "kelvara.url('/now', {follow: ['A', 'B']})" << "/now?follow=A&follow=B";
}

void TestWebBrowser::lengthsAndLevelsAsAListenerReadsThem()
{
    QFETCH(QString, expression);
    QFETCH(QString, expected);
    QCOMPARE(m_browser->evaluate(expression).toString(), expected);
}

void TestWebBrowser::aTransmissionHeardAtTwoStationsOnItsOwnPage()
{
    // Asked by the page of the journal server, through the SELECT-only role.
    const auto idsOf = [this](const QString &path) {
        return m_browser
            ->evaluate(QStringLiteral("fetch(kelvara.url(%1)).then(r => r.ok ? r.json() : Promise.reject(r.status))"
                                      ".then(j => (j.periods || j.elsewhere).map(p => p.station + ' ' + p.start))")
                           .arg(QString::fromUtf8(QJsonDocument(QJsonArray{path}).toJson(QJsonDocument::Compact)).mid(1).chopped(1)),
                       kGenerousMs)
            .toVariant()
            .toStringList();
    };
    const QString night = m_morning.addDays(-1).toString(Qt::ISODate), weekAgo = m_morning.addDays(-8).toString(Qt::ISODate);
    QCOMPARE(idsOf(QStringLiteral("/api/search?hz=145.500.00")),
             (QStringList{"OH3NIGHT " + night + " 21:00:05", "OH2TEST " + night + " 21:00:00",
                          "OH2TEST " + weekAgo + " 21:00:00"}));
    QCOMPARE(idsOf(QStringLiteral("/api/search?hz=145.500.00&rows=1&after=") + night + QStringLiteral("T21:00:05.000Z~r4")),
             QStringList{"OH2TEST " + night + " 21:00:00"});
    QCOMPARE(idsOf(QStringLiteral("/api/live?since=") + weekAgo + QStringLiteral("T00:00:00.000Z")), QStringList{});
    // OH2TEST's 21:00 on 145.500 was heard at OH3NIGHT too: its page shows both.
    const QString id = QStringLiteral("r3");
    QCOMPARE(idsOf(QStringLiteral("/api/period?id=") + id), QStringList{"OH3NIGHT " + night + " 21:00:05"});
    QVERIFY(m_browser->open(url(QStringLiteral("/period/") + id)));
    QVERIFY(m_browser->waitFor(QStringLiteral("document.body.dataset.loaded === '1'"), kGenerousMs));
    QCOMPARE(m_browser->evaluate(QStringLiteral("document.querySelector('#period h2').textContent + ' | '"
                                                " + [...document.querySelectorAll('#elsewhere .other')].map(o => o.dataset.station).join()"))
                 .toString(),
             QStringLiteral("145.500.00 MHz at OH2TEST | OH3NIGHT"));
    quiet(*m_browser);
}

void TestWebBrowser::aHostileNameIsText()
{
    for (const char *page : {"/now", "/frequencies", "/night"}) {
        const QString path = QLatin1String(page) + (QByteArray(page) == "/night"
                                                        ? QStringLiteral("?morning=") + m_morning.toString(Qt::ISODate)
                                                        : QString());
        QVERIFY2(m_browser->open(url(path)), qPrintable(m_browser->error()));
        QVERIFY2(m_browser->waitFor(QStringLiteral("document.body.dataset.loaded === '1'"), kGenerousMs), page);
        // The name is there as its characters, and made no element.
        QVERIFY2(m_browser->evaluate(QStringLiteral("document.body.textContent.includes(%1)")
                                         .arg(QStringLiteral("'<img src=x onerror=alert(1)>'")))
                     .toBool(),
                 page);
        QCOMPARE(m_browser->evaluate(QStringLiteral("document.querySelectorAll('img:not(.heatmap)').length")).toInt(), 0);
        quiet(*m_browser);
    }
}

void TestWebBrowser::lastNightCountsATransmissionOnce()
{
    QVERIFY(m_browser->open(url(QStringLiteral("/night?morning=") + m_morning.toString(Qt::ISODate))));
    QVERIFY2(m_browser->waitFor(QStringLiteral("document.body.dataset.loaded === '1'"), kGenerousMs),
             qPrintable(m_browser->error()));
    const auto rowsOf = [this](const char *section) {
        return m_browser
            ->evaluate(QStringLiteral("[...document.querySelectorAll('#%1 tbody tr')].map(r =>"
                                      " [...r.cells].map(c => c.textContent))")
                           .arg(QLatin1String(section)))
            .toArray();
    };
    // 433.500 was never heard before; 145.500 and 146.000 were.
    const QJsonArray first = rowsOf("first-heard");
    QCOMPARE(first.size(), 1);
    QCOMPARE(first[0].toArray()[0].toString(), QStringLiteral("433.500.00 MHz"));
    QCOMPARE(first[0].toArray()[3].toString(), QStringLiteral("OH2TEST"));
    // Heard at two stations: one transmission, listed once.
    const QJsonArray shared = rowsOf("shared");
    QCOMPARE(shared.size(), 1);
    QCOMPARE(shared[0].toArray()[0].toString(), QStringLiteral("145.500.00 MHz"));
    QCOMPARE(shared[0].toArray()[3].toString(), QStringLiteral("OH2TEST, OH3NIGHT"));
    QJsonArray busy145;
    for (const QJsonValue &row : rowsOf("busiest"))
        if (row.toArray()[0].toString() == u"145.500.00 MHz")
            busy145 = row.toArray();
    QCOMPARE(busy145.size(), 5);
    QCOMPARE(busy145[1].toString(), QStringLiteral("1"));
    QVERIFY(m_browser->evaluate(QStringLiteral("document.getElementById('summary').textContent")).toString().contains(
        QStringLiteral("3 transmissions (4 periods)")));
    quiet(*m_browser);
    keepShot(*m_browser, QStringLiteral("night"));
}

void TestWebBrowser::aPeriodOfTheWindowAppearsWithoutAReload()
{
    ModalCloser closer;
    Station s;
    s.radio().setStatusOverride(kQuiet);
    s.writeIni({.port = s.link(), .skipSeconds = QStringLiteral("-1")});
    QCOMPARE(saveJournalServer(s.path(QStringLiteral("kelvara.conf")), m_pg->uri(kDb), QStringLiteral("OH9LIVE")),
             QString());
    s.start();

    QVERIFY(m_browser->open(url(QStringLiteral("/now"))));
    QVERIFY(m_browser->waitFor(QStringLiteral("document.body.dataset.live === 'open'"), kGenerousMs));
    const int loads = m_browser->loads();
    QVERIFY(m_browser->evaluate(QStringLiteral("window.keptAcross = 'yes'")).isString());
    // The station appears by its live row, the port open.
    QVERIFY2(m_browser->waitFor(cardText(QStringLiteral("OH9LIVE")) + QStringLiteral(".includes('port open')"),
                                kGenerousMs),
             qPrintable(m_browser->evaluate(kCardNames).toVariant().toStringList().join(u',')));

    s.radio().setFrequencyReply("43312550");
    s.radio().setStatusOverride(kBusy);
    QVERIFY(m_browser->waitFor(cardText(QStringLiteral("OH9LIVE")) + QStringLiteral(".includes('OPEN 433.125.50 MHz')"),
                               kGenerousMs));
    s.radio().setStatusOverride(kQuiet);
    // The period, once journalled and sent, is on the card.
    QVERIFY(m_browser->waitFor(
        QStringLiteral("([...document.querySelectorAll('section.card')].find(s => s.dataset.station === 'OH9LIVE')"
                       "?.querySelectorAll('tbody tr').length ?? 0) === 1"),
        kGenerousMs));
    QVERIFY(m_browser->evaluate(cardText(QStringLiteral("OH9LIVE"))).toString().contains("last heard 433.125.50 MHz"));
    // By itself: the page was never loaded again.
    QCOMPARE(m_browser->evaluate(QStringLiteral("window.keptAcross")).toString(), QStringLiteral("yes"));
    QCOMPARE(m_browser->loads(), loads);
    quiet(*m_browser);
    keepShot(*m_browser, QStringLiteral("now-live"));
    s.program().Paaformi.Exit1Click();
}

void TestWebBrowser::frequenciesSortAndOpenOne()
{
    QVERIFY(m_browser->open(url(QStringLiteral("/frequencies"))));
    QVERIFY(m_browser->waitFor(QStringLiteral("document.body.dataset.loaded === '1'"), kGenerousMs));
    const QString firstColumn =
        QStringLiteral("[...document.querySelectorAll('#table tbody tr')].map(r => r.cells[0].textContent)");
    // By hits: 145.500 three times, 146.000 twice.
    QCOMPARE(m_browser->evaluate(firstColumn).toVariant().toStringList().mid(0, 2), (QStringList{"145.500.00 MHz", "146.000.00 MHz"}));
    // A click on a header sorts by it; frequency goes upwards.
    QVERIFY(m_browser->evaluate(QStringLiteral("document.querySelector('th[data-key=frequency] a').click(), true")).toBool());
    QVERIFY(m_browser->waitFor(QStringLiteral("location.search.includes('sort=frequency')"
                                              " && document.body.dataset.loaded === '1'"),
                               kGenerousMs));
    QCOMPARE(m_browser->evaluate(firstColumn).toVariant().toStringList().mid(0, 3),
             (QStringList{"145.500.00 MHz", "146.000.00 MHz", "433.125.50 MHz"}));
    // A row opens its heat map, drawn, and its periods.
    QVERIFY(m_browser->evaluate(QStringLiteral("document.querySelector('#table tbody tr').click(), true")).toBool());
    QVERIFY(m_browser->waitFor(QStringLiteral("document.querySelectorAll('#detail tbody tr').length === 3"
                                              " && document.querySelectorAll('#detail svg.heatmap rect').length > 0"),
                               kGenerousMs));
    // The map is in the page, so each cell's count shows as its tooltip; a
    // legend says what its colours mean.
    const QString night = m_morning.addDays(-1).toString(Qt::ISODate), weekAgo = m_morning.addDays(-8).toString(Qt::ISODate);
    QCOMPARE(m_browser
                 ->evaluate(QStringLiteral("[...document.querySelectorAll('#detail svg.heatmap rect')]"
                                           ".filter(r => r.dataset.count > 0).map(r => r.querySelector('title').textContent)"))
                 .toVariant()
                 .toStringList(),
             (QStringList{weekAgo + QStringLiteral(" 21:00: 1 start"), night + QStringLiteral(" 21:00: 2 starts")}));
    QCOMPARE(m_browser->evaluate(QStringLiteral("[...document.querySelectorAll('#detail svg.heatmap g.legend text')]"
                                                ".map(t => t.textContent).join('|')"))
                 .toString(),
             QStringLiteral("starts an hour:|0|1|2"));
    QCOMPARE(m_browser->evaluate(QStringLiteral("document.querySelector('#detail h2').textContent")).toString(),
             QStringLiteral("145.500.00 MHz"));
    // The CSV link asks for the table as shown.
    QVERIFY(m_browser->evaluate(QStringLiteral("document.getElementById('csv').getAttribute('href')"))
                .toString()
                .startsWith(QStringLiteral("/api/frequencies.csv?sort=frequency")));
    quiet(*m_browser);
    keepShot(*m_browser, QStringLiteral("frequencies"));
}

void TestWebBrowser::aClipPlaysInThePage()
{
    // Three seconds of 440 Hz, written as the recorder writes a clip, for
    // OH3NIGHT's period: the opening one second into the clip.
    ClipWriter writer(m_startFolder.path(), QDateTime::currentDateTime(), 16000, 1);
    std::vector<qint16> tone(3 * 16000);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = qint16(8000 * std::sin(2 * M_PI * 440 * double(i) / 16000));
    QVERIFY(writer.write(tone.data(), int(tone.size())));
    const QString path = writer.finish(QStringLiteral("145.500.00 MHz"));
    QVERIFY2(!path.isEmpty(), qPrintable(writer.failureText()));
    QVERIFY(m_pg->exec(kDb, QStringLiteral("UPDATE periods SET clip_path = '%1', clip_offset_ms = 1000,"
                                           " clip_length_ms = 3000, clip_state = 'kept', clip_overruns = 0"
                                           " WHERE station = 'OH3NIGHT'")
                                .arg(path)));

    QVERIFY(m_browser->open(url(QStringLiteral("/now"))));
    QVERIFY(m_browser->waitFor(QStringLiteral("document.body.dataset.loaded === '1'"), kGenerousMs));
    // The browser fetches it, within the policy, and reads its length.
    const QJsonValue seconds = m_browser->evaluate(QStringLiteral(
        "(async () => {"
        "  const card = [...document.querySelectorAll('section.card')].find(s => s.dataset.station === 'OH3NIGHT');"
        "  const audio = card.querySelector('audio.clip');"
        "  audio.preload = 'auto';"
        "  audio.load();"
        "  await new Promise((ok, bad) => {"
        "    audio.onloadedmetadata = ok;"
        "    audio.onerror = () => bad(new Error('media error ' + (audio.error && audio.error.code)));"
        "  });"
        "  return audio.duration;"
        "})()"),
        kGenerousMs);
    QVERIFY2(seconds.isDouble(), qPrintable(m_browser->error()));
    QVERIFY2(std::abs(seconds.toDouble() - 3.0) < 0.1, qPrintable(QString::number(seconds.toDouble())));
    // From a second before the opening: the start of this clip.
    QVERIFY(m_browser->evaluate(QStringLiteral("document.querySelector('section.card audio.clip').src"))
                .toString()
                .endsWith(QStringLiteral("#t=0")));
    quiet(*m_browser);
}

void TestWebBrowser::aServerAwayIsSaidAndTheViewComesBack()
{
    QVERIFY(m_pg->stop());
    QVERIFY(m_browser->open(url(QStringLiteral("/frequencies"))));
    QCOMPARE(m_browser->evaluate(QStringLiteral("document.body.dataset.page")).toString(), QStringLiteral("away"));
    QVERIFY(m_browser->evaluate(QStringLiteral("document.body.textContent")).toString().contains(
        QStringLiteral("The journal cannot be read just now: journal server away")));
    keepShot(*m_browser, QStringLiteral("away"));
    const int loads = m_browser->loads();
    QVERIFY(m_pg->start());
    // The page loads itself again and is the page asked for.
    QVERIFY(m_browser->waitFor(QStringLiteral("document.body.dataset.page === 'frequencies'"
                                              " && document.body.dataset.loaded === '1'"),
                               kGenerousMs));
    QVERIFY(m_browser->loads() > loads);
    QVERIFY(m_browser->evaluate(QStringLiteral("document.querySelectorAll('#table tbody tr').length")).toInt() >= 3);
    QVERIFY(m_browser->settle());
    QCOMPARE(m_browser->dialogs(), QStringList{});
    QCOMPARE(m_browser->cspViolations(), QStringList{});
    // The browser says of each away page that it came with 503; nothing else.
    for (const QString &error : m_browser->consoleErrors())
        QVERIFY2(error.contains(QStringLiteral("status of 503")), qPrintable(error));
}

QTEST_MAIN(TestWebBrowser)
#include "tst_webbrowser.moc"
