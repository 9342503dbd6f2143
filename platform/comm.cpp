#include "platform/comm.h"

#include <QRegularExpression>
#include <QScopedValueRollback>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/codepage.h"

ECommError::ECommError(const QString &text, int errorCode)
    : EFailure(text + QStringLiteral(" (Error: %1) ").arg(errorCode)), m_errorCode(errorCode)
{
}

std::optional<TBaudRate> baudRateNamed(const QString &speed)
{
    if (speed == QLatin1String("4800"))
        return TBaudRate::br4800;
    if (speed == QLatin1String("9600"))
        return TBaudRate::br9600;
    if (speed == QLatin1String("57600"))
        return TBaudRate::br57600;
    return std::nullopt;
}

QString devicePathFor(const QString &deviceName)
{
    static const QRegularExpression com(QStringLiteral("^com([1-9][0-9]*)$"),
                                        QRegularExpression::CaseInsensitiveOption);
    const auto match = com.match(deviceName);
    if (match.hasMatch())
        return QStringLiteral("/dev/ttyS%1").arg(match.captured(1).toInt() - 1);
    if (deviceName.startsWith(QLatin1Char('/')))
        return deviceName;
    return QStringLiteral("/dev/") + deviceName;
}

namespace {

speed_t speedFor(TBaudRate rate)
{
    switch (rate) {
    case TBaudRate::br4800: return B4800;
    case TBaudRate::br9600: return B9600;
    case TBaudRate::br57600: break;
    }
    return B57600;
}

// Waits for fd to become ready for events; false when the time ran out.
bool waitFor(int fd, short events, std::chrono::milliseconds timeout)
{
    pollfd p{fd, events, 0};
    for (;;) {
        const int r = ::poll(&p, 1, int(timeout.count()));
        if (r >= 0)
            return r > 0;
        if (errno != EINTR)
            return true; // let the following call report the error
    }
}

} // namespace

TComm::TComm(QObject *parent) : CatLink(parent) {}

TComm::~TComm()
{
    Close();
}

void TComm::Open()
{
    if (m_fd >= 0)
        throw ECommError(QStringLiteral("Port already assigned (open)"), -1);

    const QByteArray path = toCodePage(devicePathFor(m_deviceName));
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw ECommError(QStringLiteral("Error accessing specified device"), errno);
    if (!::isatty(fd)) {
        ::close(fd);
        throw ECommError(QStringLiteral("Invalid device handle, access denied"), -1);
    }
    // This program alone: TIOCEXCL keeps other openers out (root excepted);
    // the advisory lock also keeps a second copy of this program out.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
        const int err = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        throw ECommError(QStringLiteral("Error accessing specified device"), err);
    }
    if (::tcgetattr(fd, &m_savedAttributes) != 0) {
        const int err = errno;
        ::close(fd);
        throw ECommError(QStringLiteral("Error updating DataControlBlock"), err);
    }
    m_fd = fd;
    try {
        applyLineSettings();
    } catch (...) {
        ::close(m_fd);
        m_fd = -1;
        throw;
    }
    if (::tcflush(m_fd, TCIOFLUSH) != 0) {
        const int err = errno;
        ::close(m_fd);
        m_fd = -1;
        throw ECommError(QStringLiteral("Error initializing Read/Write Buffers"), err);
    }
    // DTR and RTS inactive. Pseudo-terminals have no modem lines and refuse
    // the call, which is harmless there.
    int lines = TIOCM_DTR | TIOCM_RTS;
    (void)::ioctl(m_fd, TIOCMBIC, &lines);

    m_lost = false;
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &TComm::onReadable);
}

void TComm::applyLineSettings()
{
    termios t = m_savedAttributes;
    ::cfmakeraw(&t);
    t.c_cflag &= ~(CSIZE | PARENB | CRTSCTS);
    t.c_cflag |= CS8 | CSTOPB | CLOCAL | CREAD;
    t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    // VMIN/VTIME: counts in bytes and tenths of a second; 0/0 makes read()
    // return at once with what is there (the descriptor is non-blocking anyway).
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    const speed_t speed = speedFor(m_baudRate);
    if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0
        || ::tcsetattr(m_fd, TCSANOW, &t) != 0)
        throw ECommError(QStringLiteral("Error updating DataControlBlock"), errno);
}

void TComm::stopWatching()
{
    if (m_notifier) {
        // It may be in the middle of raising the receive event.
        m_notifier->setEnabled(false);
        m_notifier.release()->deleteLater();
    }
}

void TComm::Close()
{
    if (m_fd < 0)
        return;
    stopWatching();
    // Let the bytes already written leave at the line's speed (the CAT-off
    // frame) before the old settings come back; a stuck line waits no longer
    // than a write may.
    if (!m_lost) {
        const auto deadline = std::chrono::steady_clock::now() + WriteTimeout;
        int queued = 0;
        while (::ioctl(m_fd, TIOCOUTQ, &queued) == 0 && queued > 0
               && std::chrono::steady_clock::now() < deadline)
            ::usleep(1000);
    }
    (void)::tcsetattr(m_fd, TCSANOW, &m_savedAttributes); // best effort on a vanished device
    ::close(m_fd);
    m_fd = -1;
}

void TComm::fail(const QString &text, int error)
{
    // Errors that mean the device itself has gone; anything else (a port
    // not open, say) leaves it as it was.
    if (m_fd >= 0 && !m_lost && (error == EIO || error == ENXIO || error == ENODEV)) {
        m_lost = true;
        stopWatching();
        const QString reason = QString::fromLocal8Bit(::strerror(error));
        QMetaObject::invokeMethod(this, [this, reason] { emit PortLost(reason); }, Qt::QueuedConnection);
    }
    throw ECommError(text, error);
}

void TComm::SetDeviceName(const QString &name)
{
    if (name == m_deviceName)
        return;
    if (m_fd >= 0)
        throw ECommError(QStringLiteral("Port already assigned (open)"), -1);
    m_deviceName = name;
}

void TComm::SetBaudRate(TBaudRate rate)
{
    if (rate == m_baudRate)
        return;
    m_baudRate = rate;
    if (m_fd >= 0)
        applyLineSettings();
}

int TComm::Write(const char *data, int count)
{
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + WriteTimeout;
    int done = 0;
    while (done < count) {
        const ssize_t w = ::write(m_fd, data + done, size_t(count - done));
        if (w > 0) {
            done += int(w);
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && errno != EAGAIN)
            fail(QStringLiteral("Write error"), errno);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() <= 0 || !waitFor(m_fd, POLLOUT, left))
            return -1;
    }
    return done;
}

int TComm::Read(char *buffer, int count)
{
    for (;;) {
        const ssize_t r = ::read(m_fd, buffer, size_t(count));
        if (r > 0)
            return int(r);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && errno != EAGAIN)
            fail(QStringLiteral("Read error"), errno);
        break;
    }
    // Nothing read: a raw terminal gives 0 both when nothing is waiting and
    // after a hang-up; only poll tells them apart.
    pollfd p{m_fd, POLLIN, 0};
    int ready;
    do
        ready = ::poll(&p, 1, 0);
    while (ready < 0 && errno == EINTR);
    if (ready > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
        fail(QStringLiteral("Read error"), EIO);
    return 0;
}

void TComm::onReadable()
{
    if (m_inHandler) {
        // A nested event loop inside the handler (a message box): hold
        // further events until the handler has returned.
        m_notifier->setEnabled(false);
        return;
    }
    int waiting = 0;
    if (::ioctl(m_fd, FIONREAD, &waiting) != 0 || waiting <= 0) {
        // Readable with nothing waiting: hang-up or error. The handler's read
        // reports it; after that the port is no longer watched.
        waiting = 1;
    }
    const QScopedValueRollback<bool> inHandler(m_inHandler, true);
    emit RxChar(this, waiting);
    if (m_notifier && !m_notifier->isEnabled())
        m_notifier->setEnabled(true);
}
