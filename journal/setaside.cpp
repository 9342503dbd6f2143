/*
 * Renames a database file and its companions to one unused stamped name as a unit: a failed rename
 * ends the work, and companions already moved are renamed back. The result carries the new name or
 * the reason.
 */
#include "journal/setaside.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>

namespace journal {

namespace {

bool moveFile(const QString &from, const QString &to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

bool taken(const QString &name)
{
    // A stray companion alone makes a name taken, since on POSIX systems rename would silently
    // replace it.
    return QFileInfo::exists(name) || QFileInfo::exists(name + QStringLiteral("-wal"))
           || QFileInfo::exists(name + QStringLiteral("-shm"));
}

} // namespace

SetAside setAside(const QString &path, const QDateTime &nowUtc)
{
    SetAside out;
    const QString stamp = path + QStringLiteral(".corrupt-")
                          + nowUtc.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    out.aside = stamp;
    // If the stamped name is taken, the same name with -2 is tried, then -3, until one is free.
    for (int n = 2; taken(out.aside); ++n)
        out.aside = stamp + u'-' + QString::number(n);

    // The companions first, so that the main file never stands at its name
    // without them; put back if the main file will not move.
    QStringList moved;
    for (const QString &suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        if (!QFileInfo::exists(path + suffix))
            continue;
        if (!moveFile(path + suffix, out.aside + suffix)) {
            // errno is read before the moves back, whose own rename calls could change it.
            out.error = qt_error_string(errno);
            for (const QString &back : moved)
                moveFile(out.aside + back, path + back);
            return out;
        }
        moved.append(suffix);
    }
    if (!moveFile(path, out.aside)) {
        out.error = qt_error_string(errno);
        for (const QString &back : moved)
            moveFile(out.aside + back, path + back);
        return out;
    }
    out.ok = true;
    return out;
}

} // namespace journal
