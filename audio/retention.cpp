#include "audio/retention.h"

#include "audio/clipwriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace retention {

namespace {

constexpr char kFolder[] = "recordings";

// What the recorder names: recordings/YYYY-MM-DD/HHMMSS_<frequency text>[_<channel>].opus
// (with _2, _3 before .opus when taken), the local date and time of the
// clip's first opening. Anything else under recordings/ is someone else's.
QDate dateOfFolder(const QString &name)
{
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    if (!form.match(name).hasMatch())
        return {};
    return QDate::fromString(name, QStringLiteral("yyyy-MM-dd"));
}

// The recorder's file name: the time, the frequency text (the radio's
// hexadecimal digits, or "unknown"), the channel's name as
// ClipWriter::safeChannelName() makes it, and _2, _3 ... when taken.
QTime timeOfName(const QString &fileName)
{
    static const QRegularExpression form(
        QStringLiteral("^(\\d{6})_(?:unknown|[0-9A-F]{3,}\\.[0-9A-F]{3}\\.[0-9A-F]{2} MHz)"
                       "(?:_(?![. ])(?:[^/\\p{Cc}\\p{Cf}\\p{Z}\\s]| (?! )){1,%1}(?<! ))?"
                       "(?:_[1-9]\\d*)?\\.opus$")
            .arg(ClipWriter::kNameMax));
    const QRegularExpressionMatch m = form.match(fileName);
    if (!m.hasMatch())
        return {};
    return QTime::fromString(m.captured(1), QStringLiteral("HHmmss"));
}

// A real folder or file, never a link that leads elsewhere.
bool plainFolder(const QFileInfo &info)
{
    return info.isDir() && !info.isSymLink();
}

bool plainFile(const QFileInfo &info)
{
    return info.isFile() && !info.isSymLink();
}

} // namespace

bool isClipPath(const QString &path)
{
    const QStringList parts = path.split(u'/');
    return parts.size() == 3 && parts[0] == QLatin1String(kFolder) && dateOfFolder(parts[1]).isValid()
           && timeOfName(parts[2]).isValid();
}

QList<KeptClip> keptClips(const QString &startFolder)
{
    const QDir start(startFolder);
    QList<KeptClip> out;
    const QDir recordings(start.filePath(QLatin1String(kFolder)));
    // Only the date folders right under recordings/, and in them only the
    // clips' own names: a clip being written has its temporary name.
    const QFileInfoList folders = recordings.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &folder : folders) {
        const QDate date = dateOfFolder(folder.fileName());
        if (!date.isValid() || !plainFolder(folder))
            continue;
        const QFileInfoList files = QDir(folder.filePath()).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
        for (const QFileInfo &info : files) {
            const QTime at = timeOfName(info.fileName());
            if (!at.isValid() || !plainFile(info))
                continue;
            KeptClip clip;
            clip.path = QLatin1String(kFolder) + u'/' + folder.fileName() + u'/' + info.fileName();
            clip.bytes = info.size();
            clip.startUtc = QDateTime(date, at, Qt::LocalTime).toUTC();
            out.append(clip);
        }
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
        // Never anything outside the recordings, nor a name the recorder
        // does not give, nor through a link.
        if (!path.startsWith(root + u'/') || !isClipPath(QDir::cleanPath(clip.path))
            || !plainFile(QFileInfo(path)) || !plainFolder(QFileInfo(QFileInfo(path).absolutePath())))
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
