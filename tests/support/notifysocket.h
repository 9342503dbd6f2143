// The service manager's end of NOTIFY_SOCKET: a datagram socket in a
// temporary folder, read as systemd reads it. Read it often (messages()):
// a queue left unread fills within a few datagrams, and then the sender's
// sd_notify waits.
#pragma once

#include <QStringList>
#include <QTemporaryDir>

class NotifySocket {
public:
    NotifySocket();
    ~NotifySocket();
    NotifySocket(const NotifySocket &) = delete;
    NotifySocket &operator=(const NotifySocket &) = delete;

    bool bound() const { return m_bound; }
    QString path() const { return m_path; }
    // Every message so far, one a datagram.
    QStringList messages();

private:
    QTemporaryDir m_dir;
    QString m_path;
    int m_fd = -1;
    bool m_bound = false;
    QStringList m_messages;
};
