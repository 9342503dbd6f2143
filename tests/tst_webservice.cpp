// kelvara-web as a browser's and an intruder's requests meet it: the real
// server on a real port over real journals (a kelvara.db file, and a
// PostgreSQL server read through a SELECT-only role). What each page asks
// answers with the journal's rows; bad values get 400 and a short text; a
// journal away gets 503 and the page that retries; every answer carries the
// policy; beyond loopback the token is asked; oversized, foreign and
// too-frequent requests are refused; the live socket tells of new rows.
#include <QtTest>

#include <functional>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QWebSocket>

#include "journal/historycsv.h"
#include "journal/serverschema.h"
#include "support/historyjournal.h"
#include "support/journalfiles.h"
#include "support/pgserver.h"
#include "web/livefeed.h"
#include "web/webserver.h"

using namespace web;

namespace {

// A default-made one has status 0, which no server sends, so a request that timed out fails its
// status check instead of passing for an answer.
struct Answer {
    int status = 0;
    QByteArray body;
    QHash<QByteArray, QByteArray> headers; // names in lower case
    // A body that is not a JSON object gives an empty object. Values looked up in it are
    // undefined, so the comparison fails and nothing crashes.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// Asks with GET and waits for the whole answer. The wait runs an event loop, which a server made
// in the test's own thread needs before it can accept and answer. Without an answer within 30 s
// the result is an empty Answer, status 0.
Answer get(const QUrl &url, const QList<std::pair<QByteArray, QByteArray>> &headers = {})
{
    // Made at the first call, when the application object already exists, and kept until the
    // process ends. One manager for the whole run lets later requests reuse its connections.
    static QNetworkAccessManager *manager = new QNetworkAccessManager;
    QNetworkRequest request(url);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    // The caller of QNetworkAccessManager::get() owns the reply. Held here, it is deleted on the
    // early return as well as on the normal one.
    std::unique_ptr<QNetworkReply> reply(manager->get(request));
    // Set up before any event loop runs again, so the finished signal cannot slip by between
    // asking and listening for it.
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    if (!finished.wait(30000))
        return {};
    Answer a;
    // Refusals such as 401, 404 or 503 also end in the finished signal and carry their status
    // here. A connection that failed has no such attribute, and toInt() then gives 0.
    a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    a.body = reply->readAll();
    // Header names are case-insensitive in HTTP. Lowering them once lets the tests look each up by
    // one spelling, and a lookup with capitals would find nothing.
    for (const auto &[name, value] : reply->rawHeaderPairs())
        a.headers.insert(name.toLower(), value);
    return a;
}

// What comes back on a connection of its own for these bytes, until the
// server closes it or the first answer is whole.
QByteArray raw(quint16 port, const QByteArray &bytes)
{
    // A bare socket rather than the network manager: the tests using this send a foreign Host, a
    // body on a GET or headers that never end, just as the bytes are given.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // With no connection the result is empty, which statusOf() turns into 0.
    if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 10000))
        return {};
    socket.write(bytes);
    QByteArray got;
    (void)QTest::qWaitFor([&] {
        // The condition is run again and again, so each run adds what has come since the last one.
        // The wait's own result is dropped on purpose: after 15 s the caller judges whatever
        // arrived.
        got += socket.readAll();
        const qsizetype head = got.indexOf("\r\n\r\n");
        if (head >= 0) {
            // Only the head is lowered and searched, so the body can neither be changed nor be
            // mistaken for a header.
            const QByteArray lower = got.left(head).toLower();
            const qsizetype at = lower.indexOf("content-length: ");
            if (at >= 0 && got.size() >= head + 4 + lower.mid(at + 16).split('\r').first().toLongLong())
                return true;
        }
        return socket.state() == QAbstractSocket::UnconnectedState;
    }, 15000);
    // Takes along anything still in the socket's buffer when the wait ended.
    return got + socket.readAll();
}

// The code follows the nine characters of "HTTP/1.1 ", so "HTTP/1.1 421 ..." gives 421. Anything
// else, an empty answer included, gives 0.
int statusOf(const QByteArray &answer)
{
    return answer.startsWith("HTTP/1.1 ") ? answer.mid(9, 3).toInt() : 0;
}

// Keeps the order of the answer, since the tests check order as well as content. An object without
// an id adds an empty string, so it still shows up as a difference.
QStringList idsOf(const QJsonArray &periods)
{
    QStringList ids;
    for (const QJsonValue &p : periods)
        ids.append(p.toObject().value(QStringLiteral("id")).toString());
    return ids;
}

// A view of its own over a journal, on a free loopback port.
struct View {
    std::unique_ptr<WebServer> server;
    // Stays 0 when the server could not listen. The real port is known only after listenOn(),
    // because the default address asks the system for any free one.
    quint16 port = 0;

    // Takes the setup by value: the zone set below does not reach the caller's copy, and a test
    // may change its own setup and build a second View from it.
    explicit View(WebSetup setup, const QString &listen = QStringLiteral("127.0.0.1:0"))
    {
        // Fixed whatever the machine's zone is. The local times the tests expect, two hours ahead
        // of UTC in winter, rest on it.
        setup.zone = QTimeZone("Europe/Helsinki");
        server = std::make_unique<WebServer>(setup);
        QString error;
        const auto address = parseListenAddress(listen, &error);
        // A constructor cannot fail a test, so a refusal is only written as a warning. The port
        // stays 0 and the test's first request then fails.
        if (address && server->listenOn(*address, &error))
            port = server->port();
        else
            qWarning("%s", qPrintable(error));
    }
    // The path goes in by the last arg(). Put in earlier, an escape in it such as the %2D of
    // "club%2Dsecret" could be taken for a place marker.
    QUrl url(const QString &pathAndQuery) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(pathAndQuery));
    }
};

// No token is set here, so a view from this setup serves loopback only. Tests that need a token or
// a request limit add it to the returned value.
WebSetup fileSetup(const QString &db, const QString &folder = {})
{
    WebSetup s;
    s.place.filePath = db;
    s.startFolder = folder;
    return s;
}

// Writes one logged row straight into the journal file over a connection of its own, as another
// program would while the view is reading it.
bool insertPeriod(const QString &path, const QString &id, const char *startUtc, qint64 hz, const QString &station)
{
    // Qt keeps connections by name for the whole process, so the name carries the period's id to
    // stay apart from others in use.
    const QString name = QStringLiteral("insert-") + id;
    bool ok = false;
    {
        // The inner block ends the database handle and the query before removeDatabase() below.
        // Removing a connection that is still held makes Qt warn and leaves queries on it
        // unusable.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery q(db);
            q.prepare(QStringLiteral("INSERT INTO periods (id, station, start_utc, end_utc, duration_ms, frequency_hz,"
                                     " frequency_text, status_byte, level, logged, why_not, log_line, sent)"
                                     " VALUES (?, ?, ?, ?, 5000, ?, '145.500.00 MHz', 0, 9, 1, NULL, 'x', 0)"));
            // The values are bound by position and must follow the question marks in the
            // statement: id, station, start, end, frequency. The start is bound twice, once for
            // end_utc.
            for (const QVariant &v : {QVariant(id), QVariant(station), QVariant(QString::fromLatin1(startUtc)),
                                      QVariant(QString::fromLatin1(startUtc)), QVariant(hz)})
                q.addBindValue(v);
            ok = q.exec();
            if (!ok)
                qWarning("%s", qPrintable(q.lastError().text()));
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

const QString kFileJournal = QStringLiteral("kelvara.db");

// A period as the listening pages meet it.
struct Listened {
    QString id, station;
    // Always written as "2026-02-01T20:10:00.000Z". The tests compare these as text, which agrees
    // with time order only while each has the same form and length.
    QString startUtc;
    qint64 durationMs;
    // Without a value the row gets NULL, a period with no frequency.
    std::optional<qint64> hz;
    QString clip; // empty: no recording made
};

// A journal of the program's own schema holding only these rows.
QString listenedJournal(const QString &folder, const QList<Listened> &rows);

// Adds the rows in the order given and stops at the first that fails. There is no transaction, so
// the rows before it stay written. The journal must already have its tables.
bool insertListened(const QString &path, const QList<Listened> &rows)
{
    // One fixed name serves each call, which works because the connection is removed before
    // returning. The cursor test calls this twice.
    const QString name = QStringLiteral("insert-listened");
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        ok = db.open();
        for (const Listened &r : rows) {
            if (!ok)
                break;
            // The Z in the text makes this a UTC time, so the end worked out from it is in UTC
            // too.
            const QDateTime start = QDateTime::fromString(r.startUtc, Qt::ISODateWithMs);
            // The Z is quoted and written as a plain letter, since this format would not add a
            // zone by itself. The end then has the same shape as the start.
            const QString end = start.addMSecs(r.durationMs).toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"));
            QSqlQuery q(db);
            q.prepare(QStringLiteral("INSERT INTO periods (id, station, start_utc, end_utc, duration_ms, frequency_hz,"
                                     " frequency_text, status_byte, level, logged, why_not, log_line, sent, clip_path,"
                                     " clip_offset_ms, clip_length_ms, clip_state, clip_overruns)"
                                     " VALUES (?, ?, ?, ?, ?, ?, 'x', 0, 9, 1, NULL, 'x', 0, ?, ?, ?, ?, ?)"));
            // Only these two states have a file. The others, such as "recording" or "deleted", are
            // stored with their state alone, and their path, offset, length and overruns are NULL.
            const bool file = r.clip == u"kept" || r.clip == u"cut short";
            // An invalid QVariant is bound as NULL.
            const QVariant none;
            // Eleven values for eleven question marks, in the same order. A clip is made 1300 ms
            // longer than its period, so 5000 ms gives a length of 6300, with an offset of 1000.
            for (const QVariant &v :
                 {QVariant(r.id), QVariant(r.station), QVariant(r.startUtc), QVariant(end), QVariant(r.durationMs),
                  r.hz ? QVariant(*r.hz) : none, file ? QVariant(QStringLiteral("recordings/x/") + r.id + QStringLiteral(".opus")) : none,
                  file ? QVariant(1000) : none, file ? QVariant(r.durationMs + 1300) : none,
                  r.clip.isEmpty() ? none : QVariant(r.clip), file ? QVariant(0) : none})
                q.addBindValue(v);
            ok = q.exec();
            if (!ok)
                qWarning("%s", qPrintable(q.lastError().text()));
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

QString listenedJournal(const QString &folder, const QList<Listened> &rows)
{
    // The folder is shared by the whole test class and its data rows, so a running number gives
    // each journal a file of its own.
    static int serial = 0;
    const QString path = QDir(folder).filePath(QStringLiteral("listened%1.db").arg(++serial));
    // The empty list stands in for the default rows, leaving tables with nothing in them. This has
    // to come before the insert, which needs the tables. If either step fails the path comes back
    // empty, and callers check for that.
    return writeHistoryJournal(path, {}) && insertListened(path, rows) ? path : QString();
}

// Thirty periods over three stations and four frequencies, some starting
// at the same instant (the cursor's ties), some recorded.
QList<Listened> listenedNight()
{
    QList<Listened> out;
    // Station goes by i % 3 and clip state by i % 6, so the two are tied: OH2TEST has only "kept"
    // and "cut short", OH3NIGHT only none and "failed", OH5LONE only "recording" and "deleted".
    // Changing either list changes what the live queue and search tests expect.
    const QStringList stations{"OH2TEST", "OH3NIGHT", "OH5LONE"};
    const QList<qint64> hz{145500000, 145525000, 433125500, 146000000};
    const QStringList clips{"kept", "", "recording", "cut short", "failed", "deleted"};
    for (int i = 0; i < 30; ++i) {
        // Groups are 7 s apart: n09 to n11 start at 20:10:21. The last group, n27 to n29, has 63,
        // which the lines below turn into 20:11:03, so those three alone fall in the next minute.
        const int second = (i / 3) * 7; // three by three at one instant
        // The number is padded to two digits so that ids sort as text in the order they were made:
        // n09 before n10. Ties at one instant are settled by id, so this matters to the expected
        // order.
        out.append({QStringLiteral("n%1").arg(i, 2, 10, QLatin1Char('0')), stations[i % 3],
                    QStringLiteral("2026-02-01T20:%1:%2.000Z").arg(second / 60 + 10, 2, 10, QLatin1Char('0')).arg(second % 60, 2, 10, QLatin1Char('0')),
                    1000LL * (1 + i % 5), hz[(i / 2) % 4], clips[i % 6]});
    }
    return out;
}

// What a search should find, newest first: the test's own reading of the rows.
QStringList expectedSearch(const QList<Listened> &rows, const std::function<bool(const Listened &)> &keep)
{
    // Works only from the rows the test wrote and a condition in C++, never from the server's
    // answer, so the two are independent readings of the same night.
    QList<Listened> found;
    for (const Listened &r : rows)
        if (keep(r))
            found.append(r);
    // Newest start first and, at the same start, the greater id first: n29, n28, n27, then n26.
    // The ids differ, so the order is complete and the result can be compared as a list.
    std::sort(found.begin(), found.end(), [](const Listened &a, const Listened &b) {
        return a.startUtc != b.startUtc ? a.startUtc > b.startUtc : a.id > b.id;
    });
    QStringList ids;
    for (const Listened &r : found)
        ids.append(r.id);
    return ids;
}

} // namespace

// Lets a search condition travel as a test data column through addColumn() and QFETCH. The macro
// specialises a Qt template and has to stand outside any namespace.
Q_DECLARE_METATYPE(std::function<bool(const Listened &)>)

class TestWebService : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this before each test function and again before each of its data rows.
    void init();

    void nowShowsEveryStationsLastLoggedPeriods();
    void nowOfOneStation();
    void frequenciesSortFilterAndCsv();
    void badValuesGet400WithAShortText_data();
    void badValuesGet400WithAShortText();
    void everyAnswerCarriesThePolicy_data();
    void everyAnswerCarriesThePolicy();
    void pagesAndScriptsAreBuiltIn();
    void aTokenIsAskedWhenOneIsSet_data();
    void aTokenIsAskedWhenOneIsSet();
    void withNoTokenOnlyLoopbackNamesAreServed();
    void beyondLoopbackWithNoTokenItWillNotStart();
    void onlyGetAndSmallRequestsAreTaken();
    void aClientGoneBeforeItsAnswer();
    void oneAddressAsksOnlySoOften();
    void heatmapsKeepTheLastDaysOfALongRange();
    void clipsArePlayedFromUnderRecordings();
    void aMissingJournalGets503AndThePageRetries();
    void theLiveSocketTellsOfNewRows();
    void theLiveSocketRefusesOtherSites();
    void searchPagesAlongItsCursor_data();
    void searchPagesAlongItsCursor();
    void theLiveQueueAsksForClipsSinceAMoment();
    void onePeriodWithTheSameTransmissionElsewhere_data();
    void onePeriodWithTheSameTransmissionElsewhere();
    void aPhoneCanKeepTheViewOnItsHomeScreen();
    void theStartSaysWhereToOpenItAndWhereTheClipsAre();
    void timesAreInTheZoneThePageAsks_data();
    void timesAreInTheZoneThePageAsks();
    void aViewInAFolderOfItsOwnFindsEachStationsClips_data();
    void aViewInAFolderOfItsOwnFindsEachStationsClips();

private:
    // One folder for the whole run, removed with the object at its end. What a test writes here,
    // such as a kelvara.conf, is still there for the tests after it, so file names must not meet
    // by accident.
    QTemporaryDir m_dir;
    // The journal of the test now running, replaced by init().
    QString m_db;
};

void TestWebService::init()
{
    QVERIFY(m_dir.isValid());
    // A new name from the clock, so clips and rows that one test writes into its journal do not
    // turn up in the next.
    m_db = m_dir.filePath(QStringLiteral("t%1.db").arg(QDateTime::currentMSecsSinceEpoch()));
    QVERIFY(writeHistoryJournal(m_db));
}

// Checks the cards of Now against the default journal rows: which periods are in, their order, and
// how one of them is put into words.
void TestWebService::nowShowsEveryStationsLastLoggedPeriods()
{
    View view(fileSetup(m_db));
    // Fails here, with the warning from View above it, when the server did not get to listen.
    QVERIFY(view.port);
    const Answer a = get(view.url(QStringLiteral("/api/now")));
    QCOMPARE(a.status, 200);
    QCOMPARE(a.headers.value("content-type"), QByteArray("application/json"));
    const QJsonArray cards = a.json().value(QStringLiteral("stations")).toArray();
    QCOMPARE(cards.size(), 2);
    QCOMPARE(cards[0].toObject().value(QStringLiteral("name")).toString(), QStringLiteral("OH2TEST"));
    QCOMPARE(cards[1].toObject().value(QStringLiteral("name")).toString(), QStringLiteral("OTHER"));
    // Logged ones only, newest first: p5 was too short, p8 on the skip list.
    QCOMPARE(idsOf(cards[0].toObject().value(QStringLiteral("periods")).toArray()),
             (QStringList{"p4", "p3", "p7", "p6", "p2", "p1"}));
    QCOMPARE(idsOf(cards[1].toObject().value(QStringLiteral("periods")).toArray()), QStringList{"p9"});
    // The second on the card, after p4. It is chosen because its local time falls so close to
    // midnight that a wrong zone would show in the date or the hour.
    const QJsonObject p3 = cards[0].toObject().value(QStringLiteral("periods")).toArray()[1].toObject();
    // 21:59:50 UTC is ten to midnight in Helsinki.
    QCOMPARE(p3.value(QStringLiteral("start")).toString(), QStringLiteral("2026-01-03 23:59:50"));
    QCOMPARE(p3.value(QStringLiteral("frequency")).toString(), QStringLiteral("145.200.00 MHz"));
    QCOMPARE(p3.value(QStringLiteral("duration")).toString(), QStringLiteral("0:00:20"));
    QCOMPARE(p3.value(QStringLiteral("level")).toInt(), 7);
}

// Asks for one station by name and checks that the list is cut at its old end, not its new one.
void TestWebService::nowOfOneStation()
{
    // More than a card holds: the newest 20 of 25.
    QList<HistoryRow> rows;
    // Holds the text of the start times until the journal is written, because the rows below are
    // built from bare pointers into these byte arrays.
    QList<QByteArray> starts;
    // One start a minute, 10:00 to 10:24, so no two are equal and the order is certain.
    for (int i = 0; i < 25; ++i)
        starts.append(QStringLiteral("2026-01-05T10:%1:00.000Z").arg(i, 2, 10, QLatin1Char('0')).toLatin1());
    for (const QByteArray &s : starts)
        rows.append(HistoryRow{s.constData(), 1000, "145.500.00 MHz", 3, nullptr, "MANY"});
    const QString db = m_dir.filePath(QStringLiteral("many.db"));
    QVERIFY(writeHistoryJournal(db, rows));
    View view(fileSetup(db));
    const Answer a = get(view.url(QStringLiteral("/api/now?station=MANY")));
    QCOMPARE(a.status, 200);
    const QJsonArray cards = a.json().value(QStringLiteral("stations")).toArray();
    QCOMPARE(cards.size(), 1);
    const QStringList ids = idsOf(cards[0].toObject().value(QStringLiteral("periods")).toArray());
    QCOMPARE(ids.size(), 20);
    // The rows are r1 to r25 in time order, so the newest 20 run from r25 down to r6 (25 - 20 +
    // 1).
    QCOMPARE(ids.first(), QStringLiteral("r25"));
    QCOMPARE(ids.last(), QStringLiteral("r6"));
}

// Goes through the table's order, its filters and the CSV with one journal. The same rows give
// different counts as the station, the skip list and the dates come into play.
void TestWebService::frequenciesSortFilterAndCsv()
{
    View view(fileSetup(m_db));
    // 145.200.00: p1, p2, p3 at OH2TEST and p9 at OTHER (p8 is on the skip
    // list); 439.125.50: p4; no frequency: p6, p7.
    Answer a = get(view.url(QStringLiteral("/api/frequencies?sort=hits")));
    QCOMPARE(a.status, 200);
    QJsonArray rows = a.json().value(QStringLiteral("rows")).toArray();
    // By hits the order is 145.200.00 with 4, no frequency with 2 and 439.125.50 with 1. The
    // periods without a frequency are counted together as a row of their own.
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0].toObject().value(QStringLiteral("frequency")).toString(), QStringLiteral("145.200.00 MHz"));
    QCOMPARE(rows[0].toObject().value(QStringLiteral("hits")).toInt(), 4);
    QCOMPARE(rows[1].toObject().value(QStringLiteral("frequency")).toString(), QStringLiteral("no frequency"));
    QCOMPARE(rows[2].toObject().value(QStringLiteral("hits")).toInt(), 1);
    QCOMPARE(a.json().value(QStringLiteral("stations")).toArray(), (QJsonArray{"OH2TEST", "OTHER"}));

    // skip=1 counts the periods on the skip list as well. For OH2TEST that adds p8 and leaves out
    // p9, which was heard at OTHER, so 145.200.00 has 4 hits again, but not the same four.
    a = get(view.url(QStringLiteral("/api/frequencies?sort=frequency&station=OH2TEST&skip=1")));
    rows = a.json().value(QStringLiteral("rows")).toArray();
    QCOMPARE(rows.size(), 3);
    QVERIFY(rows[0].toObject().value(QStringLiteral("hz")).isNull()); // none sorts first upwards
    QCOMPARE(rows[1].toObject().value(QStringLiteral("hz")).toDouble(), 145200000.0);
    QCOMPARE(rows[1].toObject().value(QStringLiteral("hits")).toInt(), 4); // p1 p2 p3 and p8 of the skip list
    QCOMPARE(rows[2].toObject().value(QStringLiteral("hz")).toDouble(), 439125500.0);

    // 3 January, local: p1, p2, p3 (ten to midnight), p6, p7, and p9 at OTHER.
    a = get(view.url(QStringLiteral("/api/frequencies?from=2026-01-03&to=2026-01-03&sort=airtime&order=asc")));
    rows = a.json().value(QStringLiteral("rows")).toArray();
    // p4 is not of that day, so the 439.125.50 row is gone altogether instead of standing there
    // with no hits.
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].toObject().value(QStringLiteral("airtime")).toString(), QStringLiteral("0:00:07"));
    // Sent in milliseconds beside the written form, so the half second of 56.5 s is not lost.
    QCOMPARE(rows[1].toObject().value(QStringLiteral("airtimeMs")).toDouble(), 56500.0); // with p9 at OTHER

    a = get(view.url(QStringLiteral("/api/frequencies.csv?station=OTHER")));
    QCOMPARE(a.status, 200);
    QVERIFY(a.headers.value("content-type").startsWith("text/csv"));
    // "attachment" makes a browser save the table as a file instead of showing it.
    QVERIFY(a.headers.value("content-disposition").startsWith("attachment"));
    QVERIFY(a.body.startsWith(history::tableCsvHeader()));
    const QList<QByteArray> lines = a.body.split('\n');
    QCOMPARE(lines.size(), 3); // header, one frequency, the last line end
    QVERIFY(lines[1].contains("145200000"));
}

// Each row is a request with one bad value and the text it should bring. The text names the
// parameter first, so whoever asked can tell which one to mend.
void TestWebService::badValuesGet400WithAShortText_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("text");
    // Well formed, but February has no 30th: the date has to be checked against the calendar and
    // not only for its shape.
    QTest::newRow("a date") << "/api/frequencies?from=2026-02-30" << "from: no such date or time";
    QTest::newRow("a range backwards") << "/api/frequencies?from=2026-01-05&to=2026-01-04" << "to: not after from";
    QTest::newRow("a station that is not there") << "/api/frequencies?station=NOWHERE"
                                                 << "station: no station of that name in the journal";
    QTest::newRow("a station on Now") << "/api/now?station=NOWHERE"
                                      << "station: no station of that name in the journal";
    // The text shows that "none" is a value hz accepts, for the periods that have no frequency.
    QTest::newRow("a frequency") << "/api/frequency?hz=abc" << "hz: not a frequency in hertz (or none)";
    QTest::newRow("a night's morning") << "/api/night?morning=tomorrow" << "morning: not a date (YYYY-MM-DD)";
    QTest::newRow("a night's hour") << "/api/night?from=18" << "from: not a time of day (HH:MM)";
    QTest::newRow("a clip without id") << "/clip" << "id: not a period's id";
}

void TestWebService::badValuesGet400WithAShortText()
{
    QFETCH(QString, path);
    QFETCH(QString, text);
    View view(fileSetup(m_db));
    const Answer a = get(view.url(path));
    QCOMPARE(a.status, 400);
    // The whole body is compared, with the line end added here, so any further words in it would
    // fail.
    QCOMPARE(a.body, (text + u'\n').toUtf8());
}

// The rows take one of each kind of answer, refusals and unknown paths among them, because a
// header added only where things go well would be missing just there.
void TestWebService::everyAnswerCarriesThePolicy_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::newRow("a page") << "/now" << 200;
    QTest::newRow("a script") << "/static/now.js" << 200;
    QTest::newRow("JSON") << "/api/now" << 200;
    QTest::newRow("a heat map") << "/api/heatmap.svg?hz=145200000" << 200;
    QTest::newRow("a refusal") << "/api/frequencies?from=x" << 400;
    QTest::newRow("nothing there") << "/etc/passwd" << 404;
    QTest::newRow("no such script") << "/static/../webserver.cpp" << 404;
}

void TestWebService::everyAnswerCarriesThePolicy()
{
    QFETCH(QString, path);
    QFETCH(int, status);
    View view(fileSetup(m_db));
    const Answer a = get(view.url(path));
    QCOMPARE(a.status, status);
    // Header names were lowered by get(), so the lookup has to be in lower case.
    const QByteArray csp = a.headers.value("content-security-policy");
    // With default-src 'none' a browser loads only what another directive allows, and scripts are
    // allowed from the view's own address alone.
    QVERIFY2(csp.contains("script-src 'self'"), csp.constData());
    QVERIFY(csp.contains("default-src 'none'"));
    // Either of these would let script run that did not come as a file from the view, which is
    // what the two directives above rule out.
    QVERIFY(!csp.contains("unsafe-inline"));
    QVERIFY(!csp.contains("unsafe-eval"));
    // Tells the browser to keep to the stated content type and not to guess another from the
    // bytes.
    QCOMPARE(a.headers.value("x-content-type-options"), QByteArray("nosniff"));
    // An address here may carry ?token=, and this keeps the browser from passing it on in the
    // Referer header when a link is followed.
    QCOMPARE(a.headers.value("referrer-policy"), QByteArray("no-referrer"));
}

// Reads each page as text and then fetches the scripts it names, so a page that asks for a script
// the server does not have is found here and not first in a browser.
void TestWebService::pagesAndScriptsAreBuiltIn()
{
    View view(fileSetup(m_db));
    for (const char *page : {"/", "/now", "/night", "/frequencies", "/search", "/period/p1"}) {
        const Answer a = get(view.url(QLatin1String(page)));
        QCOMPARE(a.status, 200);
        QVERIFY(a.headers.value("content-type").startsWith("text/html"));
        // Nothing from elsewhere, and no script in the page itself.
        QVERIFY2(!a.body.contains("http://") && !a.body.contains("https://") && !a.body.contains("//cdn"), page);
        // Matches a script tag with no src in it: "<script>" does, "<script src=...>" does not.
        // The policy blocks inline scripts, so one left in a page would silently not run.
        static const QRegularExpression inlineScript(QStringLiteral("<script(?![^>]*\\bsrc=)[^>]*>"));
        QVERIFY2(!inlineScript.match(QString::fromUtf8(a.body)).hasMatch(), page);
        // Looks for handlers such as onclick= by their first letters after a space. It is coarse:
        // a word like "one" in the page's text would fail it too, so words beginning with "on"
        // cannot follow a space in these pages.
        QVERIFY(!a.body.contains(" on"));
        // Catches only double-quoted addresses under /static/, which is how the pages must write
        // them for this check to reach them.
        static const QRegularExpression scripts(QStringLiteral("src=\"(/static/[^\"]+)\""));
        for (const QRegularExpressionMatch &m : scripts.globalMatch(QString::fromUtf8(a.body))) {
            const Answer script = get(view.url(m.captured(1)));
            QCOMPARE(script.status, 200);
            QVERIFY(script.headers.value("content-type").startsWith("text/javascript"));
        }
    }
}

// Each row gives a path, an Authorization header (empty for none) and the status expected when the
// token is club-secret-42.
void TestWebService::aTokenIsAskedWhenOneIsSet_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("authorization");
    QTest::addColumn<int>("status");
    QTest::newRow("none") << "/api/now" << QByteArray() << 401;
    QTest::newRow("a page with none") << "/now" << QByteArray() << 401;
    QTest::newRow("wrong in the query") << "/api/now?token=letmein" << QByteArray() << 401;
    // One character short of the token. A comparison that stopped at the shorter of the two would
    // let it in.
    QTest::newRow("a prefix of it") << "/api/now?token=club-secret-4" << QByteArray() << 401;
    QTest::newRow("in the query") << "/api/now?token=club-secret-42" << QByteArray() << 200;
    // %2D is an escaped hyphen, so the query value has to be unescaped before it is compared.
    QTest::newRow("escaped in the query") << "/api/now?token=club%2Dsecret%2D42" << QByteArray() << 200;
    QTest::newRow("as a bearer") << "/api/now" << QByteArray("Bearer club-secret-42") << 200;
    // The token in the query is right, yet the answer is 401: a bearer header, when there is one,
    // decides alone.
    QTest::newRow("a wrong bearer") << "/api/now?token=club-secret-42" << QByteArray("Bearer nope") << 401;
    QTest::newRow("a page with it") << "/night?token=club-secret-42" << QByteArray() << 200;
    // Files under /static/ hold nothing from the journal and are served without the token.
    QTest::newRow("a script needs none") << "/static/common.js" << QByteArray() << 200;
}

void TestWebService::aTokenIsAskedWhenOneIsSet()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, authorization);
    QFETCH(int, status);
    WebSetup setup = fileSetup(m_db);
    setup.conf.token = QStringLiteral("club-secret-42");
    View view(setup);
    QList<std::pair<QByteArray, QByteArray>> headers;
    // Sent only when the row has one, since an empty Authorization header is not the same request
    // as one without it.
    if (!authorization.isEmpty())
        headers.append({"Authorization", authorization});
    const Answer a = get(view.url(path), headers);
    QCOMPARE(a.status, status);
    // The refusal must not carry a station's name from the journal in its body.
    if (status == 401)
        QVERIFY(!a.body.contains("OH2TEST"));
}

// Both requests come over loopback from this machine and differ only in their Host header, so it
// is the name asked for that decides. The port in it is not the one listened on, and the local
// request is served all the same.
void TestWebService::withNoTokenOnlyLoopbackNamesAreServed()
{
    View view(fileSetup(m_db));
    const QByteArray foreign = raw(view.port, "GET /api/now HTTP/1.1\r\nHost: evil.example.org:8047\r\n\r\n");
    // 421 is HTTP's "misdirected request": the server does not answer for that name.
    QCOMPARE(statusOf(foreign), 421);
    QVERIFY(!foreign.contains("OH2TEST"));
    const QByteArray local = raw(view.port, "GET /api/now HTTP/1.1\r\nHost: localhost:8047\r\n\r\n");
    QCOMPARE(statusOf(local), 200);
    QVERIFY(local.contains("OH2TEST"));
}

// Tries the rule twice, on the class and on the built program, and then shows that a token in the
// configuration lifts it.
void TestWebService::beyondLoopbackWithNoTokenItWillNotStart()
{
    WebServer server(fileSetup(m_db));
    QString error;
    const auto everywhere = parseListenAddress(QStringLiteral("0.0.0.0:0"), &error);
    // The address itself is a proper one and is parsed. The refusal comes later, from listenOn(),
    // which also knows the setup.
    QVERIFY(everywhere);
    QVERIFY(!server.listenOn(*everywhere, &error));
    QCOMPARE(error, QStringLiteral("listening on 0.0.0.0 (beyond loopback) needs a token: set [web] token= in "
                                   "kelvara.conf"));

    // The command says so and ends.
    QProcess web;
    // The kelvara.conf written further down lands in this folder, and the second start of the same
    // process object finds its token there.
    web.setWorkingDirectory(m_dir.path());
    web.start(QStringLiteral(KELVARA_WEB_BINARY),
              {QStringLiteral("--db"), m_db, QStringLiteral("--listen"), QStringLiteral("0.0.0.0:0")});
    QVERIFY(web.waitForFinished(30000));
    QCOMPARE(web.exitCode(), 1);
    QVERIFY(web.readAllStandardError().contains("needs a token"));

    // With one it serves, and asks it.
    QFile conf(m_dir.filePath(QStringLiteral("kelvara.conf")));
    QVERIFY(conf.open(QIODevice::WriteOnly));
    conf.write("[web]\ntoken=club-secret-42\n");
    // Closing writes the text out to the file before the program is started to read it.
    conf.close();
    web.start(QStringLiteral(KELVARA_WEB_BINARY),
              {QStringLiteral("--db"), m_db, QStringLiteral("--listen"), QStringLiteral("0.0.0.0:0")});
    // Reading standard error also empties it, so the pieces are gathered here. The words waited
    // for and the port may come in different reads.
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += web.readAllStandardError()).contains("serving"), 30000);
    // Port 0 was asked for, so the real one is known only from the address the program prints: the
    // digits between a colon and a slash at the end of a line.
    static const QRegularExpression portOf(QStringLiteral(":(\\d+)/\\n"));
    const quint16 port = quint16(portOf.match(QString::fromUtf8(said)).captured(1).toInt());
    QVERIFY(port);
    // This request comes from loopback and is refused still: once a token is set, being local does
    // not replace it.
    QCOMPARE(get(QUrl(QStringLiteral("http://127.0.0.1:%1/api/now").arg(port))).status, 401);
    QCOMPARE(get(QUrl(QStringLiteral("http://127.0.0.1:%1/api/now?token=club-secret-42").arg(port))).status, 200);
    web.terminate();
    QVERIFY(web.waitForFinished(30000));
    // On Unix terminate() sends SIGTERM. A process killed by the signal would count as crashed, so
    // this shows that the program ended by itself.
    QCOMPARE(web.exitStatus(), QProcess::NormalExit);
}

// Each request goes out by raw(), byte for byte, on a connection of its own, so a connection
// closed after a refusal does not disturb the next one.
void TestWebService::onlyGetAndSmallRequestsAreTaken()
{
    View view(fileSetup(m_db));
    QCOMPARE(statusOf(raw(view.port, "POST /api/now HTTP/1.1\r\nHost: localhost\r\nContent-Length: 2\r\n\r\n{}")),
             405);
    QCOMPARE(statusOf(raw(view.port, "DELETE /api/now HTTP/1.1\r\nHost: localhost\r\n\r\n")), 405);
    // Any body on a GET is too much: three bytes are enough for a 413.
    QCOMPARE(statusOf(raw(view.port, "GET /api/now HTTP/1.1\r\nHost: localhost\r\nContent-Length: 3\r\n\r\nabc")),
             413);
    // An address past 4 KiB.
    QCOMPARE(statusOf(raw(view.port, "GET /api/now?x=" + QByteArray(5000, 'a') + " HTTP/1.1\r\nHost: localhost\r\n\r\n")),
             414);
    // Headers that never end: cut off after 16 KiB, the connection closed.
    const QByteArray endless = "GET /api/now HTTP/1.1\r\nHost: localhost\r\nX-Fill: " + QByteArray(40000, 'a');
    // These bytes hold no blank line, so the request is never complete. The server has to answer
    // on its size alone, while it is still coming in.
    const QByteArray answer = raw(view.port, endless);
    QCOMPARE(statusOf(answer), 413);
    QVERIFY(answer.contains("request too large"));
    // And the view goes on serving.
    QCOMPARE(get(view.url(QStringLiteral("/api/now"))).status, 200);
}

void TestWebService::aClientGoneBeforeItsAnswer()
{
    View view(fileSetup(m_db));
    // Clients that ask and hang up at once, several asking the same thing:
    // their answers, ready later, go nowhere, and the view goes on.
    for (int i = 0; i < 8; ++i) {
        // Made anew in each round and gone at its end, so each client has its own connection.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, view.port);
        QVERIFY(QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 10000));
        // Even rounds ask for Now and odd ones for the night: four clients for each, close
        // together.
        socket.write(i % 2 ? "GET /api/night HTTP/1.1\r\nHost: localhost\r\n\r\n"
                           : "GET /api/now HTTP/1.1\r\nHost: localhost\r\n\r\n");
        // Waits until the request has left this socket's buffer. abort() drops what is still
        // unsent, and the server would then have nothing to answer.
        QVERIFY(QTest::qWaitFor([&] { return socket.bytesToWrite() == 0; }, 10000));
        // Closes at once, without reading a byte of the answer.
        socket.abort();
    }
    // Runs the event loop for half a second, so that answers finished after their clients left are
    // dealt with before the view is asked again.
    QTest::qWait(500);
    // The same two questions as the clients that left, so anything their unfinished requests had
    // left behind would be met here.
    QCOMPARE(get(view.url(QStringLiteral("/api/now"))).status, 200);
    QCOMPARE(get(view.url(QStringLiteral("/api/night"))).status, 200);
}

void TestWebService::oneAddressAsksOnlySoOften()
{
    WebSetup setup = fileSetup(m_db);
    setup.conf.requestsPerSecond = 1; // a burst of 2
    View view(setup);
    QElapsedTimer took;
    took.start();
    QList<int> statuses;
    // Asks for a stylesheet, so the limit is seen to count static files too and not only questions
    // to the journal.
    for (int i = 0; i < 5; ++i)
        statuses.append(get(view.url(QStringLiteral("/static/kelvara.css"))).status);
    // At one request a second, two from the burst and two more gained in 2.5 s make four at the
    // most, so one of five must be refused. On a slower run five could rightly pass and the check
    // would prove nothing.
    if (took.elapsed() > 2500)
        QSKIP("the machine was too slow to ask five times within the burst");
    QCOMPARE(statuses.mid(0, 2), (QList<int>{200, 200}));
    QVERIFY2(statuses.contains(429), qPrintable(QString::number(statuses.count(429))));
    const Answer refused = get(view.url(QStringLiteral("/api/now")));
    // The allowance may have grown again by now, so the header is checked only if this request was
    // in fact refused.
    if (refused.status == 429)
        QCOMPARE(refused.headers.value("retry-after"), QByteArray("1"));
    // A second later the address may ask again.
    // (Each try is a request of its own, refused or not.)
    QVERIFY(QTest::qWaitFor([&] { return get(view.url(QStringLiteral("/static/kelvara.css"))).status == 200; }, 10000));
}

// Asks for a range of more than a year and a half and checks that it is cut at its old end, that
// the counts lie in the right local hours, and that picture and JSON tell of the cut alike.
void TestWebService::heatmapsKeepTheLastDaysOfALongRange()
{
    View view(fileSetup(m_db));
    // 3 January: p1 and p2 in the morning, p3 at ten to midnight (Helsinki).
    Answer a = get(view.url(QStringLiteral("/api/heatmap.svg?hz=145200000&from=2024-06-01&to=2026-01-04")));
    QCOMPARE(a.status, 200);
    QCOMPARE(a.headers.value("content-type"), QByteArray("image/svg+xml"));
    // One rectangle for each hour of each day, 8880 in all. The count holds only while the picture
    // uses no other rect, not even for a background.
    QCOMPARE(a.body.count("<rect "), 370 * 24);
    QVERIFY(a.body.contains("data-day=\"2026-01-04\""));
    // The last 370 days: from 31 December 2024.
    QVERIFY(a.body.contains("data-day=\"2024-12-31\""));
    QVERIFY(!a.body.contains("data-day=\"2024-12-30\""));
    // The hours are local ones: p3 starts at 21:59 UTC and stands under 23.
    for (const char *cell : {"data-day=\"2026-01-03\" data-hour=\"09\" data-count=\"1\"",
                             "data-day=\"2026-01-03\" data-hour=\"10\" data-count=\"1\"",
                             "data-day=\"2026-01-03\" data-hour=\"23\" data-count=\"1\""})
        QVERIFY2(a.body.contains(cell), cell);
    // It says so above its cells, and so does the frequency's JSON beside it.
    QVERIFY(a.body.contains(">range cut to its last 370 days, from 2024-12-31</text>"));
    QJsonObject heatmap = get(view.url(QStringLiteral("/api/frequency?hz=145200000&from=2024-06-01&to=2026-01-04")))
                              .json()
                              .value(QStringLiteral("heatmap"))
                              .toObject();
    QCOMPARE(heatmap.value(QStringLiteral("cut")).toBool(), true);
    QCOMPARE(heatmap.value(QStringLiteral("from")).toString(), QStringLiteral("2024-12-31"));
    QCOMPARE(heatmap.value(QStringLiteral("to")).toString(), QStringLiteral("2026-01-04"));
    QCOMPARE(heatmap.value(QStringLiteral("note")).toString(),
             QStringLiteral("range cut to its last 370 days, from 2024-12-31"));
    // From 1 December to 4 January is 35 days, well under the limit, so the start stays as it was
    // asked.
    heatmap = get(view.url(QStringLiteral("/api/frequency?hz=145200000&from=2025-12-01&to=2026-01-04")))
                  .json()
                  .value(QStringLiteral("heatmap"))
                  .toObject();
    QCOMPARE(heatmap.value(QStringLiteral("cut")).toBool(), false);
    QCOMPARE(heatmap.value(QStringLiteral("from")).toString(), QStringLiteral("2025-12-01"));
    QVERIFY(!get(view.url(QStringLiteral("/api/heatmap.svg?hz=145200000&from=2025-12-01&to=2026-01-04")))
                 .body.contains("class=\"cut\""));
    // With only a start, to today.
    a = get(view.url(QStringLiteral("/api/heatmap.svg?hz=145200000&from=%1")
                         .arg(QDate::currentDate().addDays(-2).toString(Qt::ISODate))));
    QCOMPARE(a.status, 200);
    // Both ends count: the day before yesterday, yesterday and today.
    QCOMPARE(a.body.count("<rect "), 3 * 24);
}

// Lays out a station's folder with one real clip and a configuration file beside recordings/, then
// points rows of the journal at them in good and bad ways.
void TestWebService::clipsArePlayedFromUnderRecordings()
{
    const QString folder = m_dir.filePath(QStringLiteral("station"));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/recordings/2026-01-03")));
    QFile clip(folder + QStringLiteral("/recordings/2026-01-03/090000_145.200.00 MHz.opus"));
    QVERIFY(clip.open(QIODevice::WriteOnly));
    QByteArray bytes;
    // The pattern repeats after 251 bytes, which does not divide 1000, so a part read from a wrong
    // round offset differs: byte 1000 is 247, byte 0 is 0.
    for (int i = 0; i < 3000; ++i)
        bytes.append(char(i % 251));
    clip.write(bytes);
    // Closed before the view reads it, so that all 3000 bytes are in the file.
    clip.close();
    // This file really exists at the place p2's path leads to. The 404 further down therefore
    // comes from where the path points and not from a missing file.
    QFile secret(folder + QStringLiteral("/kelvara.conf"));
    QVERIFY(secret.open(QIODevice::WriteOnly));
    secret.write("[journal]\nserver=postgresql://kelvara:hunter2@db/k\n");
    secret.close();
    QVERIFY(writePeriodClip(m_db, QStringLiteral("p1"),
                            ClipRef{QStringLiteral("recordings/2026-01-03/090000_145.200.00 MHz.opus"), 1000, 11000,
                                    ClipState::Kept, 0}));
    // A row pointing out of recordings/, as a damaged or hostile row might.
    QVERIFY(writePeriodClip(m_db, QStringLiteral("p2"),
                            ClipRef{QStringLiteral("recordings/../kelvara.conf"), 0, 1000, ClipState::Kept, 0}));
    QVERIFY(writePeriodClip(m_db, QStringLiteral("p3"),
                            ClipRef{QStringLiteral("recordings/2026-01-03/gone.opus"), 0, 1000, ClipState::Deleted, 0}));
    // The folder is where the view starts, and the journal's clip paths, which begin with
    // recordings/, are looked up from it.
    View view(fileSetup(m_db, folder));

    Answer a = get(view.url(QStringLiteral("/clip?id=p1")));
    QCOMPARE(a.status, 200);
    QCOMPARE(a.headers.value("content-type"), QByteArray("audio/ogg"));
    QCOMPARE(a.body, bytes);
    // Both ends of a byte range are included, so 1000-1999 is a thousand bytes. Players ask like
    // this when they jump within a clip.
    a = get(view.url(QStringLiteral("/clip?id=p1")), {{"Range", "bytes=1000-1999"}});
    QCOMPARE(a.status, 206);
    QCOMPARE(a.body, bytes.mid(1000, 1000));
    QCOMPARE(a.headers.value("content-range"), QByteArray("bytes 1000-1999/3000"));
    // The clip has 3000 bytes, so a range starting at 5000 holds nothing and is answered 416, not
    // with an empty part.
    QCOMPARE(get(view.url(QStringLiteral("/clip?id=p1")), {{"Range", "bytes=5000-"}}).status, 416);

    a = get(view.url(QStringLiteral("/clip?id=p2")));
    QCOMPARE(a.status, 404);
    // The word stands only in the configuration file, so finding it would mean that the file's
    // text had been sent.
    QVERIFY(!a.body.contains("hunter2"));
    QCOMPARE(get(view.url(QStringLiteral("/clip?id=p3"))).status, 404);
    QCOMPARE(get(view.url(QStringLiteral("/clip?id=nope"))).status, 404);
    // A clip kept as far as it was heard plays as a kept one.
    QVERIFY(writePeriodClip(m_db, QStringLiteral("p3"),
                            ClipRef{QStringLiteral("recordings/2026-01-03/090000_145.200.00 MHz.opus"), 0, 2400,
                                    ClipState::CutShort, 0}));
    a = get(view.url(QStringLiteral("/clip?id=p3")));
    QCOMPARE(a.status, 200);
    QCOMPARE(a.body, bytes);
    // The card says which periods have a clip to play.
    const QJsonArray periods =
        get(view.url(QStringLiteral("/api/now?station=OH2TEST"))).json()[QStringLiteral("stations")][0][QStringLiteral("periods")].toArray();
    // Newest first, so the last of the list is p1, the oldest, whose clip was written above.
    QCOMPARE(periods.last().toObject().value(QStringLiteral("clip")).toString(), QStringLiteral("kept"));
    QCOMPARE(periods.last().toObject().value(QStringLiteral("clipOffsetMs")).toInt(), 1000);
}

// The view starts although its journal is not there, answers 503 meanwhile, and must recover
// without being started again.
void TestWebService::aMissingJournalGets503AndThePageRetries()
{
    // No other test may create a file of this name in the shared folder, or the journal would not
    // be missing.
    View view(fileSetup(m_dir.filePath(QStringLiteral("not-there.db"))));
    const Answer api = get(view.url(QStringLiteral("/api/now")));
    QCOMPARE(api.status, 503);
    QVERIFY2(api.body.startsWith("journal not readable: "), api.body.constData());
    const Answer page = get(view.url(QStringLiteral("/now")));
    QCOMPARE(page.status, 503);
    QVERIFY(page.headers.value("content-type").startsWith("text/html"));
    // The page loads itself again after five seconds with no script, so it comes back by itself
    // once the journal does.
    QVERIFY(page.body.contains("<meta http-equiv=\"refresh\" content=\"5\">"));
    QVERIFY(page.body.contains("The journal cannot be read just now"));
    QVERIFY(page.headers.value("content-security-policy").contains("script-src 'self'"));
    // The file comes: the same view answers.
    QVERIFY(QFile::copy(m_db, m_dir.filePath(QStringLiteral("not-there.db"))));
    // Each try is a new request, for up to 20 s, since the view need not notice the file at the
    // first one.
    QTRY_COMPARE_WITH_TIMEOUT(get(view.url(QStringLiteral("/api/now"))).status, 200, 20000);
}

// Connects a live client, writes a row behind the server's back and waits for the message, then
// asks for the station as a page would.
void TestWebService::theLiveSocketTellsOfNewRows()
{
    View view(fileSetup(m_db));
    QWebSocket socket;
    // Both spies are in place before open(), so neither the connection nor an early message can be
    // missed.
    QSignalSpy told(&socket, &QWebSocket::textMessageReceived);
    QSignalSpy connected(&socket, &QWebSocket::connected);
    socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/live").arg(view.port)));
    QVERIFY(connected.wait(20000));
    // The client may know that it is connected before the server has counted it, so the count is
    // waited for.
    QTRY_COMPARE_WITH_TIMEOUT(view.server->liveClients(), 1, 10000);
    // Two polls long. A row written before the first look at the file would count as one of the
    // old ones and bring no message.
    QTest::qWait(2 * LiveFeed::kFilePollMs); // the feed has seen the rows there are
    // Drops anything sent while connecting, so that what arrives from here on is about the new
    // row.
    told.clear();
    QVERIFY(insertPeriod(m_db, QStringLiteral("n1"), "2026-04-01T10:00:00.000Z", 145500000, QStringLiteral("OH2TEST")));
    QTRY_VERIFY_WITH_TIMEOUT(!told.isEmpty(), 20000);
    // A local file names no station: every card is asked again.
    QCOMPARE(QJsonDocument::fromJson(told.first().first().toByteArray()).object().value(QStringLiteral("station")),
             QJsonValue(QString()));
    const QJsonArray periods =
        get(view.url(QStringLiteral("/api/now?station=OH2TEST"))).json()[QStringLiteral("stations")][0][QStringLiteral("periods")].toArray();
    // Its start in April 2026 is later than the journal's other rows, so it has to be first on the
    // card.
    QCOMPARE(idsOf(periods).first(), QStringLiteral("n1"));
    socket.close();
    QTRY_COMPARE_WITH_TIMEOUT(view.server->liveClients(), 0, 10000);
}

void TestWebService::theLiveSocketRefusesOtherSites()
{
    WebSetup setup = fileSetup(m_db);
    View open(setup);
    // QWebSocket's argument is the Origin it will send, which is how a page of another site shows
    // itself to the server.
    QWebSocket foreign(QStringLiteral("http://evil.example.org"));
    QSignalSpy closed(&foreign, &QWebSocket::disconnected);
    foreign.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/live").arg(open.port)));
    QVERIFY(closed.wait(20000));
    // Being refused must also mean never being counted as a live client.
    QCOMPARE(open.server->liveClients(), 0);

    // The first View keeps its own copy of the setup, so the token applies only to the second one.
    setup.conf.token = QStringLiteral("club-secret-42");
    View guarded(setup);
    QWebSocket without;
    QSignalSpy closedWithout(&without, &QWebSocket::disconnected);
    without.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/live").arg(guarded.port)));
    QVERIFY(closedWithout.wait(20000));
    QWebSocket with;
    QSignalSpy connectedWith(&with, &QWebSocket::connected);
    // The token travels in the address because a browser's WebSocket gives a page no way to set an
    // Authorization header.
    with.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/live?token=club-secret-42").arg(guarded.port)));
    QVERIFY(connectedWith.wait(20000));
    // One client and not two: the socket without the token is not counted.
    QTRY_COMPARE_WITH_TIMEOUT(guarded.server->liveClients(), 1, 10000);
}

// Each row gives a query, a page size and the same condition written in C++. The sizes are chosen
// so that page edges fall in different places among the starts, which come in threes.
void TestWebService::searchPagesAlongItsCursor_data()
{
    using Keep = std::function<bool(const Listened &)>;
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("rows");
    QTest::addColumn<Keep>("keep");
    // Starts come in threes, so pages of two keep splitting them: n29 and n28, then n27 and n26. A
    // cursor holding only the time would lose or repeat rows there.
    QTest::newRow("everything, two a page across the ties") << "" << 2 << Keep([](const Listened &) { return true; });
    QTest::newRow("everything, seven a page") << "" << 7 << Keep([](const Listened &) { return true; });
    // The dots only group the digits: 145.525.00 is 145525000 Hz.
    QTest::newRow("one frequency as the log writes it")
        << "hz=145.525.00" << 3 << Keep([](const Listened &r) { return r.hz == 145525000; });
    // Both bounds are included, so 146000000 itself is found and 433125500 is not.
    QTest::newRow("two metres, in MHz")
        << "from_hz=144&to_hz=146" << 4
        << Keep([](const Listened &r) { return r.hz && *r.hz >= 144000000 && *r.hz <= 146000000; });
    QTest::newRow("two stations")
        << "station=OH2TEST&station=OH5LONE" << 5
        << Keep([](const Listened &r) { return r.station != u"OH3NIGHT"; });
    // Durations go by i % 5 and clips by i % 6, which leaves n24, n18, n09 and n03, one to a page.
    // A clip still being recorded does not count as recorded.
    QTest::newRow("at least 4 s, recorded only")
        << "min_s=4&recorded=1" << 1
        << Keep([](const Listened &r) { return r.durationMs >= 4000 && (r.clip == u"kept" || r.clip == u"cut short"); });
    // 22:10 to 22:11 in Helsinki is 20:10 to 20:11 UTC. The end is left out, and n27 to n29 at
    // 20:11:03 fall away, so 27 rows remain, nine full pages of three.
    QTest::newRow("a time range, local to Helsinki")
        << "from=2026-02-01T22:10&to=2026-02-01T22:11" << 3
        << Keep([](const Listened &r) { return r.startUtc >= u"2026-02-01T20:10:00" && r.startUtc < u"2026-02-01T20:11:00"; });
}

// Follows the "next" cursor from page to page, as the search page would, and compares everything
// gathered with expectedSearch().
void TestWebService::searchPagesAlongItsCursor()
{
    using Keep = std::function<bool(const Listened &)>;
    QFETCH(QString, query);
    QFETCH(int, rows);
    QFETCH(Keep, keep);
    const QList<Listened> night = listenedNight();
    const QString db = listenedJournal(m_dir.path(), night);
    QVERIFY(!db.isEmpty());
    View view(fileSetup(db));
    QStringList got;
    QString after;
    int pages = 0;
    for (;;) {
        QUrlQuery q(query);
        q.addQueryItem(QStringLiteral("rows"), QString::number(rows));
        // The cursor is escaped before it is added, because QUrlQuery takes its items as already
        // encoded. A plus sign, for one, would otherwise go out as it is and could be read as a
        // space.
        if (!after.isEmpty())
            q.addQueryItem(QStringLiteral("after"), QString::fromLatin1(QUrl::toPercentEncoding(after)));
        const Answer a = get(view.url(QStringLiteral("/api/search?") + q.toString(QUrl::FullyEncoded)));
        QCOMPARE(a.status, 200);
        const QStringList page = idsOf(a.json().value(QStringLiteral("periods")).toArray());
        QVERIFY(page.size() <= rows);
        got += page;
        // The row added after the first page meets each query's condition but the time range.
        // Paging by a row count would then shift by one and show the last row of a page again on
        // the next.
        ++pages;
        // A row written meanwhile, newer than every one shown, changes no later page.
        if (pages == 1)
            QVERIFY(insertListened(db, {{QStringLiteral("z-new"), QStringLiteral("OH2TEST"),
                                           QStringLiteral("2026-02-01T23:00:00.000Z"), 9000, 145525000, QStringLiteral("kept")}}));
        // null marks the last page, and any other value is handed back unread as the next "after".
        const QJsonValue next = a.json().value(QStringLiteral("next"));
        if (next.isNull())
            break;
        // A page that says there is more must be full.
        QCOMPARE(page.size(), rows);
        after = next.toString();
        // Thirty rows cannot need 40 pages even at one a page, so a cursor that stands still fails
        // here and does not loop without end.
        QVERIFY(pages < 40);
    }
    // Each row once, in order, none left out, whatever lay on the pages' edges.
    QCOMPARE(got, expectedSearch(night, keep));
}

// Uses the same night as the search test, but the answer runs from the oldest on, the order in
// which a queue plays.
void TestWebService::theLiveQueueAsksForClipsSinceAMoment()
{
    const QString db = listenedJournal(m_dir.path(), listenedNight());
    QVERIFY(!db.isEmpty());
    View view(fileSetup(db));
    // From 20:10:21 on: n09 and after, of which those with a clip being
    // made or kept (kept, cut short, recording).
    Answer a = get(view.url(QStringLiteral("/api/live?since=2026-02-01T20:10:21.000Z")));
    QCOMPARE(a.status, 200);
    // The moment itself is included: n09 starts exactly at 20:10:21. n10 had no clip and n11's is
    // deleted, so both are missing.
    QCOMPARE(idsOf(a.json().value(QStringLiteral("periods")).toArray()),
             (QStringList{"n09", "n12", "n14", "n15", "n18", "n20", "n21", "n24", "n26", "n27"}));
    // Followed stations only; the states the queue needs to tell apart.
    a = get(view.url(QStringLiteral("/api/live?since=2026-02-01T20:10:21.000Z&station=OH2TEST")));
    const QJsonArray periods = a.json().value(QStringLiteral("periods")).toArray();
    QCOMPARE(idsOf(periods), (QStringList{"n09", "n12", "n15", "n18", "n21", "n24", "n27"}));
    QStringList states;
    for (const QJsonValue &p : periods)
        states << p.toObject().value(QStringLiteral("clip")).toString();
    // The states alternate because OH2TEST has i % 6 of 0 or 3 only: 9 gives "cut short", 12 gives
    // "kept".
    QCOMPARE(states, (QStringList{"cut short", "kept", "cut short", "kept", "cut short", "kept", "cut short"}));
    // With no moment, the last minutes: nothing of that night.
    a = get(view.url(QStringLiteral("/api/live")));
    QCOMPARE(a.status, 200);
    QVERIFY(a.json().value(QStringLiteral("periods")).toArray().isEmpty());
    QCOMPARE(get(view.url(QStringLiteral("/api/live?since=yesterday"))).status, 400);
}

void TestWebService::onePeriodWithTheSameTransmissionElsewhere_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("station");
    QTest::addColumn<QStringList>("elsewhere");
    // t1 at A 20:00:00-20:00:10 on 145.5; t2 at B 20:00:03-20:00:08 (within
    // it); t3 at C 20:00:09-20:00:12 (over its end); t4 at B from 20:00:10
    // (starting as it ended: not the same); t5 at C on another frequency at
    // the same time; t6 at A itself, later.
    QTest::newRow("heard at two others") << "t1" << "A" << QStringList{"t2", "t3"};
    // t3 is missing here although t1 has both. It starts at 20:00:09, a second after t2 ended, so
    // two periods that overlap a third need not overlap each other.
    QTest::newRow("the other way round") << "t2" << "B" << QStringList{"t1"};
    QTest::newRow("another frequency: alone") << "t5" << "C" << QStringList{};
}

// Builds the six periods for each data row and asks for one of them. The order of "elsewhere" is
// checked too, and it follows the start times.
void TestWebService::onePeriodWithTheSameTransmissionElsewhere()
{
    QFETCH(QString, id);
    QFETCH(QString, station);
    QFETCH(QStringList, elsewhere);
    const QString db = listenedJournal(m_dir.path(), {{"t1", "A", "2026-02-02T20:00:00.000Z", 10000, 145500000, "kept"},
                                  {"t2", "B", "2026-02-02T20:00:03.000Z", 5000, 145500000, "kept"},
                                  {"t3", "C", "2026-02-02T20:00:09.000Z", 3000, 145500000, ""},
                                  {"t4", "B", "2026-02-02T20:00:10.000Z", 2000, 145500000, "kept"},
                                  {"t5", "C", "2026-02-02T20:00:02.000Z", 5000, 433125500, "kept"},
                                  {"t6", "A", "2026-02-02T20:00:20.000Z", 2000, 145500000, "kept"}});
    QVERIFY(!db.isEmpty());
    View view(fileSetup(db));
    const Answer a = get(view.url(QStringLiteral("/api/period?id=") + id));
    QCOMPARE(a.status, 200);
    const QJsonObject period = a.json().value(QStringLiteral("period")).toObject();
    QCOMPARE(period.value(QStringLiteral("id")).toString(), id);
    QCOMPARE(period.value(QStringLiteral("station")).toString(), station);
    QCOMPARE(idsOf(a.json().value(QStringLiteral("elsewhere")).toArray()), elsewhere);
    QCOMPARE(get(view.url(QStringLiteral("/api/period?id=none-such"))).status, 404);
    // The page itself: one page for any id, which it asks for.
    const Answer page = get(view.url(QStringLiteral("/period/") + id));
    QCOMPARE(page.status, 200);
    QVERIFY(page.body.contains("/static/period.js"));
    // An id holds no slash, so a longer path is not a period's page.
    QCOMPARE(get(view.url(QStringLiteral("/period/a/b"))).status, 404);
}

// Reads the manifest as a phone would when the view is added to its home screen, then fetches each
// icon it names.
void TestWebService::aPhoneCanKeepTheViewOnItsHomeScreen()
{
    View view(fileSetup(m_db));
    const Answer a = get(view.url(QStringLiteral("/manifest.webmanifest")));
    QCOMPARE(a.status, 200);
    QCOMPARE(a.headers.value("content-type"), QByteArray("application/manifest+json"));
    // Needed because default-src is 'none': without a directive of its own the browser would not
    // load the manifest.
    QVERIFY(a.headers.value("content-security-policy").contains("manifest-src 'self'"));
    const QJsonObject manifest = a.json();
    QCOMPARE(manifest.value(QStringLiteral("start_url")).toString(), QStringLiteral("/now"));
    QCOMPARE(manifest.value(QStringLiteral("display")).toString(), QStringLiteral("standalone"));
    // Every icon it names is served from here, as what it says it is.
    const QJsonArray icons = manifest.value(QStringLiteral("icons")).toArray();
    QVERIFY(icons.size() >= 2);
    for (const QJsonValue &v : icons) {
        const QJsonObject icon = v.toObject();
        const QString src = icon.value(QStringLiteral("src")).toString();
        QVERIFY2(src.startsWith(QStringLiteral("/static/")), qPrintable(src));
        const Answer file = get(view.url(src));
        QCOMPARE(file.status, 200);
        QCOMPARE(QString::fromLatin1(file.headers.value("content-type")), icon.value(QStringLiteral("type")).toString());
        if (icon.value(QStringLiteral("type")).toString() == u"image/png") {
            // The PNG's own header: its width and height at bytes 16 and 20.
            QVERIFY(file.body.startsWith("\x89PNG\r\n\x1a\n"));
            // PNG numbers are stored with the highest byte first: 00 00 02 00 is 512. The uchar
            // casts matter because char may be signed, and a byte from 0x80 up would widen into a
            // negative number and spoil the bits above it.
            const auto be32 = [&](int at) {
                return (quint32(uchar(file.body[at])) << 24) | (quint32(uchar(file.body[at + 1])) << 16)
                       | (quint32(uchar(file.body[at + 2])) << 8) | quint32(uchar(file.body[at + 3]));
            };
            // Written as the manifest writes it, width x height, so an icon redrawn at another
            // size without changing the manifest is noticed.
            QCOMPARE(QStringLiteral("%1x%2").arg(be32(16)).arg(be32(20)), icon.value(QStringLiteral("sizes")).toString());
        }
    }
    // Beyond loopback the home screen opens it with the token it was added with.
    WebSetup setup = fileSetup(m_db);
    // The space and the ampersand are there on purpose: left unescaped in start_url, the ampersand
    // would end the token after "a b".
    setup.conf.token = QStringLiteral("a b&c");
    View guarded(setup);
    // Unlike the scripts under /static/, the manifest asks for the token, since its start address
    // would repeat it.
    QCOMPARE(get(guarded.url(QStringLiteral("/manifest.webmanifest"))).status, 401);
    const Answer withToken = get(guarded.url(QStringLiteral("/manifest.webmanifest?token=a%20b%26c")));
    QCOMPARE(withToken.status, 200);
    QCOMPARE(withToken.json().value(QStringLiteral("start_url")).toString(), QStringLiteral("/now?token=a%20b%26c"));
}

// Each row gives the folders set for the clips and whether the two stations' clips are then found.
// The two files have different names, so a clip looked for in the wrong folder gives 404 and never
// the other station's recording.
void TestWebService::aViewInAFolderOfItsOwnFindsEachStationsClips_data()
{
    QTest::addColumn<QStringList>("recordings"); // [web] recordings=, in the view's folder "view"
    QTest::addColumn<int>("oh2test");            // the status of OH2TEST's clip, kept in a/recordings
    QTest::addColumn<int>("other");              // OTHER's, kept in b/recordings
    QTest::newRow("none: recordings/ beside it, empty") << QStringList{} << 404 << 404;
    // A folder with no station before it serves any station. OTHER's clip is looked for in
    // a/recordings as well, where no file has its name.
    QTest::newRow("one folder for all") << QStringList{"../a/recordings"} << 200 << 404;
    QTest::newRow("one a station")
        << QStringList{"OH2TEST=" + QStringLiteral("../a/recordings"), "OTHER=../b/recordings"} << 200 << 200;
    // The named station goes to its own folder, and the bare one takes whoever is left, here
    // OH2TEST. It comes second, so it need not stand first to count.
    QTest::newRow("one named, the rest in one") << QStringList{"OTHER=../b/recordings", "../a/recordings"} << 200 << 200;
    // OH2TEST has no folder here and gets 404 although its clip lies in the very folder given to
    // OTHER.
    QTest::newRow("a station's folder is not another's") << QStringList{"OTHER=../a/recordings"} << 404 << 404;
}

void TestWebService::aViewInAFolderOfItsOwnFindsEachStationsClips()
{
    QFETCH(QStringList, recordings);
    QFETCH(int, oh2test);
    QFETCH(int, other);
    // A new base for each data row, as the rows share the test's folder.
    const QString base = m_dir.filePath(QStringLiteral("club%1").arg(QDateTime::currentMSecsSinceEpoch()));
    const QByteArray bytes(2000, 'k');
    // Each station's clip in its own folder, under its own name.
    for (const auto &[station, file] : {std::pair{"a", "090000_145.200.00 MHz.opus"}, std::pair{"b", "130000_145.200.00 MHz.opus"}}) {
        const QString day = QStringLiteral("%1/%2/recordings/2026-01-03").arg(base, QLatin1String(station));
        QVERIFY(QDir().mkpath(day));
        QFile clip(day + u'/' + QLatin1String(file));
        QVERIFY(clip.open(QIODevice::WriteOnly) && clip.write(bytes) == bytes.size());
    }
    QVERIFY(QDir().mkpath(base + QStringLiteral("/view")));
    // The journal keeps paths beginning with recordings/. The folder set for the station stands in
    // for that first part, so this one is found as a/recordings/2026-01-03/...
    QVERIFY(writePeriodClip(m_db, QStringLiteral("p1"), // OH2TEST
                            {QStringLiteral("recordings/2026-01-03/090000_145.200.00 MHz.opus"), 1000, 11000, ClipState::Kept, 0}));
    QVERIFY(writePeriodClip(m_db, QStringLiteral("p9"), // OTHER
                            {QStringLiteral("recordings/2026-01-03/130000_145.200.00 MHz.opus"), 1000, 2000, ClipState::Kept, 0}));
    WebSetup setup = fileSetup(m_db, base + QStringLiteral("/view"));
    QString error;
    // The relative folders are resolved from the view's own folder: ../a/recordings leads from
    // club.../view to club.../a/recordings. A setting that cannot be read gives no value, and the
    // reason is in error.
    setup.recordings = RecordingsPlaces::parse(recordings, base + QStringLiteral("/view"), &error);
    QVERIFY2(setup.recordings, qPrintable(error));
    View view(setup);
    const Answer a = get(view.url(QStringLiteral("/clip?id=p1")));
    QCOMPARE(a.status, oh2test);
    if (oh2test == 200)
        QCOMPARE(a.body, bytes);
    QCOMPARE(get(view.url(QStringLiteral("/clip?id=p9"))).status, other);
}

// Runs the built program and reads what it prints on standard error, once with a good
// configuration and once with one that contradicts itself.
void TestWebService::theStartSaysWhereToOpenItAndWhereTheClipsAre()
{
    const QString folder = m_dir.filePath(QStringLiteral("club-view"));
    QVERIFY(QDir().mkpath(folder));
    put(folder + QStringLiteral("/kelvara.conf"),
        "[web]\ntoken=club-secret-42\nrecordings=OH2TEST=/srv/a/recordings, ../shared/recordings\n");
    QProcess web;
    // Here --dir names the folder whose kelvara.conf counts, so no working directory is set.
    web.start(QStringLiteral(KELVARA_WEB_BINARY), {QStringLiteral("--dir"), folder, QStringLiteral("--db"), m_db,
                                                   QStringLiteral("--listen"), QStringLiteral("0.0.0.0:0")});
    // Gathered over several reads, as each read takes the text out of the process object.
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += web.readAllStandardError()).contains(" open http"), 30000);
    static const QRegularExpression portOf(QStringLiteral(":(\\d+)/\\n"));
    const QString port = portOf.match(QString::fromUtf8(said)).captured(1);
    QVERIFY(!port.isEmpty());
    // Addresses that open, not 0.0.0.0; the token never into a pipe or a log.
    QVERIFY2(said.contains(QStringLiteral(" open http://127.0.0.1:%1/").arg(port).toUtf8()), said.constData());
    QVERIFY2(!said.contains("open http://0.0.0.0") && !said.contains("club-secret-42"), said.constData());
    // The absolute folder stays as written, and the relative one is shown resolved from the view's
    // folder. Neither has to exist for the start to succeed.
    QVERIFY2(said.contains(QStringLiteral("clips: OH2TEST's in /srv/a/recordings, any other's in %1\n")
                               .arg(QDir::cleanPath(m_dir.filePath(QStringLiteral("shared/recordings"))))
                               .toUtf8()),
             said.constData());
    web.terminate();
    // The same process object is started again below, which it can be only after the first run has
    // ended.
    QVERIFY(web.waitForFinished(30000));
    // Two folders for every station cannot both be right: said, and no start.
    put(folder + QStringLiteral("/kelvara.conf"), "[web]\nrecordings=/srv/a, /srv/b\n");
    web.start(QStringLiteral(KELVARA_WEB_BINARY), {QStringLiteral("--dir"), folder, QStringLiteral("--db"), m_db});
    QVERIFY(web.waitForFinished(30000));
    // A configuration that cannot be followed ends with 2, while a refusal to listen without a
    // token ends with 1.
    QCOMPARE(web.exitCode(), 2);
    QVERIFY(web.readAllStandardError().contains("[web] recordings: two folders for every station (/srv/a and /srv/b)"));
}

// One instant in four settings. Kolkata is 5:30 ahead of UTC and passes into the next day, and New
// York is 5 hours behind in January.
void TestWebService::timesAreInTheZoneThePageAsks_data()
{
    QTest::addColumn<QString>("tz");
    QTest::addColumn<QString>("start"); // of p3, 2026-01-03T21:59:50Z
    QTest::newRow("none: the view's, Helsinki") << "" << "2026-01-03 23:59:50";
    QTest::newRow("the browser's, Kolkata") << "Asia/Kolkata" << "2026-01-04 03:29:50";
    QTest::newRow("the browser's, New York") << "America/New_York" << "2026-01-03 16:59:50";
    // A zone that is not known is no error: the answer is still 200, in the view's own zone.
    QTest::newRow("one not known: the view's") << "Mars/Olympus" << "2026-01-03 23:59:50";
}

// Asks three addresses for the same period p3. The zone has to be heeded in each, and their
// answers have different shapes, which the test brings down to one list.
void TestWebService::timesAreInTheZoneThePageAsks()
{
    QFETCH(QString, tz);
    QFETCH(QString, start);
    View view(fileSetup(m_db));
    // Begins with an ampersand because each path below already has a query.
    const QString zone = tz.isEmpty() ? QString() : QStringLiteral("&tz=") + tz;
    for (const QString &path : {QStringLiteral("/api/now?station=OH2TEST"), QStringLiteral("/api/period?id=p3"),
                                QStringLiteral("/api/search?hz=145200000")}) {
        const Answer a = get(view.url(path + zone));
        QCOMPARE(a.status, 200);
        const QJsonObject o = a.json();
        // Search has its periods at the top. Now keeps them inside its single station card, and
        // the period's own answer has one object, which is wrapped in a list below.
        QJsonArray periods = o.value(QStringLiteral("periods")).toArray();
        if (o.contains(QStringLiteral("stations")))
            periods = o.value(QStringLiteral("stations")).toArray()[0].toObject().value(QStringLiteral("periods")).toArray();
        if (o.contains(QStringLiteral("period")))
            periods = {o.value(QStringLiteral("period"))};
        // Stays empty when p3 is not in the answer, so a missing period fails the comparison just
        // as a wrong time does.
        QString got;
        for (const QJsonValue &p : periods)
            if (p.toObject().value(QStringLiteral("id")).toString() == u"p3")
                got = p.toObject().value(QStringLiteral("start")).toString();
        QCOMPARE(got, start);
    }
}

// Makes a QCoreApplication and no GUI one, so the tests get the event loop that sockets and waits
// need and run on a machine without a display.
QTEST_GUILESS_MAIN(TestWebService)
#include "tst_webservice.moc"
