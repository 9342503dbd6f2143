/*
 * Listens on a loopback port and accepts clients without sending them anything. connected() moves
 * waiting clients into m_accepted and allClosed() looks only at those, so connected() has to come
 * first.
 */
#include "support/silentlistener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

SilentListener::SilentListener()
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    // Port 0 in the address lets the kernel choose a free one, which getsockname then reads back.
    if (::bind(m_fd, reinterpret_cast<sockaddr *>(&at), length) == 0 && ::listen(m_fd, 8) == 0 &&
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&at), &length) == 0)
        m_port = ntohs(at.sin_port);
}

SilentListener::~SilentListener()
{
    for (int fd : m_accepted)
        ::close(fd);
    ::close(m_fd);
}

bool SilentListener::connected()
{
    // The listening socket does not block, so the loop ends when no client is waiting.
    for (int fd; (fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
        m_accepted << fd;
    return !m_accepted.isEmpty();
}

bool SilentListener::allClosed()
{
    char buffer[4096];
    for (int fd : m_accepted) {
        ssize_t n;
        // Whatever the client sent must be read away before its end can show: 0 is the end, -1
        // with nothing to read means still open.
        while ((n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
        }
        if (n != 0)
            return false;
    }
    return true;
}
