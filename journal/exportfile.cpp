#include "journal/exportfile.h"

#include <QSaveFile>

#include <cerrno>
#include <unistd.h>

namespace history {

bool writeExportFile(const QString &path, const std::function<bool(QIODevice &)> &write, QString &error)
{
    QSaveFile out(path);
    const auto fail = [&](const QString &why) {
        error = QStringLiteral("%1: %2").arg(path, why);
        out.cancelWriting();
        return false;
    };
    if (!out.open(QIODevice::WriteOnly))
        return fail(out.errorString());
    if (!write(out))
        return fail(out.errorString());
    // QSaveFile::commit() lets a failure of its own last flush pass, and
    // ignores its sync: both are asked for here first.
    if (!out.flush())
        return fail(out.errorString());
    if (::fsync(out.handle()) != 0)
        return fail(qt_error_string(errno));
    if (!out.commit())
        return fail(out.errorString());
    return true;
}

} // namespace history
