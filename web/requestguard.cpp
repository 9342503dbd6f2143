/*
 * Accepts connections on a non-blocking socket and keeps the counts that limit them, in all and by
 * address. Each accepted socket gets a ticket as its child, and the ticket's release, early or at
 * its destruction, takes the connection out of both counts exactly once. HTTP connections given to
 * track() are also watched by a timer, which ends those too slow with a head or idle too long, and
 * they are the ones that may be shed to make room. Everything hangs on the event loop of the
 * guard's thread, so the counts need no lock.
 */
#include "web/requestguard.h"

#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "web/httpconnection.h"

namespace web {

// Rides on the socket as its child, so that it goes when the socket goes,
// whoever owns the socket by then (a WebSocket's is deleted with it).
class ConnectionTicket : public QObject {
public:
    ConnectionTicket(ConnectionGuard *guard, QString address, QTcpSocket *socket)
        : QObject(socket), m_guard(guard), m_address(std::move(address))
    {
        setObjectName(QStringLiteral("kelvara-web-ticket"));
    }
    ~ConnectionTicket() override { release(); }

    // May come twice, first when the connection is closed and again when the socket deletes its
    // child; the flag keeps the second from counting down again.
    void release()
    {
        if (m_released)
            return;
        m_released = true;
        if (m_guard)
            m_guard->forget(this);
    }
    const QString &address() const { return m_address; }
    void setAddress(QString address) { m_address = std::move(address); }
    bool released() const { return m_released; }

private:
    // Weak, because a socket may outlive the guard; its ticket then has no counts left to correct.
    QPointer<ConnectionGuard> m_guard;
    QString m_address; // empty: not counted under any address yet
    bool m_released = false;
};

namespace {

// ConnectionTicket has no Q_OBJECT, so a search by type alone would take any direct child of the
// socket; the object name is what picks the ticket.
ConnectionTicket *ticketOf(QTcpSocket *socket)
{
    return socket ? socket->findChild<ConnectionTicket *>(QStringLiteral("kelvara-web-ticket"), Qt::FindDirectChildrenOnly)
                  : nullptr;
}

QHostAddress addressOf(const sockaddr_storage &a)
{
    QHostAddress out;
    out.setAddress(reinterpret_cast<const sockaddr *>(&a));
    // An IPv4 client on an IPv6 socket counts as its IPv4 address.
    bool isV4 = false;
    const quint32 v4 = out.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : out;
}

} // namespace

ConnectionGuard::ConnectionGuard(Limits limits, Accepted accepted, Trusted trusted, QObject *parent)
    : QObject(parent), m_limits(limits), m_accepted(std::move(accepted)), m_trusted(std::move(trusted))
{
    m_sweep = new QTimer(this);
    // A quarter of the shorter limit, so a connection is held at most a
    // quarter longer than its limit.
    const qint64 shorter = std::min(m_limits.headerTimeoutMs, m_limits.idleTimeoutMs);
    // With the default limits of 20000 and 75000 ms a quarter is 5000, cut to 1000, so the sweep
    // runs every second. Limits of 100 ms would give 25 ms, and the floor of 10 keeps tiny limits
    // from a busy timer.
    m_sweep->setInterval(int(std::clamp<qint64>(shorter / 4, 10, 1000)));
    connect(m_sweep, &QTimer::timeout, this, &ConnectionGuard::sweep);
}

ConnectionGuard::~ConnectionGuard()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Sets m_fd and starts the notifier and sweep only after every step has succeeded; on failure the
// descriptor is closed, error holds the system's text and the guard stays as it was.
bool ConnectionGuard::listen(const QHostAddress &address, quint16 port, QString *error)
{
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_INET;
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        family = AF_INET6;
        auto *a = reinterpret_cast<sockaddr_in6 *>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&a->sin6_addr, &bytes, sizeof bytes);
        length = sizeof *a;
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&storage);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        a->sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof *a;
    }
    // The text is taken from errno before close(), which may overwrite it.
    const auto fail = [&](int fd) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        if (fd >= 0)
            ::close(fd);
        return false;
    };
    // Non-blocking because acceptReady() accepts until nothing is waiting; on a blocking socket
    // that last call would stop the event loop.
    const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(-1);
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        return fail(fd);
    if (family == AF_INET6 && address == QHostAddress(QHostAddress::AnyIPv6)) {
        const int off = 0; // [::] takes IPv4 clients too
        (void)::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    if (::bind(fd, reinterpret_cast<sockaddr *>(&storage), length) != 0 || ::listen(fd, 128) != 0)
        return fail(fd);
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &boundLength) != 0)
        return fail(fd);
    // Read back from the socket rather than copied from the argument: asked for port 0, the system
    // picks a free one, and port() must give that.
    m_port = family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port)
                                : ntohs(reinterpret_cast<sockaddr_in *>(&bound)->sin_port);
    m_fd = fd;
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ConnectionGuard::acceptReady);
    m_sweep->start();
    return true;
}

// Takes at most kAcceptsPerTurn clients so that a rush can't starve the rest of the event loop;
// those left keep the socket readable and bring the notifier back.
void ConnectionGuard::acceptReady()
{
    for (int i = 0; i < kAcceptsPerTurn; ++i) {
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        const int fd = ::accept4(m_fd, reinterpret_cast<sockaddr *>(&peer), &peerLength, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            // Out of descriptors (or memory): the waiting client stays in the
            // backlog. Free one, and look again after a rest, not at once:
            // the socket stays readable and would be reported again and again.
            ++m_acceptFailures;
            shedOne();
            m_notifier->setEnabled(false);
            QTimer::singleShot(kAcceptPauseMs, this, [this] {
                if (m_notifier)
                    m_notifier->setEnabled(true);
            });
            return;
        }
        const QHostAddress address = addressOf(peer);
        const bool trusted = m_trusted && m_trusted(address);
        // A trusted peer gets an empty key and counts only towards the total until countUnder()
        // names its client, so many clients behind one proxy don't share a single address's limit.
        const QString key = trusted ? QString() : address.toString();
        // The address's share is checked first, so an address that already has its 64 is turned
        // away without costing another client its connection. Only at the total is one shed, and
        // if none can be, the new one is closed.
        if ((!trusted && m_perAddress.value(key) >= kConnectionsPerAddress)
            || (m_open >= m_limits.total && !shedOne())) {
            ::close(fd);
            continue;
        }
        auto *socket = new QTcpSocket;
        if (!socket->setSocketDescriptor(fd)) {
            ::close(fd);
            delete socket;
            continue;
        }
        ++m_open;
        if (!key.isEmpty())
            ++m_perAddress[key];
        // Both counts are raised before the ticket exists, as its release lowers them, and the
        // ticket exists before m_accepted runs, which may already want it counted under another
        // address or released.
        new ConnectionTicket(this, key, socket);
        m_accepted(socket);
    }
}

// Picks the tracked connection whose last progress is longest ago, passing over busy and closed
// ones; false when none is left to pick. The release lowers m_open at once instead of at the
// socket's deletion, so at a total of 4096 the count goes to 4095 and the new client makes it 4096
// again.
bool ConnectionGuard::shedOne()
{
    HttpConnection *oldest = nullptr;
    for (const QPointer<HttpConnection> &c : std::as_const(m_http))
        if (c && !c->isClosed() && !c->busy() && (!oldest || c->lastProgressMs() < oldest->lastProgressMs()))
            oldest = c;
    if (!oldest)
        return false;
    ++m_shed;
    QTcpSocket *socket = oldest->socket();
    oldest->abort();
    release(socket);
    return true;
}

// Held weakly: the guard doesn't own the connection, and sweep() drops the entry once it has been
// deleted.
void ConnectionGuard::track(HttpConnection *connection)
{
    m_http.append(connection);
}

// The new address is checked before the old one is left, so a refusal changes nothing. A socket
// without a ticket, or with one already released, has nothing to move and passes.
bool ConnectionGuard::countUnder(QTcpSocket *socket, const QHostAddress &client)
{
    ConnectionTicket *ticket = ticketOf(socket);
    if (!ticket || ticket->released())
        return true;
    const QString key = client.toString();
    if (ticket->address() == key)
        return true;
    if (m_perAddress.value(key) >= kConnectionsPerAddress)
        return false;
    // An address's entry goes with its last connection, or the hash would grow with every address
    // ever seen.
    if (!ticket->address().isEmpty() && --m_perAddress[ticket->address()] <= 0)
        m_perAddress.remove(ticket->address());
    ++m_perAddress[key];
    ticket->setAddress(key);
    return true;
}

void ConnectionGuard::release(QTcpSocket *socket)
{
    if (ConnectionTicket *ticket = ticketOf(socket))
        ticket->release();
}

// Runs once per ticket and needs its address intact; that holds in the ticket's destructor too,
// whose body runs before the members go.
void ConnectionGuard::forget(ConnectionTicket *ticket)
{
    --m_open;
    if (!ticket->address().isEmpty() && --m_perAddress[ticket->address()] <= 0)
        m_perAddress.remove(ticket->address());
}

// The address must be in the form it was counted under, since the key is its text: an IPv4 client
// is found by its IPv4 address, not the mapped IPv6 one. An unknown address gives 0.
int ConnectionGuard::openFrom(const QHostAddress &address) const
{
    return m_perAddress.value(address.toString());
}

void ConnectionGuard::sweep()
{
    const qint64 now = monotonicMs();
    m_http.removeIf([](const QPointer<HttpConnection> &c) { return c.isNull(); });
    // Walks a copy, because ending a connection may run code that changes m_http; the weak
    // pointers turn null for any deleted on the way.
    const QList<QPointer<HttpConnection>> watched = m_http;
    for (const QPointer<HttpConnection> &c : watched) {
        if (!c || c->isClosed())
            continue;
        // A negative headSinceMs() means no head is being waited for. With the default limit a
        // head begun at 5000 is timed out by the first sweep at or after 25000, whether or not
        // bytes still trickle in.
        if (c->headSinceMs() >= 0 && now - c->headSinceMs() >= m_limits.headerTimeoutMs)
            c->timeOut();
        else if (!c->busy() && now - c->lastProgressMs() >= m_limits.idleTimeoutMs)
            c->abort();
    }
}

} // namespace web
