// One clip as it is written: Ogg Opus (libopusenc), mono at the capture
// rate, to a temporary name in its date folder, renamed when whole to
// recordings/YYYY-MM-DD/HHMMSS_<frequency text>[_<channel name>].opus
// under the start folder (_2, _3 ... when that name is taken). A write that fails leaves
// no file behind.
#pragma once

#include <QDateTime>
#include <QString>

#include <memory>

class ClipWriter {
public:
    enum class Failure { None, DiskFull, Other };

    // firstSampleUtc, when given, is kept in the file's comments
    // (kFirstSampleTag), so that a clip salvaged after a crash can be
    // placed against its periods.
    ClipWriter(const QString &startFolder, const QDateTime &startLocal, int rate, int seq,
               const QDateTime &firstSampleUtc = {});
    static constexpr char kFirstSampleTag[] = "KELVARA_FIRST_SAMPLE";
    ~ClipWriter(); // an unfinished clip is discarded

    // False when it failed (failure() says how; the temporary file is gone).
    bool write(const qint16 *samples, int count);
    // Drains, makes it durable and gives it its name; the name relative to
    // the start folder, '/'-separated, or empty when it failed.
    // channelName: the name of the frequency's channel, if any (made safe
    // here).
    QString finish(const QString &frequencyText, const QString &channelName = {});
    void discard();

    Failure failure() const { return m_failure; }
    QString failureText() const { return m_failureText; }

    // The file name a clip of this start, frequency and channel is given
    // (before any _2).
    static QString fileName(const QDateTime &startLocal, const QString &frequencyText,
                            const QString &channelName = {});
    // A channel's name as a part of a file name: control and format
    // characters and line breaks as blanks, '/' as '_', blanks run together
    // and trimmed, no leading dot, at most kNameMax characters (cut at a
    // whole character). Empty: the clip's name has no channel part.
    static QString safeChannelName(const QString &name);
    static constexpr int kNameMax = 40;
    // The temporary name of a clip being written: .HHMMSS-<seq>.opus.part.
    static QString partName(const QDateTime &startLocal, int seq);
    // Renames a whole file to name in folder, or name_2, _3 ... when taken,
    // never over another file, and makes the name durable. The new absolute
    // path, or empty with *error set to errno.
    static QString place(const QString &from, const QString &folder, const QString &name, int *error);

private:
    bool open();
    void fail(int error, const QString &what);
    static int writeBytes(void *self, const unsigned char *data, int length);
    static int closeFile(void *self);

    const QString m_startFolder;
    const QDateTime m_startLocal;
    const int m_rate;
    const int m_seq;
    const QDateTime m_firstSampleUtc;
    QString m_folder;   // absolute
    QString m_partPath; // absolute
    int m_fd = -1;
    int m_writeErrno = 0;
    struct OggOpusEnc *m_encoder = nullptr;
    bool m_opened = false;
    bool m_done = false;
    Failure m_failure = Failure::None;
    QString m_failureText;
};
