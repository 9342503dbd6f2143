/*
 * Receives notifications on a non-blocking datagram socket bound in a temporary folder. If the
 * socket, the path or the bind fails, bound() stays false; messages() drains the queue into a list
 * that keeps growing, so each call returns the whole history.
 */
#include "support/notifysocket.h"

#include <QFile>

#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

NotifySocket::NotifySocket()
{
    m_path = m_dir.filePath(QStringLiteral("notify"));
    m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(m_path);
    // The path must be shorter than sun_path, so that the zeroed address keeps a final zero byte.
    if (m_fd < 0 || size_t(path.size()) >= sizeof address.sun_path)
        return;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    m_bound = ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
}

NotifySocket::~NotifySocket()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QStringList NotifySocket::messages()
{
    char buffer[4096];
    ssize_t n;
    // An empty queue makes the non-blocking recv return -1, which ends the loop without waiting.
    while (m_fd >= 0 && (n = ::recv(m_fd, buffer, sizeof buffer, 0)) > 0)
        m_messages << QString::fromUtf8(buffer, int(n));
    return m_messages;
}
