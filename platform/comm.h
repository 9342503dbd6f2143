// TComm: the serial port component. Opens a terminal device raw at 8N2 with
// no flow control, writes with a time-out, reads what is waiting, and raises
// the receive event on the GUI thread with the count of waiting bytes.
// Failures are ECommError: a fixed text followed by " (Error: %d) ".
#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <termios.h>

#include "platform/catlink.h"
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

// The speed kelvara.ini's [COMSpeed] names; any other text leaves the
// port's speed as it was.
std::optional<TBaudRate> baudRateNamed(const QString &speed);

// Where a port name leads: "ComN" (any case) is /dev/ttyS(N-1), a name with a
// leading "/" is a path, anything else is a name under /dev.
QString devicePathFor(const QString &deviceName);

class TComm : public CatLink {
    Q_OBJECT
public:
    static constexpr int ReadBufSize = 1024;
    static constexpr std::chrono::milliseconds ReadTimeout{1000};
    static constexpr std::chrono::milliseconds WriteTimeout{1000};

    explicit TComm(QObject *parent = nullptr);
    ~TComm() override;

    void Open() override;
    void Close() override;
    bool Enabled() const override { return m_fd >= 0; }

    // Bytes written, or -1 when they could not all be written in WriteTimeout.
    int Write(const char *data, int count) override;
    // At most count bytes already received, at once; 0 when none are waiting.
    // (-1 would be a read that did not complete in ReadTimeout, which a
    // non-blocking terminal read never is.)
    int Read(char *buffer, int count) override;
    // The port failed outright (hang-up, device gone, I/O error): it is no
    // longer watched until it is closed and opened again.
    bool Lost() const override { return m_lost; }

    QString DeviceName() const override { return m_deviceName; }
    void SetDeviceName(const QString &name);
    TBaudRate BaudRate() const { return m_baudRate; }
    void SetBaudRate(TBaudRate rate);

private:
    void onReadable();
    void applyLineSettings(); // raises "Error updating DataControlBlock"
    void stopWatching();
    [[noreturn]] void fail(const QString &text, int error);

    QString m_deviceName = QStringLiteral("Com1");
    TBaudRate m_baudRate = TBaudRate::br57600;
    int m_fd = -1;
    bool m_lost = false;
    bool m_inHandler = false;
    termios m_savedAttributes{};
    std::unique_ptr<QSocketNotifier> m_notifier;
};
