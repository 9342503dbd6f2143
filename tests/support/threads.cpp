/*
 * Finds a thread of this process by the name in its comm file under /proc/self/task and reads its
 * niceness from its stat file.
 */
#include "support/threads.h"

#include <QDir>
#include <QFile>

std::optional<int> threadNiceness(const QString &name)
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &id : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(id + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly) || QString::fromUtf8(comm.readAll()).trimmed() != name)
            continue;
        QFile stat(tasks.filePath(id + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "tid (comm) state ..." with nice the 19th field; comm may hold spaces.
        const QByteArray text = stat.readAll();
        // Split after the closing parenthesis, the state (field 3) is at index 0, so nice is at
        // 16.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 16)
            return fields[16].toInt();
    }
    return std::nullopt;
}
