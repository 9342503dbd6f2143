// kelvara-web's server: the pages, their scripts, the JSON they ask for,
// the heat map, the CSV, the clips, and a WebSocket on which each change of
// the journal is told (the page then asks again for what changed). Every
// answer carries a Content-Security-Policy with no inline script. Beyond
// loopback a token is asked of every request but the scripts'; one address
// gets so many requests a second. The questions run on the readers'
// threads; nothing here waits on the journal. Each connection is held
// within the guard's budget and times (requestguard), one request at a time
// (httpconnection); behind trusted proxies the client they name is the one
// counted. Live sockets are pinged, and what a page may send them is small.
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTimeZone>
#include <QWebSocketServer>

#include <chrono>
#include <functional>
#include <memory>

#include "platform/workerheartbeat.h"
#include "settings/stationconf.h"
#include "web/httpconnection.h"
#include "web/journalreaders.h"
#include "web/webaccess.h"
#include "web/webqueries.h"
#include "web/webreply.h"

class QTimer;
class QWebSocket;

namespace web {

class ConnectionGuard;
class LiveFeed;

struct WebSetup {
    JournalPlace place;
    WebConf conf;
    QString startFolder; // where recordings/ is, for the clips
    // Where [web] recordings= says the clips are (from conf); none: as above.
    std::optional<RecordingsPlaces> recordings;
    QTimeZone zone = QTimeZone::systemTimeZone();
    // Connections at once, below the descriptor limit; 0: conf's.
    int connectionsMost = 0;
};

class WebServer : public QObject {
    Q_OBJECT
public:
    static constexpr int kLiveClientsMost = 500;
    static constexpr qsizetype kUrlMost = 4096;
    // A page has nothing to say on the live socket: a message past this closes it.
    static constexpr quint64 kLiveMessageMost = 1024;

    explicit WebServer(WebSetup setup, QObject *parent = nullptr);
    ~WebServer() override;

    // False with *error set when the address cannot be listened on, or is
    // beyond loopback with no token.
    bool listenOn(const ListenAddress &address, QString *error);
    quint16 port() const { return m_port; }
    int liveClients() const { return int(m_live.size()); }
    // Connections counted now: all, and from one client.
    int openConnections() const;
    int openFrom(const QHostAddress &client) const;
    int shedConnections() const;
    int acceptFailures() const;
    // Bytes the connections hold: answers waiting to go, requests read ahead.
    qint64 bufferedBytes() const;

    // Whether the threads the answers wait on still answer: empty while the
    // readers' pool and the LISTEN thread take a small task within the
    // limit, else which does not. Called at each watchdog ping.
    QString workersAnswer(qint64 nowMs);
    void setWorkerLimit(std::chrono::milliseconds limit);
    JournalReaders &readers() { return m_readers; }
    LiveFeed *liveFeed() const { return m_feed; }

    // The headers every answer carries.
    static QList<std::pair<QByteArray, QByteArray>> commonHeaders();

private:
    void accepted(QTcpSocket *socket);
    void handle(HttpConnection *connection, HttpRequest &request);
    void respond(HttpConnection *connection, const WebReply &reply);
    std::function<void(const WebReply &)> deliverer(HttpConnection *connection);
    void respondLater(HttpConnection *connection, QFuture<WebReply> reply);
    void respondShared(HttpConnection *connection, const HttpRequest &request,
                       const std::function<QFuture<WebReply>()> &ask);
    WebReply refusal(const HttpRequest &request) const; // status 0: may go on
    bool servePage(const QString &path, HttpConnection *connection);
    bool serveApi(const QString &path, const HttpRequest &request, HttpConnection *connection);
    bool liveAllowed(const HttpRequest &request);
    void upgrade(HttpConnection *connection, const HttpRequest &request);
    void acceptLive();
    void pingLive();
    void tellLive(const QString &station);

    WebSetup m_setup;
    RecordingsPlaces m_recordings;
    JournalReaders m_readers;
    RateLimiter m_rate;
    TrustedProxies m_proxies;
    QElapsedTimer m_clock;
    quint16 m_port = 0;
    bool m_loopbackOnly = true;
    ConnectionGuard *m_guard = nullptr;
    LiveFeed *m_feed = nullptr;
    QWebSocketServer m_liveServer;
    QHash<QWebSocket *, bool> m_live; // each live socket: whether it answered the last ping
    QTimer *m_ping = nullptr;
    QHash<QString, QList<std::function<void(const WebReply &)>>> m_inFlight; // by path and query
    WorkerHeartbeat m_readersBeat;
    WorkerHeartbeat m_listenBeat;
};

} // namespace web
