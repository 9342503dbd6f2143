/*
 * Forwards TCP connections from a loopback port to a Unix socket, holding the bytes back for a set
 * delay, and can let the link fall silent or cut it. The thread in run() alone owns the
 * connections. The public methods only change Shared under its mutex and write to m_wake, which
 * gets run() out of poll; they return before the change has taken effect. On each pass run()
 * applies the wishes, waits, accepts clients, and then take() queues pieces with a due time and
 * give() sends those that are due.
 */
#include "support/tcpproxy.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <tuple>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using Clock = std::chrono::steady_clock;

// What the callers and run() share. target is set before the thread starts and never changed, so
// it is read without the lock. silent is a lasting state, closeAll a request that run() clears
// when it takes it up.
struct TcpProxy::Shared {
    std::mutex mutex;
    std::string target; // the Unix socket's path
    std::chrono::milliseconds delay{};
    bool silent = false;
    bool closeAll = false;
    bool finish = false;
};

namespace {

// Held no more than this much each way: a side that sends faster than the
// other takes waits for it, as it would on a real link.
constexpr qsizetype kMostHeld = 4 << 20;

struct Chunk {
    Clock::time_point due;
    QByteArray bytes;
    // How many of the bytes have already been sent, when the socket took only part of the piece.
    qsizetype done = 0;
};

// One direction of a connection.
struct Way {
    std::deque<Chunk> held;
    qsizetype heldBytes = 0;
    bool ended = false; // its source sent its end: passed on once held is empty
    // The end has been passed on to the other side. A link with both ways shut is finished.
    bool shut = false;
};

struct Link {
    int client = -1, server = -1;
    Way up, down; // client to server, server to client
    bool broken = false;
};

// Every segment that reaches the socket is dropped before TCP sees it: no
// data, no acknowledgement, no answer to a keepalive goes back, so the
// peer finds a link gone silent. Unprivileged, unlike a firewall rule.
void setSilent(int fd, bool silent)
{
    if (silent) {
        // One instruction that returns 0, the number of bytes of the segment to keep.
        static sock_filter drop[] = {BPF_STMT(BPF_RET | BPF_K, 0)};
        sock_fprog program{1, drop};
        ::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program);
    } else {
        // Detaching needs no value, but the kernel refuses the call without room for an int.
        int unused = 0;
        ::setsockopt(fd, SOL_SOCKET, SO_DETACH_FILTER, &unused, sizeof unused);
    }
}

int connectUnix(const std::string &path)
{
    sockaddr_un address{};
    // The path must fit with its closing zero, which the copy below includes.
    if (path.size() >= sizeof address.sun_path)
        return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // A local stream socket connects at once or not at all.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    // Set only after connecting, so that the connect finishes here while later reads and writes
    // cannot hold up run().
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    return fd;
}

void closeLink(Link &link)
{
    for (int fd : {link.client, link.server})
        if (fd >= 0)
            ::close(fd);
    // The numbers are forgotten because the system hands them out again; a second call then closes
    // nothing.
    link.client = link.server = -1;
}

// Reads what `from` has into way, each piece due `delay` from now.
void take(int from, Way &way, std::chrono::milliseconds delay, bool &broken)
{
    char buffer[65536];
    // The limit is checked before each read, so it can be passed by less than one buffer. Beyond
    // it the bytes stay in the kernel, whose full buffer slows the sender down.
    while (!way.ended && way.heldBytes < kMostHeld) {
        const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
        if (n > 0) {
            way.held.push_back({Clock::now() + delay, QByteArray(buffer, n)});
            way.heldBytes += n;
        } else if (n == 0) {
            way.ended = true;
        } else {
            // These only mean that there is nothing to read for now; anything else ends the link.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                broken = true;
            return;
        }
    }
}

// Writes the pieces whose time has come to `to`.
void give(int to, Way &way, bool &broken)
{
    const auto now = Clock::now();
    // Only the front piece is looked at. After the delay has been lowered a later piece may be due
    // sooner, but it still waits its turn, which keeps the bytes in order.
    while (!way.held.empty() && way.held.front().due <= now) {
        Chunk &c = way.held.front();
        // Without MSG_NOSIGNAL, writing to a closed peer would raise SIGPIPE and end the whole
        // test program.
        const ssize_t n = ::send(to, c.bytes.constData() + c.done, size_t(c.bytes.size() - c.done), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                broken = true;
            return;
        }
        c.done += n;
        way.heldBytes -= n;
        // The socket took only part. Of 1000 bytes with 600 sent, done is 600 and the next call
        // goes on from there.
        if (c.done < c.bytes.size())
            return;
        way.held.pop_front();
    }
    // Only the writing half is closed, and only after the last held byte, so the other direction
    // can still finish.
    if (way.ended && way.held.empty() && !way.shut) {
        ::shutdown(to, SHUT_WR);
        way.shut = true;
    }
}

} // namespace

TcpProxy::TcpProxy(const QString &unixSocket, std::chrono::milliseconds delayEachWay)
    : m_shared(std::make_unique<Shared>())
{
    m_shared->target = QFile::encodeName(unixSocket).toStdString();
    m_shared->delay = delayEachWay;
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(m_listen, 16) != 0
        || ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        m_error = QStringLiteral("cannot listen on the loopback: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    m_port = ntohs(address.sin_port);
    m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wake < 0) {
        m_error = QStringLiteral("no eventfd");
        return;
    }
    // Started last, because run() uses the target and both descriptors without further checks.
    // After an early return there is no thread, and error text is in m_error.
    m_thread = std::thread([this] { run(); });
}

TcpProxy::~TcpProxy()
{
    if (m_thread.joinable()) {
        {
            const std::lock_guard lock(m_shared->mutex);
            m_shared->finish = true;
        }
        const uint64_t one = 1;
        // run() may be waiting without a timeout, and the join would then never return. The
        // eventfd keeps its count until read, so a wake sent between two polls is not lost. The
        // descriptors are closed only after the join, as run() uses them.
        [[maybe_unused]] const ssize_t n = ::write(m_wake, &one, sizeof one);
        m_thread.join();
    }
    for (int fd : {m_listen, m_wake})
        if (fd >= 0)
            ::close(fd);
}

QString TcpProxy::uri(const QString &database) const
{
    return QStringLiteral("postgresql://kelvara@127.0.0.1:%1/%2").arg(m_port).arg(database);
}

void TcpProxy::setDelay(std::chrono::milliseconds eachWay)
{
    {
        const std::lock_guard lock(m_shared->mutex);
        // Counts for pieces read from then on; those already held keep their due time.
        m_shared->delay = eachWay;
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wake, &one, sizeof one);
}

void TcpProxy::stopForwarding()
{
    {
        const std::lock_guard lock(m_shared->mutex);
        // Bytes already held stay in their queues and go out after resume(). What the client sends
        // meanwhile is dropped unacknowledged, so its TCP sends it again.
        m_shared->silent = true;
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wake, &one, sizeof one);
}

void TcpProxy::resume()
{
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->silent = false;
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wake, &one, sizeof one);
}

void TcpProxy::closeAll()
{
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->closeAll = true;
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wake, &one, sizeof one);
}

void TcpProxy::run()
{
    std::vector<std::unique_ptr<Link>> links;
    bool silent = false;
    for (;;) {
        std::chrono::milliseconds delay;
        bool wantSilent = false, closeNow = false;
        {
            const std::lock_guard lock(m_shared->mutex);
            if (m_shared->finish)
                break;
            delay = m_shared->delay;
            wantSilent = m_shared->silent;
            // Taken and cleared in one step under the lock, so the request cuts the present links
            // once and spares later ones.
            closeNow = std::exchange(m_shared->closeAll, false);
        }
        if (closeNow) {
            for (auto &link : links)
                closeLink(*link);
            links.clear();
        }
        // Clients are accepted only while not silent, so the links and the listening socket share
        // one state and need changing only when it changes.
        if (wantSilent != silent) {
            // The listening socket too: a new connection's first segment
            // goes unanswered, as on the silent link.
            silent = wantSilent;
            setSilent(m_listen, silent);
            for (auto &link : links)
                setSilent(link->client, silent);
        }

        // While silent only the wake is watched, with no timeout, so the thread sleeps until a
        // caller wants something.
        std::vector<pollfd> fds{{m_wake, POLLIN, 0}};
        int timeout = -1;
        if (!silent) {
            fds.push_back({m_listen, POLLIN, 0});
            const auto now = Clock::now();
            for (auto &link : links) {
                short client = 0, server = 0;
                // For each way, the events to watch at its source and at its destination: up reads
                // from the client and writes to the server, down the reverse.
                for (auto [way, from, to] : {std::tuple{&link->up, &client, &server},
                                             std::tuple{&link->down, &server, &client}}) {
                    // An ended source stays readable for good, and a full queue takes nothing
                    // more; watching either would make poll return at once, over and over.
                    if (!way->ended && way->heldBytes < kMostHeld)
                        *from |= POLLIN;
                    if (way->held.empty())
                        continue;
                    if (way->held.front().due <= now) {
                        *to |= POLLOUT;
                    } else {
                        // Rounded up, because 0.4 ms cut to 0 would make the loop spin until the
                        // piece is due. The shortest wait wins: of 30 and 12 ms it is 12.
                        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(way->held.front().due - now);
                        timeout = timeout < 0 ? int(wait.count()) : std::min(timeout, int(wait.count()));
                    }
                }
                fds.push_back({link->client, client, 0});
                fds.push_back({link->server, server, 0});
            }
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
            break;
        uint64_t count = 0;
        // Reading sets the count back to zero, or the next poll would return at once. Several
        // wakes become one, which is enough since the state is read afresh on the next pass.
        [[maybe_unused]] const ssize_t n = ::read(m_wake, &count, sizeof count);
        if (silent)
            continue;

        for (;;) {
            // The results of poll are not consulted: none of the sockets block, so each is simply
            // tried.
            const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (client < 0)
                break;
            // If the server's socket refuses, the client sees its connection accepted and then
            // closed, and it is not counted.
            const int server = connectUnix(m_shared->target);
            if (server < 0) {
                ::close(client);
                continue;
            }
            // Each piece goes out when due, not when Nagle would send it.
            const int on = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            auto link = std::make_unique<Link>();
            link->client = client;
            link->server = server;
            links.push_back(std::move(link));
            m_accepted.fetch_add(1);
        }
        for (auto &link : links) {
            // Reading comes before writing, so that with no delay a piece goes out in the same
            // pass.
            take(link->client, link->up, delay, link->broken);
            take(link->server, link->down, delay, link->broken);
            give(link->server, link->up, link->broken);
            give(link->client, link->down, link->broken);
        }
        const auto done = std::remove_if(links.begin(), links.end(), [](const std::unique_ptr<Link> &link) {
            // A broken link goes at once with whatever it still holds; otherwise both ends must
            // have been passed on.
            if (!link->broken && !(link->up.shut && link->down.shut))
                return false;
            closeLink(*link);
            return true;
        });
        links.erase(done, links.end());
    }
    for (auto &link : links)
        closeLink(*link);
}
