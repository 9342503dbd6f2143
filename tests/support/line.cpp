/*
 * Reads a terminal's state through a descriptor that this process already holds. Both public
 * functions search /proc/self/fd on each call and only borrow what they find, so they must not
 * close it.
 */
#include "support/line.h"

#include <QDir>
#include <QFileInfo>

#include <sys/ioctl.h>

namespace {

// A descriptor of this process open on the path, or -1.
int descriptorOn(const std::string &devicePath)
{
    const QString wanted = QString::fromStdString(devicePath);
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // QDir::System is needed because links to character devices are not listed as ordinary files.
    for (const QString &name : fds.entryList(QDir::Files | QDir::System)) {
        // The comparison is exact text, so devicePath must be the device's own name, such as
        // /dev/pts/3, and not a link to it.
        if (QFileInfo(fds.filePath(name)).symLinkTarget() == wanted)
            return name.toInt();
    }
    return -1;
}

} // namespace

termios lineSettings(const std::string &devicePath)
{
    termios t{};
    const int fd = descriptorOn(devicePath);
    if (fd >= 0)
        ::tcgetattr(fd, &t);
    return t;
}

int bytesWaiting(const std::string &devicePath)
{
    const int fd = descriptorOn(devicePath);
    int waiting = 0;
    if (fd < 0 || ::ioctl(fd, FIONREAD, &waiting) != 0)
        return -1;
    return waiting;
}
