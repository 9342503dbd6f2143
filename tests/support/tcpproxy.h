// A loopback TCP proxy of a test's own, on a thread of its own: it listens
// on 127.0.0.1 and forwards each connection to a Unix socket (a test's
// PostgreSQL), holding what passes for a delay each way, as a distant
// server would. It can stop forwarding without closing anything, as a link
// gone silent: its sockets then drop whatever reaches them, so the far end
// hears nothing back, not even the answer to a keepalive. Resumed, it
// forwards again what it held; closed, every connection ends.
#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

class TcpProxy {
public:
    explicit TcpProxy(const QString &unixSocket, std::chrono::milliseconds delayEachWay = {});
    ~TcpProxy();
    TcpProxy(const TcpProxy &) = delete;
    TcpProxy &operator=(const TcpProxy &) = delete;

    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    int port() const { return m_port; }
    // postgresql://kelvara@127.0.0.1:<port>/<database>
    QString uri(const QString &database) const;

    void setDelay(std::chrono::milliseconds eachWay);
    void stopForwarding(); // silent; nothing closed, nothing passes
    void resume();
    void closeAll(); // every connection ends; new ones are still taken
    int accepted() const { return m_accepted.load(); }

private:
    struct Shared;
    void run();

    QString m_error;
    int m_port = 0;
    int m_listen = -1;
    int m_wake = -1; // eventfd: the thread looks at the shared state again
    std::atomic<int> m_accepted{0};
    std::unique_ptr<Shared> m_shared;
    std::thread m_thread;
};
