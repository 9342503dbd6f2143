#include "bench/webabusebench.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "bench/measure.h"
#include "support/historyjournal.h"

namespace bench {

namespace {

constexpr int kSamples = 300;      // Now asked by the well-behaved client, a phase
constexpr int kSampleGapMs = 25;   // under 40 a second
constexpr int kHoldMs = 3000;      // the attack held, nothing else asked, for the CPU
constexpr int kDescriptors = 1024; // a service's default limit
constexpr double kRssMostMb = 16, kCpuMostPercent = 5, kRatioMost = 2;

void waitUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void pause(int ms)
{
    waitUntil([] { return false; }, ms);
}

// Connections the attacks hold: plain descriptors, so that the bench's own
// event loop, which times the well-behaved client, does not watch them.
class RawConnections {
public:
    ~RawConnections()
    {
        for (const int fd : m_fds)
            ::close(fd);
    }
    bool open(const QString &from, quint16 port, const QByteArray &send = {})
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(QHostAddress(from).toIPv4Address());
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0
            || ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0
            || (!send.isEmpty() && ::send(fd, send.constData(), size_t(send.size()), MSG_NOSIGNAL) != send.size())) {
            ::close(fd);
            return false;
        }
        m_fds.push_back(fd);
        return true;
    }
    // Those the view has not closed.
    int stillOpen() const
    {
        int n = 0;
        for (const int fd : m_fds) {
            char c;
            const ssize_t got = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
            n += got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
        return n;
    }

private:
    std::vector<int> m_fds;
};

std::unique_ptr<QTcpSocket> connectFrom(const QString &from, quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->bind(QHostAddress(from), 0);
    socket->connectToHost(QHostAddress::LocalHost, port);
    waitUntil([&] { return socket->state() == QAbstractSocket::ConnectedState; }, 5000);
    return socket;
}

QByteArray nowRequest()
{
    return "GET /api/now HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// The well-behaved client: one kept-alive connection of its own address,
// asking Now one answer at a time.
class Asker {
public:
    explicit Asker(quint16 port) : m_port(port) {}

    // Milliseconds for one answer; negative when none came.
    double askOnce()
    {
        if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
            m_socket = connectFrom(QStringLiteral("127.0.0.250"), m_port);
        QElapsedTimer t;
        t.start();
        m_socket->write(nowRequest());
        QByteArray got;
        bool whole = false;
        waitUntil([&] {
            got += m_socket->readAll();
            const qsizetype end = got.indexOf("\r\n\r\n");
            if (end >= 0) {
                const QByteArray head = got.left(end).toLower();
                const qsizetype at = head.indexOf("content-length: ");
                const qint64 length = at < 0 ? 0 : head.mid(at + 16).split('\r').first().toLongLong();
                whole = got.size() >= end + 4 + length && got.startsWith("HTTP/1.1 200");
            }
            return whole || m_socket->state() != QAbstractSocket::ConnectedState;
        }, 10000);
        return whole ? double(t.nsecsElapsed()) / 1e6 : -1;
    }

private:
    quint16 m_port;
    std::unique_ptr<QTcpSocket> m_socket;
};

struct Phase {
    double p99Ms = 0;
    int failed = 0;
    double rssGrowthMb = 0;
    double cpuPercent = 0;       // while the attack is held, nothing asked
    double cpuDuringPercent = 0; // while it goes on, beside the client
};

// kSamples of Now while step(i) goes on beside it, then the attack held with
// nothing asked for the CPU.
Phase measure(QProcess &view, Asker &asker, const std::function<void(int)> &step)
{
    const pid_t pid = pid_t(view.processId());
    const int64_t rssBefore = rssKb(pid);
    int64_t rssMost = rssBefore;
    std::vector<double> ms;
    Phase p;
    const int64_t cpuStart = cpuNs(pid);
    QElapsedTimer during;
    during.start();
    for (int i = 0; i < kSamples; ++i) {
        step(i);
        const double t = asker.askOnce();
        if (t < 0)
            ++p.failed;
        else
            ms.push_back(t);
        rssMost = std::max(rssMost, rssKb(pid));
        pause(kSampleGapMs);
    }
    p.cpuDuringPercent = 100.0 * double(cpuNs(pid) - cpuStart) / double(during.nsecsElapsed());
    const int64_t cpuBefore = cpuNs(pid);
    QElapsedTimer held;
    held.start();
    pause(kHoldMs);
    p.cpuPercent = 100.0 * double(cpuNs(pid) - cpuBefore) / double(held.nsecsElapsed());
    rssMost = std::max(rssMost, rssKb(pid));
    p.p99Ms = percentile(ms, 99);
    p.rssGrowthMb = double(rssMost - rssBefore) / 1024.0;
    return p;
}

QString addressNo(int i)
{
    return QStringLiteral("127.0.%1.%2").arg(1 + i / 200).arg(2 + i % 200);
}

} // namespace

void webAbuseRun(Report &report)
{
    std::printf("web-abuse: kelvara-web at %d descriptors, quiet and under four attacks...\n", kDescriptors);
    std::fflush(stdout);
    // This process holds a thousand sockets too.
    rlimit mine{};
    if (getrlimit(RLIMIT_NOFILE, &mine) == 0 && mine.rlim_cur < mine.rlim_max) {
        mine.rlim_cur = mine.rlim_max;
        setrlimit(RLIMIT_NOFILE, &mine);
    }
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("kelvara.db"));
    if (!writeHistoryJournal(db)) {
        report.add({QStringLiteral("kelvara-web under attack"), QStringLiteral("no journal"), {}, false, {}});
        return;
    }
    {
        // The rate lifted, so that it cuts no attack short: each guard is
        // measured on its own (as behind a proxy that is not trusted, where
        // every client is one address).
        QFile conf(dir.filePath(QStringLiteral("kelvara.conf")));
        if (!conf.open(QIODevice::WriteOnly) || conf.write("[web]\nrequests_per_second=100000\n") < 0) {
            report.add({QStringLiteral("kelvara-web under attack"), QStringLiteral("no kelvara.conf"), {}, false, {}});
            return;
        }
    }
    QProcess view;
    view.setWorkingDirectory(dir.path());
    view.setChildProcessModifier([] {
        const rlimit limit{kDescriptors, kDescriptors};
        (void)setrlimit(RLIMIT_NOFILE, &limit);
    });
    view.start(QStringLiteral(KELVARA_WEB),
               {QStringLiteral("--dir"), dir.path(), QStringLiteral("--db"), db, QStringLiteral("--listen"),
                QStringLiteral("127.0.0.1:0")});
    QByteArray said;
    static const QRegularExpression portOf(QStringLiteral("on http://127\\.0\\.0\\.1:(\\d+)/"));
    waitUntil([&] {
        said += view.readAllStandardError();
        return portOf.match(QString::fromUtf8(said)).hasMatch();
    }, 30000);
    const quint16 port = quint16(portOf.match(QString::fromUtf8(said)).captured(1).toInt());
    if (!port) {
        report.add({QStringLiteral("kelvara-web under attack"), QStringLiteral("did not start"), {}, false, {}});
        return;
    }
    Asker asker(port);
    for (int i = 0; i < 20; ++i) // warm: the readers' connections made
        asker.askOnce();
    const Phase quiet = measure(view, asker, [](int) {});
    report.note(QStringLiteral("web-abuse: quiet, Now's p99 %1 ms, CPU %2 %, RSS %3 MB")
                    .arg(quiet.p99Ms, 0, 'f', 2)
                    .arg(quiet.cpuPercent, 0, 'f', 2)
                    .arg(double(rssKb(pid_t(view.processId()))) / 1024.0, 0, 'f', 1));

    // Each attack beside a quiet run just before it, as the machine's other
    // load comes and goes.
    Phase before = quiet;
    const auto quietAgain = [&] { before = measure(view, asker, [](int) {}); };
    const auto add = [&](const QString &name, const Phase &p, const QString &extra) {
        const double ratio = before.p99Ms > 0 ? p.p99Ms / before.p99Ms : 0;
        Figure f{QStringLiteral("kelvara-web, ") + name,
                 QStringLiteral("RSS +%1 MB, CPU %2 % held, Now p99 %3 ms = %4× quiet (%5 ms)%6%7")
                     .arg(p.rssGrowthMb, 0, 'f', 1)
                     .arg(p.cpuPercent, 0, 'f', 2)
                     .arg(p.p99Ms, 0, 'f', 2)
                     .arg(ratio, 0, 'f', 2)
                     .arg(before.p99Ms, 0, 'f', 2)
                     .arg(p.failed ? QStringLiteral(", %1 unanswered").arg(p.failed) : QString())
                     .arg(extra),
                 QStringLiteral("≤ 16 MB, ≤ 5 %, ≤ 2×"),
                 p.failed == 0 && p.rssGrowthMb <= kRssMostMb && p.cpuPercent <= kCpuMostPercent && ratio <= kRatioMost,
                 {}};
        f.data.insert(QStringLiteral("rss_growth_mb"), p.rssGrowthMb);
        f.data.insert(QStringLiteral("cpu_percent"), p.cpuPercent);
        f.data.insert(QStringLiteral("cpu_during_percent"), p.cpuDuringPercent);
        f.data.insert(QStringLiteral("p99_ms"), p.p99Ms);
        f.data.insert(QStringLiteral("quiet_p99_ms"), before.p99Ms);
        f.data.insert(QStringLiteral("p99_ratio"), ratio);
        report.add(f);
    };

    // 1. Upgrades to /live dropped as soon as sent, ten between answers: a
    // thousand in all, all from one address.
    {
        const QByteArray upgrade = "GET /live HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
                                 + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
                                   "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        const Phase p = measure(view, asker, [&](int i) {
            if (i % 3 != 0)
                return;
            for (int k = 0; k < 10; ++k) {
                auto s = connectFrom(QStringLiteral("127.0.0.2"), port);
                s->write(upgrade);
                waitUntil([&] { return s->bytesToWrite() == 0; }, 2000);
                s->abort();
            }
        });
        // After them (and a second for its rate), the same address is served.
        pause(1500);
        auto after = connectFrom(QStringLiteral("127.0.0.2"), port);
        after->write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        waitUntil([&] { return after->bytesAvailable() >= 12; }, 10000);
        const bool served = after->peek(12) == "HTTP/1.1 200";
        add(QStringLiteral("1,000 upgrades dropped"), p,
            served ? QStringLiteral("; that address served after") : QStringLiteral("; that address NOT served after"));
    }
    // 2. Half-sent requests, 60 from each of 8 addresses, held.
    quietAgain();
    {
        RawConnections half;
        const Phase p = measure(view, asker, [&](int i) {
            if (i >= 96)
                return;
            for (int k = 0; k < 5; ++k)
                half.open(addressNo(100 + i / 12), port, "GET / HTTP/1.1\r\nHost: 127");
        });
        add(QStringLiteral("480 half-sent requests"), p, QStringLiteral("; %1 held").arg(half.stillOpen()));
    }
    pause(500);
    // 3. A thousand idle connections from 20 addresses, at 1,024 descriptors.
    quietAgain();
    {
        RawConnections idle;
        const Phase p = measure(view, asker, [&](int i) {
            if (i >= 100)
                return;
            for (int k = 0; k < 10; ++k)
                idle.open(addressNo(200 + (i % 2) * 10 + k), port);
        });
        add(QStringLiteral("1,000 idle connections at 1,024 descriptors"), p,
            QStringLiteral("; %1 of them still held").arg(idle.stillOpen()));
    }
    pause(500);
    // 4. 40 MB of pipelined requests on one connection that never reads.
    quietAgain();
    {
        std::unique_ptr<QTcpSocket> flood;
        qint64 sent = 0;
        const Phase p = measure(view, asker, [&](int i) {
            if (i != 0)
                return;
            flood = connectFrom(QStringLiteral("127.0.0.3"), port);
            flood->setReadBufferSize(4096); // and no more is taken from the socket: it never reads
            QByteArray chunk;
            while (chunk.size() < 1024 * 1024)
                chunk += nowRequest();
            for (int k = 0; k < 40; ++k)
                sent += flood->write(chunk);
        });
        add(QStringLiteral("a 40 MB pipelined flood never read"), p,
            QStringLiteral("; %1 MB of it left the flooder").arg(double(sent - flood->bytesToWrite()) / 1048576.0, 0, 'f', 1));
    }
    view.terminate();
    view.waitForFinished(10000);
}

} // namespace bench
