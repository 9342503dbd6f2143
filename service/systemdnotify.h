// The service manager's side: READY, STATUS, STOPPING and the watchdog's
// ping, through sd_notify. Outside systemd every call does nothing.
#pragma once

#include <QObject>
#include <QString>

class QTimer;

class SystemdNotify : public QObject {
    Q_OBJECT
public:
    explicit SystemdNotify(QObject *parent = nullptr);

    // Also starts the watchdog's pings (half its interval) from the event
    // loop, so a loop that stops answering is seen as hung.
    void ready();
    // Sent only when it changed.
    void status(const QString &text);
    void stopping();
    bool underSystemd() const { return m_active; }

private:
    void send(const QByteArray &state);

    bool m_active = false;
    QString m_status;
    QTimer *m_watchdog = nullptr;
};
