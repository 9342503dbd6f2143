#include "platform/systemdnotify.h"

#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <systemd/sd-daemon.h>

namespace {

constexpr std::chrono::milliseconds kWorkerLimit{30000};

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
    return m_interval.count() > 0 ? std::min(m_interval, kWorkerLimit) : kWorkerLimit;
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
            emit healthy();
        }
        send("WATCHDOG=1");
        return;
    }
    if (!m_unhealthy) {
        m_unhealthy = true;
        status(QStringLiteral("not answering: ") + stuck);
        emit unhealthy(stuck);
    }
}

void SystemdNotify::status(const QString &text)
{
    if (text == m_status)
        return;
    m_status = text;
    send("STATUS=" + text.toUtf8());
}

void SystemdNotify::stopping()
{
    send("STOPPING=1");
}
