#include "platform/systemdnotify.h"

#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <systemd/sd-daemon.h>

namespace {

// A worker may take this long to answer; within one watchdog interval, but
// never so little that a slow disk under load reads as a hang.
constexpr std::chrono::milliseconds kWorkerLimit{30000};
constexpr std::chrono::milliseconds kWorkerLimitLeast{3000};

} // namespace

SystemdNotify::SystemdNotify(QObject *parent) : QObject(parent)
{
    const char *socket = std::getenv("NOTIFY_SOCKET");
    m_active = socket && *socket;
    uint64_t usec = 0;
    if (m_active && sd_watchdog_enabled(0, &usec) > 0)
        m_interval = std::chrono::milliseconds(std::max<uint64_t>(usec / 1000, 1));
}

std::chrono::milliseconds SystemdNotify::workerLimit() const
{
    return m_interval.count() > 0 ? std::clamp(m_interval, kWorkerLimitLeast, kWorkerLimit) : kWorkerLimit;
}

void SystemdNotify::send(const QByteArray &state)
{
    if (m_active)
        sd_notify(0, state.constData());
}

void SystemdNotify::ready()
{
    send("READY=1");
    if (m_interval.count() > 0 && !m_watchdog) {
        m_watchdog = new QTimer(this);
        m_watchdog->setInterval(std::max(m_interval / 2, std::chrono::milliseconds(1)));
        connect(m_watchdog, &QTimer::timeout, this, &SystemdNotify::ping);
        m_watchdog->start();
    }
}

void SystemdNotify::ping()
{
    const QString stuck = m_check ? m_check() : QString();
    if (stuck.isEmpty()) {
        if (m_unhealthy) {
            m_unhealthy = false;
            send("STATUS=" + m_status.toUtf8()); // what it was saying before
            emit healthy();
        }
        send("WATCHDOG=1");
        return;
    }
    if (!m_unhealthy) {
        m_unhealthy = true;
        send("STATUS=not answering: " + stuck.toUtf8());
        emit unhealthy(stuck);
    }
}

void SystemdNotify::status(const QString &text)
{
    if (text == m_status)
        return;
    m_status = text;
    if (!m_unhealthy) // the hang is what matters while it lasts
        send("STATUS=" + text.toUtf8());
}

void SystemdNotify::stopping()
{
    send("STOPPING=1");
}
