/*
 * Turns journal rows into single JSON lines and back, and keeps such lines in two possible files,
 * one beside the journal and one in a fallback folder. Appending encodes a whole batch into one
 * buffer and stays with the file already open, moving on to another place only when that one
 * fails. Reading goes by path and needs no open descriptor, so it also finds rows left by an
 * earlier run. Lines that do not decode are passed over, which lets a torn line sit in a file
 * without blocking the rest. The descriptor and its path are shared state that change together,
 * and removal must come after the rows read have been stored elsewhere.
 */
#include "journal/waitingrows.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "journal/schema.h"

namespace journal {

namespace {

// These words are stored in the files and matched on reading, so changing one makes rows already
// waiting under the old word undecodable.
constexpr char kPeriod[] = "period";
constexpr char kPortEvent[] = "port event";
constexpr char kClipNote[] = "clip note";

QJsonObject clipObject(const ClipRef &clip)
{
    QJsonObject o;
    o[QStringLiteral("path")] = clip.path;
    o[QStringLiteral("offset_ms")] = QString::number(clip.offsetMs);
    o[QStringLiteral("length_ms")] = QString::number(clip.lengthMs);
    o[QStringLiteral("state")] = QLatin1String(clipStateText(clip.state));
    o[QStringLiteral("overruns")] = clip.overruns;
    return o;
}

// The state and both numbers must parse or the whole clip is refused; a missing path or overrun
// count just becomes empty or 0.
std::optional<ClipRef> clipOf(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const auto state = clipStateNamed(o.value(QStringLiteral("state")).toString());
    bool offsetOk = false, lengthOk = false;
    ClipRef clip;
    clip.path = o.value(QStringLiteral("path")).toString();
    clip.offsetMs = o.value(QStringLiteral("offset_ms")).toString().toLongLong(&offsetOk);
    clip.lengthMs = o.value(QStringLiteral("length_ms")).toString().toLongLong(&lengthOk);
    clip.overruns = o.value(QStringLiteral("overruns")).toInt();
    if (!state || !offsetOk || !lengthOk)
        return std::nullopt;
    clip.state = *state;
    return clip;
}

// An absent frequency is written as an explicit null, which decodeWaitingRow tells apart from a
// missing key: null means no frequency, while a missing key makes the row invalid.
QJsonValue optionalHz(const std::optional<qint64> &hz)
{
    return hz ? QJsonValue(QString::number(*hz)) : QJsonValue();
}

} // namespace

QByteArray encodeWaitingRow(const JournalRow &row)
{
    QJsonObject o;
    if (const auto *p = std::get_if<PeriodRow>(&row)) {
        o[QStringLiteral("row")] = QLatin1String(kPeriod);
        o[QStringLiteral("id")] = p->id;
        o[QStringLiteral("start")] = isoUtc(p->startUtc);
        o[QStringLiteral("end")] = isoUtc(p->endUtc);
        // Whole numbers past 2^53 stay exact as text.
        o[QStringLiteral("duration_ms")] = QString::number(p->durationMs);
        o[QStringLiteral("frequency_text")] = p->frequencyText;
        o[QStringLiteral("frequency_hz")] = optionalHz(p->frequencyHz);
        o[QStringLiteral("status_byte")] = p->statusByte;
        o[QStringLiteral("level")] = p->level;
        o[QStringLiteral("why_not")] = int(p->whyNot);
        o[QStringLiteral("log_line")] = p->logLine;
        if (p->clip)
            o[QStringLiteral("clip")] = clipObject(*p->clip);
    } else if (const auto *n = std::get_if<ClipNote>(&row)) {
        o[QStringLiteral("row")] = QLatin1String(kClipNote);
        o[QStringLiteral("id")] = n->id;
        o[QStringLiteral("period_id")] = n->periodId;
        o[QStringLiteral("clip")] = clipObject(n->clip);
    } else {
        // Whatever is neither a period nor a clip note is taken as a port event, and std::get
        // throws if it is not; a new kind of row needs its own branch here and in
        // decodeWaitingRow.
        const auto &e = std::get<PortEventRow>(row);
        o[QStringLiteral("row")] = QLatin1String(kPortEvent);
        o[QStringLiteral("id")] = e.id;
        o[QStringLiteral("at")] = isoUtc(e.atUtc);
        o[QStringLiteral("kind")] = QLatin1String(portEventKindText(e.kind));
        o[QStringLiteral("device")] = e.device;
        o[QStringLiteral("reason")] = e.reason;
    }
    // Compact output has no line breaks, and JSON escapes those inside strings, so a log line with
    // a newline in it still takes one line of the file.
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<JournalRow> decodeWaitingRow(const QByteArray &line)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    const QString kind = o.value(QStringLiteral("row")).toString();
    const QString id = o.value(QStringLiteral("id")).toString();
    if (id.isEmpty())
        return std::nullopt;
    // Shared by the two lambdas below: one bad field clears it for good, and it is looked at once,
    // when the row is returned.
    bool ok = true;
    // Expects digits held as text. A bare JSON number gives an empty string here, which fails to
    // parse and so refuses the row.
    const auto number = [&o, &ok](const char *key) {
        bool fine = false;
        const qint64 n = o.value(QLatin1String(key)).toString().toLongLong(&fine);
        ok = ok && fine;
        return n;
    };
    const auto instant = [&o, &ok](const char *key) {
        const QDateTime t = fromIsoUtc(o.value(QLatin1String(key)).toString());
        ok = ok && t.isValid();
        return t;
    };
    if (kind == QLatin1String(kPeriod)) {
        PeriodRow p;
        p.id = id;
        p.startUtc = instant("start");
        p.endUtc = instant("end");
        p.durationMs = number("duration_ms");
        p.frequencyText = o.value(QStringLiteral("frequency_text")).toString();
        if (!o.value(QStringLiteral("frequency_hz")).isNull())
            p.frequencyHz = number("frequency_hz");
        p.statusByte = o.value(QStringLiteral("status_byte")).toInt();
        p.level = o.value(QStringLiteral("level")).toInt();
        // The range is checked before the cast, so a number outside it never becomes a WhyNot.
        const int whyNot = o.value(QStringLiteral("why_not")).toInt(-1);
        if (whyNot < int(WhyNot::Logged) || whyNot > int(WhyNot::Exit))
            return std::nullopt;
        p.whyNot = WhyNot(whyNot);
        p.logLine = o.value(QStringLiteral("log_line")).toString();
        // No clip key means a period without a clip; a key whose clip does not decode refuses the
        // whole period rather than dropping the clip silently.
        if (o.contains(QStringLiteral("clip"))) {
            p.clip = clipOf(o.value(QStringLiteral("clip")));
            if (!p.clip)
                return std::nullopt;
        }
        return ok ? std::optional<JournalRow>(p) : std::nullopt;
    }
    if (kind == QLatin1String(kClipNote)) {
        const auto clip = clipOf(o.value(QStringLiteral("clip")));
        if (!clip)
            return std::nullopt;
        ClipNote n;
        n.id = id;
        n.periodId = o.value(QStringLiteral("period_id")).toString();
        n.clip = *clip;
        return JournalRow(n);
    }
    if (kind == QLatin1String(kPortEvent)) {
        PortEventRow e;
        e.id = id;
        e.atUtc = instant("at");
        const auto k = portEventKindNamed(o.value(QStringLiteral("kind")).toString());
        if (!k)
            return std::nullopt;
        e.kind = *k;
        e.device = o.value(QStringLiteral("device")).toString();
        e.reason = o.value(QStringLiteral("reason")).toString();
        return ok ? std::optional<JournalRow>(e) : std::nullopt;
    }
    return std::nullopt;
}

QString defaultWaitingFolder()
{
    const QString state = qEnvironmentVariable("XDG_STATE_HOME");
    return (state.isEmpty() ? QDir::homePath() + QStringLiteral("/.local/state") : state) + QStringLiteral("/kelvara");
}

// The journal's path is made absolute before hashing, so a relative and a full spelling of it lead
// to the same fallback name, 16 hex digits long. Nothing is created on disk here.
WaitingRows::WaitingRows(const QString &journalPath, const QString &fallbackFolder)
    : m_beside(journalPath + QStringLiteral(".waiting")),
      m_fallback(QDir(fallbackFolder)
                     .filePath(QString::fromLatin1(
                                   QCryptographicHash::hash(QFileInfo(journalPath).absoluteFilePath().toUtf8(),
                                                            QCryptographicHash::Sha256)
                                       .toHex()
                                       .left(16)) +
                               QStringLiteral(".waiting")))
{
}

WaitingRows::~WaitingRows()
{
    close();
}

// Leaves m_fd open on the given path, or closed with m_error set. Only the fallback's folder is
// created; a missing journal folder stays an error, which sends append on to the next place.
bool WaitingRows::openFor(const QString &path)
{
    if (m_fd >= 0 && m_openPath == path)
        return true;
    close();
    if (path == m_fallback)
        QDir().mkpath(QFileInfo(path).absolutePath());
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (m_fd < 0) {
        m_error = path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    m_openPath = path;
    // A line torn by an earlier crash is ended, so that it spoils no other.
    const off_t end = ::lseek(m_fd, 0, SEEK_END);
    // Starting from a line end means an empty file or a failed read adds nothing. A file ending in
    // {"row":"per gets a line end, so the next row starts on its own line. This read is why the
    // file is opened for reading too.
    char last = '\n';
    if (end > 0 && ::pread(m_fd, &last, 1, end - 1) == 1 && last != '\n')
        (void)!::write(m_fd, "\n", 1);
    return true;
}

void WaitingRows::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_openPath.clear();
}

bool WaitingRows::append(const std::vector<JournalRow> &rows)
{
    QByteArray line;
    for (const JournalRow &row : rows)
        line += encodeWaitingRow(row) + '\n';
    // Beside the journal first; once that failed this run, the state folder.
    for (const QString &path : {m_openPath, m_beside, m_fallback}) {
        // The list holds copies, so close() clearing m_openPath does not disturb the loop. The
        // path is empty when no file is open, as on the first call.
        if (path.isEmpty() || !openFor(path))
            continue;
        // One write, one flush: a crash leaves at most a torn last line,
        // which reading passes over.
        const ssize_t n = ::write(m_fd, line.constData(), size_t(line.size()));
        if (n == line.size() && ::fdatasync(m_fd) == 0)
            return true;
        // A short write sets no errno, so it is reported as a full disk.
        const int err = n < 0 || n == line.size() ? errno : ENOSPC;
        m_error = path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(err));
        // Takes back the part that was written, so the batch is not left half in this file and
        // whole in the next. With 300 bytes before and 120 of 200 written, the end is 420 and the
        // file is cut to 300.
        if (n > 0 && n < line.size())
            (void)!::ftruncate(m_fd, ::lseek(m_fd, 0, SEEK_END) - n);
        close();
    }
    return false;
}

QStringList WaitingRows::files() const
{
    QStringList out;
    // A missing file has size 0, so it is left out just like one that was opened but never
    // written.
    for (const QString &path : {m_beside, m_fallback})
        if (QFileInfo(path).size() > 0)
            out << path;
    return out;
}

bool WaitingRows::any() const
{
    return !files().isEmpty();
}

std::vector<JournalRow> WaitingRows::read() const
{
    std::vector<JournalRow> rows;
    for (const QString &path : files()) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // The piece after the final line end is empty and decodes to nothing, so it needs no
        // special case.
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (const QByteArray &line : lines)
            if (const auto row = decodeWaitingRow(line))
                rows.push_back(*row);
    }
    return rows;
}

void WaitingRows::remove()
{
    // Closing comes first: with the descriptor kept, openFor would see the same path as still
    // open, and later rows would go to a deleted file.
    close();
    for (const QString &path : {m_beside, m_fallback})
        QFile::remove(path);
}

} // namespace journal
