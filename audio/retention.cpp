#include "audio/retention.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace retention {

namespace {

constexpr char kFolder[] = "recordings";

// recordings/YYYY-MM-DD/HHMMSS_<frequency>.opus: the clip's start in the
// local time it was made in.
QDateTime startFromName(const QString &dateFolder, const QString &fileName)
{
    static const QRegularExpression time(QStringLiteral("^(\\d{6})_.*\\.opus$"));
    const QRegularExpressionMatch m = time.match(fileName);
    if (!m.hasMatch())
        return {};
    const QDate date = QDate::fromString(dateFolder, QStringLiteral("yyyy-MM-dd"));
    const QTime at = QTime::fromString(m.captured(1), QStringLiteral("HHmmss"));
    if (!date.isValid() || !at.isValid())
        return {};
    return QDateTime(date, at, Qt::LocalTime).toUTC();
}

} // namespace

QList<KeptClip> keptClips(const QString &startFolder)
{
    const QDir start(startFolder);
    QList<KeptClip> out;
    // Only *.opus: a clip being written has its temporary name.
    QDirIterator it(start.filePath(QLatin1String(kFolder)), {QStringLiteral("*.opus")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        KeptClip clip;
        clip.path = start.relativeFilePath(info.filePath());
        clip.bytes = info.size();
        clip.startUtc = startFromName(info.dir().dirName(), info.fileName());
        if (!clip.startUtc.isValid())
            clip.startUtc = info.lastModified().toUTC();
        out.append(clip);
    }
    // Same start: by name, so that the order is the same at every run.
    std::sort(out.begin(), out.end(), [](const KeptClip &a, const KeptClip &b) {
        return a.startUtc != b.startUtc ? a.startUtc < b.startUtc : a.path < b.path;
    });
    return out;
}

QList<KeptClip> clipsToDelete(const QList<KeptClip> &clips, int keepDays, int keepMb, const QDateTime &nowUtc)
{
    QList<KeptClip> sorted = clips;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const KeptClip &a, const KeptClip &b) { return a.startUtc < b.startUtc; });
    qint64 total = 0;
    for (const KeptClip &clip : sorted)
        total += clip.bytes;
    const QDateTime oldest = keepDays > 0 ? nowUtc.addDays(-keepDays) : QDateTime();
    const qint64 most = qint64(keepMb) * 1024 * 1024;
    QList<KeptClip> out;
    for (const KeptClip &clip : sorted) {
        const bool tooOld = oldest.isValid() && clip.startUtc < oldest;
        const bool tooMuch = keepMb > 0 && total > most;
        if (!tooOld && !tooMuch)
            break;
        out.append(clip);
        total -= clip.bytes;
    }
    return out;
}

QList<KeptClip> deleteClips(const QString &startFolder, const QList<KeptClip> &clips)
{
    const QDir start(startFolder);
    const QString root = QDir::cleanPath(start.absoluteFilePath(QLatin1String(kFolder)));
    QList<KeptClip> out;
    QStringList folders;
    for (const KeptClip &clip : clips) {
        const QString path = QDir::cleanPath(start.absoluteFilePath(clip.path));
        // Never anything outside the recordings.
        if (!path.startsWith(root + u'/'))
            continue;
        if (!QFile::remove(path))
            continue;
        out.append(clip);
        const QString folder = QFileInfo(path).absolutePath();
        if (folder != root && !folders.contains(folder))
            folders.append(folder);
    }
    // rmdir takes only an empty folder: one still holding clips stays.
    for (const QString &folder : folders)
        QDir().rmdir(folder);
    return out;
}

} // namespace retention
