// The web view's listening socket and the budget of its connections. Every
// connection is counted in when accepted and out when it closes, whatever
// becomes of it (a WebSocket's is counted until that socket goes): at most
// so many from one address, and so many in all, below the descriptor limit.
// When all are taken the longest-idle connection gives way to the new one.
// A head not whole in time is answered 408 and closed, and a connection
// with nothing asked and nothing taken for the idle time is closed. When
// accept fails for want of descriptors the listener rests a moment instead
// of trying again at once.
#pragma once

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QSocketNotifier;
class QTcpSocket;
class QTimer;

namespace web {

class HttpConnection;
class ConnectionTicket;

class ConnectionGuard : public QObject {
    Q_OBJECT
public:
    static constexpr int kConnectionsPerAddress = 64;
    static constexpr int kAcceptPauseMs = 100;
    static constexpr int kAcceptsPerTurn = 64;

    struct Limits {
        int total = 4096;
        qint64 headerTimeoutMs = 20000;
        qint64 idleTimeoutMs = 75000;
    };
    using Accepted = std::function<void(QTcpSocket *)>;
    using Trusted = std::function<bool(const QHostAddress &)>;

    ConnectionGuard(Limits limits, Accepted accepted, Trusted trusted, QObject *parent = nullptr);
    ~ConnectionGuard() override;

    bool listen(const QHostAddress &address, quint16 port, QString *error);
    quint16 port() const { return m_port; }

    // The connection's head and idle times are watched from now on.
    void track(HttpConnection *connection);
    // Counts the socket's connection under this address from now on (a
    // trusted proxy's connection under the client it names); false, and
    // left as it was, when that address has its share already.
    bool countUnder(QTcpSocket *socket, const QHostAddress &client);
    // Counts it out now (its descriptor is closed), not when it is deleted.
    void release(QTcpSocket *socket);

    int open() const { return m_open; }
    int openFrom(const QHostAddress &address) const;
    int shedCount() const { return m_shed; }
    int acceptFailures() const { return m_acceptFailures; }
    const Limits &limits() const { return m_limits; }

private:
    friend class ConnectionTicket;
    void acceptReady();
    bool shedOne();
    void sweep();
    void forget(ConnectionTicket *ticket);

    Limits m_limits;
    Accepted m_accepted;
    Trusted m_trusted;
    int m_fd = -1;
    quint16 m_port = 0;
    QSocketNotifier *m_notifier = nullptr;
    QTimer *m_sweep = nullptr;
    QList<QPointer<HttpConnection>> m_http;
    QHash<QString, int> m_perAddress;
    int m_open = 0;
    int m_shed = 0;
    int m_acceptFailures = 0;
};

} // namespace web
