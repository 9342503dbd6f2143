// The web view's rules on their own: where it listens, who may ask (token,
// Host, rate), the size of a request, what a query's values mean or why
// they are refused, the byte ranges of a clip, and the heat map's cells.
#include <QtTest>

#include <QXmlStreamReader>

#include "web/httpconnection.h"
#include "web/listenqueries.h"
#include "web/webcommandline.h"
#include "web/webaccess.h"
#include "web/webparams.h"
#include "web/webqueries.h"

using namespace web;

namespace {

// Built from its IANA name, so the machine's time zone data must know it. Its offset changes with
// the season, which is why the date rows below are worked out in UTC by hand and not with a fixed
// shift.
const QTimeZone kHelsinki("Europe/Helsinki");

// The text must carry its Z: without it Qt reads the same digits as local time, and the
// expectation would move with the machine's zone. A misspelt text gives an invalid QDateTime,
// which Qt treats as equal to any other invalid one, so check the digits when adding a row.
QDateTime utc(const char *iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
}

// The text is a query as it stands in a URL, still percent-encoded. A value that holds an
// ampersand or a blank has to be written with %26 or %20, or it would be split or misread before
// the parser under test sees it.
QUrlQuery queryOf(const char *text)
{
    return QUrlQuery(QString::fromUtf8(text));
}

} // namespace

// Holds no fields: a test hands its rule the clock, the zone, the limits or the interface list as
// arguments, so the results do not depend on the order of the tests or on the hour they run.
// QtTest runs the slots as declared; where a slot has a partner ending in _data, the partner fills
// a table first and the slot then runs once per row. The two names must match exactly.
class TestWebRules : public QObject {
    Q_OBJECT
private slots:
    void listenAddresses_data();
    void listenAddresses();
    void tokenIsComparedWhole();
    void tokenComesFromHeaderOrQuery();
    void loopbackHostNames_data();
    void loopbackHostNames();
    void rateAllowsABurstThenTheRate();
    void rateForgetsRefilledAddresses();
    void requestHeads_data();
    void requestHeads();
    void headerValuesByAnyCase();
    void forwardedClients_data();
    void forwardedClients();
    void trustedProxiesThatAreNoAddresses();
    void frequencyAsks_data();
    void frequencyAsks();
    void frequencyAskRefusals_data();
    void frequencyAskRefusals();
    void oneFrequencyDefaultsToTheLastDays();
    void nightAsks_data();
    void nightAsks();
    void byteRanges_data();
    void byteRanges();
    void heatmapCountsStartsByLocalDayAndHour();
    void heatmapTitleIsText();
    void heatmapSaysWhenItsRangeWasCut_data();
    void heatmapSaysWhenItsRangeWasCut();
    void commandLines_data();
    void commandLines();
    void theListenAddressComesFromTheCommandThenTheConf();
    void openableAddresses_data();
    void openableAddresses();
    void periodTerms_data();
    void periodTerms();
    void searchCursors_data();
    void searchCursors();
    void recordingsPlaces_data();
    void recordingsPlaces();
    void theZoneAskedIsThePagesOwn_data();
    void theZoneAskedIsThePagesOwn();
};

void TestWebRules::listenAddresses_data()
{
    // QFETCH finds a column by name and type, and the values of a row go in by position. A column
    // added, moved or retyped here needs the same change in the rows and in listenAddresses.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("host"); // empty: refused
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("loopbackOnly");
    QTest::newRow("default") << "127.0.0.1:8047" << "127.0.0.1" << 8047 << true;
    QTest::newRow("localhost") << "localhost:80" << "127.0.0.1" << 80 << true;
    QTest::newRow("IPv6 loopback") << "[::1]:8047" << "::1" << 8047 << true;
    QTest::newRow("every address") << "0.0.0.0:8047" << "0.0.0.0" << 8047 << false;
    QTest::newRow("a LAN address") << "192.168.1.20:8047" << "192.168.1.20" << 8047 << false;
    QTest::newRow("every IPv6 address") << "[::]:8047" << "::" << 8047 << false;
    // Port 0 is valid and is passed on as it is; the system picks a free port when a socket is
    // bound to it. The accepted range therefore starts at 0, not at 1.
    QTest::newRow("any free port") << "127.0.0.1:0" << "127.0.0.1" << 0 << true;
    QTest::newRow("no port") << "127.0.0.1" << "" << 0 << false;
    // One past the largest 16-bit port. Narrowed to quint16 before the check it would turn into 0,
    // which is a valid port here, so the range has to be checked on the wider number.
    QTest::newRow("port too large") << "127.0.0.1:65536" << "" << 0 << false;
    QTest::newRow("a host name") << "radio.example.org:8047" << "" << 0 << false;
    // Without brackets the whole text is itself a valid IPv6 address, with 8047 as its last group,
    // so nothing says where the address ends and the port begins.
    QTest::newRow("IPv6 without brackets") << "::1:8047" << "" << 0 << false;
    QTest::newRow("empty") << "" << "" << 0 << false;
}

void TestWebRules::listenAddresses()
{
    QFETCH(QString, text);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(bool, loopbackOnly);
    QString error;
    const std::optional<ListenAddress> address = parseListenAddress(text, &error);
    // An empty host marks a refused row. Such a row needs both an empty result and some error
    // text, but the wording is not compared here.
    if (host.isEmpty()) {
        QVERIFY(!address);
        QVERIFY(!error.isEmpty());
        return;
    }
    // This has to come before the optional is read: on failure QVERIFY2 leaves the function, so
    // the lines below run only with a value.
    QVERIFY2(address, qPrintable(error));
    // Compared as addresses and not as texts, so another spelling of the same address would still
    // match.
    QCOMPARE(address->host, QHostAddress(host));
    QCOMPARE(int(address->port), port);
    QCOMPARE(address->loopbackOnly(), loopbackOnly);
}

// The first argument is the token that was given, the second the one that is set. The near misses
// differ in the case of the last letter, by one character too few and by one too many, so neither
// a case-blind comparison nor one over the shorter length would pass.
void TestWebRules::tokenIsComparedWhole()
{
    QVERIFY(tokenMatches("s3cret-token", "s3cret-token"));
    QVERIFY(!tokenMatches("s3cret-tokeN", "s3cret-token"));
    QVERIFY(!tokenMatches("s3cret-toke", "s3cret-token"));  // a prefix
    QVERIFY(!tokenMatches("s3cret-token2", "s3cret-token")); // longer
    QVERIFY(!tokenMatches("", "s3cret-token"));
    QVERIFY(!tokenMatches("", "")); // no token set is no token to match
}

// A Bearer header comes first and the query's token is the fallback. The scheme's name matches in
// any case, and blanks around the token are dropped.
void TestWebRules::tokenComesFromHeaderOrQuery()
{
    QCOMPARE(requestToken("Bearer abc", QString()), QByteArray("abc"));
    QCOMPARE(requestToken("bearer  abc ", QStringLiteral("zzz")), QByteArray("abc"));
    QCOMPARE(requestToken("", QStringLiteral("zzz")), QByteArray("zzz"));
    // Another scheme is treated as if no token stood in the header: its credentials are not
    // compared, and the query's token is used.
    QCOMPARE(requestToken("Basic YWJj", QStringLiteral("zzz")), QByteArray("zzz"));
}

void TestWebRules::loopbackHostNames_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("address and port") << QByteArray("127.0.0.1:8047") << true;
    QTest::newRow("address") << QByteArray("127.0.0.1") << true;
    QTest::newRow("localhost") << QByteArray("localhost:8047") << true;
    QTest::newRow("LOCALHOST") << QByteArray("LOCALHOST") << true;
    QTest::newRow("IPv6") << QByteArray("[::1]:8047") << true;
    QTest::newRow("a name made to point here") << QByteArray("evil.example.org:8047") << false;
    // The name has to match as a whole once the port is taken off; a test for how it begins would
    // let this one through.
    QTest::newRow("localhost as a prefix") << QByteArray("localhost.evil.example.org") << false;
    // A request without a Host header is not given the benefit of the doubt: an empty value counts
    // as a foreign name.
    QTest::newRow("none") << QByteArray() << false;
}

void TestWebRules::loopbackHostNames()
{
    QFETCH(QByteArray, host);
    QFETCH(bool, allowed);
    QCOMPARE(hostIsLoopbackName(host), allowed);
}

// The limiter is a bucket of tokens for one address. The time is passed in as milliseconds, so the
// test moves the clock by hand and never waits.
void TestWebRules::rateAllowsABurstThenTheRate()
{
    // Ten requests a second. The bucket holds 20, which is two seconds' worth, as the first loop
    // shows by spending it at a single instant.
    RateLimiter rate(10);
    const QHostAddress a(QStringLiteral("192.0.2.1")), b(QStringLiteral("192.0.2.2"));
    for (int i = 0; i < 20; ++i)
        QVERIFY2(rate.allow(a, 1000), qPrintable(QString::number(i)));
    // The twenty-first request at the same millisecond: no time has passed, so nothing has been
    // refilled.
    QVERIFY(!rate.allow(a, 1000));
    QVERIFY(rate.allow(b, 1000)); // each address its own
    // A tenth of a second gives one more at 10 a second.
    QVERIFY(rate.allow(a, 1100));
    // The 100 ms since the last refill were worth exactly one token, and the line above has spent
    // it.
    QVERIFY(!rate.allow(a, 1100));
    // A long wait fills the bucket to the burst, no more.
    for (int i = 0; i < 20; ++i)
        QVERIFY(rate.allow(a, 60000));
    // The 58.9 seconds since 1100 would be worth 589 tokens at ten a second. Only 20 could be
    // spent, so the refill stops at the bucket's size.
    QVERIFY(!rate.allow(a, 60000));
}

void TestWebRules::rateForgetsRefilledAddresses()
{
    // The limiter keeps a bucket for each address it has seen, so without forgetting, its memory
    // would grow with the number of callers.
    RateLimiter rate(10);
    for (int i = 0; i < RateLimiter::kForgetAfter; ++i)
        QVERIFY(rate.allow(QHostAddress(quint32(0x0A000000 + i)), 0));
    // Reaching kForgetAfter does not itself drop anything; these buckets are all still tracked.
    QCOMPARE(rate.tracked(), RateLimiter::kForgetAfter);
    // Two seconds on, every bucket is full again: they are dropped.
    QVERIFY(rate.allow(QHostAddress(QStringLiteral("192.0.2.9")), 2000));
    // The one left is the address that has just asked. Dropping a full bucket loses nothing, for
    // an address that comes back starts with a full one anyway. A bucket that is not yet full must
    // stay, or its owner would get a new burst early.
    QCOMPARE(rate.tracked(), 1);
}

void TestWebRules::requestHeads_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks"); // as they arrive, one after another
    QTest::addColumn<int>("result");                // HeadScan::Result
    QTest::addColumn<qint64>("length");             // of a whole head
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("keepAlive");
    QTest::addColumn<bool>("hasBody");
    // The outcomes as plain ints, to fit the int column that requestHeads compares with.
    const int whole = int(HeadScan::Result::Complete), incomplete = int(HeadScan::Result::Incomplete),
              malformed = int(HeadScan::Result::Malformed), tooLarge = int(HeadScan::Result::TooLarge);
    // The length counts the closing blank line: 14 + 2 for the request line, 7 + 2 for Host and 2
    // for the blank line make 27.
    QTest::newRow("a whole request") << QList<QByteArray>{"GET / HTTP/1.1\r\nHost: x\r\n\r\n"} << whole << qint64(27)
                                     << QByteArray("GET") << "/" << true << false;
    // For any outcome but Complete, requestHeads stops after the result, so the zero, the empty
    // texts and the two flags in such rows only fill their columns.
    QTest::newRow("a head unfinished") << QList<QByteArray>{"GET / HTTP/1.1\r\nHost: x\r\n"} << incomplete << qint64(0)
                                       << QByteArray() << "" << false << false;
    // The closing CR LF CR LF lies across three chunks. A search in the newest chunk alone would
    // miss it, so the scan has to see the bytes gathered so far.
    QTest::newRow("the end split over chunks")
        << QList<QByteArray>{"GET /now HTTP/1.1\r\n", "Host: x\r", "\n\r", "\n"} << whole << qint64(30)
        << QByteArray("GET") << "/now" << true << false;
    // The five bytes of the body are in the buffer but not in the length: 17 + 19 + 2 = 38. The
    // caller can thus tell where the head ends and the body begins.
    QTest::newRow("a body after the head")
        << QList<QByteArray>{"POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"} << whole << qint64(38)
        << QByteArray("POST") << "/" << true << true;
    // A body is announced by the header alone. None of its bytes have arrived, and the method is
    // GET, yet hasBody is true.
    QTest::newRow("a chunked body") << QList<QByteArray>{"GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"}
                                    << whole << qint64(46) << QByteArray("GET") << "/" << true << true;
    // Only the first head is measured, 16 + 2 = 18 bytes. What follows belongs to the next request
    // and does not disturb the result, though it is itself unfinished.
    QTest::newRow("two requests, the first taken")
        << QList<QByteArray>{"GET / HTTP/1.1\r\n\r\nGET /a HTTP/1.1\r\n"} << whole << qint64(18) << QByteArray("GET")
        << "/" << true << false;
    // The request line here has no version, which the row "no version" calls malformed. It is
    // still only incomplete, because the lines are not judged before the end of the head has been
    // found.
    QTest::newRow("a lone CR LF CR is no end") << QList<QByteArray>{"GET /\r\n\rX"} << incomplete << qint64(0)
                                               << QByteArray() << "" << false << false;
    // HTTP/1.1 keeps a connection open unless told otherwise. The value is written with a capital
    // here, so it must be matched without regard to case.
    QTest::newRow("HTTP/1.1 asking to close") << QList<QByteArray>{"GET / HTTP/1.1\r\nConnection: Close\r\n\r\n"}
                                              << whole << qint64(37) << QByteArray("GET") << "/" << false << false;
    // The path is taken without its query, so /x?a=1 gives /x.
    QTest::newRow("HTTP/1.0 closes by default") << QList<QByteArray>{"GET /x?a=1 HTTP/1.0\r\n\r\n"} << whole
                                                << qint64(23) << QByteArray("GET") << "/x" << false << false;
    // The header turns round the default of HTTP/1.0 shown in the row above.
    QTest::newRow("HTTP/1.0 kept alive") << QList<QByteArray>{"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"}
                                         << whole << qint64(42) << QByteArray("GET") << "/" << true << false;
    QTest::newRow("no version") << QList<QByteArray>{"GET /\r\n\r\n"} << malformed << qint64(0) << QByteArray() << ""
                                << false << false;
    // The request line is well formed, but its version is not one of those the scan takes; the
    // rows that pass use 1.0 and 1.1.
    QTest::newRow("HTTP/2 spoken plainly") << QList<QByteArray>{"GET / HTTP/2.0\r\n\r\n"} << malformed << qint64(0)
                                           << QByteArray() << "" << false << false;
    // The absolute form of a target, as sent to a proxy. The targets accepted in this table begin
    // with a slash.
    QTest::newRow("a target that is no path") << QList<QByteArray>{"GET http://x/ HTTP/1.1\r\n\r\n"} << malformed
                                              << qint64(0) << QByteArray() << "" << false << false;
    // A line that begins with a blank used to continue the header before it. It is refused, not
    // joined on, so a value cannot be read in two ways.
    QTest::newRow("a folded header") << QList<QByteArray>{"GET / HTTP/1.1\r\nX-A: 1\r\n  2\r\n\r\n"} << malformed
                                     << qint64(0) << QByteArray() << "" << false << false;
    // The name is not trimmed into Host. A blank before the colon makes the entire head malformed,
    // so a header cannot slip in under a name that other software reads differently.
    QTest::newRow("a blank before the colon") << QList<QByteArray>{"GET / HTTP/1.1\r\nHost : x\r\n\r\n"} << malformed
                                              << qint64(0) << QByteArray() << "" << false << false;
    // The head does end properly, so it is found whole and then judged. The single LF is not
    // accepted as the end of a line.
    QTest::newRow("a bare LF inside") << QList<QByteArray>{"GET / HTTP/1.1\nHost: x\r\n\r\n"} << malformed
                                      << qint64(0) << QByteArray() << "" << false << false;
    // The start line and the header's name add 24 bytes to the fill, so the limit is passed with
    // no end in sight. The answer is TooLarge and not Incomplete, which would ask the caller to go
    // on collecting.
    QTest::newRow("headers that never end")
        << QList<QByteArray>{"GET / HTTP/1.1\r\nX-Fill: " + QByteArray(HttpConnection::kHeadMost, 'a')} << tooLarge
        << qint64(0) << QByteArray() << "" << false << false;
    // The fixed bytes are 16 for the request line, 3 for the header's name and 4 for the two line
    // ends, 23 in all. The head is then exactly kHeadMost long, so the limit is inclusive and
    // counts the closing blank line.
    QTest::newRow("a head just within")
        << QList<QByteArray>{"GET / HTTP/1.1\r\nX: " + QByteArray(HttpConnection::kHeadMost - 23, 'a') + "\r\n\r\n"}
        << whole << qint64(HttpConnection::kHeadMost) << QByteArray("GET") << "/" << true << false;
    // One more fill byte makes the head kHeadMost + 1. It is refused although its end is present,
    // so the size rule holds for finished heads as well.
    QTest::newRow("a head one byte past")
        << QList<QByteArray>{"GET / HTTP/1.1\r\nX: " + QByteArray(HttpConnection::kHeadMost - 22, 'a') + "\r\n\r\n"}
        << tooLarge << qint64(0) << QByteArray() << "" << false << false;
}

void TestWebRules::requestHeads()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(int, result);
    QFETCH(qint64, length);
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(bool, keepAlive);
    QFETCH(bool, hasBody);
    QByteArray bytes;
    // A fresh HeadScan has to start as Incomplete, for the check in the loop runs before the first
    // scan.
    HeadScan scan;
    for (const QByteArray &chunk : chunks) {
        QCOMPARE(int(scan.result), int(HeadScan::Result::Incomplete)); // not whole before its last chunk
        // The bytes are kept and scanned again from the start with each chunk, so scanHead needs
        // no memory of its earlier calls.
        bytes += chunk;
        scan = scanHead(bytes, HttpConnection::kHeadMost);
    }
    QCOMPARE(int(scan.result), result);
    // The other outcomes promise no request, so the fields below are compared for a complete head
    // only.
    if (result != int(HeadScan::Result::Complete))
        return;
    QCOMPARE(scan.length, length);
    QCOMPARE(scan.request.method, method);
    QCOMPARE(scan.request.url.path(), path);
    QCOMPARE(scan.request.keepAlive(), keepAlive);
    QCOMPARE(scan.request.hasBody(), hasBody);
}

void TestWebRules::headerValuesByAnyCase()
{
    // Names are sent in one case and asked for in another, and the Upgrade value has extra blanks
    // on both sides that have to be trimmed. Two headers share a name, to show that neither hides
    // the other.
    const HeadScan scan = scanHead("GET /live?token=a%20b HTTP/1.1\r\nHOST: 127.0.0.1:8047\r\nUpgrade:  WebSocket \r\n"
                                   "X-Forwarded-For: 1.2.3.4\r\nx-forwarded-for: 5.6.7.8\r\n\r\n",
                                   HttpConnection::kHeadMost);
    QCOMPARE(int(scan.result), int(HeadScan::Result::Complete));
    QCOMPARE(scan.request.value("Host"), QByteArray("127.0.0.1:8047"));
    QVERIFY(scan.request.isWebSocketUpgrade());
    // Repeated headers come back in the order they arrived. TrustedProxies::clientOf depends on
    // that, since it walks them from the last to the first.
    QCOMPARE(scan.request.values("X-Forwarded-For"), (QList<QByteArray>{"1.2.3.4", "5.6.7.8"}));
    // The escapes are still in the stored query and have to be decoded when a value is read, hence
    // FullyDecoded: a%20b becomes "a b".
    QCOMPARE(scan.request.query().queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded), QStringLiteral("a b"));
    QVERIFY(scan.request.value("Origin").isEmpty());
}

void TestWebRules::forwardedClients_data()
{
    QTest::addColumn<QStringList>("trusted");
    QTest::addColumn<QString>("peer");
    // One item for each X-Forwarded-For header, and an item may itself be a list with commas.
    QTest::addColumn<QList<QByteArray>>("forwardedFor");
    QTest::addColumn<QString>("client");
    const QStringList proxy{"127.0.0.1"};
    QTest::newRow("no proxy trusted: the peer") << QStringList{} << "198.51.100.1" << QList<QByteArray>{"203.0.113.7"}
                                                << "198.51.100.1";
    // The header is looked at only when the peer itself is trusted; otherwise any caller could
    // pass for another address, and with it for another rate bucket or log entry.
    QTest::newRow("an untrusted peer cannot name another")
        << proxy << "198.51.100.1" << QList<QByteArray>{"203.0.113.7"} << "198.51.100.1";
    QTest::newRow("a trusted proxy names the client") << proxy << "127.0.0.1" << QList<QByteArray>{"203.0.113.7"}
                                                      << "203.0.113.7";
    QTest::newRow("the right-most untrusted, not what the client wrote")
        << proxy << "127.0.0.1" << QList<QByteArray>{"6.6.6.6, 203.0.113.7"} << "203.0.113.7";
    QTest::newRow("trusted hops are passed over")
        << QStringList{"127.0.0.1", "10.0.0.0/8"} << "127.0.0.1" << QList<QByteArray>{"6.6.6.6, 203.0.113.7, 10.1.2.3"}
        << "203.0.113.7";
    // Several headers count as one long list in their order of arrival, so the last item of the
    // last header is looked at first.
    QTest::newRow("headers in order, the last one last")
        << proxy << "127.0.0.1" << QList<QByteArray>{"6.6.6.6", "203.0.113.8"} << "203.0.113.8";
    QTest::newRow("a range holds its addresses") << QStringList{"192.168.0.0/16"} << "192.168.7.7"
                                                 << QList<QByteArray>{"203.0.113.7"} << "203.0.113.7";
    // Only the first 16 bits are compared, and 192.169 already differs in the second byte. The
    // peer is therefore untrusted and its header is left unread.
    QTest::newRow("a range holds no other") << QStringList{"192.168.0.0/16"} << "192.169.0.1"
                                            << QList<QByteArray>{"203.0.113.7"} << "192.169.0.1";
    QTest::newRow("IPv6") << QStringList{"::1"} << "::1" << QList<QByteArray>{"2001:db8::5"} << "2001:db8::5";
    QTest::newRow("IPv4 written as IPv6") << proxy << "::ffff:127.0.0.1" << QList<QByteArray>{"203.0.113.7"}
                                          << "203.0.113.7";
    QTest::newRow("nothing forwarded: the proxy") << proxy << "127.0.0.1" << QList<QByteArray>{} << "127.0.0.1";
    QTest::newRow("garbage ends the walk at the hop after it")
        << QStringList{"127.0.0.1", "10.0.0.0/8"} << "127.0.0.1" << QList<QByteArray>{"203.0.113.7, nonsense, 10.0.0.2"}
        << "10.0.0.2";
    QTest::newRow("all trusted: the left-most") << QStringList{"127.0.0.1", "10.0.0.0/8"} << "127.0.0.1"
                                                << QList<QByteArray>{"10.0.0.9, 10.0.0.2"} << "10.0.0.9";
}

void TestWebRules::forwardedClients()
{
    QFETCH(QStringList, trusted);
    QFETCH(QString, peer);
    QFETCH(QList<QByteArray>, forwardedFor);
    QFETCH(QString, client);
    QStringList bad;
    const TrustedProxies proxies = TrustedProxies::parse(trusted, &bad);
    // The trusted lists in this table are all meant to be readable; a typo in a row would
    // otherwise show up only as a puzzling client.
    QVERIFY(bad.isEmpty());
    QCOMPARE(proxies.clientOf(QHostAddress(peer), forwardedFor), QHostAddress(client));
}

void TestWebRules::trustedProxiesThatAreNoAddresses()
{
    QStringList bad;
    // A bad entry does not spoil the list: the good ones still take effect and the bad ones are
    // reported. An IPv4 prefix has 32 bits at most, so /33 is bad, while the blanks around ::1 are
    // trimmed.
    const TrustedProxies proxies =
        TrustedProxies::parse({QStringLiteral("10.0.0.0/8"), QStringLiteral("proxy.example.org"),
                               QStringLiteral("10.0.0.0/33"), QStringLiteral(" ::1 ")},
                              &bad);
    // The refused entries come back as they were written and in their order, fit for a message to
    // the user.
    QCOMPARE(bad, (QStringList{"proxy.example.org", "10.0.0.0/33"}));
    QVERIFY(proxies.contains(QHostAddress(QStringLiteral("10.9.9.9"))));
    QVERIFY(proxies.contains(QHostAddress(QStringLiteral("::1"))));
    QVERIFY(!proxies.contains(QHostAddress(QStringLiteral("11.0.0.1"))));
}

void TestWebRules::frequencyAsks_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QDateTime>("fromUtc");
    QTest::addColumn<QDateTime>("toUtc");
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("alsoNotLogged"); // the flags set, in order short skip lost cut
    QTest::addColumn<int>("sort");
    QTest::addColumn<bool>("descending");
    // An invalid QDateTime stands for an open end. The comparison works because Qt holds two
    // invalid ones to be equal.
    const QDateTime none;
    QTest::newRow("nothing asked") << QByteArray("") << none << none << "" << "" << int(SortKey::Hits) << true;
    // Helsinki is two hours ahead in winter, three in summer; a date as the
    // end is the whole day.
    QTest::newRow("a winter range of days")
        << QByteArray("from=2026-01-03&to=2026-01-04") << utc("2026-01-02T22:00:00.000Z")
        << utc("2026-01-04T22:00:00.000Z") << "" << "" << int(SortKey::Hits) << true;
    // On 29 March 2026 the day begins at UTC+2 and ends at UTC+3, so it runs from 22:00 to 21:00
    // UTC and is 23 hours long. Adding 24 hours to the start would give the wrong end; the next
    // local midnight has to be converted by itself.
    QTest::newRow("across the spring change")
        << QByteArray("from=2026-03-29&to=2026-03-29") << utc("2026-03-28T22:00:00.000Z")
        << utc("2026-03-29T21:00:00.000Z") << "" << "" << int(SortKey::Hits) << true;
    // With a time given, the end is that very minute and is not stretched to the end of its day:
    // 06:15 in Helsinki is 04:15 UTC.
    QTest::newRow("to the minute") << QByteArray("from=2026-01-03T18:30&to=2026-01-04T06:15")
                                   << utc("2026-01-03T16:30:00.000Z") << utc("2026-01-04T04:15:00.000Z") << ""
                                   << "" << int(SortKey::Hits) << true;
    QTest::newRow("a station, escaped") << QByteArray("station=OH2%20TEST%26co") << none << none << "OH2 TEST&co"
                                        << "" << int(SortKey::Hits) << true;
    // A flag of 0 is accepted and means the same as leaving it out. The expected names follow the
    // fixed order in frequencyAsks, not the order in the query.
    QTest::newRow("not logged too") << QByteArray("short=1&lost=1&skip=0") << none << none << "" << "short lost"
                                    << int(SortKey::Hits) << true;
    // The direction depends on the key when none is asked: frequency goes upwards, while hits and
    // last heard go downwards.
    QTest::newRow("by frequency, upwards by itself")
        << QByteArray("sort=frequency") << none << none << "" << "" << int(SortKey::Frequency) << false;
    // An order that is asked for wins over the key's own direction.
    QTest::newRow("by airtime, upwards asked")
        << QByteArray("sort=airtime&order=asc") << none << none << "" << "" << int(SortKey::Airtime) << false;
    QTest::newRow("by last heard") << QByteArray("sort=last") << none << none << "" << "" << int(SortKey::Last)
                                   << true;
}

void TestWebRules::frequencyAsks()
{
    QFETCH(QByteArray, query);
    QFETCH(QDateTime, fromUtc);
    QFETCH(QDateTime, toUtc);
    QFETCH(QString, station);
    QFETCH(QString, alsoNotLogged);
    QFETCH(int, sort);
    QFETCH(bool, descending);
    const Parsed<FrequencyAsk> ask = parseFrequencyAsk(queryOf(query.constData()), kHelsinki);
    QVERIFY2(ask.value, qPrintable(ask.error));
    QCOMPARE(ask.value->filter.fromUtc, fromUtc);
    QCOMPARE(ask.value->filter.toUtc, toUtc);
    QCOMPARE(ask.value->filter.station, station);
    QStringList flags;
    const history::Filter &f = ask.value->filter;
    // Turns the four flags into one text, so that a flag set by mistake fails the row just as a
    // missing one does. The order of the pairs is the order the table's column uses.
    for (const auto &[set, name] : {std::pair{f.tooShort, "short"}, std::pair{f.skipList, "skip"},
                                    std::pair{f.portLost, "lost"}, std::pair{f.cut, "cut"}})
        if (set)
            flags.append(QLatin1String(name));
    QCOMPARE(flags.join(u' '), alsoNotLogged);
    QCOMPARE(int(ask.value->sort), sort);
    QCOMPARE(ask.value->descending, descending);
}

void TestWebRules::frequencyAskRefusals_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QString>("error");
    // There are two refusals for a date. One is for text of the wrong shape, the other for a
    // well-shaped text that names no day or minute, as here.
    QTest::newRow("a month 13") << QByteArray("from=2026-13-01") << "from: no such date or time";
    QTest::newRow("a 30 February") << QByteArray("to=2026-02-30") << "to: no such date or time";
    QTest::newRow("words") << QByteArray("from=yesterday")
                           << "from: not a date (YYYY-MM-DD or YYYY-MM-DDTHH:MM)";
    // The shape is checked over the whole value. A good date at the front does not help when more
    // text follows it.
    QTest::newRow("SQL in a date") << QByteArray("from=2026-01-01'%20OR%201=1--")
                                   << "from: not a date (YYYY-MM-DD or YYYY-MM-DDTHH:MM)";
    // The day exists in the calendar, so the refusal comes from a lower limit that the parser sets
    // itself, given in the same words as an impossible date.
    QTest::newRow("the year 1900") << QByteArray("from=1900-01-01") << "from: no such date or time";
    // 24:00 is not read as the midnight that follows; a day's end is asked for with the date
    // alone.
    QTest::newRow("hour 24") << QByteArray("to=2026-01-01T24:00") << "to: no such date or time";
    QTest::newRow("to before from") << QByteArray("from=2026-01-05&to=2026-01-04T12:00") << "to: not after from";
    // The end is exclusive, so two equal instants would hold nothing. They are refused and not
    // answered with an empty list.
    QTest::newRow("to equal to from") << QByteArray("from=2026-01-05T10:00&to=2026-01-05T10:00")
                                      << "to: not after from";
    QTest::newRow("a flag of 2") << QByteArray("cut=2") << "cut: not 0 or 1";
    // The message names the keys and is compared in full, so a change in the set of keys it lists
    // has to be made in this row too.
    QTest::newRow("an unknown sort") << QByteArray("sort=loudest")
                                     << "sort: none of frequency, hits, airtime, longest, first, last, strongest";
    QTest::newRow("an unknown order") << QByteArray("order=up") << "order: neither asc nor desc";
    // The %0A becomes a newline only on decoding, so the check has to run on the decoded value.
    QTest::newRow("a control character in a station") << QByteArray("station=a%0Ab")
                                                       << "station: control character in the name";
    QTest::newRow("a station too long") << QByteArray("station=") + QByteArray(201, 'x') << "station: name too long";
}

void TestWebRules::frequencyAskRefusals()
{
    QFETCH(QByteArray, query);
    QFETCH(QString, error);
    const Parsed<FrequencyAsk> ask = parseFrequencyAsk(queryOf(query.constData()), kHelsinki);
    QVERIFY(!ask.value);
    QCOMPARE(ask.error, error);
}

void TestWebRules::oneFrequencyDefaultsToTheLastDays()
{
    const QDateTime now = utc("2026-01-10T12:00:00.000Z");
    // Both the clock and the number of days are passed in. Ten January counts as the last of the
    // 28 days, so the first is 14 December, whose midnight in Helsinki is 22:00 UTC on the 13th.
    Parsed<OneFrequencyAsk> ask = parseOneFrequencyAsk(queryOf("hz=145200000"), kHelsinki, now, 28);
    QVERIFY2(ask.value, qPrintable(ask.error));
    QCOMPARE(ask.value->key.hz, std::optional<qint64>(145200000));
    // 28 local days ending with today (10 January).
    QCOMPARE(ask.value->filter.fromUtc, utc("2025-12-13T22:00:00.000Z"));
    // The end is the midnight after today and not the moment of asking, which was noon UTC.
    QCOMPARE(ask.value->filter.toUtc, utc("2026-01-10T22:00:00.000Z"));

    // The word none is a valid answer: the ask has a value, but its key holds no frequency. A
    // refusal, by contrast, leaves the ask itself without a value.
    ask = parseOneFrequencyAsk(queryOf("hz=none&from=2026-01-03"), kHelsinki, now, 28);
    QVERIFY(ask.value);
    QVERIFY(!ask.value->key.hz);
    QCOMPARE(ask.value->filter.fromUtc, utc("2026-01-02T22:00:00.000Z"));
    // One end given is enough to switch the default range off; the missing end then stays open and
    // is not filled with today.
    QVERIFY(!ask.value->filter.toUtc.isValid());

    // Here hz has to be there and has to be plain digits: a point, a sign, an exponent and a
    // number of 13 digits are all refused. The period search further down is more generous and
    // also reads MHz.
    for (const char *bad : {"", "hz=", "hz=145.2", "hz=-1", "hz=1e9", "hz=1234567890123"}) {
        ask = parseOneFrequencyAsk(queryOf(bad), kHelsinki, now, 28);
        QVERIFY2(!ask.value, bad);
        QCOMPARE(ask.error, QStringLiteral("hz: not a frequency in hertz (or none)"));
    }
}

void TestWebRules::nightAsks_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QDate>("morning"); // invalid: refused
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("error");
    const QDate today(2026, 1, 10);
    // The times are minutes after midnight, 1080 and 480 here, and come from the defaults that
    // nightAsks passes in. A from later than to is normal, since the night runs over midnight into
    // the morning it is named after.
    QTest::newRow("kelvara.conf's") << QByteArray("") << today << 18 * 60 << 8 * 60 << "";
    QTest::newRow("another morning") << QByteArray("morning=2026-01-03") << QDate(2026, 1, 3) << 18 * 60 << 8 * 60
                                     << "";
    // 22:30 gives 22 * 60 + 30 = 1350. The hour may be written with a single digit, as in 6:00.
    QTest::newRow("other hours") << QByteArray("from=22:30&to=6:00") << today << 22 * 60 + 30 << 6 * 60 << "";
    QTest::newRow("a bad morning") << QByteArray("morning=2026-01-32") << QDate() << 0 << 0
                                   << "morning: not a date (YYYY-MM-DD)";
    // Only a bare date names a morning. The form with a time, which the from and to of a frequency
    // query allow, is refused.
    QTest::newRow("a morning with a time") << QByteArray("morning=2026-01-03T08:00") << QDate() << 0 << 0
                                           << "morning: not a date (YYYY-MM-DD)";
    QTest::newRow("hour 25") << QByteArray("from=25:00") << QDate() << 0 << 0 << "from: not a time of day (HH:MM)";
    QTest::newRow("minutes 60") << QByteArray("to=07:60") << QDate() << 0 << 0 << "to: not a time of day (HH:MM)";
    // Only from is asked; to keeps its default of 480 minutes, the same as 08:00. The check for an
    // empty night thus has to run after the defaults are filled in.
    QTest::newRow("an empty night") << QByteArray("from=08:00") << QDate() << 0 << 0 << "to: the same time as from";
}

void TestWebRules::nightAsks()
{
    QFETCH(QByteArray, query);
    QFETCH(QDate, morning);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QString, error);
    // The default morning, start and end stand in for what the configuration and the calendar
    // would give, and the first rows of the table repeat them.
    const Parsed<NightAsk> ask = parseNightAsk(queryOf(query.constData()), QDate(2026, 1, 10), 18 * 60, 8 * 60);
    if (!morning.isValid()) {
        QVERIFY(!ask.value);
        QCOMPARE(ask.error, error);
        return;
    }
    QVERIFY2(ask.value, qPrintable(ask.error));
    QCOMPARE(ask.value->morning, morning);
    QCOMPARE(ask.value->fromMinutes, from);
    QCOMPARE(ask.value->toMinutes, to);
}

void TestWebRules::byteRanges_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<qint64>("first"); // -1: the whole file; -2: unsatisfiable
    QTest::addColumn<qint64>("last");
    // Both ends of a range are inclusive, and the file is 1000 bytes long in this test, so its
    // last byte is 999 in the rows below.
    QTest::newRow("none") << QByteArray() << qint64(-1) << qint64(0);
    QTest::newRow("from the start") << QByteArray("bytes=0-") << qint64(0) << qint64(999);
    QTest::newRow("a middle part") << QByteArray("bytes=100-199") << qint64(100) << qint64(199);
    // An end beyond the file is pulled back to the last byte; only the start decides whether a
    // range can be served.
    QTest::newRow("past the end is cut") << QByteArray("bytes=900-5000") << qint64(900) << qint64(999);
    // A number after the dash alone counts from the end: 1000 - 10 = 990.
    QTest::newRow("the last 10") << QByteArray("bytes=-10") << qint64(990) << qint64(999);
    // Asking for more than there is gives the whole file as a range from 0, instead of a negative
    // start.
    QTest::newRow("more than the file from the end") << QByteArray("bytes=-5000") << qint64(0) << qint64(999);
    // Byte 1000 is the first one past the end. The header is well formed but cannot be met, which
    // is a different outcome from a header that is ignored.
    QTest::newRow("starting past the end") << QByteArray("bytes=1000-") << qint64(-2) << qint64(0);
    QTest::newRow("the last 0") << QByteArray("bytes=-0") << qint64(-2) << qint64(0);
    // A range written backwards is not valid syntax, so the header is ignored and the whole file
    // is sent; it does not count as unsatisfiable.
    QTest::newRow("backwards") << QByteArray("bytes=200-100") << qint64(-1) << qint64(0);
    // Two ranges would need an answer in several parts. The header is ignored as a whole, and the
    // first range is not picked out.
    QTest::newRow("several ranges") << QByteArray("bytes=0-1,5-6") << qint64(-1) << qint64(0);
    QTest::newRow("another unit") << QByteArray("items=0-1") << qint64(-1) << qint64(0);
}

void TestWebRules::byteRanges()
{
    QFETCH(QByteArray, header);
    QFETCH(qint64, first);
    QFETCH(qint64, last);
    bool unsatisfiable = false;
    const std::optional<ByteRange> range = parseRange(header, 1000, &unsatisfiable);
    // Compared in all rows, so a header that is merely ignored must leave the flag false. Without
    // this the two kinds of empty result could not be told apart.
    QCOMPARE(unsatisfiable, first == -2);
    if (first < 0) {
        QVERIFY(!range);
        return;
    }
    QVERIFY(range);
    QCOMPARE(range->first, first);
    QCOMPARE(range->last, last);
}

void TestWebRules::heatmapCountsStartsByLocalDayAndHour()
{
    // Only the start is set, since the map counts a period in the hour it begins, whatever its
    // length.
    const auto period = [](const char *startUtc) {
        history::Period p;
        p.startUtc = utc(startUtc);
        return p;
    };
    // Helsinki: 23:30 UTC on 2 January is 01:30 on the 3rd; 21:59 UTC on the
    // 3rd is 23:59 the same day; 22:00 is already the 4th, outside.
    const QList<history::Period> periods{period("2026-01-02T23:30:00.000Z"), period("2026-01-02T23:45:00.000Z"),
                                         period("2026-01-03T21:59:00.000Z"), period("2026-01-03T22:00:00.000Z"),
                                         period("2026-01-02T21:00:00.000Z")};
    // Of the five periods two begin in hour 01 and one in hour 23 of 3 January. The last in the
    // list, at 21:00 UTC on the 2nd, is 23:00 that evening in Helsinki and so falls before the day
    // asked for.
    const QByteArray svg = heatmapSvg(periods, QDate(2026, 1, 3), QDate(2026, 1, 3), kHelsinki, QStringLiteral("x"));
    QXmlStreamReader xml(svg);
    QHash<QString, int> counts;
    int cells = 0;
    while (!xml.atEnd()) {
        // Each rect in the drawing is taken for a cell and has to carry data-day. A rect added as
        // background or frame would break this test and the count in the cut test below.
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"rect") {
            ++cells;
            const auto a = xml.attributes();
            QCOMPARE(a.value(QStringLiteral("data-day")).toString(), QStringLiteral("2026-01-03"));
            // A count of 0 is false here, so only hours with a start are kept and the empty cells
            // need not be listed as expected.
            if (const int n = a.value(QStringLiteral("data-count")).toInt())
                counts.insert(a.value(QStringLiteral("data-hour")).toString(), n);
        }
    }
    // The reader's atEnd is also true after an error, so a broken drawing would end the loop
    // quietly; this check tells the two apart.
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    // The hours without any period are drawn as well.
    QCOMPARE(cells, 24);
    const QHash<QString, int> expected{{QStringLiteral("01"), 2}, {QStringLiteral("23"), 1}};
    QCOMPARE(counts, expected);
}

void TestWebRules::heatmapTitleIsText()
{
    const QString hostile = QStringLiteral("<script>alert(1)</script>\"&");
    const QByteArray svg = heatmapSvg({}, QDate(2026, 1, 1), QDate(2026, 1, 2), kHelsinki, hostile);
    // The raw bytes are searched, before any XML reader turns the escapes back into characters.
    QVERIFY(!svg.contains("<script"));
    QXmlStreamReader xml(svg);
    // Takes the first title element only; once it is filled, any later one in the drawing leaves
    // it alone.
    QString title;
    while (!xml.atEnd())
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"title" && title.isEmpty())
            title = xml.readElementText();
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    // The reader undoes the escaping, so equality shows that the title was escaped exactly once:
    // nothing was dropped and nothing doubled.
    QCOMPARE(title, hostile);
}

void TestWebRules::heatmapSaysWhenItsRangeWasCut_data()
{
    QTest::addColumn<QString>("from"); // local dates, empty: open
    QTest::addColumn<QString>("to");
    QTest::addColumn<QDate>("first");
    QTest::addColumn<QDate>("last");
    QTest::addColumn<QString>("note");
    // Today is 10 March 2026 here.
    QTest::newRow("no range: the 28 days to today") << "" << "" << QDate(2026, 2, 11) << QDate(2026, 3, 10) << "";
    QTest::newRow("a short range whole") << "2026-01-01" << "2026-01-31" << QDate(2026, 1, 1) << QDate(2026, 1, 31) << "";
    // The days are counted with both ends: 365 in 2025 and 5 in 2026 make 370, which is just
    // allowed.
    QTest::newRow("370 days whole") << "2025-01-01" << "2026-01-05" << QDate(2025, 1, 1) << QDate(2026, 1, 5) << "";
    // One day more at the front. The cut takes away the oldest days and keeps the end, so the map
    // moves to start on 1 January.
    QTest::newRow("371 days cut by one") << "2024-12-31" << "2026-01-05" << QDate(2025, 1, 1) << QDate(2026, 1, 5)
                                         << "range cut to its last 370 days, from 2025-01-01";
    // With the end open, the map runs to today. Counting back 369 days from 10 March 2026 gives 6
    // March 2025, which makes 370 with both ends.
    QTest::newRow("two years to today") << "2024-03-10" << "" << QDate(2025, 3, 6) << QDate(2026, 3, 10)
                                        << "range cut to its last 370 days, from 2025-03-06";
}

void TestWebRules::heatmapSaysWhenItsRangeWasCut()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QDate, first);
    QFETCH(QDate, last);
    QFETCH(QString, note);
    history::Filter filter;
    if (!from.isEmpty())
        filter.fromUtc = QDateTime(QDate::fromString(from, Qt::ISODate), QTime(0, 0), kHelsinki).toUTC();
    // The filter's end is exclusive, so the day after is added before the conversion to UTC. To
    // give the right last day, heatmapDays has to step back from that midnight.
    if (!to.isEmpty())
        filter.toUtc = QDateTime(QDate::fromString(to, Qt::ISODate).addDays(1), QTime(0, 0), kHelsinki).toUTC();
    const HeatmapDays days = heatmapDays(filter, kHelsinki, QDate(2026, 3, 10));
    QCOMPARE(days.first, first);
    QCOMPARE(days.last, last);
    // The flag and the text have to agree: a note if and only if days were taken off.
    QCOMPARE(days.cut, !note.isEmpty());
    QCOMPARE(heatmapCutText(days), note);
    // The map itself says so above its cells, as text.
    const QByteArray svg = heatmapSvg({}, days.first, days.last, kHelsinki, QStringLiteral("x"), heatmapCutText(days));
    QCOMPARE(svg.contains("class=\"cut\""), !note.isEmpty());
    // 24 cells for each day, and daysTo leaves out one of the two ends, hence the + 1. The 370-day
    // rows give 8880 cells.
    QCOMPARE(svg.count("<rect "), qsizetype(days.first.daysTo(days.last) + 1) * 24);
}

void TestWebRules::commandLines_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("action"); // webcommandline::Choice::Action
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("db");
    QTest::addColumn<QString>("listen");
    QTest::addColumn<QString>("text"); // what it prints or fails with; empty to run
    using A = webcommandline::Choice::Action;
    // With no arguments the folder is the one passed to parse as the starting place. An empty db
    // or listen means that the option was not given, which leaves the choice to later code.
    QTest::newRow("nothing") << QStringList{} << int(A::Run) << "/start" << "" << "" << "";
    // A value may follow as the next argument or after an equals sign; the row uses both forms.
    // The listen address stays a text in the result.
    QTest::newRow("every option")
        << QStringList{"--dir", "/srv/k", "--db=/tmp/k.db", "--listen", "0.0.0.0:80"} << int(A::Run) << "/srv/k"
        << "/tmp/k.db" << "0.0.0.0:80" << "";
    // For a Print or Fail row only the text is compared, so the empty folder, db and listen merely
    // fill their columns. The text brings its own line end.
    QTest::newRow("version") << QStringList{"--version"} << int(A::Print) << "" << "" << ""
                             << "kelvara-web (Kelvara-847) 9.9\n";
    // Parsing stops at the first argument it does not know; the 80 after it is not mentioned.
    QTest::newRow("an unknown argument") << QStringList{"--port", "80"} << int(A::Fail) << "" << "" << ""
                                         << "kelvara-web: unknown argument '--port'; try kelvara-web --help\n";
    QTest::newRow("a value missing") << QStringList{"--db"} << int(A::Fail) << "" << "" << ""
                                     << "kelvara-web: --db needs a value\n";
    // An equals sign with nothing after it is treated like a missing value, and not as an empty
    // folder.
    QTest::newRow("an empty value") << QStringList{"--dir="} << int(A::Fail) << "" << "" << ""
                                    << "kelvara-web: --dir needs a value\n";
    // The address is checked while the command line is read, so a mistake shows up before anything
    // is opened.
    QTest::newRow("a bad address") << QStringList{"--listen", "everywhere"} << int(A::Fail) << "" << "" << ""
                                   << "kelvara-web: --listen everywhere: not ADDRESS:PORT\n";
}

void TestWebRules::commandLines()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, action);
    QFETCH(QString, folder);
    QFETCH(QString, db);
    QFETCH(QString, listen);
    QFETCH(QString, text);
    // The version and the starting folder are passed in, which keeps the expected texts free of
    // the real version and of the directory the test runs in.
    const webcommandline::Choice c = webcommandline::parse(arguments, QStringLiteral("9.9"), QStringLiteral("/start"));
    QCOMPARE(int(c.action), action);
    if (c.action != webcommandline::Choice::Action::Run) {
        QCOMPARE(c.text, text);
        return;
    }
    QCOMPARE(c.folder, folder);
    QCOMPARE(c.db, db);
    QCOMPARE(c.listen, listen);
}

void TestWebRules::theListenAddressComesFromTheCommandThenTheConf()
{
    QString error;
    // The first text is the command's, the second the conf's. With both empty the default applies,
    // loopback only on port 8047, so nothing is reachable from outside unless someone asks for it.
    auto a = webcommandline::listenAddress(QString(), QString(), &error);
    QVERIFY(a);
    QCOMPARE(a->host, QHostAddress(QHostAddress::LocalHost));
    QCOMPARE(a->port, quint16(8047));
    a = webcommandline::listenAddress(QString(), QStringLiteral("0.0.0.0:9000"), &error);
    QVERIFY(a);
    QCOMPARE(a->port, quint16(9000));
    // The command wins whole: neither the host nor the port of the conf is mixed in, and the
    // result is loopback again.
    a = webcommandline::listenAddress(QStringLiteral("127.0.0.1:81"), QStringLiteral("0.0.0.0:9000"), &error);
    QVERIFY(a);
    QCOMPARE(a->port, quint16(81));
    QVERIFY(a->loopbackOnly());
    // A bad address in the conf is an error and does not fall back to the default. The message
    // names the section and key, so the user knows it was not the command line.
    a = webcommandline::listenAddress(QString(), QStringLiteral("lan:80"), &error);
    QVERIFY(!a);
    QCOMPARE(error, QStringLiteral("[web] listen lan:80: no IP address: lan"));
}

void TestWebRules::openableAddresses_data()
{
    QTest::addColumn<QString>("listened");
    QTest::addColumn<QStringList>("interfaces");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QStringList>("expected");
    const QStringList lan{"127.0.0.1", "192.168.1.20", "::1", "fe80::1", "2001:db8::20", "192.168.1.20"};
    QTest::newRow("loopback: itself") << "127.0.0.1" << lan << "" << QStringList{"http://127.0.0.1:8047/"};
    QTest::newRow("one address: itself") << "192.168.1.20" << lan << "" << QStringList{"http://192.168.1.20:8047/"};
    QTest::newRow("0.0.0.0: each IPv4 interface once")
        << "0.0.0.0" << lan << "" << QStringList{"http://127.0.0.1:8047/", "http://192.168.1.20:8047/"};
    // Listening on :: covers IPv4 as well. A link-local address works only together with the name
    // of an interface, so a link to it would be of no use in a browser.
    QTest::newRow(":: : IPv6 too, but not link-local")
        << "::" << lan << ""
        << QStringList{"http://127.0.0.1:8047/", "http://192.168.1.20:8047/", "http://[::1]:8047/",
                       "http://[2001:db8::20]:8047/"};
    QTest::newRow("IPv6 loopback in brackets") << "::1" << lan << "" << QStringList{"http://[::1]:8047/"};
    // With a token the link goes to /now and carries it. The & and = inside the token become %26
    // and %3D, otherwise the query would end the token early.
    QTest::newRow("with the token, encoded")
        << "0.0.0.0" << QStringList{"10.0.0.5"} << "s3cret&x=1" << QStringList{"http://10.0.0.5:8047/now?token=s3cret%26x%3D1"};
}

void TestWebRules::openableAddresses()
{
    QFETCH(QString, listened);
    QFETCH(QStringList, interfaces);
    QFETCH(QString, token);
    QFETCH(QStringList, expected);
    QList<QHostAddress> hosts;
    for (const QString &a : interfaces)
        hosts.append(QHostAddress(a));
    // The interfaces are an argument and not read from the machine, so the expected links are the
    // same wherever the test runs.
    QCOMPARE(webcommandline::openableAddresses(QHostAddress(listened), 8047, hosts, token), expected);
}

void TestWebRules::periodTerms_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("sql"); // empty with error set: refused
    QTest::addColumn<QVariantList>("values");
    QTest::addColumn<QString>("error");
    // The terms begin with AND, so they can be added to a condition that is already there; with
    // nothing asked there is nothing to add.
    QTest::newRow("nothing: every period") << "" << "" << QVariantList{} << "";
    QTest::newRow("one frequency in hertz")
        << "hz=145500000" << " AND frequency_hz = ?" << QVariantList{145500000LL} << "";
    // The groups are MHz, kHz and tens of hertz: 439 000 000 + 125 000 + 50 * 10 = 439 125 500.
    QTest::newRow("one frequency as the log writes it")
        << "hz=439.125.50" << " AND frequency_hz = ?" << QVariantList{439125500LL} << "";
    // Two spellings of one frequency. They are compared after conversion to hertz, and equal ends
    // become a single equality with one value.
    QTest::newRow("a range of one frequency") << "from_hz=145.5&to_hz=145.500.00" << " AND frequency_hz = ?"
                                              << QVariantList{145500000LL} << "";
    // A small whole number such as 144 is read as MHz, so 144 means 144 000 000 Hz. Both ends of a
    // frequency range are inclusive, unlike the end of a time range.
    QTest::newRow("a range in MHz, a whole number too") << "from_hz=144&to_hz=146.5"
                                    << " AND frequency_hz >= ? AND frequency_hz <= ?"
                                    << QVariantList{144000000LL, 146500000LL} << "";
    QTest::newRow("a range open above") << "from_hz=430.000" << " AND frequency_hz >= ?" << QVariantList{430000000LL} << "";
    // The same kind of whole number, but large enough to be taken as hertz. Together with the 144
    // above it shows that the size decides the unit.
    QTest::newRow("hertz from 100 kHz on") << "to_hz=100000" << " AND frequency_hz <= ?" << QVariantList{100000LL} << "";
    // One placeholder for each different name, in the order of first mention. The names travel as
    // bound values and are not written into the SQL.
    QTest::newRow("stations, each once")
        << "station=OH2TEST&station=OH3NIGHT&station=OH2TEST" << " AND station IN (?, ?)"
        << QVariantList{"OH2TEST", "OH3NIGHT"} << "";
    // The day runs from one local midnight to the next, with the end exclusive, so a period
    // starting at 22:00:00.000Z on the 3rd belongs to the next day only.
    QTest::newRow("a day in Helsinki")
        << "from=2026-01-03&to=2026-01-03" << " AND start_utc >= ? AND start_utc < ?"
        << QVariantList{"2026-01-02T22:00:00.000Z", "2026-01-03T22:00:00.000Z"} << "";
    // 2.5 seconds become 2500 ms. The recorded flag adds a fixed condition without a placeholder,
    // which is why there are two terms but only one value.
    QTest::newRow("shortest length and recorded only")
        << "min_s=2.5&recorded=1" << " AND duration_ms >= ? AND clip_state IN ('kept', 'cut short')"
        << QVariantList{2500LL} << "";
    QTest::newRow("a range upside down") << "from_hz=146&to_hz=144" << "" << QVariantList{} << "to_hz: below from_hz";
    QTest::newRow("a frequency that is none")
        << "hz=two%20metres" << "" << QVariantList{} << "hz: not a frequency (hertz, or MHz as 145.500)";
    QTest::newRow("a length below zero") << "min_s=-1" << "" << QVariantList{} << "min_s: not a length in seconds";
    QTest::newRow("a control character in a station")
        << "station=a%01b" << "" << QVariantList{} << "station: control character in the name";
    QTest::newRow("a bad date") << "from=2026-02-30" << "" << QVariantList{} << "from: no such date or time";
}

void TestWebRules::periodTerms()
{
    QFETCH(QString, query);
    QFETCH(QString, sql);
    QFETCH(QVariantList, values);
    QFETCH(QString, error);
    const Parsed<PeriodTerms> terms = parsePeriodTerms(QUrlQuery(query), kHelsinki);
    if (!error.isEmpty()) {
        QVERIFY(!terms.value);
        QCOMPARE(terms.error, error);
        return;
    }
    QVERIFY2(terms.value, qPrintable(terms.error));
    QVariantList got;
    // The call does two things: it returns the terms and fills the list with the values to bind.
    // They have to stay in the order of the question marks.
    QCOMPARE(terms.value->sql(&got), sql);
    // The sizes are compared first, since the loop below indexes both lists by the length of one.
    QCOMPARE(got.size(), values.size());
    // Compared as text, so a number held in another integer type still matches as long as its
    // digits are the same.
    for (qsizetype i = 0; i < got.size(); ++i)
        QCOMPARE(got[i].toString(), values[i].toString());
}

void TestWebRules::searchCursors_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("a place") << "2026-01-03T07:41:07.250Z~4f1c-id" << true;
    // The split is at the first mark. An instant cannot contain one, so whatever follows belongs
    // to the id, further marks included.
    QTest::newRow("an id holding the mark") << "2026-01-03T07:41:07.250Z~a~b" << true;
    QTest::newRow("no mark") << "2026-01-03T07:41:07.250Z" << false;
    QTest::newRow("no id") << "2026-01-03T07:41:07.250Z~" << false;
    QTest::newRow("not an instant") << "yesterday~4f1c" << false;
    // The instant must be written to the millisecond. Cursors have one exact form, which is what
    // lets them be written back unchanged.
    QTest::newRow("an instant without milliseconds") << "2026-01-03T07:41:07Z~4f1c" << false;
}

void TestWebRules::searchCursors()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    const std::optional<SearchCursor> c = parseCursor(text);
    QCOMPARE(c.has_value(), valid);
    // The cursor is read only in valid rows; in the others there is none to dereference.
    if (valid)
        QCOMPARE(cursorText(*c), text); // read back as written
}

void TestWebRules::recordingsPlaces_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("oh2test"); // the folder of OH2TEST's clips; empty: refused
    QTest::addColumn<QString>("other");
    QTest::addColumn<QString>("error");
    // The base folder passed in recordingsPlaces is /srv/view, and without any entry the clips of
    // any station are looked for in its recordings folder.
    QTest::newRow("none: beside kelvara.conf") << QStringList{} << "/srv/view/recordings" << "/srv/view/recordings" << "";
    // A relative entry starts from the base folder and not from the working directory, and the
    // result is tidied: /srv/view/../a/recordings becomes /srv/a/recordings.
    QTest::newRow("one folder, relative") << QStringList{"../a/recordings"} << "/srv/a/recordings" << "/srv/a/recordings" << "";
    // Blanks around the equals sign are dropped, so neither the station's name nor the folder
    // keeps them.
    QTest::newRow("one a station")
        << QStringList{"OH2TEST=/srv/a/recordings", "OTHER = /srv/b/recordings"} << "/srv/a/recordings"
        << "/srv/b/recordings" << "";
    // What stands before the equals sign is the start of a path here, not a station's name, so the
    // entry is one folder for every station.
    QTest::newRow("an equals sign in a folder's name")
        << QStringList{"/srv/x=y/recordings"} << "/srv/x=y/recordings" << "/srv/x=y/recordings" << "";
    // Nothing would say in which of the two folders a station's clips are, so the list is refused
    // and neither the first nor the last entry wins.
    QTest::newRow("two folders for all") << QStringList{"/srv/a", "/srv/b"} << "" << ""
                                         << "[web] recordings: two folders for every station (/srv/a and /srv/b);"
                                            " name each folder's station (NAME=folder)";
    // The same rule for a named station: a second entry is an error and does not replace the
    // first.
    QTest::newRow("one station twice") << QStringList{"A=/srv/a", "A=/srv/b"} << "" << ""
                                       << "[web] recordings: two folders for A";
    QTest::newRow("a station with no folder") << QStringList{"A="} << "" << "" << "[web] recordings: A= names no folder";
}

void TestWebRules::recordingsPlaces()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, oh2test);
    QFETCH(QString, other);
    QFETCH(QString, error);
    QString why;
    const auto places = RecordingsPlaces::parse(entries, QStringLiteral("/srv/view"), &why);
    if (!error.isEmpty()) {
        QVERIFY(!places);
        QCOMPARE(why, error);
        return;
    }
    QVERIFY2(places, qPrintable(why));
    // Both stations are asked in each accepted row, which tells a folder shared by all from one
    // that belongs to a single station.
    QCOMPARE(places->folderOf(QStringLiteral("OH2TEST")), oh2test);
    QCOMPARE(places->folderOf(QStringLiteral("OTHER")), other);
}

void TestWebRules::theZoneAskedIsThePagesOwn_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("zone");
    QTest::newRow("the browser's zone") << "tz=America/New_York" << "America/New_York";
    QTest::newRow("none: the view's") << "" << "Europe/Helsinki";
    // Well formed but not a known zone. Unlike a bad date, a bad zone brings no error: the page is
    // still shown, in the zone passed as fallback.
    QTest::newRow("unknown: the view's") << "tz=Mars/Olympus" << "Europe/Helsinki";
    // Eighty letters are more than a zone's name may have here; the outcome is the same quiet
    // fallback.
    QTest::newRow("too long: the view's") << "tz=" + QString(80, u'A') << "Europe/Helsinki";
}

void TestWebRules::theZoneAskedIsThePagesOwn()
{
    QFETCH(QString, query);
    QFETCH(QString, zone);
    // The zones are compared by their id, since two zones with the same offset today would
    // otherwise look alike.
    QCOMPARE(QString::fromUtf8(askedZone(QUrlQuery(query), kHelsinki).id()), zone);
}

// Starts the tests with a QCoreApplication only, so they run without a display. The moc include
// after it is needed because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestWebRules)
#include "tst_webrules.moc"
