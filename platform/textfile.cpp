/*
 * Reads, replaces and appends to files through POSIX calls, and turns a failed call's errno into
 * an EInOutError. Each descriptor belongs to an Fd, so a throw half way still closes it, and a
 * finished job ends with closeChecked() so that a late error is not lost. replaceFile() prefers a
 * temporary file and a rename, and falls back to writeDirect() for special files and for folders
 * it may not write to.
 */
#include "platform/textfile.h"

#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

EInOutError ioErrorFromErrno(int err)
{
    switch (err) {
    case ENOENT: return EInOutError(2, QStringLiteral("File not found"));
    case ENOTDIR:
    case ENAMETOOLONG: return EInOutError(3, QStringLiteral("Invalid filename"));
    case EMFILE:
    case ENFILE: return EInOutError(4, QStringLiteral("Too many open files"));
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return EInOutError(5, QStringLiteral("File access denied"));
    case ENOSPC:
    case EDQUOT: return EInOutError(101, QStringLiteral("Disk full"));
    default: return EInOutError(err, QStringLiteral("I/O error %1").arg(err));
    }
}

namespace {

// A file descriptor that is closed on every path.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { if (m_fd >= 0) ::close(m_fd); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }
    // Closes now and reports the close's own failure (a late write error).
    void closeChecked()
    {
        // m_fd is emptied before the close, so a throw here does not make the destructor close the
        // number a second time, when it may already belong to another file.
        const int fd = m_fd;
        m_fd = -1;
        // On Linux the descriptor is gone even when close() reports EINTR, so that is no failure.
        if (::close(fd) != 0 && errno != EINTR)
            throw ioErrorFromErrno(errno);
    }

private:
    int m_fd;
};

[[noreturn]] void raiseErrno()
{
    throw ioErrorFromErrno(errno);
}

// A missing folder on the way to the file is an invalid name, not a missing file.
[[noreturn]] void raiseErrnoFor(const QByteArray &path)
{
    // Saved first, because the folder check below makes system calls of its own that may overwrite
    // errno.
    const int err = errno;
    if (err == ENOENT && !QFileInfo(QFileInfo(QString::fromLocal8Bit(path)).absolutePath()).isDir())
        throw EInOutError(3, QStringLiteral("Invalid filename"));
    throw ioErrorFromErrno(err);
}

void writeAll(int fd, const QByteArray &content)
{
    const char *p = content.constData();
    qsizetype left = content.size();
    while (left > 0) {
        // write() may take fewer bytes than asked: with 10 left and 4 taken, p moves on by 4 and 6
        // are tried next.
        const ssize_t w = ::write(fd, p, size_t(left));
        if (w < 0) {
            if (errno == EINTR)
                continue;
            raiseErrno();
        }
        p += w;
        left -= w;
    }
}

void writeDirect(const QByteArray &path, const QByteArray &content)
{
    Fd fd(::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0)
        raiseErrnoFor(path);
    writeAll(fd.get(), content);
    // EINVAL comes from targets that cannot be synced, such as some devices, and does not count as
    // a failed write.
    if (::fsync(fd.get()) != 0 && errno != EINVAL)
        raiseErrno();
    fd.closeChecked();
}

mode_t currentUmask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

} // namespace

QByteArray readWholeFile(const QString &path)
{
    const QByteArray name = path.toLocal8Bit();
    Fd fd(::open(name.constData(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        raiseErrnoFor(name);
    QByteArray content;
    char buffer[65536];
    for (;;) {
        const ssize_t r = ::read(fd.get(), buffer, sizeof buffer);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            raiseErrno();
        }
        if (r == 0)
            break;
        content.append(buffer, r);
    }
    fd.closeChecked();
    return content;
}

void replaceFile(const QString &path, const QByteArray &content)
{
    // Follow a link to the file it names, so that the link stays a link.
    const QFileInfo info(path);
    const QString target = info.isSymLink() ? info.symLinkTarget() : path;
    const QByteArray name = target.toLocal8Bit();

    struct stat existing {};
    const bool exists = ::stat(name.constData(), &existing) == 0;
    if (exists) {
        // The file must be writable to us, as an in-place write would need.
        Fd probe(::open(name.constData(), O_WRONLY | O_CLOEXEC));
        if (probe.get() < 0)
            raiseErrno();
        probe.closeChecked();
        // A device or other special file is written where it is, never replaced.
        if (!S_ISREG(existing.st_mode)) {
            writeDirect(name, content);
            return;
        }
    } else if (errno != ENOENT) {
        raiseErrno();
    }

    // In the same folder as the target, since rename() cannot cross file systems.
    QByteArray temp = name + ".XXXXXX";
    const int tempFd = ::mkstemp(temp.data());
    if (tempFd < 0) {
        if (errno == EACCES || errno == EPERM || errno == EROFS) {
            writeDirect(name, content); // folder not writable: the file itself may be
            return;
        }
        raiseErrnoFor(name);
    }
    Fd fd(tempFd);
    try {
        // mkstemp() creates the file with mode 0600, so the old file's mode is copied, or a new
        // file gets the usual one: umask 022 gives 0644.
        const mode_t mode = exists ? (existing.st_mode & 07777) : (0666 & ~currentUmask());
        if (::fchmod(fd.get(), mode) != 0)
            raiseErrno();
        writeAll(fd.get(), content);
        // Synced before the rename, so that a crash does not leave the name on a file whose data
        // never reached the disk.
        if (::fsync(fd.get()) != 0)
            raiseErrno();
        fd.closeChecked();
        if (::rename(temp.constData(), name.constData()) != 0)
            raiseErrno();
    } catch (...) {
        ::unlink(temp.constData());
        throw;
    }
}

void appendToFile(const QString &path, const QByteArray &content)
{
    const QByteArray name = path.toLocal8Bit();
    Fd fd(::open(name.constData(), O_RDWR | O_CLOEXEC));
    if (fd.get() < 0)
        raiseErrnoFor(name);
    const off_t size = ::lseek(fd.get(), 0, SEEK_END);
    if (size < 0)
        raiseErrno();
    // A 1000-byte file is searched from 872; a first Ctrl+Z at tail[100] cuts it to 972 bytes, and
    // the new content starts there.
    const off_t tailStart = size > 128 ? size - 128 : 0;
    char tail[128];
    const ssize_t got = ::pread(fd.get(), tail, size_t(size - tailStart), tailStart);
    if (got < 0)
        raiseErrno();
    off_t end = size;
    for (ssize_t i = 0; i < got; ++i) {
        if (tail[i] == 26) {
            end = tailStart + i;
            if (::ftruncate(fd.get(), end) != 0)
                raiseErrno();
            break;
        }
    }
    // pread() does not move the file position, and the cut may have lowered the end, so it is set
    // anew.
    if (::lseek(fd.get(), end, SEEK_SET) < 0)
        raiseErrno();
    writeAll(fd.get(), content);
    fd.closeChecked();
}
