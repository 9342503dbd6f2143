#include "web/requestguard.h"

#include <QPointer>
#include <QTcpSocket>

namespace web {

RequestScan scanChunk(RequestScan state, const QByteArray &chunk)
{
    static constexpr char kEnd[] = "\r\n\r\n";
    for (const char c : chunk) {
        if (c == kEnd[state.matched]) {
            if (++state.matched == 4) {
                state.matched = 0;
                state.sinceHeadEnd = 0;
                continue;
            }
        } else {
            state.matched = c == '\r' ? 1 : 0;
        }
        ++state.sinceHeadEnd;
    }
    return state;
}

void GuardedTcpServer::incomingConnection(qintptr descriptor)
{
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    const QString address = socket->peerAddress().toString();
    if (m_open.value(address) >= kConnectionsPerAddress) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    ++m_open[address];
    connect(socket, &QObject::destroyed, this, [this, address] {
        if (--m_open[address] <= 0)
            m_open.remove(address);
    });
    // Connected before the HTTP server's own slot, so it sees each chunk
    // first (peeked, not taken).
    auto scan = std::make_shared<RequestScan>();
    connect(socket, &QIODevice::readyRead, this, [socket, scan] {
        *scan = scanChunk(*scan, socket->peek(socket->bytesAvailable()));
        if (scan->sinceHeadEnd <= kRequestMost)
            return;
        socket->write("HTTP/1.1 413 Payload Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
                      "Connection: close\r\nContent-Length: 18\r\n\r\nrequest too large\n");
        socket->flush();
        socket->abort();
    });
    addPendingConnection(socket);
}

} // namespace web
