// The web view's listening socket: at most so many connections from one
// address, and no request larger than kRequestMost (its line, headers and
// any body together). A request that grows past it is answered 413 and the
// connection closed, before it can fill the memory.
#pragma once

#include <QHash>
#include <QTcpServer>

namespace web {

class GuardedTcpServer : public QTcpServer {
    Q_OBJECT
public:
    static constexpr qint64 kRequestMost = 16 * 1024;
    static constexpr int kConnectionsPerAddress = 64;

    explicit GuardedTcpServer(QObject *parent = nullptr) : QTcpServer(parent) {}

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    QHash<QString, int> m_open; // connections now open, by address
};

// The bytes since the last end of a request's head ("\r\n\r\n"), carried
// from one chunk to the next; what a chunk leaves. Pure, for its tests.
struct RequestScan {
    qint64 sinceHeadEnd = 0;
    int matched = 0; // bytes of "\r\n\r\n" matched at the chunk's end
};
RequestScan scanChunk(RequestScan state, const QByteArray &chunk);

} // namespace web
