/*
 * Identifies a file by the device and inode numbers from stat, and finds it under another name by
 * comparing them with each file in a folder.
 */
#include "journal/fileidentity.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace journal {

std::optional<FileIdentity> fileIdentity(const QString &path)
{
    struct stat st{};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino};
}

QString fileWithIdentity(const QString &folder, const FileIdentity &identity)
{
    const QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QString path = dir.filePath(name);
        // An entry gone since the listing gives nothing, which equals no identity, so the search
        // goes on.
        if (fileIdentity(path) == identity)
            return path;
    }
    return {};
}

} // namespace journal
