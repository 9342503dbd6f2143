/*
 * Encodes samples into a hidden temporary file and gives it its final name only once its data is
 * flushed and closed, so a crash does not leave a half-written clip under a clip's name. The first
 * write() or finish() opens the file and the encoder; the encoder's output comes back through
 * writeBytes(), which keeps errno in m_writeErrno because the library returns only its own codes.
 * The first failure sets m_failure, and discard() then releases what is held and removes the file.
 * After that, or after a successful finish(), m_done makes further write() and finish() calls
 * fail.
 */
#include "audio/clipwriter.h"

#include <QDir>
#include <QFile>

#include <opus/opusenc.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kFolder[] = "recordings";
constexpr int kBitrate = 24000; // speech from a receiver; a few tens of MB an hour at most
constexpr int kComplexity = 5;

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool diskFull(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

} // namespace

// Works out the two paths and touches no disk. The date folder comes from the start, so a clip
// begun at 23:59 stays in that day's folder however long it runs.
ClipWriter::ClipWriter(const QString &startFolder, const QDateTime &startLocal, int rate, int seq,
                       const QDateTime &firstSampleUtc)
    : m_startFolder(startFolder), m_startLocal(startLocal), m_rate(rate), m_seq(seq), m_firstSampleUtc(firstSampleUtc)
{
    m_folder = QDir(startFolder).filePath(QLatin1String(kFolder) + QLatin1Char('/')
                                          + startLocal.date().toString(QStringLiteral("yyyy-MM-dd")));
    m_partPath = QDir(m_folder).filePath(partName(startLocal, seq));
}

QString ClipWriter::partName(const QDateTime &startLocal, int seq)
{
    // The seq keeps apart two clips that start in the same second: 10:30:00 with seq 7 gives
    // .103000-7.opus.part.
    return QStringLiteral(".%1-%2.opus.part").arg(startLocal.time().toString(QStringLiteral("HHmmss"))).arg(seq);
}

ClipWriter::~ClipWriter()
{
    if (!m_done)
        discard();
}

QString ClipWriter::fileName(const QDateTime &startLocal, const QString &frequencyText, const QString &channelName)
{
    QString frequency = frequencyText.trimmed();
    frequency.replace(QLatin1Char('/'), QLatin1Char('_'));
    if (frequency.isEmpty())
        frequency = QStringLiteral("unknown");
    const QString name = safeChannelName(channelName);
    return startLocal.time().toString(QStringLiteral("HHmmss")) + QLatin1Char('_') + frequency
           + (name.isEmpty() ? QString() : QLatin1Char('_') + name) + QStringLiteral(".opus");
}

// As an example, " .A/B  C" loses its leading blank and dot, gets '_' for '/' and has its two
// blanks run into one, which gives "A_B C". A name of dots and blanks alone comes out empty.
QString ClipWriter::safeChannelName(const QString &name)
{
    // Whole characters, so that a cut never splits a surrogate pair.
    const QList<uint> in = name.toUcs4();
    QList<uint> out;
    bool blank = true; // at the start: no leading blank
    for (uint c : in) {
        const QChar::Category category = QChar::category(char32_t(c));
        if (category == QChar::Other_Control || category == QChar::Other_Format || QChar::isSpace(char32_t(c))) {
            if (!blank)
                out.append(' ');
            blank = true;
            continue;
        }
        if (out.isEmpty() && c == '.')
            continue; // no hidden file, no "." or ".."
        out.append(c == '/' ? uint('_') : c);
        blank = false;
    }
    // Cut before the trim below, because the cut can leave a blank as the last character.
    if (out.size() > kNameMax)
        out.resize(kNameMax);
    while (!out.isEmpty() && out.back() == ' ')
        out.removeLast();
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(out.constData()), out.size());
}

// Takes errno as an argument because discard() makes system calls that can change it. A later
// failure does not replace the first one's text.
void ClipWriter::fail(int error, const QString &what)
{
    if (m_failure == Failure::None) {
        m_failure = diskFull(error) ? Failure::DiskFull : Failure::Other;
        m_failureText = QStringLiteral("%1 %2: %3").arg(what, m_partPath, errnoText(error));
    }
    discard();
}

int ClipWriter::writeBytes(void *self, const unsigned char *data, int length)
{
    auto *writer = static_cast<ClipWriter *>(self);
    // write() may take fewer bytes than asked: when 4000 of 4096 are taken, the loop goes on with
    // the other 96.
    while (length > 0) {
        const ssize_t n = ::write(writer->m_fd, data, std::size_t(length));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno; treating it as a full disk ends a loop that could
            // otherwise spin.
            writer->m_writeErrno = n < 0 ? errno : ENOSPC;
            return 1;
        }
        data += n;
        length -= int(n);
    }
    return 0;
}

int ClipWriter::closeFile(void *)
{
    return 0; // closed after its flush, where a failure is seen
}

bool ClipWriter::open()
{
    // Set before anything can fail, so that discard() removes a file that a later step leaves
    // behind.
    m_opened = true;
    // recordings/ and its date folder, each with the system's reason when
    // it cannot be made (a full disk among them).
    const QString recordings = QDir(m_startFolder).filePath(QLatin1String(kFolder));
    // mkdir() makes one level at a time, so the parent comes first and the start folder must
    // already exist.
    for (const QString &folder : {recordings, m_folder}) {
        if (::mkdir(QFile::encodeName(folder).constData(), 0777) < 0 && errno != EEXIST) {
            fail(errno, QStringLiteral("Cannot make the folder for"));
            return false;
        }
    }
    m_fd = ::open(QFile::encodeName(m_partPath).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (m_fd < 0) {
        fail(errno, QStringLiteral("Cannot create"));
        return false;
    }
    OpusEncCallbacks callbacks{&ClipWriter::writeBytes, &ClipWriter::closeFile};
    OggOpusComments *comments = ope_comments_create();
    ope_comments_add(comments, "ENCODER", "Kelvara-847");
    if (m_firstSampleUtc.isValid())
        ope_comments_add(comments, kFirstSampleTag,
                         m_firstSampleUtc.toUTC().toString(Qt::ISODateWithMs).toLatin1().constData());
    int error = 0;
    // The encoder hands this object back to writeBytes() as user data, so the object must stay at
    // its address while the encoder lives.
    m_encoder = ope_encoder_create_callbacks(&callbacks, this, comments, m_rate, 1, 0, &error);
    ope_comments_destroy(comments);
    if (!m_encoder) {
        // There is no errno to pass to fail() here; the reason is the library's own.
        m_failure = Failure::Other;
        m_failureText = QStringLiteral("Cannot encode %1: %2").arg(m_partPath, QString::fromUtf8(ope_strerror(error)));
        discard();
        return false;
    }
    ope_encoder_ctl(m_encoder, OPUS_SET_BITRATE(kBitrate));
    ope_encoder_ctl(m_encoder, OPUS_SET_COMPLEXITY(kComplexity));
    return true;
}

bool ClipWriter::write(const qint16 *samples, int count)
{
    if (m_failure != Failure::None || m_done)
        return false;
    if (!m_opened && !open())
        return false;
    // Comes after open(), so even an empty call creates the temporary file.
    if (count <= 0)
        return true;
    const int r = ope_encoder_write(m_encoder, samples, count);
    if (r != OPE_OK || m_writeErrno) {
        // An encoder error with no errno behind it becomes EIO, which counts as Other and not as a
        // full disk.
        fail(m_writeErrno ? m_writeErrno : EIO, QStringLiteral("Cannot write"));
        return false;
    }
    return true;
}

QString ClipWriter::finish(const QString &frequencyText, const QString &channelName)
{
    if (m_failure != Failure::None || m_done)
        return {};
    if (!m_opened && !open())
        return {};
    // The drain pushes the last buffered audio through writeBytes(), so m_fd must still be open.
    const int r = ope_encoder_drain(m_encoder);
    if (r != OPE_OK || m_writeErrno) {
        fail(m_writeErrno ? m_writeErrno : EIO, QStringLiteral("Cannot write"));
        return {};
    }
    ope_encoder_destroy(m_encoder);
    m_encoder = nullptr;
    // Flushed before the rename: otherwise a power cut could leave the final name on a file whose
    // data never reached the disk.
    if (::fsync(m_fd) < 0) {
        fail(errno, QStringLiteral("Cannot write"));
        return {};
    }
    const int fd = m_fd;
    // Cleared before close(), so that discard() cannot close the same number again after an error;
    // it may belong to another file by then.
    m_fd = -1;
    if (::close(fd) < 0) {
        fail(errno, QStringLiteral("Cannot write"));
        return {};
    }
    int error = 0;
    const QString target = place(m_partPath, m_folder, fileName(m_startLocal, frequencyText, channelName), &error);
    if (target.isEmpty()) {
        fail(error, QStringLiteral("Cannot name"));
        return {};
    }
    m_done = true;
    return QDir(m_startFolder).relativeFilePath(target);
}

QString ClipWriter::place(const QString &from, const QString &folder, const QString &name, int *error)
{
    // The name must end in ".opus", as five characters are cut off: 103000_118.1.opus, when taken,
    // is followed by 103000_118.1_2.opus.
    const QString stem = name.chopped(5); // ".opus"
    const QByteArray part = QFile::encodeName(from);
    for (int n = 1;; ++n) {
        const QString candidate = n == 1 ? name : QStringLiteral("%1_%2.opus").arg(stem).arg(n);
        const QString target = QDir(folder).filePath(candidate);
        const QByteArray to = QFile::encodeName(target);
        // Never over a clip already there.
        *error = 0;
        // renameat2() refuses a taken name in one step, where a check before a plain rename would
        // leave a gap. Where the system or file system does not support it, link() fails with
        // EEXIST in the same way, and the old name is removed afterwards.
        if (::renameat2(AT_FDCWD, part.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
            *error = 0;
        else if (errno == EINVAL || errno == ENOSYS) {
            *error = ::link(part.constData(), to.constData()) == 0 ? 0 : errno;
            if (*error == 0)
                ::unlink(part.constData());
        } else
            *error = errno;
        if (*error == EEXIST)
            continue;
        if (*error != 0)
            return {};
        // The new name is durable once its folder is.
        const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // The clip has its name by now, so a folder that cannot be opened is not reported as a
        // failure.
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
        return target;
    }
}

// May be called repeatedly: each step checks what is still held, and after a successful finish()
// nothing is.
void ClipWriter::discard()
{
    if (m_encoder) {
        ope_encoder_destroy(m_encoder);
        m_encoder = nullptr;
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_opened && !m_done)
        ::unlink(QFile::encodeName(m_partPath).constData());
    m_done = true;
}
