// Listening from afar, in a real browser (Debian's chromium, headless,
// through its DevTools protocol): kelvarad on the simulated radio, keeping
// its journal and its clips in its own folder (a real sound server's null
// sink as its capture device), and the web view on that folder's
// kelvara.db with no journal server. Listen, pressed by a real click (the
// gesture the browser wants before it plays sound), plays each new period's
// clip in the order they started, one at a time, with no reload; a clip that
// fails is marked and passed over; Replay keeps the queue; a period's link
// opens it with its clip; search pages along its cursor; every page fits a
// phone; and Now says what the lone station does: OPEN, closed, radio
// silent, port lost, stopped.
// KELVARA_WEB_SHOTS=<folder> keeps a picture of each page there.
#include <QtTest>

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSqlQuery>

#include <csignal>

#include "support/browser.h"
#include "support/journalfiles.h"
#include "support/soundserver.h"
#include "support/station.h"
#include "web/webserver.h"

using namespace web;

namespace {

constexpr uint8_t kBusy = 0x0C, kQuiet = 0x80;

QString quoted(const QString &text)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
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
}

// The queue's log as "event id" lines, in order.
const QString kLog = QStringLiteral("kelvaraListen.log.map(e => e.event + ' ' + e.id)");

} // namespace

class TestWebListen : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void listenPlaysEachNewClipInOrder();
    void theQueueSurvivesAFailedClipAndAReplay();
    void aPeriodsLinkOpensItWithItsClip();
    void searchPagesAlongItsCursor();
    void everyPageFitsAPhone_data();
    void everyPageFitsAPhone();
    void nowSaysWhatTheLoneStationDoes();

private:
    QUrl url(const QString &pathAndQuery) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_view->port()).arg(pathAndQuery));
    }
    // A period on the simulated radio: busy on this frequency for a while,
    // then quiet; its id once its row and its kept clip are in the journal.
    QString period(const char *digits);
    // Ids of the periods in the order they started.
    QStringList periodIds() const;
    QString clipPathOf(const QString &id) const;

    SoundServer m_sound;
    QTemporaryDir m_folder; // the station's, and the view's
    std::unique_ptr<sim::Ft847> m_radio;
    QProcess m_kelvarad;
    std::unique_ptr<WebServer> m_view;
    std::unique_ptr<HeadlessBrowser> m_browser;
    QString m_link;
};

void TestWebListen::initTestCase()
{
    QVERIFY2(m_sound.start(), qPrintable(m_sound.why()));
    m_radio = std::make_unique<sim::Ft847>();
    m_radio->setStatusOverride(kQuiet);
    m_link = m_folder.filePath(QStringLiteral("radio"));
    m_radio->setLink(m_link.toStdString());
    m_radio->start();
    put(m_folder.filePath(QStringLiteral("kelvara.ini")), iniText({.port = m_link, .skipSeconds = QStringLiteral("0")}));
    put(m_folder.filePath(QStringLiteral("kelvara.conf")),
        QStringLiteral("[journal]\nstation=OH5LONE\n[audio]\nrecord=true\ndevice=\"%1\"\nrate=16000\npreroll_ms=300\n"
                       "hang_ms=300\nkeep_not_logged=true\n")
            .arg(SoundServer::captureDevice())
            .toUtf8());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "NOTIFY_SOCKET", "WATCHDOG_USEC"})
        env.remove(QString::fromLatin1(name));
    m_kelvarad.setProcessEnvironment(env);
    m_kelvarad.start(QStringLiteral(KELVARAD_BINARY), {QStringLiteral("--dir"), m_folder.path()});
    QVERIFY(m_kelvarad.waitForStarted(kGenerousMs));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_folder.filePath(QStringLiteral("kelvara.db"))), kGenerousMs);

    WebSetup setup;
    setup.place.filePath = m_folder.filePath(QStringLiteral("kelvara.db"));
    setup.startFolder = m_folder.path();
    m_view = std::make_unique<WebServer>(setup);
    QString error;
    QVERIFY2(m_view->listenOn(*parseListenAddress(QStringLiteral("127.0.0.1:0"), &error), &error), qPrintable(error));

    m_browser = std::make_unique<HeadlessBrowser>();
    QVERIFY2(m_browser->ok(), qPrintable(m_browser->error()));
    m_browser->setViewport(1366, 900);
}

void TestWebListen::cleanupTestCase()
{
    m_browser.reset();
    m_view.reset();
    if (m_kelvarad.state() != QProcess::NotRunning) {
        m_kelvarad.kill();
        m_kelvarad.waitForFinished();
    }
}

QStringList TestWebListen::periodIds() const
{
    JournalReader reader(m_folder.filePath(QStringLiteral("kelvara.db")));
    QStringList ids;
    QSqlQuery q(reader.db());
    if (q.exec(QStringLiteral("SELECT id FROM periods ORDER BY start_utc")))
        while (q.next())
            ids.append(q.value(0).toString());
    return ids;
}

QString TestWebListen::clipPathOf(const QString &id) const
{
    JournalReader reader(m_folder.filePath(QStringLiteral("kelvara.db")));
    QSqlQuery q(reader.db());
    q.prepare(QStringLiteral("SELECT clip_state, clip_path FROM periods WHERE id = ?"));
    q.addBindValue(id);
    if (!q.exec() || !q.next() || q.value(0).toString() != u"kept")
        return {};
    return q.value(1).toString();
}

QString TestWebListen::period(const char *digits)
{
    const qsizetype before = periodIds().size();
    m_radio->setFrequencyReply(digits);
    m_radio->setStatusOverride(kBusy);
    QTest::qWait(1200); // the signal's length, not an assertion
    m_radio->setStatusOverride(kQuiet);
    QString id;
    const bool kept = QTest::qWaitFor([&] {
        const QStringList ids = periodIds();
        if (ids.size() <= before)
            return false;
        id = ids.last();
        return !clipPathOf(id).isEmpty();
    }, kGenerousMs);
    return kept ? id : QString();
}

void TestWebListen::listenPlaysEachNewClipInOrder()
{
    // A clip kept before Listen is old news: not played.
    const QString old = period("14500000");
    QVERIFY(!old.isEmpty());
    QVERIFY(m_browser->open(url(QStringLiteral("/now"))));
    QVERIFY(m_browser->waitFor(QStringLiteral("document.body.dataset.live === 'open'"
                                              " && document.body.dataset.loaded === '1'"),
                               kGenerousMs));
    QVERIFY(m_browser->evaluate(QStringLiteral("window.keptAcross = 'yes'")).isString());
    const int loads = m_browser->loads();
    QVERIFY2(m_browser->click(QStringLiteral("#listen")), qPrintable(m_browser->error()));
    QVERIFY(m_browser->waitFor(QStringLiteral("document.body.dataset.listening === '1'"), kGenerousMs));

    QStringList made;
    for (const char *digits : {"14552500", "43312550", "14537500"}) {
        made << period(digits);
        QVERIFY(!made.last().isEmpty());
    }
    QVERIFY2(m_browser->waitFor(kLog + QStringLiteral(".filter(l => l.startsWith('ended')).length >= 3"), kGenerousMs),
             qPrintable(m_browser->evaluate(kLog).toVariant().toStringList().join(u',')));
    // One at a time, in the order the periods started, each to its end.
    QStringList expected;
    for (const QString &id : made)
        expected << QStringLiteral("start ") + id << QStringLiteral("ended ") + id;
    QCOMPARE(m_browser->evaluate(kLog).toVariant().toStringList(), expected);
    // The <audio> element's sources were the three clips, from a second
    // before each opening.
    const QStringList sources = m_browser->evaluate(QStringLiteral("kelvaraListen.log.filter(e => e.src).map(e => e.src)"))
                                    .toVariant()
                                    .toStringList();
    QCOMPARE(sources.size(), 3);
    for (int i = 0; i < 3; ++i)
        QVERIFY2(sources[i].contains(QStringLiteral("/clip?id=") + made[i]) && sources[i].contains(QStringLiteral("#t=")),
                 qPrintable(sources[i]));
    // What the lock screen shows: the last one's frequency and station.
    QCOMPARE(m_browser->evaluate(QStringLiteral("navigator.mediaSession.metadata.title + ' | '"
                                                " + navigator.mediaSession.metadata.artist"))
                 .toString(),
             QStringLiteral("145.375.00 MHz | OH5LONE"));
    // The card lists each period with a link to its own page.
    QVERIFY(m_browser->waitFor(QStringLiteral("!!document.querySelector('section.card tr[data-id=%1] a.period-link')")
                                   .arg(quoted(made[0])),
                               kGenerousMs));
    QCOMPARE(m_browser->evaluate(QStringLiteral("document.querySelector('section.card tr[data-id=%1] a.period-link')"
                                                ".getAttribute('href')")
                                     .arg(quoted(made[0])))
                 .toString(),
             QStringLiteral("/period/") + made[0]);
    QCOMPARE(m_browser->evaluate(QStringLiteral("window.keptAcross")).toString(), QStringLiteral("yes"));
    QCOMPARE(m_browser->loads(), loads);
    quiet(*m_browser);
    keepShot(*m_browser, QStringLiteral("now-listening"));
}

void TestWebListen::theQueueSurvivesAFailedClipAndAReplay()
{
    // Listening still, from the test before; paused, so three clips wait.
    QVERIFY(m_browser->evaluate(QStringLiteral("kelvaraListen.listening")).toBool());
    const int logged = m_browser->evaluate(QStringLiteral("kelvaraListen.log.length")).toInt();
    QVERIFY(m_browser->click(QStringLiteral("#q-pause")));
    QVERIFY(m_browser->waitFor(QStringLiteral("kelvaraListen.paused"), kGenerousMs));
    QStringList made;
    for (const char *digits : {"14560000", "14562500", "14565000"}) {
        made << period(digits);
        QVERIFY(!made.last().isEmpty());
    }
    QVERIFY(m_browser->waitFor(QStringLiteral("kelvaraListen.items.filter(i => i.state === 'waiting').length === 3"),
                               kGenerousMs));
    // An older period put in the queue (as from Search) goes before them:
    // the queue plays in the order the periods started.
    const QString older = periodIds().at(0);
    QVERIFY(m_browser->evaluate(QStringLiteral("fetch(kelvara.url('/api/period', {id: %1})).then(r => r.json())"
                                               ".then(j => { kelvaraListen.add(j.period); return true; })")
                                    .arg(quoted(older)),
                                kGenerousMs)
                .toBool());
    // The first one's file is gone: it cannot load.
    QVERIFY(QFile::remove(m_folder.filePath(clipPathOf(made[0]))));
    QVERIFY(m_browser->click(QStringLiteral("#q-pause")));
    // While the second plays, Replay starts it again; the third still waits.
    QVERIFY(m_browser->waitFor(kLog + QStringLiteral(".includes('start %1')").arg(made[1]), kGenerousMs));
    QVERIFY(m_browser->click(QStringLiteral("#q-replay")));
    QVERIFY(m_browser->waitFor(kLog + QStringLiteral(".filter(l => l.startsWith('ended')).length === %1").arg(6),
                               kGenerousMs));
    const QStringList log = m_browser->evaluate(kLog).toVariant().toStringList().mid(logged);
    QCOMPARE(log, (QStringList{"start " + older, "ended " + older, "start " + made[0], "failed " + made[0],
                               "start " + made[1], "replay " + made[1], "start " + made[1], "ended " + made[1],
                               "start " + made[2], "ended " + made[2]}));
    // The failed one is marked in the list, and the rest played.
    QCOMPARE(m_browser->evaluate(QStringLiteral("document.querySelector('#q-list li[data-id=%1]').className + ' '"
                                                " + document.querySelector('#q-list li[data-id=%1] .q-mark').textContent")
                                     .arg(quoted(made[0])))
                 .toString(),
             QStringLiteral("q-failed ✗ failed"));
    QCOMPARE(m_browser->evaluate(QStringLiteral("kelvaraListen.items.filter(i => i.state === 'played').length")).toInt(), 6);
}

void TestWebListen::aPeriodsLinkOpensItWithItsClip()
{
    const QString id = periodIds().at(1);
    QVERIFY(m_browser->open(url(QStringLiteral("/period/") + id)));
    QVERIFY(m_browser->waitFor(QStringLiteral("document.body.dataset.loaded === '1'"), kGenerousMs));
    const QString facts = m_browser->evaluate(QStringLiteral("document.querySelector('.facts').textContent")).toString();
    QVERIFY2(facts.contains(QStringLiteral("StationOH5LONE")) && facts.contains(QStringLiteral("Frequency145.525.00 MHz")),
             qPrintable(facts));
    // Its clip, loaded by the browser within the policy.
    const QJsonValue seconds = m_browser->evaluate(QStringLiteral(
        "(async () => {"
        "  const audio = document.querySelector('#period audio.clip');"
        "  audio.preload = 'auto';"
        "  audio.load();"
        "  await new Promise((ok, bad) => {"
        "    audio.onloadedmetadata = ok;"
        "    audio.onerror = () => bad(new Error('media error ' + (audio.error && audio.error.code)));"
        "  });"
        "  return audio.duration;"
        "})()"),
        kGenerousMs);
    QVERIFY2(seconds.isDouble() && seconds.toDouble() > 1.0, qPrintable(m_browser->error()));
    QVERIFY(m_browser->evaluate(QStringLiteral("!!document.querySelector('.clipbar-period')")).toBool());
    // The link to share: this period's address, with no token in it.
    QCOMPARE(m_browser->evaluate(QStringLiteral("document.getElementById('share').value")).toString(),
             url(QStringLiteral("/period/") + id).toString());
    quiet(*m_browser);
    keepShot(*m_browser, QStringLiteral("period"));
    // An id that is no period's says so.
    QVERIFY(m_browser->open(url(QStringLiteral("/period/no-such-id"))));
    QVERIFY(m_browser->waitFor(QStringLiteral("!document.getElementById('error').hidden"), kGenerousMs));
    QCOMPARE(m_browser->evaluate(QStringLiteral("document.getElementById('error').textContent")).toString(),
             QStringLiteral("id: no period of that id"));
}

void TestWebListen::searchPagesAlongItsCursor()
{
    // 145.5 to 145.7 MHz: 145.525, 145.600, 145.625, 145.650, newest first,
    // two a page.
    QVERIFY(m_browser->open(url(QStringLiteral("/search?from_hz=145.5&to_hz=145.7&rows=2"))));
    QVERIFY(m_browser->waitFor(QStringLiteral("document.body.dataset.rows === '2'"), kGenerousMs));
    QVERIFY(m_browser->click(QStringLiteral("#more")));
    QVERIFY(m_browser->waitFor(QStringLiteral("document.body.dataset.rows === '4'"
                                              " && document.getElementById('more').hidden"),
                               kGenerousMs));
    QCOMPARE(m_browser->evaluate(QStringLiteral("[...document.querySelectorAll('#results tbody tr')]"
                                                ".map(r => r.cells[1].textContent)"))
                 .toVariant()
                 .toStringList(),
             (QStringList{"145.650.00 MHz", "145.625.00 MHz", "145.600.00 MHz", "145.525.00 MHz"}));
    quiet(*m_browser);
    keepShot(*m_browser, QStringLiteral("search"));
}

void TestWebListen::everyPageFitsAPhone_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("ready"); // what says the page has drawn its data
    QTest::newRow("now") << "/now" << "document.body.dataset.loaded === '1'";
    QTest::newRow("last night") << "/night" << "document.body.dataset.loaded === '1'";
    QTest::newRow("frequencies") << "/frequencies" << "document.body.dataset.loaded === '1'";
    QTest::newRow("search") << "/search?from_hz=145&to_hz=146" << "document.body.dataset.loaded === '1'";
    QTest::newRow("a period") << "/period/" << "document.body.dataset.loaded === '1'";
}

void TestWebListen::everyPageFitsAPhone()
{
    QFETCH(QString, page);
    QFETCH(QString, ready);
    if (page == u"/period/")
        page += periodIds().at(1);
    m_browser->setViewport(360, 740);
    QVERIFY(m_browser->open(url(page)));
    QVERIFY(m_browser->waitFor(ready, kGenerousMs));
    // No sideways scroll, and each control big enough for a finger.
    QCOMPARE(m_browser->evaluate(QStringLiteral("document.documentElement.scrollWidth")).toInt(), 360);
    const QStringList small =
        m_browser
            ->evaluate(QStringLiteral(
                "[...document.querySelectorAll('button, a, select, input:not([type=checkbox]), summary')]"
                ".filter(e => { const r = e.getBoundingClientRect(); return r.width > 0 && r.height < 40; })"
                ".map(e => e.outerHTML.slice(0, 80))"))
            .toVariant()
            .toStringList();
    QVERIFY2(small.isEmpty(), qPrintable(small.join(u'\n')));
    keepShot(*m_browser, QStringLiteral("phone-") + QString(QTest::currentDataTag()).replace(u' ', u'-'));
    m_browser->setViewport(1366, 900);
}

void TestWebListen::nowSaysWhatTheLoneStationDoes()
{
    QVERIFY(m_browser->open(url(QStringLiteral("/now"))));
    QVERIFY(m_browser->waitFor(QStringLiteral("document.body.dataset.live === 'open'"), kGenerousMs));
    const QString squelch = QStringLiteral("(document.querySelector('section.card .squelch') || {}).textContent");
    const auto shows = [&](const QString &text) {
        return m_browser->waitFor(squelch + QStringLiteral(" === %1").arg(quoted(text)), kGenerousMs);
    };
    const auto said = [&] { return m_browser->evaluate(squelch).toString(); };
    QVERIFY2(shows(QStringLiteral("closed · last heard 145.650.00 MHz")), qPrintable(said()));
    QVERIFY(m_browser->evaluate(QStringLiteral("document.querySelector('section.card .port').textContent"))
                .toString()
                .startsWith(QStringLiteral("port open (") + m_link));

    m_radio->setFrequencyReply("43390000");
    m_radio->setStatusOverride(kBusy);
    QVERIFY2(m_browser->waitFor(squelch + QStringLiteral(".startsWith('OPEN 433.900.00 MHz since ')"), kGenerousMs),
             qPrintable(said()));
    m_radio->setStatusOverride(kQuiet);
    QVERIFY2(shows(QStringLiteral("closed · last heard 433.900.00 MHz")), qPrintable(said()));

    // The radio answers no poll: said, standing out, and gone when it answers.
    m_radio->setFaults({.dropStatusReplies = true});
    QVERIFY2(m_browser->waitFor(squelch + QStringLiteral(".startsWith('RADIO SILENT (no answer to the polls) since ')"),
                                kGenerousMs),
             qPrintable(said()));
    QVERIFY(m_browser->evaluate(QStringLiteral("document.querySelector('section.card').classList.contains('card-bad')")).toBool());
    keepShot(*m_browser, QStringLiteral("now-silent"));
    m_radio->setFaults({});
    QVERIFY2(shows(QStringLiteral("closed · last heard 433.900.00 MHz")), qPrintable(said()));

    // The adapter pulled out: the port lost, then back.
    m_radio->unplug(4000);
    QVERIFY2(m_browser->waitFor(squelch + QStringLiteral(".startsWith('PORT LOST ' + %1 + ' since ')").arg(quoted(m_link)),
                                kGenerousMs),
             qPrintable(said()));
    keepShot(*m_browser, QStringLiteral("now-lost"));
    QVERIFY2(m_browser->waitFor(squelch + QStringLiteral(".startsWith('closed')"), kGenerousMs), qPrintable(said()));

    // Stopped: said at once, not a green "closed" until it goes stale.
    ::kill(pid_t(m_kelvarad.processId()), SIGTERM);
    QVERIFY(m_kelvarad.waitForFinished(kGenerousMs));
    QVERIFY2(m_browser->waitFor(squelch + QStringLiteral(".startsWith('STOPPED since ')"), kGenerousMs), qPrintable(said()));
    QVERIFY(m_browser->evaluate(QStringLiteral("document.querySelector('section.card').classList.contains('card-bad')")).toBool());
    quiet(*m_browser);
    keepShot(*m_browser, QStringLiteral("now-stopped"));
}

QTEST_MAIN(TestWebListen)
#include "tst_weblisten.moc"
