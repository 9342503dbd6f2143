// One HTTP/1.1 connection of the web view. It reads one request's head at a
// time and hands it up; the next is read only once the answer is out and
// the client has taken most of what was sent before, so a client that
// pipelines and never reads fills its own socket, not the view's memory. A
// clip's bytes are sent from the open file as the client takes them. A
// WebSocket upgrade gives the socket away with its request still unread.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <memory>

#include "web/webreply.h"

class QTcpSocket;

namespace web {

struct HttpRequest {
    QByteArray method;
    QUrl url; // the path and query as sent
    int minorVersion = 1;
    QList<std::pair<QByteArray, QByteArray>> headers; // names in lower case, values trimmed
    QHostAddress peer;   // the socket's far end
    QHostAddress client; // the address counted: the peer, or whom a trusted proxy names

    // The first value of a header (any case), or empty.
    QByteArray value(const QByteArray &name) const;
    QList<QByteArray> values(const QByteArray &name) const;
    QUrlQuery query() const { return QUrlQuery(url); }
    bool keepAlive() const;
    bool hasBody() const;
    bool isWebSocketUpgrade() const;
};

// A request's head at the start of bytes: whether it is whole yet, and if
// so how long (its blank line included). Pure, for its tests.
struct HeadScan {
    enum class Result { Incomplete, Complete, Malformed, TooLarge };
    Result result = Result::Incomplete;
    qsizetype length = 0;
    HttpRequest request;
};
HeadScan scanHead(const QByteArray &bytes, qsizetype most);

// Milliseconds on the view's monotonic clock.
qint64 monotonicMs();

class HttpConnection : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kHeadMost = 16 * 1024;
    // What may wait in the socket's buffer before no more is read.
    static constexpr qint64 kWriteBacklog = 64 * 1024;
    static constexpr qint64 kFileChunk = 64 * 1024;
    static constexpr qint64 kHandedOverReadAhead = 64 * 1024;

    using Handler = std::function<void(HttpConnection *, HttpRequest &)>;

    // Takes the socket (already connected).
    HttpConnection(QTcpSocket *socket, Handler handler, QObject *parent = nullptr);
    ~HttpConnection() override;

    QTcpSocket *socket() const { return m_socket; }
    QHostAddress peer() const { return m_peer; }

    // The answer to the request handed up last; close: and no more after it.
    void respond(const WebReply &reply, const QList<std::pair<QByteArray, QByteArray>> &common, bool close = false);
    // Gives the socket away with the last request's bytes unread (a
    // WebSocket's handshake); none when that request was not the first bytes
    // since the one before it was answered. This object is deleted later.
    QTcpSocket *handOver();
    // A head not whole in time: 408, and closed.
    void timeOut();
    // Closed now, whatever it was doing.
    void abort();

    // Asked, and the answer not yet ready.
    bool busy() const { return m_phase == Phase::Answering; }
    // Closed or given away: nothing more to do with it.
    bool isClosed() const { return m_closedSaid; }
    // Part of a head is here, since then; -1 when none.
    qint64 headSinceMs() const { return m_headSinceMs; }
    // The last byte read or taken by the client, or the last answer.
    qint64 lastProgressMs() const { return m_progressMs; }
    qint64 backlog() const;
    // Bytes of requests read and not yet answered.
    qint64 readAhead() const;

signals:
    void closed(); // the socket is gone or given away; delete this later

private:
    enum class Phase { Reading, Answering, Sending, Gone };
    void pump();
    void answerAndClose(int status, const QByteArray &text);
    void writeReply(const WebReply &reply, const QList<std::pair<QByteArray, QByteArray>> &common, bool close);
    void feedFile();
    void finish();

    QTcpSocket *m_socket;
    Handler m_handler;
    QHostAddress m_peer;
    QByteArray m_in;         // read, not yet a whole head
    bool m_fromStart = false; // m_in holds only bytes read since the socket's transaction began
    Phase m_phase = Phase::Reading;
    bool m_closeAfter = false;
    bool m_closedSaid = false;
    qsizetype m_unreadHead = 0; // an upgrade's head, still in m_in and in the socket
    qint64 m_headSinceMs = -1;
    qint64 m_progressMs = 0;
    bool m_pumpQueued = false;
    // A clip on its way.
    std::shared_ptr<const FileBody> m_file;
    qint64 m_filePos = 0, m_fileLeft = 0;
};

} // namespace web
