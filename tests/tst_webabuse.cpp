// kelvara-web against careless and hostile clients: the real server on a
// real port over a real journal, one row for each guard it relies on, so
// that taking one guard away fails its own row and no other guard stands in
// for it. The limits are set short through the view's settings. Then the
// listener out of descriptors, the process under a low descriptor limit, and
// the watchdog's question to each worker thread.
#include <QtTest>

#include <QProcess>
#include <QSemaphore>
#include <QTcpSocket>
#include <QWebSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/historyjournal.h"
#include "support/notifysocket.h"
#include "support/silentlistener.h"
#include "web/livefeed.h"
#include "web/requestguard.h"
#include "web/webserver.h"

using namespace web;

namespace {

enum class Guard {
    Token,
    LoopbackHost,
    ClipFolder,
    ClipExtension,
    Rate,
    PerAddressCap,
    TotalCap,
    HeaderTimeout,
    IdleTimeout,
    LivePing,
    LiveMessageCap,
    InFlightBound,
    TrustedProxies,
    ByteRange,
    ClipStreamed,
    UpgradesCountedOut,
};

struct Answer {
    int status = 0;
    QByteArray head; // lower case
    QByteArray body;
};

// A connection from this loopback address (all of 127/8 is loopback here).
std::unique_ptr<QTcpSocket> connectFrom(const char *from, quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    if (!socket->bind(QHostAddress(QString::fromLatin1(from)), 0))
        return nullptr;
    socket->connectToHost(QHostAddress::LocalHost, port);
    if (!QTest::qWaitFor([&] { return socket->state() == QAbstractSocket::ConnectedState; }, 10000))
        return nullptr;
    return socket;
}

// The answers to come on a socket, as many as asked for, until it closes.
QList<Answer> answers(QTcpSocket &socket, int count, int timeoutMs = 15000)
{
    QList<Answer> out;
    QByteArray got;
    (void)QTest::qWaitFor([&] {
        got += socket.readAll();
        for (;;) {
            const qsizetype end = got.indexOf("\r\n\r\n");
            if (end < 0)
                break;
            const QByteArray head = got.left(end).toLower();
            const qsizetype at = head.indexOf("content-length: ");
            const qint64 length = at < 0 ? 0 : head.mid(at + 16).split('\r').first().toLongLong();
            if (got.size() < end + 4 + length)
                break;
            out.append({head.mid(9, 3).toInt(), head, got.mid(end + 4, length)});
            got.remove(0, end + 4 + length);
        }
        return out.size() >= count || socket.state() == QAbstractSocket::UnconnectedState;
    }, timeoutMs);
    return out;
}

Answer ask(const char *from, quint16 port, const QByteArray &request)
{
    const auto socket = connectFrom(from, port);
    if (!socket)
        return {};
    socket->write(request);
    const QList<Answer> got = answers(*socket, 1);
    return got.isEmpty() ? Answer{} : got.first();
}

QByteArray getRequest(const QByteArray &target, const QByteArray &extra = {})
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

QByteArray upgradeRequest(quint16 port)
{
    return "GET /live HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
         + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
           "Sec-WebSocket-Version: 13\r\n\r\n";
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray pattern(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) % 256);
    return bytes;
}

// The largest backlog of answers the view holds while events run for a
// while (by count of turns, not by time).
qint64 mostBuffered(const WebServer &server, int turns)
{
    qint64 most = 0;
    for (int i = 0; i < turns; ++i) {
        QTest::qWait(20);
        most = std::max(most, server.bufferedBytes());
    }
    return most;
}

} // namespace

class TestWebAbuse : public QObject {
    Q_OBJECT
private slots:
    void init();
    void eachGuardHoldsAlone_data();
    void eachGuardHoldsAlone();
    void acceptRestsWhenDescriptorsRunOut();
    void aLowDescriptorLimitBoundsTheConnections();
    void theWatchdogWaitsOnEachWorker_data();
    void theWatchdogWaitsOnEachWorker();
    void theServicesPingStopsWhileItsListenThreadHangs();

private:
    QTemporaryDir m_dir;
    QString m_db;
};

void TestWebAbuse::init()
{
    QVERIFY(m_dir.isValid());
    m_db = m_dir.filePath(QStringLiteral("t%1.db").arg(QDateTime::currentMSecsSinceEpoch()));
    QVERIFY(writeHistoryJournal(m_db));
}

void TestWebAbuse::eachGuardHoldsAlone_data()
{
    QTest::addColumn<Guard>("guard");
    QTest::newRow("the token, from a foreign Host too") << Guard::Token;
    QTest::newRow("a loopback Host, not a loopback address") << Guard::LoopbackHost;
    QTest::newRow("a clip's folder, not its extension") << Guard::ClipFolder;
    QTest::newRow("a clip's extension, not its folder") << Guard::ClipExtension;
    QTest::newRow("the rate of one address") << Guard::Rate;
    QTest::newRow("the connections of one address") << Guard::PerAddressCap;
    QTest::newRow("the connections of all: the longest idle gives way") << Guard::TotalCap;
    QTest::newRow("a head whole in time, trickled or stalled") << Guard::HeaderTimeout;
    QTest::newRow("an idle keep-alive closes") << Guard::IdleTimeout;
    QTest::newRow("a live socket that answers no ping") << Guard::LivePing;
    QTest::newRow("a live message too large") << Guard::LiveMessageCap;
    QTest::newRow("a pipelined flood never read") << Guard::InFlightBound;
    QTest::newRow("the client a trusted proxy names") << Guard::TrustedProxies;
    QTest::newRow("a clip's byte range") << Guard::ByteRange;
    QTest::newRow("a clip sent as it is taken") << Guard::ClipStreamed;
    QTest::newRow("dropped upgrades are counted out") << Guard::UpgradesCountedOut;
}

void TestWebAbuse::eachGuardHoldsAlone()
{
    QFETCH(Guard, guard);
    const QString folder = m_dir.filePath(QStringLiteral("station"));
    WebSetup setup;
    setup.place.filePath = m_db;
    setup.startFolder = folder;
    setup.zone = QTimeZone("Europe/Helsinki");
    setup.conf.requestsPerSecond = 100000; // only the rate's row counts requests
    switch (guard) {
    case Guard::Token: setup.conf.token = QStringLiteral("club-secret-42"); break;
    case Guard::Rate: setup.conf.requestsPerSecond = 1; break;
    case Guard::TotalCap: setup.connectionsMost = 16; break;
    case Guard::HeaderTimeout: setup.conf.headerTimeoutMs = 300; break;
    case Guard::IdleTimeout: setup.conf.idleTimeoutMs = 300; break;
    case Guard::LivePing: setup.conf.livePingMs = 200; break;
    case Guard::TrustedProxies:
        setup.conf.trustedProxies = {QStringLiteral("127.0.0.1")};
        setup.conf.requestsPerSecond = 1;
        break;
    default: break;
    }
    WebServer server(setup);
    QString error;
    QVERIFY2(server.listenOn(*parseListenAddress(QStringLiteral("127.0.0.1:0"), &error), &error), qPrintable(error));
    const quint16 port = server.port();
    const QByteArray css = getRequest("/static/kelvara.css");

    switch (guard) {
    case Guard::Token: {
        // With a token the Host is not asked: the token alone decides.
        const QByteArray foreign = "Host: evil.example.org\r\n";
        QCOMPARE(ask("127.0.0.1", port, getRequest("/api/now", foreign)).status, 401);
        QCOMPARE(ask("127.0.0.1", port, getRequest("/api/now?token=club-secret-42", foreign)).status, 200);
        break;
    }
    case Guard::LoopbackHost: {
        // From 127.0.0.1 itself, naming another host.
        const Answer refused = ask("127.0.0.1", port, "GET /api/now HTTP/1.1\r\nHost: evil.example.org\r\n\r\n");
        QCOMPARE(refused.status, 421);
        QVERIFY(!refused.body.contains("OH2TEST"));
        QCOMPARE(ask("127.0.0.1", port, getRequest("/api/now")).status, 200);
        break;
    }
    case Guard::ClipFolder:
    case Guard::ClipExtension: {
        const QByteArray bytes = pattern(3000);
        QVERIFY(writeFile(folder + QStringLiteral("/recordings/2026-01-03/090000_145.200.00 MHz.opus"), bytes));
        QVERIFY(writeFile(folder + QStringLiteral("/recordings/2026-01-03/notes.txt"), bytes));
        QVERIFY(writeFile(folder + QStringLiteral("/stray.opus"), bytes));
        QVERIFY(writePeriodClip(m_db, QStringLiteral("p1"),
                                ClipRef{QStringLiteral("recordings/2026-01-03/090000_145.200.00 MHz.opus"), 0, 1000,
                                        ClipState::Kept, 0}));
        const QString other = guard == Guard::ClipFolder ? QStringLiteral("stray.opus")
                                                         : QStringLiteral("recordings/2026-01-03/notes.txt");
        QVERIFY(writePeriodClip(m_db, QStringLiteral("p2"), ClipRef{other, 0, 1000, ClipState::Kept, 0}));
        const Answer kept = ask("127.0.0.1", port, getRequest("/clip?id=p1"));
        QCOMPARE(kept.status, 200);
        QCOMPARE(kept.body, bytes);
        const Answer refused = ask("127.0.0.1", port, getRequest("/clip?id=p2"));
        QCOMPARE(refused.status, 404);
        QCOMPARE(refused.body, QByteArray("clip: not among the recordings here\n"));
        break;
    }
    case Guard::Rate: {
        // Four at once on one connection: a burst of two, then 429, and the
        // connection closed, so it cannot go on asking as fast as it reads.
        const auto socket = connectFrom("127.0.0.1", port);
        QVERIFY(socket);
        socket->write(css + css + css + css);
        const QList<Answer> got = answers(*socket, 4);
        QCOMPARE(got.size(), 3);
        QCOMPARE(got[0].status, 200);
        QCOMPARE(got[1].status, 200);
        QCOMPARE(got[2].status, 429);
        QVERIFY(got[2].head.contains("connection: close"));
        QTRY_COMPARE_WITH_TIMEOUT(socket->state(), QAbstractSocket::UnconnectedState, 10000);
        // Another address has its own.
        QCOMPARE(ask("127.0.0.2", port, css).status, 200);
        break;
    }
    case Guard::PerAddressCap: {
        std::vector<std::unique_ptr<QTcpSocket>> held;
        for (int i = 0; i < ConnectionGuard::kConnectionsPerAddress; ++i) {
            held.push_back(connectFrom("127.0.0.2", port));
            QVERIFY(held.back());
        }
        const QHostAddress crowded(QStringLiteral("127.0.0.2"));
        QTRY_COMPARE_WITH_TIMEOUT(server.openFrom(crowded), ConnectionGuard::kConnectionsPerAddress, 10000);
        const auto oneMore = connectFrom("127.0.0.2", port);
        QVERIFY(oneMore);
        oneMore->write(css);
        QTRY_COMPARE_WITH_TIMEOUT(oneMore->state(), QAbstractSocket::UnconnectedState, 10000);
        QVERIFY(oneMore->readAll().isEmpty());
        QCOMPARE(server.openFrom(crowded), ConnectionGuard::kConnectionsPerAddress);
        QCOMPARE(ask("127.0.0.3", port, css).status, 200);
        // None of those held was let go for it.
        QVERIFY(std::all_of(held.begin(), held.end(),
                            [](const auto &s) { return s->state() == QAbstractSocket::ConnectedState; }));
        break;
    }
    case Guard::TotalCap: {
        std::vector<std::unique_ptr<QTcpSocket>> held;
        for (int i = 0; i < 16; ++i) {
            held.push_back(connectFrom("127.0.0.2", port));
            QVERIFY(held.back());
            QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), i + 1, 10000);
        }
        QCOMPARE(ask("127.0.0.3", port, css).status, 200);
        // The first, idle the longest, made room; the others are still held.
        QTRY_COMPARE_WITH_TIMEOUT(held.front()->state(), QAbstractSocket::UnconnectedState, 10000);
        QVERIFY(std::all_of(held.begin() + 1, held.end(),
                            [](const auto &s) { return s->state() == QAbstractSocket::ConnectedState; }));
        QVERIFY(server.openConnections() <= 16);
        break;
    }
    case Guard::HeaderTimeout: {
        const auto stalled = connectFrom("127.0.0.1", port);
        const auto trickled = connectFrom("127.0.0.2", port);
        QVERIFY(stalled && trickled);
        stalled->write("GET / HTTP/1.1\r\nHost: 127");
        // A byte now and then keeps the connection busy, but not the head whole.
        QTimer drip;
        trickled->write("GET / HTTP/1.1\r\nX-Slow: ");
        connect(&drip, &QTimer::timeout, trickled.get(), [&] { trickled->write("a"); });
        drip.start(50);
        for (QTcpSocket *s : {stalled.get(), trickled.get()}) {
            const QList<Answer> got = answers(*s, 1, 10000);
            QCOMPARE(got.size(), 1);
            QCOMPARE(got.first().status, 408);
            QTRY_COMPARE_WITH_TIMEOUT(s->state(), QAbstractSocket::UnconnectedState, 10000);
        }
        QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, 10000);
        break;
    }
    case Guard::IdleTimeout: {
        const auto socket = connectFrom("127.0.0.1", port);
        QVERIFY(socket);
        socket->write(css);
        QCOMPARE(answers(*socket, 1).value(0).status, 200);
        // Kept alive, then nothing more asked.
        QTRY_COMPARE_WITH_TIMEOUT(socket->state(), QAbstractSocket::UnconnectedState, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, 10000);
        break;
    }
    case Guard::LivePing: {
        // A raw client that upgrades and then never answers a ping, beside a
        // page's socket, which answers each.
        const auto silent = connectFrom("127.0.0.2", port);
        QVERIFY(silent);
        silent->write(upgradeRequest(port));
        QTRY_VERIFY_WITH_TIMEOUT(silent->peek(12) == "HTTP/1.1 101", 10000);
        QWebSocket page;
        QSignalSpy opened(&page, &QWebSocket::connected);
        page.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/live").arg(port)));
        QVERIFY(opened.wait(10000));
        QTRY_COMPARE_WITH_TIMEOUT(server.liveClients(), 2, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(silent->state(), QAbstractSocket::UnconnectedState, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(server.liveClients(), 1, 10000);
        // Its connection is counted out with it.
        QTRY_COMPARE_WITH_TIMEOUT(server.openFrom(QHostAddress(QStringLiteral("127.0.0.2"))), 0, 10000);
        QCOMPARE(server.openConnections(), 1);
        // Several pings later the page is still there.
        QTest::qWait(4 * setup.conf.livePingMs);
        QCOMPARE(page.state(), QAbstractSocket::ConnectedState);
        QCOMPARE(server.liveClients(), 1);
        break;
    }
    case Guard::LiveMessageCap: {
        QWebSocket page;
        QSignalSpy opened(&page, &QWebSocket::connected);
        QSignalSpy closed(&page, &QWebSocket::disconnected);
        QSignalSpy pong(&page, &QWebSocket::pong);
        page.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/live").arg(port)));
        QVERIFY(opened.wait(10000));
        QTRY_COMPARE_WITH_TIMEOUT(server.liveClients(), 1, 10000);
        // A small message is let be: the ping after it is answered.
        page.sendTextMessage(QString(int(WebServer::kLiveMessageMost) / 2, u'a'));
        page.ping();
        QVERIFY(pong.wait(10000));
        QCOMPARE(server.liveClients(), 1);
        page.sendTextMessage(QString(64 * 1024, u'a'));
        QVERIFY(closed.wait(10000));
        QTRY_COMPARE_WITH_TIMEOUT(server.liveClients(), 0, 10000);
        break;
    }
    case Guard::InFlightBound: {
        // 4 MB of requests on one connection that never reads its answers:
        // the view answers only as fast as they are taken.
        const auto flood = connectFrom("127.0.0.2", port);
        QVERIFY(flood);
        flood->setReadBufferSize(4096); // and no more is taken from the socket
        QByteArray requests;
        while (requests.size() < 4 * 1024 * 1024)
            requests += css;
        flood->write(requests);
        const qint64 most = mostBuffered(server, 25);
        QVERIFY2(most <= 2 * HttpConnection::kWriteBacklog + 64 * 1024, qPrintable(QString::number(most)));
        // Meanwhile another client is answered.
        QCOMPARE(ask("127.0.0.3", port, getRequest("/api/now")).status, 200);
        QVERIFY(server.bufferedBytes() <= 2 * HttpConnection::kWriteBacklog + 64 * 1024);
        break;
    }
    case Guard::TrustedProxies: {
        const QByteArray forwarded = "X-Forwarded-For: 203.0.113.7\r\n";
        const auto proxy = connectFrom("127.0.0.1", port);
        QVERIFY(proxy);
        const QByteArray asked = getRequest("/static/kelvara.css", forwarded);
        proxy->write(asked + asked + asked);
        const QList<Answer> got = answers(*proxy, 3);
        QCOMPARE(got.size(), 3);
        QCOMPARE(got[2].status, 429); // 203.0.113.7's burst is spent
        // Another client behind the same proxy has a rate of its own.
        QCOMPARE(ask("127.0.0.1", port, getRequest("/static/kelvara.css", "X-Forwarded-For: 203.0.113.8\r\n")).status,
                 200);
        // The connection counts as the right-most address the proxy did not
        // add itself; what a client wrote further left counts for nothing.
        const auto held = connectFrom("127.0.0.1", port);
        QVERIFY(held);
        held->write(getRequest("/static/kelvara.css", "X-Forwarded-For: 6.6.6.6, 203.0.113.9\r\n"));
        QCOMPARE(answers(*held, 1).size(), 1);
        QCOMPARE(server.openFrom(QHostAddress(QStringLiteral("203.0.113.9"))), 1);
        QCOMPARE(server.openFrom(QHostAddress(QStringLiteral("6.6.6.6"))), 0);
        // An untrusted peer cannot name another client.
        const auto spoofer = connectFrom("127.0.0.2", port);
        QVERIFY(spoofer);
        spoofer->write(getRequest("/static/kelvara.css", "X-Forwarded-For: 203.0.113.10\r\n"));
        QCOMPARE(answers(*spoofer, 1).size(), 1);
        QCOMPARE(server.openFrom(QHostAddress(QStringLiteral("203.0.113.10"))), 0);
        QCOMPARE(server.openFrom(QHostAddress(QStringLiteral("127.0.0.2"))), 1);
        break;
    }
    case Guard::ByteRange: {
        const QByteArray bytes = pattern(3000);
        QVERIFY(writeFile(folder + QStringLiteral("/recordings/2026-01-03/a.opus"), bytes));
        QVERIFY(writePeriodClip(m_db, QStringLiteral("p1"),
                                ClipRef{QStringLiteral("recordings/2026-01-03/a.opus"), 0, 1000, ClipState::Kept, 0}));
        const Answer part = ask("127.0.0.1", port, getRequest("/clip?id=p1", "Range: bytes=1000-1999\r\n"));
        QCOMPARE(part.status, 206);
        QCOMPARE(part.body, bytes.mid(1000, 1000));
        QVERIFY(part.head.contains("content-range: bytes 1000-1999/3000"));
        break;
    }
    case Guard::ClipStreamed: {
        // A clip far larger than any buffer, asked by a client that does not
        // read yet: the view holds a little of it at a time.
        const QByteArray bytes = pattern(16 * 1024 * 1024);
        QVERIFY(writeFile(folder + QStringLiteral("/recordings/2026-01-03/long.opus"), bytes));
        QVERIFY(writePeriodClip(m_db, QStringLiteral("p1"),
                                ClipRef{QStringLiteral("recordings/2026-01-03/long.opus"), 0, 1000, ClipState::Kept, 0}));
        const auto slow = connectFrom("127.0.0.2", port);
        QVERIFY(slow);
        slow->setReadBufferSize(64 * 1024);
        slow->write(getRequest("/clip?id=p1"));
        QTRY_VERIFY_WITH_TIMEOUT(server.bufferedBytes() > 0, 10000);
        const qint64 most = mostBuffered(server, 25);
        QVERIFY2(most <= 2 * HttpConnection::kFileChunk, qPrintable(QString::number(most)));
        // Then it is all there, byte for byte (read as fast as it comes).
        slow->setReadBufferSize(0);
        QByteArray got;
        QElapsedTimer reading;
        reading.start();
        // Until the whole body is in: the pattern repeats, so no tail of it
        // tells the end.
        const auto bodyIn = [&got, &bytes] {
            const qsizetype end = got.indexOf("\r\n\r\n");
            return end >= 0 && got.size() - (end + 4) >= bytes.size();
        };
        while (!bodyIn() && reading.elapsed() < 60000 && slow->state() == QAbstractSocket::ConnectedState) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            got += slow->readAll();
        }
        got += slow->readAll();
        QVERIFY(got.startsWith("HTTP/1.1 200 "));
        QVERIFY(got.contains("\r\nContent-Length: " + QByteArray::number(bytes.size()) + "\r\n"));
        const qsizetype head = got.indexOf("\r\n\r\n") + 4;
        QCOMPARE(got.size() - head, bytes.size());
        QVERIFY(got.mid(head) == bytes);
        break;
    }
    case Guard::UpgradesCountedOut: {
        // More upgrades than one address may hold at once, each dropped as
        // soon as it is sent, as a page closed at once drops its socket.
        for (int i = 0; i < 100; ++i) {
            const auto socket = connectFrom("127.0.0.1", port);
            QVERIFY(socket);
            socket->write(upgradeRequest(port));
            QVERIFY(QTest::qWaitFor([&] { return socket->bytesToWrite() == 0; }, 10000));
            socket->abort();
        }
        QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, 20000);
        QCOMPARE(server.openFrom(QHostAddress(QStringLiteral("127.0.0.1"))), 0);
        QCOMPARE(ask("127.0.0.1", port, getRequest("/")).status, 200);
        break;
    }
    }
}

void TestWebAbuse::acceptRestsWhenDescriptorsRunOut()
{
    // The listener alone, with no room to take: clients wait in the backlog
    // while accept fails for want of descriptors.
#ifdef KELVARA_SANITIZE
    // The undefined-behaviour sanitizer checks each member call's object by
    // probing its memory through a pipe; with no descriptor left it reports
    // every call. The normal build runs this.
    QSKIP("needs descriptors the sanitizer's own checks take");
#endif
    int accepted = 0;
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    ConnectionGuard guard({}, [&](QTcpSocket *s) { ++accepted; sockets.emplace_back(s); }, {});
    QString error;
    QVERIFY2(guard.listen(QHostAddress::LocalHost, 0, &error), qPrintable(error));
    std::vector<int> clients;
    for (int i = 0; i < 5; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(fd >= 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(guard.port());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
        clients.push_back(fd);
    }
    rlimit before{};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &before), 0);
    // Not one descriptor more: lowered until a dup fails.
    rlimit none = before;
    none.rlim_cur = rlim_t(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size());
    for (;;) {
        QCOMPARE(setrlimit(RLIMIT_NOFILE, &none), 0);
        const int probe = ::dup(0);
        if (probe < 0)
            break;
        ::close(probe);
        --none.rlim_cur;
    }
    const int turns = 25;
    for (int i = 0; i < turns; ++i)
        QTest::qWait(20);
    const int failures = guard.acceptFailures();
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &before), 0);
    // Tried again after each rest, not at every turn of the loop.
    QVERIFY2(failures >= 1, qPrintable(QString::number(failures)));
    QVERIFY2(failures <= turns * 20 / ConnectionGuard::kAcceptPauseMs + 2, qPrintable(QString::number(failures)));
    QCOMPARE(accepted, 0);
    // With room again every one is taken.
    QTRY_COMPARE_WITH_TIMEOUT(accepted, 5, 10000);
    QCOMPARE(guard.open(), 5);
    for (const int fd : clients)
        ::close(fd);
}

void TestWebAbuse::aLowDescriptorLimitBoundsTheConnections()
{
    // kelvara-web as a service might be started: a hard limit of 128
    // descriptors that it cannot raise.
    QProcess web;
    web.setChildProcessModifier([] {
        const rlimit low{128, 128};
        (void)setrlimit(RLIMIT_NOFILE, &low);
    });
    web.start(QStringLiteral(KELVARA_WEB_BINARY),
              {QStringLiteral("--db"), m_db, QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += web.readAllStandardError()).contains("serving"), 30000);
    QVERIFY2(said.contains("at most 96 connections at once (descriptor limit 128)"), said.constData());
    static const QRegularExpression portOf(QStringLiteral(":(\\d+)/\\n"));
    const quint16 port = quint16(portOf.match(QString::fromUtf8(said)).captured(1).toInt());
    QVERIFY(port);
    // More idle connections than it may hold, from several addresses.
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (const char *from : {"127.0.0.2", "127.0.0.3", "127.0.0.4"})
        for (int i = 0; i < 50; ++i) {
            held.push_back(connectFrom(from, port));
            QVERIFY(held.back());
        }
    QTRY_VERIFY_WITH_TIMEOUT(std::count_if(held.begin(), held.end(), [](const auto &s) {
                                 return s->state() != QAbstractSocket::ConnectedState;
                             }) >= 150 - 96,
                             20000);
    // A client that asks is answered, and the view does not spin meanwhile.
    QCOMPARE(ask("127.0.0.5", port, getRequest("/static/kelvara.css")).status, 200);
    const auto cpuTicks = [&] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(web.processId()));
        if (!stat.open(QIODevice::ReadOnly))
            return -1LL;
        const QList<QByteArray> fields = stat.readAll().split(')').last().split(' ');
        return fields.value(12).toLongLong() + fields.value(13).toLongLong(); // utime, stime
    };
    const long long before = cpuTicks();
    for (int i = 0; i < 25; ++i)
        QTest::qWait(40);
    const long long used = cpuTicks() - before;
    QVERIFY2(before >= 0 && used <= sysconf(_SC_CLK_TCK) / 4, qPrintable(QString::number(used)));
    web.terminate();
    QVERIFY(web.waitForFinished(30000));
}

void TestWebAbuse::theWatchdogWaitsOnEachWorker_data()
{
    QTest::addColumn<QString>("worker");
    QTest::newRow("the LISTEN thread") << "LISTEN thread";
    QTest::newRow("every reader thread") << "journal readers";
}

void TestWebAbuse::theWatchdogWaitsOnEachWorker()
{
    QFETCH(QString, worker);
    WebSetup setup;
    setup.place.filePath = m_db;
    WebServer server(setup);
    server.setWorkerLimit(std::chrono::milliseconds(200));
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(server.workersAnswer(clock.elapsed()).isEmpty(), 10000);
    // Held on purpose, as a query or a connection that does not return.
    QSemaphore release;
    QSemaphore holding;
    const auto hold = [&] {
        holding.release();
        release.acquire();
    };
    const int held = worker == u"LISTEN thread" ? 1 : JournalReaders::kThreads;
    for (int i = 0; i < held; ++i) {
        if (held == 1)
            server.liveFeed()->post(hold);
        else
            server.readers().post(hold);
    }
    QVERIFY(holding.tryAcquire(held, 10000));
    QString said;
    QTRY_VERIFY_WITH_TIMEOUT(!(said = server.workersAnswer(clock.elapsed())).isEmpty(), 10000);
    QVERIFY2(said.startsWith(worker + QStringLiteral(": no answer for ")), qPrintable(said));
    release.release(held);
    QTRY_VERIFY_WITH_TIMEOUT(server.workersAnswer(clock.elapsed()).isEmpty(), 10000);
}

void TestWebAbuse::theServicesPingStopsWhileItsListenThreadHangs()
{
    // kelvara-web under a service manager, its journal server one that takes
    // the connection and never answers: the LISTEN thread hangs in its
    // connect, and the watchdog hears no more.
    SilentListener server;
    QVERIFY(server.port());
    QFile conf(m_dir.filePath(QStringLiteral("kelvara.conf")));
    QVERIFY(conf.open(QIODevice::WriteOnly));
    // With no time limit on the connect, it hangs for as long as the test.
    conf.write("[journal]\nserver=postgresql://kelvara_web@127.0.0.1:" + QByteArray::number(server.port())
               + "/k?connect_timeout=0\n");
    conf.close();
    NotifySocket manager;
    QVERIFY(manager.bound());
    QProcess web;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NOTIFY_SOCKET"), manager.path());
    env.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("400000"));
    web.setProcessEnvironment(env);
    web.start(QStringLiteral(KELVARA_WEB_BINARY),
              {QStringLiteral("--dir"), m_dir.path(), QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
    QByteArray said;
    // The manager's socket read as systemd reads it: left unread, it would
    // hold the view's sd_notify.
    QTRY_VERIFY_WITH_TIMEOUT(!manager.messages().isEmpty()
                                 && (said += web.readAllStandardError()).contains("not answering: LISTEN thread: no answer"),
                             20000);
    QVERIFY(manager.messages().contains(QStringLiteral("READY=1")));
    const auto pings = [&] { return manager.messages().count(QStringLiteral("WATCHDOG=1")); };
    const qsizetype before = pings();
    // Several intervals on, not one more.
    QTest::qWait(1200);
    QCOMPARE(pings(), before);
    // (Its stop would wait for the hung connect to give up: not asked here.)
    web.kill();
    QVERIFY(web.waitForFinished(30000));
}

QTEST_GUILESS_MAIN(TestWebAbuse)
#include "tst_webabuse.moc"
