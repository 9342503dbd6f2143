// TComm: the serial port component. Opens a terminal device raw at 8N2 with
// no flow control, writes with a time-out, reads what is waiting, and raises
// the receive event on the GUI thread with the count of waiting bytes.
// Failures are ECommError: a fixed text followed by " (Error: %d) ".
#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <memory>
#include <termios.h>

#include "platform/failure.h"

class QSocketNotifier;

class ECommError : public EFailure {
public:
    ECommError(const QString &text, int errorCode);
    int errorCode() const { return m_errorCode; }

private:
    int m_errorCode;
};

enum class TBaudRate { br4800 = 4800, br9600 = 9600, br57600 = 57600 };

// Where a port name leads: "ComN" (any case) is /dev/ttyS(N-1), a name with a
// leading "/" is a path, anything else is a name under /dev.
QString devicePathFor(const QString &deviceName);

class TComm : public QObject {
    Q_OBJECT
public:
    static constexpr int ReadBufSize = 1024;
    static constexpr std::chrono::milliseconds ReadTimeout{1000};
    static constexpr std::chrono::milliseconds WriteTimeout{1000};

    explicit TComm(QObject *parent = nullptr);
    ~TComm() override;

    void Open();
    void Close();
    bool Enabled() const { return m_fd >= 0; }

    // Bytes written, or -1 when they could not all be written in WriteTimeout.
    int Write(const char *data, int count);
    // At most count bytes already received; waits up to ReadTimeout only when
    // none are waiting, and gives -1 then.
    int Read(char *buffer, int count);

    QString DeviceName() const { return m_deviceName; }
    void SetDeviceName(const QString &name);
    TBaudRate BaudRate() const { return m_baudRate; }
    void SetBaudRate(TBaudRate rate);

signals:
    // Count of bytes waiting, never 0. Not raised again until the handler returned.
    void RxChar(QObject *sender, int count);

private:
    void onReadable();
    void applyLineSettings(); // raises "Error updating DataControlBlock"
    void stopWatching();

    QString m_deviceName = QStringLiteral("Com1");
    TBaudRate m_baudRate = TBaudRate::br57600;
    int m_fd = -1;
    bool m_readFailed = false;
    bool m_inHandler = false;
    termios m_savedAttributes{};
    std::unique_ptr<QSocketNotifier> m_notifier;
};
