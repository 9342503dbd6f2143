// Runs a scope without root's right to write read-only files, so that tests
// of "File access denied" mean the same as root and as a user.
#pragma once

#include <unistd.h>

class Unprivileged {
public:
    Unprivileged()
    {
        if (::geteuid() == 0) {
            m_dropped = ::setegid(65534) == 0 && ::seteuid(65534) == 0;
        }
    }
    ~Unprivileged()
    {
        if (m_dropped) {
            (void)!::seteuid(0);
            (void)!::setegid(0);
        }
    }
    Unprivileged(const Unprivileged &) = delete;
    Unprivileged &operator=(const Unprivileged &) = delete;

private:
    bool m_dropped = false;
};
