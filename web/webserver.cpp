#include "web/webserver.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QWebSocket>

#include "web/lastnight.h"
#include "web/livefeed.h"
#include "web/requestguard.h"
#include "web/webparams.h"
#include "web/webqueries.h"

namespace web {

namespace {

constexpr int kHeatmapDefaultDays = 28;

// The scripts and styles built in, by the name the pages use.
WebReply staticFile(const QString &name)
{
    static const QHash<QString, QByteArray> types = {
        {QStringLiteral("js"), "text/javascript; charset=utf-8"},
        {QStringLiteral("css"), "text/css; charset=utf-8"},
        {QStringLiteral("svg"), "image/svg+xml"},
    };
    const QString ext = name.section(u'.', -1);
    QFile f(QStringLiteral(":/web/pages/") + name);
    if (name.contains(u'/') || !types.contains(ext) || !f.open(QIODevice::ReadOnly))
        return WebReply::text(404, QStringLiteral("no such file"));
    return {200, types.value(ext), f.readAll(), {{"Cache-Control", "no-cache"}}};
}

QByteArray pageFile(const QString &name)
{
    QFile f(QStringLiteral(":/web/pages/") + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The page that says the journal is away, and loads itself again.
WebReply awayPage(const QString &reason)
{
    QByteArray html = pageFile(QStringLiteral("away.html"));
    html.replace("{{reason}}", reason.toHtmlEscaped().toUtf8());
    return {503, "text/html; charset=utf-8", html, {{"Retry-After", "5"}}};
}

bool isApi(const QString &path)
{
    return path.startsWith(QStringLiteral("/api/")) || path == u"/clip";
}

} // namespace

WebServer::WebServer(WebSetup setup, QObject *parent)
    : QAbstractHttpServer(parent), m_setup(std::move(setup)), m_readers(m_setup.place),
      m_rate(m_setup.conf.requestsPerSecond)
{
    m_clock.start();
    m_feed = new LiveFeed(m_setup.place, this);
    connect(m_feed, &LiveFeed::changed, this, &WebServer::tellLive);
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &WebServer::acceptLive);
}

WebServer::~WebServer()
{
    for (QWebSocket *socket : std::as_const(m_live))
        socket->abort();
    qDeleteAll(m_live);
}

bool WebServer::listenOn(const ListenAddress &address, QString *error)
{
    m_loopbackOnly = address.loopbackOnly();
    if (!m_loopbackOnly && m_setup.conf.token.isEmpty()) {
        *error = QStringLiteral("listening on %1 (beyond loopback) needs a token: set [web] token= in kelvara.conf")
                     .arg(address.host.toString());
        return false;
    }
    auto *tcp = new GuardedTcpServer(this);
    if (!tcp->listen(address.host, address.port)) {
        *error = QStringLiteral("cannot listen on %1:%2: %3")
                     .arg(address.host.toString())
                     .arg(address.port)
                     .arg(tcp->errorString());
        delete tcp;
        return false;
    }
    m_port = tcp->serverPort();
    bind(tcp);
    return true;
}

QList<std::pair<QByteArray, QByteArray>> WebServer::commonHeaders()
{
    return {
        {"Content-Security-Policy",
         "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; media-src 'self';"
         " connect-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'"},
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        // The token may be in the address: it is not passed on.
        {"Referrer-Policy", "no-referrer"},
        {"Cross-Origin-Resource-Policy", "same-origin"},
    };
}

void WebServer::respond(const QHttpServerRequest &request, QTcpSocket *socket, const WebReply &reply)
{
    QHttpServerResponse response(reply.mime, reply.body, QHttpServerResponder::StatusCode(reply.status));
    for (const auto &[name, value] : commonHeaders())
        response.setHeader(name, value);
    response.setHeader("Cache-Control", "no-store"); // a reply's own headers may say otherwise
    for (const auto &[name, value] : reply.headers)
        response.setHeader(name, value);
    response.write(makeResponder(request, socket));
}

std::function<void(const WebReply &)> WebServer::deliverer(const QHttpServerRequest &request, QTcpSocket *socket)
{
    // The socket may be gone when the answer is ready: the responder is
    // made now (it needs the request) and used only while it lives.
    auto responder = std::make_shared<QHttpServerResponder>(makeResponder(request, socket));
    QPointer<QTcpSocket> alive(socket);
    return [responder, alive](const WebReply &r) {
        if (!alive)
            return;
        QHttpServerResponse response(r.mime, r.body, QHttpServerResponder::StatusCode(r.status));
        for (const auto &[name, value] : commonHeaders())
            response.setHeader(name, value);
        response.setHeader("Cache-Control", "no-store");
        for (const auto &[name, value] : r.headers)
            response.setHeader(name, value);
        response.write(std::move(*responder));
    };
}

void WebServer::respondLater(const QHttpServerRequest &request, QTcpSocket *socket, QFuture<WebReply> reply)
{
    reply.then(this, deliverer(request, socket));
}

void WebServer::respondShared(const QHttpServerRequest &request, QTcpSocket *socket,
                              const std::function<QFuture<WebReply>()> &ask)
{
    // The same question asked while it is being answered (fifty pages
    // polling at once) is answered once, by the query that started after
    // the first of them came.
    QUrlQuery query(request.url());
    query.removeAllQueryItems(QStringLiteral("token"));
    const QString key = request.url().path() + u'?' + query.toString(QUrl::FullyEncoded);
    auto it = m_inFlight.find(key);
    if (it != m_inFlight.end()) {
        it->append(deliverer(request, socket));
        return;
    }
    m_inFlight.insert(key, {deliverer(request, socket)});
    ask().then(this, [this, key](const WebReply &reply) {
        for (const auto &deliver : m_inFlight.take(key))
            deliver(reply);
    });
}

WebReply WebServer::refusal(const QHttpServerRequest &request) const
{
    if (request.method() != QHttpServerRequest::Method::Get)
        return {405, "text/plain; charset=utf-8", "method: only GET\n", {{"Allow", "GET"}}};
    if (!request.body().isEmpty())
        return WebReply::text(413, QStringLiteral("request: no body is taken"));
    if (request.url().toEncoded().size() > kUrlMost)
        return WebReply::text(414, QStringLiteral("request: address too long"));
    if (request.url().path().startsWith(QStringLiteral("/static/")))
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

namespace {

// Left to the server, which hands the socket over to acceptLive().
bool isWebSocketUpgrade(const QHttpServerRequest &request)
{
    return request.value("Upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
}

} // namespace

bool WebServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    // A WebSocket is taken over by the server when this says true, and
    // refused (missingHandler) when false.
    if (isWebSocketUpgrade(request))
        return liveAllowed(request);
    if (!m_rate.allow(request.remoteAddress(), m_clock.elapsed())) {
        respond(request, socket, {429, "text/plain; charset=utf-8", "too many requests\n", {{"Retry-After", "1"}}});
        return true;
    }
    const WebReply refused = refusal(request);
    if (refused.status != 0) {
        respond(request, socket, refused);
        return true;
    }
    const QString path = request.url().path();
    if (path.startsWith(QStringLiteral("/static/"))) {
        respond(request, socket, staticFile(path.mid(8)));
        return true;
    }
    if (isApi(path) ? serveApi(path, request, socket) : servePage(path, request, socket))
        return true;
    respond(request, socket, WebReply::text(404, QStringLiteral("no such page")));
    return true;
}

void WebServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    if (isWebSocketUpgrade(request)) {
        respond(request, socket, WebReply::text(403, QStringLiteral("live: not allowed")));
        return;
    }
    respond(request, socket, WebReply::text(404, QStringLiteral("no such page")));
}

bool WebServer::servePage(const QString &path, const QHttpServerRequest &request, QTcpSocket *socket)
{
    static const QHash<QString, QString> pages = {
        {QStringLiteral("/"), QStringLiteral("now.html")},
        {QStringLiteral("/now"), QStringLiteral("now.html")},
        {QStringLiteral("/night"), QStringLiteral("night.html")},
        {QStringLiteral("/frequencies"), QStringLiteral("frequencies.html")},
    };
    const auto it = pages.find(path);
    if (it == pages.end())
        return false;
    // A page opened while the journal is away says so and tries again.
    const QString file = *it;
    respondLater(request, socket, m_readers.ask([file](QSqlDatabase &db) -> WebReply {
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

bool WebServer::serveApi(const QString &path, const QHttpServerRequest &request, QTcpSocket *socket)
{
    const QUrlQuery query = request.query();
    const QTimeZone zone = m_setup.zone;
    const auto badRequest = [&](const QString &why) { respond(request, socket, WebReply::text(400, why)); };

    if (path == u"/api/now") {
        const Parsed<QString> station = parseStation(query);
        if (!station.value)
            return badRequest(station.error), true;
        respondShared(request, socket, [this, zone, name = *station.value] {
            return m_readers.ask([zone, name](QSqlDatabase &db) { return nowAnswer(db, zone, name); });
        });
        return true;
    }
    if (path == u"/api/night") {
        const QDate today = QDateTime::currentDateTimeUtc().toTimeZone(zone).date();
        const Parsed<NightAsk> ask = parseNightAsk(query, today, m_setup.conf.nightFrom, m_setup.conf.nightTo);
        if (!ask.value)
            return badRequest(ask.error), true;
        const NightWindow window = nightEndingOn(ask.value->morning, ask.value->fromMinutes, ask.value->toMinutes, zone);
        respondShared(request, socket, [this, zone, window] {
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
        respondLater(request, socket, m_readers.ask([zone, ask = *ask.value, csv](QSqlDatabase &db) {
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
        respondLater(request, socket, m_readers.ask([zone, ask = *ask.value, svg](QSqlDatabase &db) {
            return svg ? heatmapAnswer(db, ask, zone) : frequencyPeriodsAnswer(db, ask, zone);
        }));
        return true;
    }
    if (path == u"/clip") {
        const QString id = query.queryItemValue(QStringLiteral("id"), QUrl::FullyDecoded);
        if (id.isEmpty() || id.size() > 100)
            return badRequest(QStringLiteral("id: not a period's id")), true;
        respondLater(request, socket,
                     m_readers.ask([id, folder = m_setup.startFolder, range = request.value("Range")](QSqlDatabase &db) {
                         return clipAnswer(db, id, folder, range);
                     }));
        return true;
    }
    return false;
}

bool WebServer::liveAllowed(const QHttpServerRequest &request)
{
    if (request.url().path() != u"/live" || m_live.size() >= kLiveClientsMost
        || !m_rate.allow(request.remoteAddress(), m_clock.elapsed()) || refusal(request).status != 0)
        return false;
    // A page of another site may not listen in.
    const QByteArray origin = request.value("Origin");
    return origin.isEmpty() || QUrl(QString::fromUtf8(origin)).authority() == QString::fromUtf8(request.value("Host"));
}

void WebServer::acceptLive()
{
    while (hasPendingWebSocketConnections()) {
        QWebSocket *socket = nextPendingWebSocketConnection().release();
        m_live.append(socket);
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            m_live.removeOne(socket);
            socket->deleteLater();
        });
    }
}

void WebServer::tellLive(const QString &station)
{
    const QByteArray message = QJsonDocument(QJsonObject{{QStringLiteral("station"), station}}).toJson(QJsonDocument::Compact);
    for (QWebSocket *socket : std::as_const(m_live))
        socket->sendTextMessage(QString::fromUtf8(message));
}

} // namespace web
