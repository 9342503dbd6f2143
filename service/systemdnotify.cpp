/*
 * Sends state strings to systemd when NOTIFY_SOCKET was set at construction, and otherwise drops
 * them in send().
 */
#include "service/systemdnotify.h"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <systemd/sd-daemon.h>

SystemdNotify::SystemdNotify(QObject *parent) : QObject(parent)
{
    const char *socket = std::getenv("NOTIFY_SOCKET");
    m_active = socket && *socket;
}

void SystemdNotify::send(const QByteArray &state)
{
    // The 0 leaves NOTIFY_SOCKET in the environment, which later sends still need.
    if (m_active)
        sd_notify(0, state.constData());
}

void SystemdNotify::ready()
{
    send("READY=1");
    uint64_t usec = 0;
    if (m_active && sd_watchdog_enabled(0, &usec) > 0 && !m_watchdog) {
        m_watchdog = new QTimer(this);
        // Microseconds to half the interval in milliseconds: 30000000 gives 15000. The floor of 1
        // keeps a tiny interval from becoming a zero timer.
        m_watchdog->setInterval(std::chrono::milliseconds(std::max<uint64_t>(usec / 2000, 1)));
        connect(m_watchdog, &QTimer::timeout, this, [this] { send("WATCHDOG=1"); });
        m_watchdog->start();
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
