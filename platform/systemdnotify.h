// The service manager's side: READY, STATUS, STOPPING and the watchdog's
// ping, through sd_notify. The ping goes out only while the health check
// finds every worker answering, so a writer stuck in fsync or a hung
// recorder lets systemd restart the service, not only a loop that stops.
// Outside systemd every call does nothing.
#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

class QTimer;

class SystemdNotify : public QObject {
    Q_OBJECT
public:
    explicit SystemdNotify(QObject *parent = nullptr);

    // What the ping waits on: empty while every worker answers, else what
    // does not. Called from the event loop at each ping's turn.
    using HealthCheck = std::function<QString()>;
    void setHealthCheck(HealthCheck check) { m_check = std::move(check); }

    // Also starts the watchdog's pings (half its interval) from the event
    // loop, so a loop that stops answering is seen as hung.
    void ready();
    // Sent only when it changed.
    void status(const QString &text);
    void stopping();
    bool underSystemd() const { return m_active; }
    // The interval systemd expects a ping in; zero without a watchdog.
    std::chrono::milliseconds watchdogInterval() const { return m_interval; }
    // How long a worker may take to answer before the service counts as
    // hung: one watchdog interval, at least 3 s and at most 30 s.
    std::chrono::milliseconds workerLimit() const;

signals:
    // A worker stopped answering, once per episode (the pings stop with it);
    // and every worker answers again.
    void unhealthy(const QString &what);
    void healthy();

private:
    void send(const QByteArray &state);
    void ping();

    bool m_active = false;
    QString m_status;
    QTimer *m_watchdog = nullptr;
    std::chrono::milliseconds m_interval{0};
    HealthCheck m_check;
    bool m_unhealthy = false;
};
