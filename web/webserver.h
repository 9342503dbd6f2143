// kelvara-web's server: the pages, their scripts, the JSON they ask for,
// the heat map, the CSV, the clips, and a WebSocket on which each change of
// the journal is told (the page then asks again for what changed). Every
// answer carries a Content-Security-Policy with no inline script. Beyond
// loopback a token is asked of every request but the scripts'; one address
// gets so many requests a second. The questions run on the readers'
// threads; nothing here waits on the journal.
#pragma once

#include <QAbstractHttpServer>
#include <QElapsedTimer>
#include <QList>
#include <QTimeZone>

#include <functional>
#include <memory>

#include "settings/stationconf.h"
#include "web/journalreaders.h"
#include "web/webaccess.h"
#include "web/webreply.h"

class QWebSocket;

namespace web {

class LiveFeed;

struct WebSetup {
    JournalPlace place;
    WebConf conf;
    QString startFolder; // where recordings/ is, for the clips
    QTimeZone zone = QTimeZone::systemTimeZone();
};

class WebServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    static constexpr int kLiveClientsMost = 500;
    static constexpr qsizetype kUrlMost = 4096;

    explicit WebServer(WebSetup setup, QObject *parent = nullptr);
    ~WebServer() override;

    // False with *error set when the address cannot be listened on, or is
    // beyond loopback with no token.
    bool listenOn(const ListenAddress &address, QString *error);
    quint16 port() const { return m_port; }
    int liveClients() const { return int(m_live.size()); }

    // The headers every answer carries.
    static QList<std::pair<QByteArray, QByteArray>> commonHeaders();

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    void respond(const QHttpServerRequest &request, QTcpSocket *socket, const WebReply &reply);
    std::function<void(const WebReply &)> deliverer(const QHttpServerRequest &request, QTcpSocket *socket);
    void respondLater(const QHttpServerRequest &request, QTcpSocket *socket, QFuture<WebReply> reply);
    void respondShared(const QHttpServerRequest &request, QTcpSocket *socket,
                       const std::function<QFuture<WebReply>()> &ask);
    WebReply refusal(const QHttpServerRequest &request) const; // status 0: may go on
    bool servePage(const QString &path, const QHttpServerRequest &request, QTcpSocket *socket);
    bool serveApi(const QString &path, const QHttpServerRequest &request, QTcpSocket *socket);
    bool liveAllowed(const QHttpServerRequest &request);
    void acceptLive();
    void tellLive(const QString &station);

    WebSetup m_setup;
    JournalReaders m_readers;
    RateLimiter m_rate;
    QElapsedTimer m_clock;
    quint16 m_port = 0;
    bool m_loopbackOnly = true;
    LiveFeed *m_feed = nullptr;
    QList<QWebSocket *> m_live;
    QHash<QString, QList<std::function<void(const WebReply &)>>> m_inFlight; // by path and query
};

} // namespace web
