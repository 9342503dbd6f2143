/*
 * Mounts a tmpfs of limited size over a temporary folder. Without root nothing is mounted, so
 * check mounted() before fill(), which would otherwise write to the real disk.
 */
#include "support/smalldisk.h"

#include <QFile>

#include <sys/mount.h>
#include <unistd.h>

namespace {

const QString kFiller = QStringLiteral("filler");

} // namespace

SmallDisk::SmallDisk(int kilobytes)
{
    const QByteArray size = "size=" + QByteArray::number(kilobytes) + "k";
    m_mounted = ::geteuid() == 0
                && ::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", 0, size.constData()) == 0;
}

SmallDisk::~SmallDisk()
{
    // A detached mount goes even while files on it are open. It must go before m_dir removes the
    // folder.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
}

void SmallDisk::fill()
{
    QFile filler(path(kFiller));
    filler.open(QIODevice::WriteOnly);
    const QByteArray block(4096, 'x'), byte(1, 'x');
    // Flushing each block makes a full disk show at once instead of hiding in QFile's buffer.
    // Single bytes then take up what was too little for a block.
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    while (filler.write(byte) == 1 && filler.flush()) {
    }
}

void SmallDisk::free()
{
    QFile::remove(path(kFiller));
}

bool SmallDisk::makeReadOnly()
{
    return ::mount(nullptr, QFile::encodeName(m_dir.path()).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}
