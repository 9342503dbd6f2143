/*
 * Turns blocked signals into Qt signals: the kernel holds them for a signalfd, a notifier reports
 * it readable, and onReadable() emits one signal for each record.
 */
#include "platform/unixsignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

sigset_t handledSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

void UnixSignals::blockInEveryThread()
{
    const sigset_t set = handledSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

UnixSignals::UnixSignals(QObject *parent) : QObject(parent)
{
    const sigset_t set = handledSignals();
    m_fd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (m_fd < 0)
        return;
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &UnixSignals::onReadable);
}

UnixSignals::~UnixSignals()
{
    // The notifier goes first, so that it never watches a descriptor already closed.
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

void UnixSignals::onReadable()
{
    signalfd_siginfo info{};
    // Several signals may wait at once; the non-blocking read takes them one by one until none is
    // left and it fails.
    while (::read(m_fd, &info, sizeof info) == ssize_t(sizeof info)) {
        if (info.ssi_signo == SIGHUP)
            emit reloadRequested();
        else
            emit terminateRequested(int(info.ssi_signo));
    }
}
