/*
 * Turns the temporary clips a killed run left into finished ones and tells the journal's
 * unfinished rows what became of them. The rows are read first, through a read-only connection,
 * and handed to settle(), which walks the date folders, scans each temporary file page by page,
 * and cuts it back or removes it. The clips that survive are then matched to rows by time, and
 * only after that named, because a name needs the frequency and channel of the clip's earliest
 * row. The notes come last, since a clip that could not be named must not be reported as kept.
 */
#include "audio/salvage.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "audio/clipwriter.h"
#include "journal/channels.h"
#include "journal/schema.h"

namespace salvage {

namespace {

constexpr char kFolder[] = "recordings";
constexpr int kHeaderBytes = 27;
constexpr unsigned char kEndOfStream = 0x04;
// A row may start a little before the instant a clip's name gives (the
// name keeps whole seconds of the opening, the first sample is earlier).
constexpr qint64 kBeforeTheStartMs = 2000;

// Ogg's CRC: polynomial 0x04c11db7, no reflection, starting at 0.
const std::array<quint32, 256> &crcTable()
{
    // Built on the first call; a function-local static is initialised once even when threads race
    // for it.
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            // The byte sits in the top bits because the register shifts left. For i = 1 the set
            // bit reaches the top after seven shifts and the eighth folds in the polynomial, so
            // t[1] is 0x04c11db7.
            quint32 r = i << 24;
            for (int b = 0; b < 8; ++b)
                r = (r & 0x80000000u) ? (r << 1) ^ 0x04c11db7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    return table;
}

quint32 pageCrc(const char *page, qint64 size)
{
    quint32 crc = 0;
    for (qint64 i = 0; i < size; ++i) {
        // Bytes 22 to 25 hold the checksum itself and count as zero, so the same function serves
        // to check a page and to seal a changed one.
        const unsigned char byte = (i >= 22 && i < 26) ? 0 : static_cast<unsigned char>(page[i]);
        crc = (crc << 8) ^ crcTable()[((crc >> 24) & 0xff) ^ byte];
    }
    return crc;
}

// Reads four bytes, lowest first, whatever the host's byte order or the pointer's alignment: 01 02
// 00 00 gives 513. The caller makes sure the four bytes exist.
quint32 le32(const char *p)
{
    quint32 v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

// Gathered unsigned and converted at the end, so eight FF bytes come out as -1, the granule of a
// page on which no packet ends.
qint64 le64(const char *p)
{
    quint64 v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(p[i]);
    return qint64(v);
}

// The comments packet's KELVARA_FIRST_SAMPLE, if any.
QDateTime firstSampleOf(const QByteArray &tags)
{
    // Sixteen bytes are the least possible: the eight of the magic, the vendor string's length and
    // the comment count.
    if (!tags.startsWith("OpusTags") || tags.size() < 16)
        return {};
    qint64 at = 8;
    // Steps over one length-prefixed string, copying it when out is given. The length is compared
    // with what remains rather than added to the position first, so an oversized one fails instead
    // of reading past the end.
    const auto field = [&](QByteArray *out) {
        if (at + 4 > tags.size())
            return false;
        const qint64 n = le32(tags.constData() + at);
        at += 4;
        if (n > tags.size() - at)
            return false;
        if (out)
            *out = tags.mid(at, n);
        at += n;
        return true;
    };
    if (!field(nullptr) || at + 4 > tags.size())
        return {};
    const quint32 count = le32(tags.constData() + at);
    at += 4;
    const QByteArray key = QByteArray(ClipWriter::kFirstSampleTag) + '=';
    // The count comes from the file, but a huge one does no harm: the loop ends at the first
    // comment that does not fit in the packet.
    for (quint32 i = 0; i < count; ++i) {
        QByteArray comment;
        if (!field(&comment))
            return {};
        if (comment.startsWith(key)) {
            QDateTime t = QDateTime::fromString(QString::fromLatin1(comment.mid(key.size())), Qt::ISODateWithMs);
            return t.isValid() ? t.toUTC() : QDateTime();
        }
    }
    return {};
}

} // namespace

// Goes from page to page and stops at the first that is not whole, keeping the last good cutting
// point found until then. Bytes with no usable audio page give wholeBytes 0.
OggScan scanOgg(const QByteArray &bytes)
{
    OggScan out;
    const char *data = bytes.constData();
    const qint64 size = bytes.size();
    QByteArray packet;
    int packets = 0; // whole packets seen: the head, the comments, then audio
    bool opus = false;
    for (qint64 at = 0; at + kHeaderBytes <= size;) {
        const char *page = data + at;
        if (std::memcmp(page, "OggS", 4) != 0 || page[4] != 0)
            break;
        const int segments = static_cast<unsigned char>(page[26]);
        // The segment table must lie within the bytes before its entries are summed below.
        if (at + kHeaderBytes + segments > size)
            break;
        qint64 body = 0;
        for (int i = 0; i < segments; ++i)
            body += static_cast<unsigned char>(page[kHeaderBytes + i]);
        // With two segments of 255 and 45 bytes the page takes 27 + 2 + 300 = 329 bytes.
        const qint64 pageSize = kHeaderBytes + segments + body;
        if (at + pageSize > size || pageCrc(page, pageSize) != le32(page + 22))
            break; // torn: what follows was never whole
        // Packets, for the head and comments at the start.
        const char *payload = page + kHeaderBytes + segments;
        qint64 offset = 0;
        // A segment shorter than 255 ends a packet, so 300 bytes are laced as 255, 45. The packet
        // buffer outlives the page, as comments may run over several; after two packets nothing
        // more is copied.
        for (int i = 0; i < segments && packets < 2; ++i) {
            const int lace = static_cast<unsigned char>(page[kHeaderBytes + i]);
            packet.append(payload + offset, lace);
            offset += lace;
            if (lace < 255) {
                if (packets == 0) {
                    opus = packet.size() >= 19 && packet.startsWith("OpusHead");
                    // The pre-skip is stored low byte first: 38 01 in hexadecimal is 312 samples.
                    if (opus)
                        out.preSkip = static_cast<unsigned char>(packet[10]) | (static_cast<unsigned char>(packet[11]) << 8);
                } else {
                    out.firstSampleUtc = firstSampleOf(packet);
                }
                ++packets;
                packet.clear();
            }
        }
        // The head must be complete on the first page, otherwise the scan ends here with nothing
        // found.
        if (!opus)
            break;
        const qint64 granule = le64(page + 6);
        // Header pages carry granule 0 and a page that ends no packet carries -1; neither may
        // become the cutting point, as the stream would then end without audio or inside a packet.
        if (packets >= 2 && granule > 0 && at > 0) {
            out.wholeBytes = at + pageSize;
            out.lastPageAt = at;
            out.lastGranule = granule;
        }
        at += pageSize;
    }
    // A stream no longer than its pre-skip plays nothing. With a pre-skip of 312, a last granule
    // of 48312 leaves 48000 samples, or 1000 ms.
    if (out.lastGranule <= out.preSkip)
        out.wholeBytes = 0;
    return out;
}

QList<OpenRow> rowsStillRecording(const QString &journalPath, const QString &station, const QDateTime &beforeUtc,
                                  QString *error)
{
    QList<OpenRow> out;
    if (!QFileInfo::exists(journalPath))
        return out;
    // Connection names are shared by the whole process, so each call takes a fresh one and cannot
    // replace a connection still in use.
    static QAtomicInteger<int> serial;
    const QString name = QStringLiteral("kelvara-salvage-%1").arg(serial.fetchAndAddRelaxed(1));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(journalPath);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        if (!db.open()) {
            *error = db.lastError().text();
        } else if (db.record(QLatin1String(journal::periods::kTable)).contains(QLatin1String(journal::periods::kClipState))) {
            // Reached only when the table has the clip state column; a journal without it yields
            // no rows and no error.
            QSqlQuery q(db);
            q.setForwardOnly(true);
            // The state as a literal, so that its partial index serves.
            q.prepare(QStringLiteral("SELECT id, start_utc, frequency_text, frequency_hz FROM periods"
                                     " WHERE clip_state = 'recording' AND station = ? AND start_utc < ?"
                                     " ORDER BY start_utc"));
            q.addBindValue(station);
            q.addBindValue(journal::isoUtc(beforeUtc));
            if (!q.exec())
                *error = q.lastError().text();
            // Runs parallel to out, index for index, and keeps a null frequency apart from 0 for
            // the channel lookup.
            QList<std::optional<qint64>> hertz;
            while (q.next()) {
                out.append({q.value(0).toString(), journal::fromIsoUtc(q.value(1).toString()), q.value(2).toString(), {}});
                hertz.append(q.value(3).isNull() ? std::nullopt : std::optional<qint64>(q.value(3).toLongLong()));
            }
            // Named as the recorder would have named them; a list that
            // cannot be read leaves them unnamed, which loses nothing.
            QString listError;
            if (!out.isEmpty())
                if (const auto list = channels::readChannels(db, &listError)) {
                    const channels::ChannelMatcher matcher(*list);
                    for (qsizetype i = 0; i < out.size(); ++i)
                        out[i].channel = matcher.nameFor(hertz[i]);
                }
        }
        db.close();
    }
    // The connection may be removed only once no QSqlDatabase or QSqlQuery uses it, which is why
    // both live in the inner block that ends above.
    QSqlDatabase::removeDatabase(name);
    return out;
}

namespace {

struct Salvaged {
    QString path;             // relative, once named
    QDateTime firstSampleUtc;
    qint64 lengthMs = 0;
    QList<int> rows;          // indexes into the rows
};

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Cut back to the last whole page, marked as the stream's end (its CRC
// made again), and durable before it is given its name.
bool cutBack(const QString &path, const OggScan &scan, QByteArray bytes, QString *failure)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        *failure = QStringLiteral("%1: %2").arg(path, errnoText(errno));
        return false;
    }
    // bytes is this function's own copy, so marking the page here leaves the caller's bytes as
    // they were.
    char *page = bytes.data() + scan.lastPageAt;
    page[5] = char(page[5] | kEndOfStream);
    const qint64 pageSize = scan.wholeBytes - scan.lastPageAt;
    const quint32 crc = pageCrc(page, pageSize);
    // Low byte first, the order in which le32() reads it back.
    for (int i = 0; i < 4; ++i)
        page[22 + i] = char((crc >> (8 * i)) & 0xff);
    // Only the header changes, so only its 27 bytes are written. Truncating comes first: if the
    // run stops between the two steps, the last page still matches its old checksum and a later
    // scan finds the same cut.
    const bool ok = ::ftruncate(fd, off_t(scan.wholeBytes)) == 0
                    && ::pwrite(fd, page, kHeaderBytes, off_t(scan.lastPageAt)) == kHeaderBytes && ::fsync(fd) == 0;
    // Saved before close(), which may overwrite errno. close() runs in either case, so the
    // descriptor is not leaked on failure.
    const int error = errno;
    if (::close(fd) != 0 || !ok) {
        *failure = QStringLiteral("%1: %2").arg(path, errnoText(ok ? errno : error));
        return false;
    }
    return true;
}

} // namespace

// Takes any matching temporary file for a leftover, so no clip may be in the making while it runs.
// A file that fails is reported in failures and the others go on.
Outcome settle(const QString &startFolder, const QList<OpenRow> &rows, int prerollMs, bool failUnmatched)
{
    Outcome out;
    const QDir recordings(QDir(startFolder).filePath(QLatin1String(kFolder)));
    static const QRegularExpression dateForm(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    static const QRegularExpression partForm(QStringLiteral("^\\.(\\d{6})-\\d+\\.opus\\.part$"));
    // These three lists are filled together, and one index serves them all.
    QList<Salvaged> clips;
    QList<QString> folders; // absolute, one per clip
    QList<QDateTime> named; // the local opening the name keeps
    for (const QFileInfo &folder : recordings.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QDate date = QDate::fromString(folder.fileName(), QStringLiteral("yyyy-MM-dd"));
        if (!dateForm.match(folder.fileName()).hasMatch() || !date.isValid() || folder.isSymLink())
            continue;
        // Hidden is needed because the temporary names begin with a dot.
        for (const QFileInfo &file : QDir(folder.filePath()).entryInfoList(QDir::Files | QDir::Hidden)) {
            const QRegularExpressionMatch m = partForm.match(file.fileName());
            // The pattern admits any six digits; the conversion then rejects impossible times such
            // as 250000. A name like .031207-4.opus.part gives 03:12:07.
            const QTime at = m.hasMatch() ? QTime::fromString(m.captured(1), QStringLiteral("HHmmss")) : QTime();
            if (!at.isValid() || file.isSymLink())
                continue;
            QFile f(file.filePath());
            if (!f.open(QIODevice::ReadOnly)) {
                out.failures << QStringLiteral("%1: %2").arg(file.filePath(), f.errorString());
                continue;
            }
            const QByteArray bytes = f.readAll();
            f.close();
            const OggScan scan = scanOgg(bytes);
            if (!scan.audio()) {
                if (QFile::remove(file.filePath()))
                    out.removed << QDir(startFolder).relativeFilePath(file.filePath());
                else
                    out.failures << QStringLiteral("%1: cannot be removed").arg(file.filePath());
                continue;
            }
            QString failure;
            if (!cutBack(file.filePath(), scan, bytes, &failure)) {
                out.failures << failure;
                continue;
            }
            const QDateTime opening(date, at, Qt::LocalTime);
            Salvaged clip;
            clip.path = file.filePath(); // absolute until named
            // Without the tag, an opening of 03:12:07 and a pre-roll of 1500 ms put the first
            // sample at 03:12:05.500.
            clip.firstSampleUtc =
                scan.firstSampleUtc.isValid() ? scan.firstSampleUtc : opening.toUTC().addMSecs(-prerollMs);
            clip.lengthMs = scan.lengthMs();
            clips.append(clip);
            folders.append(folder.filePath());
            named.append(opening);
        }
    }

    // Each row to the latest clip that began by its start and whose audio
    // reaches it: a period whose opening was lost with the rest gets no
    // clip, as one whose device went away before it.
    QList<int> clipOfRow(rows.size(), -1);
    for (int r = 0; r < rows.size(); ++r) {
        const QDateTime start = rows[r].startUtc;
        for (int c = 0; c < clips.size(); ++c) {
            const Salvaged &clip = clips[c];
            // For a clip of 10 s whose first sample is at 12:00:00, rows starting from 11:59:58 up
            // to but not including 12:00:10 fit.
            if (clip.firstSampleUtc.addMSecs(-kBeforeTheStartMs) > start
                || clip.firstSampleUtc.addMSecs(clip.lengthMs) <= start)
                continue;
            if (clipOfRow[r] < 0 || clips[clipOfRow[r]].firstSampleUtc < clip.firstSampleUtc)
                clipOfRow[r] = c;
        }
        if (clipOfRow[r] >= 0)
            clips[clipOfRow[r]].rows.append(r);
    }

    for (int c = 0; c < clips.size(); ++c) {
        Salvaged &clip = clips[c];
        // Named by its first period's frequency, as a clip made whole is.
        QString frequency, channel;
        // The earliest row is searched for, so the order of rows does not matter. A clip with no
        // rows is still named, with empty frequency and channel.
        QDateTime earliest;
        for (int r : clip.rows) {
            if (!earliest.isValid() || rows[r].startUtc < earliest) {
                earliest = rows[r].startUtc;
                frequency = rows[r].frequencyText;
                channel = rows[r].channel;
            }
        }
        int error = 0;
        const QString target =
            ClipWriter::place(clip.path, folders[c], ClipWriter::fileName(named[c], frequency, channel), &error);
        if (target.isEmpty()) {
            out.failures << QStringLiteral("%1: %2").arg(clip.path, errnoText(error));
            // clipOfRow still points at this clip; the emptied list is what tells the last loop to
            // treat its rows as unmatched.
            clip.rows.clear();
            continue;
        }
        clip.path = QDir(startFolder).relativeFilePath(target);
        out.salvaged << clip.path;
    }

    for (int r = 0; r < rows.size(); ++r) {
        ClipNote note;
        note.periodId = rows[r].id;
        const int c = clipOfRow[r];
        if (c >= 0 && clips[c].rows.contains(r)) {
            const Salvaged &clip = clips[c];
            note.clip.path = clip.path;
            note.clip.lengthMs = clip.lengthMs;
            // A row at 03:12:08.000 in a clip heard from 03:12:06.500 begins 1500 ms into it. One
            // that starts slightly before the first sample, as the matching allows, gets 0.
            note.clip.offsetMs = std::max<qint64>(clip.firstSampleUtc.msecsTo(rows[r].startUtc), 0);
            note.clip.state = ClipState::CutShort;
        } else if (failUnmatched) {
            note.clip.state = ClipState::Failed;
        } else {
            continue;
        }
        out.notes.append(note);
    }
    return out;
}

} // namespace salvage
