// Channel lists as files, on bytes: CHIRP's CSV (a radio's memories),
// Gqrx's bookmarks.csv, and the program's own CSV with every column. Which
// one a file is, its header tells. Reading reports each fault with its
// line number and still gives every good row; planning an import says what
// it would add, change and leave alone. Nothing here touches a journal.
#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

#include "journal/channels.h"

namespace channels {

enum class FileFormat { Unknown, Chirp, Gqrx, Own };
QString formatName(FileFormat format); // "CHIRP", "Gqrx", "Kelvara"

// The fields a format carries; an import leaves the others as they are.
enum Field : unsigned {
    FieldName = 1,
    FieldTag = 2,
    FieldNote = 4,
    FieldWatch = 8,
    FieldSkip = 16,
    FieldTolerance = 32,
    FieldTone = 64,
};
unsigned fieldsOf(FileFormat format);

struct FileFault {
    int line = 0; // 1-based; 0: the file as a whole
    QString text;
};
// "line 7: ..." or the text alone for the whole file.
QString faultLine(const FileFault &fault);

struct ReadChannel {
    int line = 0;
    Channel channel;
};

struct ChannelFile {
    FileFormat format = FileFormat::Unknown;
    std::vector<ReadChannel> channels; // the good rows, in the file's order
    std::vector<FileFault> faults;     // in order of line
    // The file could not be read at all (no header of a known kind, another
    // encoding throughout): no row is taken.
    bool unreadable = false;
};

ChannelFile readChannelFile(const QByteArray &bytes);

// The files as each program writes them, in order of frequency; deleted
// channels left out. CHIRP numbers its Locations from 1; lines end in
// CR LF in CHIRP's and ours, LF in Gqrx's, as those programs write them.
QByteArray writeChirp(const std::vector<Channel> &list);
QByteArray writeGqrx(const std::vector<Channel> &list);
QByteArray writeOwnCsv(const std::vector<Channel> &list);

// What an import of these rows does to the list there now: a channel at a
// new frequency is added (a deleted one comes back), one whose carried
// fields differ is changed (the rest kept), the others are left alone.
struct ImportPlan {
    std::vector<Channel> added;
    std::vector<std::pair<Channel, Channel>> changed; // before, after
    std::vector<Channel> unchanged;
    std::vector<Channel> toSave() const; // added and the afters
};
ImportPlan planImport(const std::vector<Channel> &existing, const std::vector<ReadChannel> &incoming, unsigned fields);

// "146.520000" from 146,520,000 Hz (CHIRP's megahertz, six decimals), and
// back to exact hertz (no binary fraction on the way); nothing for a text
// that is no such number.
QString megahertzText(qint64 hz);
std::optional<qint64> hertzFromMegahertz(QStringView text);

} // namespace channels
