/*
 * Sorts a failed SQLite call by its primary result code and words it as one line for the user.
 * troubleReport() chooses between the locked, cannot-open and cannot-write texts and gets its
 * reason from reasonOf(), which may add what the file system says about the path. The set-aside
 * and newer-schema texts are for callers to choose themselves. Nothing here keeps state or changes
 * a file; the path checks ask the system anew at each call.
 */
#include "journal/journalreport.h"

#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace journal {

namespace {

// SQLite's primary result codes that matter here.
constexpr int kBusy = 5;
constexpr int kLocked = 6;
constexpr int kReadOnly = 8;
constexpr int kCorrupt = 11;
constexpr int kFull = 13;
constexpr int kCantOpen = 14;
constexpr int kNotADb = 26;

constexpr char kKept[] = "the periods are kept and written when it works again.";

// The first refusal the system gives for reaching the file: the folder
// missing or shut, the file unreadable or read-only. Checked against the
// effective ids, which are the ones the open used.
QString osReasonFor(const QString &path)
{
    const QFileInfo info(path);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    const QByteArray file = QFile::encodeName(info.absoluteFilePath());
    const QString inFolder = QStringLiteral("folder: ");
    struct stat st {};
    if (::stat(folder.constData(), &st) != 0)
        return inFolder + qt_error_string(errno);
    if (!S_ISDIR(st.st_mode))
        return inFolder + qt_error_string(ENOTDIR);
    // Writing to the folder matters as well as searching it, since SQLite creates its journal,
    // -wal and -shm files beside the database.
    if (::faccessat(AT_FDCWD, folder.constData(), W_OK | X_OK, AT_EACCESS) != 0)
        return inFolder + qt_error_string(errno);
    // A file that does not exist gives no reason here, so with a usable folder the result is
    // empty.
    if (::stat(file.constData(), &st) == 0
        && ::faccessat(AT_FDCWD, file.constData(), R_OK | W_OK, AT_EACCESS) != 0)
        return QStringLiteral("file: ") + qt_error_string(errno);
    return {};
}

} // namespace

QString writeRefusal(const QString &path)
{
    const QString file = QFileInfo(path).absoluteFilePath();
    for (const QString &name : {file, file + QStringLiteral("-wal"), file + QStringLiteral("-shm")}) {
        const QByteArray encoded = QFile::encodeName(name);
        struct stat st {};
        // A companion that is absent refuses nothing: SQLite creates -wal and -shm when it needs
        // them.
        if (::stat(encoded.constData(), &st) != 0)
            continue;
        if (::faccessat(AT_FDCWD, encoded.constData(), R_OK | W_OK, AT_EACCESS) != 0) {
            const QString which =
                name == file ? QStringLiteral("file") : QStringLiteral("file ") + QFileInfo(name).fileName();
            return which + QStringLiteral(": ") + qt_error_string(errno);
        }
    }
    return {};
}

int sqliteCode(const QSqlError &error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    // The low byte is the primary code: the extended busy code 517 gives 517 & 255 = 5, kBusy.
    // Text that is not a number gives 0, which matches none of the constants above.
    return ok ? code & 0xff : 0;
}

bool isDamage(const QSqlError &error)
{
    const int code = sqliteCode(error);
    return code == kCorrupt || code == kNotADb;
}

bool isLocked(const QSqlError &error)
{
    const int code = sqliteCode(error);
    return code == kBusy || code == kLocked;
}

bool keepsConnection(const QSqlError &error)
{
    // True for codes 5, 6 and 13; false for 8, 11, 14 and 26, and for an error without a code.
    return isLocked(error) || sqliteCode(error) == kFull;
}

QString reasonOf(const QSqlError &error, const QString &path)
{
    QString reason = error.databaseText().trimmed();
    if (reason.isEmpty())
        reason = error.driverText().trimmed();
    const int code = sqliteCode(error);
    // Only codes 14 and 8 send the question on to the file system; for the others SQLite's text
    // stands alone.
    if (code == kCantOpen || code == kReadOnly) {
        const QString os = osReasonFor(path);
        if (!os.isEmpty())
            reason += QStringLiteral("; ") + os;
    }
    return reason;
}

QString cannotOpenReport(const QString &path, const QString &reason)
{
    return QStringLiteral("Journal %1 cannot be opened (%2); %3").arg(path, reason, QLatin1String(kKept));
}

QString cannotWriteReport(const QString &path, const QString &reason)
{
    return QStringLiteral("Journal %1 cannot be written (%2); %3").arg(path, reason, QLatin1String(kKept));
}

QString lockedReport(const QString &path, const QString &reason)
{
    return QStringLiteral("Journal %1 is locked by another program (%2); "
                          "the periods are kept and written when it is free again.")
        .arg(path, reason);
}

QString newerReport(const QString &path, int found, int known)
{
    return QStringLiteral("Journal %1 was made by a newer version of the program (schema %2, this one knows %3); "
                          "it is left untouched, and the periods are kept and written once it is moved away.")
        .arg(path)
        .arg(found)
        .arg(known);
}

QString setAsideReport(const QString &path, const QString &reason, const QString &aside)
{
    return QStringLiteral("Journal %1 is damaged (%2); it was set aside as %3 and a new journal started.")
        .arg(path, reason, aside);
}

QString cannotSetAsideReport(const QString &path, const QString &reason, const QString &renameReason)
{
    return QStringLiteral("Journal %1 is damaged (%2) and cannot be set aside (%3); %4")
        .arg(path, reason, renameReason, QLatin1String(kKept));
}

QString troubleReport(const QSqlError &error, const QString &path, bool opening)
{
    const QString reason = reasonOf(error, path);
    // The lock is asked about first, so a busy file is reported as locked even while opening. Code
    // 14 then reads as cannot open even when opening is false, because SQLite can put off touching
    // the file until a statement runs. A full disk during a write, code 13, falls through to the
    // last text.
    if (isLocked(error))
        return lockedReport(path, reason);
    if (opening || sqliteCode(error) == kCantOpen)
        return cannotOpenReport(path, reason);
    return cannotWriteReport(path, reason);
}

} // namespace journal
