/*
 * Writes each line with one system call and opens and closes the file each time, so no descriptor
 * is held between lines and the next date simply names another file.
 */
#include "service/dailylog.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/textfile.h"

DailyLog::DailyLog(const QString &folder)
    : m_folder(QDir(folder).absoluteFilePath(QStringLiteral("log")))
{
}

QString DailyLog::pathFor(const QDate &date) const
{
    return m_folder + QLatin1Char('/') + date.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".txt");
}

void DailyLog::append(const QDate &date, const QString &line)
{
    QStringEncoder encode(QStringEncoder::System);
    const QByteArray bytes = QByteArray(encode(line)) + "\r\n";
    const QByteArray folder = QFile::encodeName(m_folder);
    // EEXIST is the usual case: the folder was made for an earlier line.
    if (::mkdir(folder.constData(), 0755) != 0 && errno != EEXIST)
        throw ioErrorFromErrno(errno);
    const QByteArray path = QFile::encodeName(pathFor(date));
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        throw ioErrorFromErrno(errno);
    // One write of the whole line: O_APPEND puts it after whatever is there,
    // and a short write (a full disk) is cut back off so no half line stays.
    const off_t before = ::lseek(fd, 0, SEEK_END);
    const ssize_t n = ::write(fd, bytes.constData(), size_t(bytes.size()));
    // A short write sets no errno, so it is taken as a full disk: 30 of 80 bytes written gives
    // ENOSPC, and the file is cut back to its former size.
    const int writeError = n < 0 ? errno : (n < bytes.size() ? ENOSPC : 0);
    if (writeError != 0 && n > 0 && before >= 0)
        (void)::ftruncate(fd, before);
    // Closed before any throw, so a failed write does not leak the descriptor; the write's error
    // is reported ahead of the close's.
    const int closeError = ::close(fd) == 0 ? 0 : errno;
    if (writeError != 0)
        throw ioErrorFromErrno(writeError);
    if (closeError != 0)
        throw ioErrorFromErrno(closeError);
}

int DailyLog::linesOn(const QDate &date) const
{
    QFile file(pathFor(date));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    int lines = 0;
    while (!file.atEnd()) {
        const QByteArray chunk = file.read(1 << 16);
        if (chunk.isEmpty())
            break;
        lines += int(chunk.count('\n'));
    }
    return lines;
}
