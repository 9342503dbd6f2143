#include "platform/folderlock.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

FolderLock::FolderLock(const QString &folder, const QString &program)
    : m_folder(QDir::cleanPath(QDir(folder).absolutePath())), m_program(program)
{
}

FolderLock::~FolderLock()
{
    if (m_fd >= 0)
        ::close(m_fd); // the lock goes with the descriptor; the file stays for the next
}

bool FolderLock::take()
{
    if (m_fd >= 0)
        return true;
    const QByteArray path = QFile::encodeName(QDir(m_folder).absoluteFilePath(QString::fromLatin1(kFileName)));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return true; // a folder it may not write: there is no journal of its own to guard either
    int locked;
    do
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const int error = errno;
        if (error != EWOULDBLOCK) {
            ::close(fd);
            return true;
        }
        // The holder wrote "PROGRAM PID" when it took the lock.
        char buffer[256] = {};
        const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
        ::close(fd);
        const QString said = QString::fromLocal8Bit(buffer, n > 0 ? int(n) : 0).trimmed();
        const QString holder = said.section(QLatin1Char(' '), 0, 0);
        m_holderPid = said.section(QLatin1Char(' '), 1, 1).toLongLong();
        m_refusal = QStringLiteral("%1 already runs in %2 (pid %3): one station program a folder")
                        .arg(holder.isEmpty() ? QStringLiteral("another station program") : holder, m_folder,
                             m_holderPid > 0 ? QString::number(m_holderPid) : QStringLiteral("not known"));
        return false;
    }
    const QByteArray said = m_program.toLocal8Bit() + ' ' + QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(fd, 0) == 0)
        (void)::pwrite(fd, said.constData(), size_t(said.size()), 0); // the name is a courtesy; the lock is the flock
    m_fd = fd;
    return true;
}
