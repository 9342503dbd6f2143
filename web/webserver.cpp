/*
 * Answers the web view over HTTP and keeps its live web sockets, all on this object's thread,
 * while journal queries run on the readers' threads. A socket passes from the ConnectionGuard to
 * an HttpConnection, and each parsed request goes through handle: the client's address, its
 * connection count, the rate, the refusals, then a static file, a page or an API query. Query
 * answers come back as futures whose continuations run on this object's thread, where the
 * connection may be touched. Web socket upgrades leave this path early and end in m_live, which
 * LiveFeed's changes are sent to and a timer prunes. listenOn must succeed before any request can
 * come, as handle relies on m_guard.
 */
#include "web/webserver.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>

#include "web/lastnight.h"
#include "web/listenqueries.h"
#include "web/livefeed.h"
#include "web/requestguard.h"
#include "web/webparams.h"
#include "web/webqueries.h"

namespace web {

namespace {

// Given to the parser for both the period list and the heat map, so that the two cover the same
// range. It equals the 28 days that heatmapDays takes when a range has no start; the two numbers
// have to change together.
constexpr int kHeatmapDefaultDays = 28;

// The scripts and styles built in, by the name the pages use.
WebReply staticFile(const QString &name)
{
    // This table is also the list of what may be fetched: the pages and the manifest lie in the
    // same resource folder, but their endings are not here, so /static/now.html is a 404.
    static const QHash<QString, QByteArray> types = {
        {QStringLiteral("js"), "text/javascript; charset=utf-8"},
        {QStringLiteral("css"), "text/css; charset=utf-8"},
        {QStringLiteral("svg"), "image/svg+xml"},
        {QStringLiteral("png"), "image/png"},
    };
    // The part after the last dot: "app.min.js" gives "js". A name without a dot gives the whole
    // name, which is not in the table.
    const QString ext = name.section(u'.', -1);
    QFile f(QStringLiteral(":/web/pages/") + name);
    if (name.contains(u'/') || !types.contains(ext) || !f.open(QIODevice::ReadOnly))
        return WebReply::text(404, QStringLiteral("no such file"));
    // With no-cache a browser may keep its copy but has to ask again before using it; this
    // replaces the no-store of the common headers.
    return {200, types.value(ext), f.readAll(), {{"Cache-Control", "no-cache"}}};
}

// Gives empty bytes, not an error, when the resource cannot be opened.
QByteArray pageFile(const QString &name)
{
    QFile f(QStringLiteral(":/web/pages/") + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The page that says the journal is away, and loads itself again.
WebReply awayPage(const QString &reason)
{
    QByteArray html = pageFile(QStringLiteral("away.html"));
    // The reason is error text from the readers, so it is escaped before it goes into the HTML.
    html.replace("{{reason}}", reason.toHtmlEscaped().toUtf8());
    return {503, "text/html; charset=utf-8", html, {{"Retry-After", "5"}}};
}

// What lets a phone keep the view on its home screen: opened again with
// the token it was added with (asked of this request too).
WebReply manifest(const QString &token)
{
    QByteArray body = pageFile(QStringLiteral("manifest.webmanifest"));
    QByteArray start = "/now";
    // Percent encoding serves two ends: a token "a&b" stays one query value as "a%26b", and no
    // quote or backslash can break out of the JSON string that {{start}} stands in.
    if (!token.isEmpty())
        start += "?token=" + QUrl::toPercentEncoding(token);
    body.replace("{{start}}", start);
    return {200, "application/manifest+json", body, {{"Cache-Control", "no-cache"}}};
}

// Chooses between serveApi and servePage in handle; /clip is the one data path outside /api/.
bool isApi(const QString &path)
{
    return path.startsWith(QStringLiteral("/api/")) || path == u"/clip";
}

} // namespace

// The heartbeats post a task to the thread they watch, and report it when the task is not run
// within the limit of 30 seconds. The second lambda reads m_feed when it is called, and m_feed is
// set only in the body below, so nothing may post through m_listenBeat before that.
WebServer::WebServer(WebSetup setup, QObject *parent)
    : QObject(parent), m_setup(std::move(setup)), m_readers(m_setup.place), m_rate(m_setup.conf.requestsPerSecond),
      m_liveServer(QStringLiteral("kelvara-web"), QWebSocketServer::NonSecureMode),
      m_readersBeat(QStringLiteral("journal readers"),
                    [this](std::function<void()> task) { m_readers.post(std::move(task)); }, std::chrono::seconds(30)),
      m_listenBeat(QStringLiteral("LISTEN thread"),
                   [this](std::function<void()> task) { m_feed->post(std::move(task)); }, std::chrono::seconds(30))
{
    m_clock.start();
    QString unused;
    // An empty list has no entry that could be wrong, so parse gives a value here and may be
    // dereferenced: the default folder under the start folder.
    m_recordings = m_setup.recordings ? *m_setup.recordings
                                      : *RecordingsPlaces::parse({}, m_setup.startFolder, &unused);
    QStringList bad; // said at start by main, from the same list
    m_proxies = TrustedProxies::parse(m_setup.conf.trustedProxies, &bad);
    m_feed = new LiveFeed(m_setup.place, this);
    connect(m_feed, &LiveFeed::changed, this, &WebServer::tellLive);
    m_liveServer.setHandshakeTimeout(std::chrono::milliseconds(m_setup.conf.headerTimeoutMs));
    connect(&m_liveServer, &QWebSocketServer::newConnection, this, &WebServer::acceptLive);
    m_ping = new QTimer(this);
    m_ping->setInterval(m_setup.conf.livePingMs);
    connect(m_ping, &QTimer::timeout, this, &WebServer::pingLive);
    m_ping->start();
}

// The live sockets have no parent, so they are deleted here. They are disconnected from this
// object first: abort can emit disconnected at once, and that handler would change m_live and call
// deleteLater on a socket about to be deleted.
WebServer::~WebServer()
{
    const QList<QWebSocket *> live = m_live.keys();
    for (QWebSocket *socket : live) {
        socket->disconnect(this);
        socket->abort();
    }
    qDeleteAll(live);
}

// Opens the port, or returns false with *error set. Without a token only loopback is taken, which
// is what lets refusal fall back on the Host header when no token is set.
bool WebServer::listenOn(const ListenAddress &address, QString *error)
{
    m_loopbackOnly = address.loopbackOnly();
    if (!m_loopbackOnly && m_setup.conf.token.isEmpty()) {
        *error = QStringLiteral("listening on %1 (beyond loopback) needs a token: set [web] token= in kelvara.conf")
                     .arg(address.host.toString());
        return false;
    }
    ConnectionGuard::Limits limits;
    // A positive value in the setup wins over the configured one; zero or less means the
    // configuration decides.
    limits.total = m_setup.connectionsMost > 0 ? m_setup.connectionsMost : m_setup.conf.connectionsMost;
    limits.headerTimeoutMs = m_setup.conf.headerTimeoutMs;
    limits.idleTimeoutMs = m_setup.conf.idleTimeoutMs;
    // Kept in a local until it listens: when that fails, the guard in use before, if any, stays in
    // place with its connections.
    auto *guard = new ConnectionGuard(
        limits, [this](QTcpSocket *socket) { accepted(socket); },
        [this](const QHostAddress &peer) { return m_proxies.contains(peer); }, this);
    QString why;
    if (!guard->listen(address.host, address.port, &why)) {
        *error = QStringLiteral("cannot listen on %1:%2: %3").arg(address.host.toString()).arg(address.port).arg(why);
        delete guard;
        return false;
    }
    delete m_guard;
    m_guard = guard;
    // Taken from the guard, not from the address, because a port of 0 lets the system choose one.
    m_port = guard->port();
    return true;
}

// Zero until listenOn has succeeded, as there is no guard to ask; the three counters below do the
// same.
int WebServer::openConnections() const
{
    return m_guard ? m_guard->open() : 0;
}

int WebServer::openFrom(const QHostAddress &client) const
{
    return m_guard ? m_guard->openFrom(client) : 0;
}

int WebServer::shedConnections() const
{
    return m_guard ? m_guard->shedCount() : 0;
}

int WebServer::acceptFailures() const
{
    return m_guard ? m_guard->acceptFailures() : 0;
}

// Sums what is waiting to go out and what was read ahead. It finds the connections as direct
// children of this object, so accepted has to keep giving them this parent. Live sockets are not
// counted.
qint64 WebServer::bufferedBytes() const
{
    qint64 total = 0;
    for (const HttpConnection *c : findChildren<HttpConnection *>(Qt::FindDirectChildrenOnly))
        total += c->backlog() + c->readAhead();
    return total;
}

// Empty when both threads keep up; otherwise the reasons, joined with "; ".
QString WebServer::workersAnswer(qint64 nowMs)
{
    QStringList stuck;
    for (WorkerHeartbeat *beat : {&m_readersBeat, &m_listenBeat})
        if (const QString why = beat->check(nowMs); !why.isEmpty())
            stuck.append(why);
    return stuck.join(QStringLiteral("; "));
}

void WebServer::setWorkerLimit(std::chrono::milliseconds limit)
{
    m_readersBeat.setLimit(limit);
    m_listenBeat.setLimit(limit);
}

// Wraps a socket from the guard and registers it there. On closing, the guard's place is released
// while the socket can still be named; after a hand-over to the live server the connection may
// have none. The connection is deleted later, not at once, because the signal comes from inside
// its own code.
void WebServer::accepted(QTcpSocket *socket)
{
    auto *connection = new HttpConnection(
        socket, [this](HttpConnection *c, HttpRequest &r) { handle(c, r); }, this);
    connect(connection, &HttpConnection::closed, this, [this, connection] {
        if (m_guard && connection->socket())
            m_guard->release(connection->socket());
        connection->deleteLater();
    });
    m_guard->track(connection);
}

QList<std::pair<QByteArray, QByteArray>> WebServer::commonHeaders()
{
    // Scripts, styles, images and media load only from this server, and inline script is not run:
    // a new page has to keep its code in a file under /static/.
    return {
        {"Content-Security-Policy",
         "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; media-src 'self';"
         " connect-src 'self'; manifest-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'"},
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        // The token may be in the address: it is not passed on.
        {"Referrer-Policy", "no-referrer"},
        {"Cross-Origin-Resource-Policy", "same-origin"},
        {"Cache-Control", "no-store"}, // a reply's own may say otherwise
    };
}

void WebServer::respond(HttpConnection *connection, const WebReply &reply)
{
    connection->respond(reply, commonHeaders());
}

// Wraps a connection so that an answer can be kept and sent later. The result must be called on
// this object's thread, since the pointer check and the sending have to happen with no deletion in
// between.
std::function<void(const WebReply &)> WebServer::deliverer(HttpConnection *connection)
{
    // The client may be gone when the answer is ready.
    QPointer<HttpConnection> alive(connection);
    return [alive](const WebReply &r) {
        if (alive)
            alive->respond(r, commonHeaders());
    };
}

// The context object makes the continuation run on this thread, not on the reader's.
void WebServer::respondLater(HttpConnection *connection, QFuture<WebReply> reply)
{
    reply.then(this, deliverer(connection));
}

void WebServer::respondShared(HttpConnection *connection, const HttpRequest &request,
                              const std::function<QFuture<WebReply>()> &ask)
{
    // The same question asked while it is being answered (fifty pages
    // polling at once) is answered once, by the query that started after
    // the first of them came.
    QUrlQuery query(request.url);
    // The token does not change the answer, and refusal has checked it by now, so clients that
    // send it differently can share one query. The order of the other parameters still counts:
    // a=1&b=2 and b=2&a=1 are two keys.
    query.removeAllQueryItems(QStringLiteral("token"));
    const QString key = request.url.path() + u'?' + query.toString(QUrl::FullyEncoded);
    auto it = m_inFlight.find(key);
    if (it != m_inFlight.end()) {
        it->append(deliverer(connection));
        return;
    }
    // Entered before ask is called, so that the continuation finds its deliverer however soon the
    // answer comes.
    m_inFlight.insert(key, {deliverer(connection)});
    ask().then(this, [this, key](const WebReply &reply) {
        // take removes the key before anything is sent, so a request arriving from here on starts
        // a fresh query and does not wait on a finished one.
        for (const auto &deliver : m_inFlight.take(key))
            deliver(reply);
    });
}

// Status 0 means the request may go on; anything else is the answer to send. The order matters:
// method, body and length hold for static files too, but those are let through before the token
// and Host checks.
WebReply WebServer::refusal(const HttpRequest &request) const
{
    if (request.method != "GET")
        return {405, "text/plain; charset=utf-8", "method: only GET\n", {{"Allow", "GET"}}};
    if (request.hasBody())
        return WebReply::text(413, QStringLiteral("request: no body is taken"));
    if (request.url.toEncoded().size() > kUrlMost)
        return WebReply::text(414, QStringLiteral("request: address too long"));
    if (request.url.path().startsWith(QStringLiteral("/static/")))
        return {0, {}, {}, {}};
    if (!m_setup.conf.token.isEmpty()) {
        const QByteArray given = requestToken(request.value("Authorization"),
                                              request.query().queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded));
        if (!tokenMatches(given, m_setup.conf.token.toUtf8()))
            return {401, "text/plain; charset=utf-8", "token: missing or wrong (?token= or Authorization: Bearer)\n",
                    {{"WWW-Authenticate", "Bearer"}}};
    } else if (!hostIsLoopbackName(request.value("Host"))) {
        return WebReply::text(421, QStringLiteral("Host: not this view's address"));
    }
    return {0, {}, {}, {}};
}

void WebServer::handle(HttpConnection *connection, HttpRequest &request)
{
    // Behind a trusted proxy the client it names is the one counted.
    request.client = m_proxies.clientOf(request.peer, request.values("X-Forwarded-For"));
    // The guard could only see the proxy's address when it accepted the socket; the client behind
    // it is known once the headers are read, so the limit for one address is applied here.
    if (!m_guard->countUnder(connection->socket(), request.client)) {
        connection->respond({503, "text/plain; charset=utf-8", "connections: too many from one address\n",
                             {{"Retry-After", "1"}}},
                            commonHeaders(), true);
        return;
    }
    // Taken before the rate check because liveAllowed asks the rate itself; done after it, an
    // upgrade would be counted twice.
    if (request.isWebSocketUpgrade()) {
        upgrade(connection, request);
        return;
    }
    if (!m_rate.allow(request.client, m_clock.elapsed())) {
        // And no more on this connection: a client pipelining as fast as it
        // reads would otherwise keep the view answering 429 with all it has.
        connection->respond({429, "text/plain; charset=utf-8", "too many requests\n", {{"Retry-After", "1"}}},
                            commonHeaders(), true);
        return;
    }
    const WebReply refused = refusal(request);
    if (refused.status != 0) {
        respond(connection, refused);
        return;
    }
    const QString path = request.url.path();
    if (path.startsWith(QStringLiteral("/static/"))) {
        // "/static/" has 8 characters, so "/static/app.js" gives "app.js".
        respond(connection, staticFile(path.mid(8)));
        return;
    }
    if (path == u"/manifest.webmanifest") {
        respond(connection, manifest(request.query().queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded)));
        return;
    }
    // Both return true once they have answered or will answer later, also with a 400; false means
    // the path is unknown.
    if (isApi(path) ? serveApi(path, request, connection) : servePage(path, connection))
        return;
    respond(connection, WebReply::text(404, QStringLiteral("no such page")));
}

void WebServer::upgrade(HttpConnection *connection, const HttpRequest &request)
{
    // Asked while the connection still has its socket, so that a refusal can go out as an ordinary
    // HTTP answer.
    if (!liveAllowed(request)) {
        respond(connection, WebReply::text(403, QStringLiteral("live: not allowed")));
        return;
    }
    QTcpSocket *socket = connection->handOver();
    if (!socket) {
        respond(connection, WebReply::text(400, QStringLiteral("live: not after another request unanswered")));
        return;
    }
    socket->setParent(this); // until the live socket takes it
    m_liveServer.handleConnection(socket);
    emit socket->readyRead(); // its handshake is in the buffer already
}

bool WebServer::servePage(const QString &path, HttpConnection *connection)
{
    static const QHash<QString, QString> pages = {
        {QStringLiteral("/"), QStringLiteral("now.html")},
        {QStringLiteral("/now"), QStringLiteral("now.html")},
        {QStringLiteral("/night"), QStringLiteral("night.html")},
        {QStringLiteral("/frequencies"), QStringLiteral("frequencies.html")},
        {QStringLiteral("/search"), QStringLiteral("search.html")},
    };
    // One period's page: its id is in the address, the page asks for it.
    const bool onePeriod = path.startsWith(QStringLiteral("/period/")) && path.size() > 8 && path.size() <= 108
                           && !path.mid(8).contains(u'/');
    const auto it = pages.find(path);
    if (it == pages.end() && !onePeriod)
        return false;
    // A page opened while the journal is away says so and tries again.
    const QString file = onePeriod ? QStringLiteral("period.html") : *it;
    respondLater(connection, m_readers.ask([file](QSqlDatabase &db) -> WebReply {
        // A connection left from before may be dead: ask.
        QSqlQuery alive(db);
        if (!alive.exec(QStringLiteral("SELECT 1")))
            return WebReply::text(500, alive.lastError().text());
        return {200, "text/html; charset=utf-8", pageFile(file), {}};
    }).then([](WebReply r) {
        if (r.status == 503)
            return awayPage(QString::fromUtf8(r.body).trimmed());
        return r;
    }));
    return true;
}

bool WebServer::serveApi(const QString &path, const HttpRequest &request, HttpConnection *connection)
{
    const QUrlQuery query = request.query();
    // The page's own zone, so that every page shows the browser's clock.
    const QTimeZone zone = askedZone(query, m_setup.zone);
    // Used as "return badRequest(...), true": the comma sends the 400 and then reports the path as
    // handled, so handle does not add a 404. The lambdas given to the readers run after this
    // method has returned, so they copy the zone and the parsed question instead of referring to
    // them.
    const auto badRequest = [&](const QString &why) { respond(connection, WebReply::text(400, why)); };

    if (path == u"/api/now") {
        const Parsed<QString> station = parseStation(query);
        if (!station.value)
            return badRequest(station.error), true;
        respondShared(connection, request, [this, zone, name = *station.value] {
            return m_readers.ask([zone, name](QSqlDatabase &db) { return nowAnswer(db, zone, name); });
        });
        return true;
    }
    if (path == u"/api/night") {
        // The date in the page's zone, not in UTC: at 23:30 UTC on 3 January it is already the 4th
        // in a zone one hour ahead.
        const QDate today = QDateTime::currentDateTimeUtc().toTimeZone(zone).date();
        const Parsed<NightAsk> ask = parseNightAsk(query, today, m_setup.conf.nightFrom, m_setup.conf.nightTo);
        if (!ask.value)
            return badRequest(ask.error), true;
        const NightWindow window = nightEndingOn(ask.value->morning, ask.value->fromMinutes, ask.value->toMinutes, zone);
        respondShared(connection, request, [this, zone, window] {
            return m_readers.ask([zone, window](QSqlDatabase &db) {
                QString error;
                const std::optional<QJsonObject> report = lastNightReport(db, window, zone, &error);
                if (!report)
                    return WebReply::text(500, QStringLiteral("journal: ") + error.simplified());
                return WebReply::json(*report);
            });
        });
        return true;
    }
    if (path == u"/api/frequencies" || path == u"/api/frequencies.csv") {
        const Parsed<FrequencyAsk> ask = parseFrequencyAsk(query, zone);
        if (!ask.value)
            return badRequest(ask.error), true;
        const bool csv = path.endsWith(QStringLiteral(".csv"));
        respondLater(connection, m_readers.ask([zone, ask = *ask.value, csv](QSqlDatabase &db) {
            return csv ? frequenciesCsv(db, ask, zone) : frequenciesAnswer(db, ask, zone);
        }));
        return true;
    }
    if (path == u"/api/frequency" || path == u"/api/heatmap.svg") {
        const Parsed<OneFrequencyAsk> ask =
            parseOneFrequencyAsk(query, zone, QDateTime::currentDateTimeUtc(), kHeatmapDefaultDays);
        if (!ask.value)
            return badRequest(ask.error), true;
        const bool svg = path.endsWith(QStringLiteral(".svg"));
        respondLater(connection, m_readers.ask([zone, ask = *ask.value, svg](QSqlDatabase &db) {
            return svg ? heatmapAnswer(db, ask, zone) : frequencyPeriodsAnswer(db, ask, zone);
        }));
        return true;
    }
    if (path == u"/api/live") {
        const Parsed<LiveAsk> ask = parseLiveAsk(query, zone, QDateTime::currentDateTimeUtc());
        if (!ask.value)
            return badRequest(ask.error), true;
        // Asked on its own, never joined to one already running: that one
        // may have read before the change this page was told of.
        respondLater(connection, m_readers.ask([zone, ask = *ask.value](QSqlDatabase &db) {
            return liveAnswer(db, ask, zone);
        }));
        return true;
    }
    if (path == u"/api/search") {
        const Parsed<SearchAsk> ask = parseSearchAsk(query, zone);
        if (!ask.value)
            return badRequest(ask.error), true;
        respondLater(connection, m_readers.ask([zone, ask = *ask.value](QSqlDatabase &db) {
            return searchAnswer(db, ask, zone);
        }));
        return true;
    }
    if (path == u"/api/period") {
        const QString id = query.queryItemValue(QStringLiteral("id"), QUrl::FullyDecoded);
        if (id.isEmpty() || id.size() > 100)
            return badRequest(QStringLiteral("id: not a period's id")), true;
        respondLater(connection, m_readers.ask([zone, id](QSqlDatabase &db) { return periodAnswer(db, id, zone); }));
        return true;
    }
    if (path == u"/clip") {
        const QString id = query.queryItemValue(QStringLiteral("id"), QUrl::FullyDecoded);
        if (id.isEmpty() || id.size() > 100)
            return badRequest(QStringLiteral("id: not a period's id")), true;
        // The folders are copied into the lambda, so the reader's thread does not touch
        // m_recordings. The Range header goes along, as clipAnswer decides which bytes to send.
        respondLater(connection,
                     m_readers.ask([id, places = m_recordings, range = request.value("Range")](QSqlDatabase &db) {
                         return clipAnswer(db, id, places, range);
                     }));
        return true;
    }
    return false;
}

bool WebServer::liveAllowed(const HttpRequest &request)
{
    // The tests run from left to right, so a wrong path or a full house does not use up the
    // client's rate. refusal comes last and applies the token or Host check to live sockets as
    // well.
    if (request.url.path() != u"/live" || m_live.size() >= kLiveClientsMost
        || !m_rate.allow(request.client, m_clock.elapsed()) || refusal(request).status != 0)
        return false;
    // A page of another site may not listen in.
    const QByteArray origin = request.value("Origin");
    return origin.isEmpty() || QUrl(QString::fromUtf8(origin)).authority() == QString::fromUtf8(request.value("Host"));
}

void WebServer::acceptLive()
{
    while (m_liveServer.hasPendingConnections()) {
        QWebSocket *socket = m_liveServer.nextPendingConnection();
        // Taken from the server that owned it; from here m_live holds the socket until
        // disconnected or the destructor removes it.
        socket->setParent(nullptr);
        socket->setMaxAllowedIncomingMessageSize(kLiveMessageMost);
        socket->setMaxAllowedIncomingFrameSize(kLiveMessageMost);
        // The value says whether the last ping was answered. It starts as true, or the first round
        // would drop a socket that was never pinged.
        m_live.insert(socket, true);
        connect(socket, &QWebSocket::pong, this, [this, socket] {
            if (const auto it = m_live.find(socket); it != m_live.end())
                *it = true;
        });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            m_live.remove(socket);
            socket->deleteLater();
        });
    }
}

void WebServer::pingLive()
{
    // One that did not answer the ping before is gone (a laptop shut, a
    // link cut): its socket would otherwise be held until TCP gives up.
    const QList<QWebSocket *> live = m_live.keys();
    for (QWebSocket *socket : live) {
        if (!m_live.value(socket)) {
            socket->abort();
            continue;
        }
        // Set back to true by the pong. A client that vanishes just after its pong is pinged once
        // more at the next tick and dropped at the one after, so within about two intervals.
        m_live[socket] = false;
        socket->ping();
    }
}

void WebServer::tellLive(const QString &station)
{
    // Carries only the station's name, and goes to every live client whatever station it shows;
    // the data itself is asked for through /api/live.
    const QByteArray message = QJsonDocument(QJsonObject{{QStringLiteral("station"), station}}).toJson(QJsonDocument::Compact);
    const QList<QWebSocket *> live = m_live.keys();
    for (QWebSocket *socket : live)
        socket->sendTextMessage(QString::fromUtf8(message));
}

} // namespace web
