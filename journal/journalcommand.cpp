/*
 * Carries out one command line on the journal: statistics, CSV export, or listing, importing and
 * exporting the channel list. run() turns away wrong arguments before a journal is opened, then
 * settles whether a server or a local file is meant. A real import leaves early and opens the file
 * itself for writing; the other commands share one named reading connection, and the channel list
 * read through it also names the frequencies in statistics and exports. Results go to out, faults
 * to err, and the return value is the exit status.
 */
#include "journal/journalcommand.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlDatabase>
#include <QTimeZone>

#include <algorithm>
#include <cerrno>

#include "journal/channelfile.h"
#include "journal/channelimport.h"
#include "journal/exportfile.h"
#include "journal/historycsv.h"
#include "journal/journalsource.h"
#include "journal/schema.h"
#include "settings/serveraddress.h"
#include "journal/serversource.h"
#include "journal/wallclock.h"
#include "settings/stationconf.h"

namespace journalcommand {

namespace {

// run() turns this into text with fromLatin1(), so it has to stay plain ASCII: a letter stored as
// UTF-8 would be printed as two or more wrong ones.
constexpr char kHelp[] =
    "Usage: kelvara-journal [options] stats [--csv FILE]\n"
    "       kelvara-journal [options] export --csv FILE\n"
    "       kelvara-journal [options] channels list\n"
    "       kelvara-journal [options] channels import FILE [--dry-run] [--strict]\n"
    "       kelvara-journal [options] channels export --format chirp|gqrx|csv [FILE]\n"
    "Reads the journal of Kelvara-847 without the window: the journal server\n"
    "when kelvara.conf names one ([journal] server), else the local kelvara.db.\n"
    "\n"
    "  stats             one line per frequency: hits, total time, longest,\n"
    "                    first and last heard, strongest level; --csv FILE\n"
    "                    writes the same table as CSV\n"
    "  export --csv FILE every period in the range as CSV (- for standard output)\n"
    "                    stats and export end with the name of the channel\n"
    "                    that names each frequency (empty where none does)\n"
    "  channels list     the channel list\n"
    "  channels import FILE\n"
    "                    adds and changes channels in the local kelvara.db\n"
    "                    from a CHIRP CSV, a Gqrx bookmarks.csv or this\n"
    "                    program's own CSV (told by the header; - reads\n"
    "                    standard input); each faulty row is named with its\n"
    "                    line and left out\n"
    "  --dry-run         says what an import would add and change, and\n"
    "                    writes nothing\n"
    "  --strict          an import with any fault takes no row at all\n"
    "  channels export --format chirp|gqrx|csv [FILE]\n"
    "                    the channel list as that program's file (standard\n"
    "                    output without FILE or with -)\n"
    "\n"
    "  --conf PATH       the kelvara.conf to read; default: the one in this folder\n"
    "  --server URI      read this journal server (postgresql://...)\n"
    "  --local           read the local file even when a server is named\n"
    "  --db PATH         read this local file; default: the file named in\n"
    "                    kelvara.conf, else kelvara.db\n"
    "  --since WHEN      periods that start at WHEN or later\n"
    "  --until WHEN      periods that start before WHEN\n"
    "                    WHEN: 2026-01-03, 2026-01-03T07:00[:00], local time\n"
    "                    unless it ends in Z or an offset (+02:00); a local\n"
    "                    time the clock skips is the first instant after the\n"
    "                    jump, one it shows twice the first of the two\n"
    "  --utc             times shown and read in UTC rather than local time\n"
    "  --not-logged      also the periods that were not logged (too short,\n"
    "                    on the skip list, port lost)\n"
    "  --station NAME    only this station's periods; from a server holding\n"
    "                    several stations, stats without it has one line per\n"
    "                    station and frequency\n"
    "  --help            print this help and exit\n"
    "  --version         print the version and exit\n"
    "\n"
    "Exit status: 0 done, 1 the journal is missing, damaged or of a newer\n"
    "version, the server is not reached, the output could not be written, or\n"
    "a file to import could not be read or had faulty rows, 2 wrong arguments.\n";

// A name or note as one line of a terminal's text: a file from elsewhere
// may hold line ends and escape sequences.
QString oneLine(QString text)
{
    // One control character becomes one space, so the length stays the same: a tab between two
    // words leaves one space, CR LF leaves two. Of an escape sequence the leading ESC goes and the
    // rest stays as harmlessly printed letters.
    for (QChar &c : text)
        if (c.category() == QChar::Other_Control)
            c = u' ';
    return text;
}

// The length is passed on rather than found from a terminating zero. The result of the write is
// not looked at here; for standard output, finished() asks the stream afterwards whether a write
// failed.
void say(std::FILE *f, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), f);
}

// What went to standard output must have left too: the status says so, and
// one line says why.
int finished(std::FILE *out, std::FILE *err)
{
    // Cleared first, so that an old error is not given as the reason. A write that failed earlier
    // leaves the stream's error flag set even when this flush succeeds; errno may then still be 0,
    // and the line says "write error" instead of a system reason.
    errno = 0;
    const bool flushed = std::fflush(out) == 0;
    const int why = errno;
    if (flushed && !std::ferror(out))
        return kOk;
    say(err, QStringLiteral("kelvara-journal: standard output: %1\n")
                 .arg(why != 0 ? qt_error_string(why) : QStringLiteral("write error")));
    return kJournalFault;
}

// Returns the status as well as printing the line, so that a caller can leave with "return
// usage(...)".
int usage(std::FILE *err, const QString &text)
{
    say(err, QStringLiteral("kelvara-journal: %1 (kelvara-journal --help lists the options)\n").arg(text));
    return kUsage;
}

// One line of the statistics table. A negative width pads on the right, a positive one on the
// left, and a stationWidth of 0 leaves the station column out. The channel's name goes in with the
// last arg(): filled in earlier, a %8 within the name would be taken for a place still to be
// filled.
QString statsLine(const QString &station, int stationWidth, const history::FrequencyStats &s, const QTimeZone &zone,
                  const channels::ChannelMatcher *names)
{
    QString line = stationWidth > 0 ? QStringLiteral("%1 ").arg(station, -stationWidth) : QString();
    const QString name = names ? oneLine(names->nameFor(s.key.hz)) : QString();
    return line
           + QStringLiteral("%1 %2 %3 %4  %5  %6 %7%8\n")
                 .arg(history::frequencyLabel(s.key), -15)
                 .arg(s.hits, 8)
                 .arg(history::durationText(s.totalMs), 10)
                 .arg(history::durationText(s.longestMs), 9)
                 .arg(history::timeText(s.firstUtc, zone), -19)
                 .arg(history::timeText(s.lastUtc, zone), -19)
                 .arg(s.strongest, 5)
                 .arg(name.isEmpty() ? QString() : QStringLiteral("  ") + name);
}

// The widths here repeat those of statsLine() and have to change together with them, or the
// headings no longer stand above their columns. With " (UTC)" added, "first heard (UTC)" takes 17
// of its 19 places.
QString statsHeader(int stationWidth, const QTimeZone &zone, bool named)
{
    const QString when = zone == QTimeZone::utc() ? QStringLiteral(" (UTC)") : QString();
    QString line = stationWidth > 0 ? QStringLiteral("%1 ").arg(QStringLiteral("station"), -stationWidth) : QString();
    return line
           + QStringLiteral("%1 %2 %3 %4  %5  %6 %7%8\n")
                 .arg(QStringLiteral("frequency"), -15)
                 .arg(QStringLiteral("hits"), 8)
                 .arg(QStringLiteral("total"), 10)
                 .arg(QStringLiteral("longest"), 9)
                 .arg(QStringLiteral("first heard") + when, -19)
                 .arg(QStringLiteral("last heard") + when, -19)
                 .arg(QStringLiteral("level"), 5)
                 .arg(named ? QStringLiteral("  name") : QString());
}

// Sorts by falling hits, then by rising frequency; a row without a frequency counts as -1 and so
// comes before the others with as many hits. Rows with 5 hits at 145500000, 9 at 433500000 and 5
// without a frequency come out as 9, then the one without, then 145500000. Rows equal in both keep
// the order they came in.
void busiestFirst(QList<history::FrequencyStats> &rows)
{
    std::stable_sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) {
        if (a.hits != b.hits)
            return a.hits > b.hits;
        return a.key.hz.value_or(-1) < b.key.hz.value_or(-1);
    });
}

// Owns the name of the reading connection and takes the connection down when it goes out of scope.
// It has to be declared before whatever holds a database object of that name, since locals are
// destroyed in reverse order and removeDatabase() wants no copy left in use.
class Connection {
public:
    Connection() = default;
    ~Connection()
    {
        {
            // The inner block ends this copy before removeDatabase() runs; Qt warns of a
            // connection still in use otherwise. The false keeps database() from opening a
            // connection that is closed.
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    QString name() const { return m_name; }

private:
    QString m_name = QStringLiteral("kelvara-journal");
};

// Lets write fill either standard output, for the name "-", or a file, and puts the reason into
// error when that fails. Callers can therefore use the same write function for both.
bool writeOut(const QString &file, std::FILE *stream, const std::function<bool(QIODevice &)> &write,
              QString &error)
{
    if (file == u"-") {
        QFile out;
        // The flush belongs to the test: bytes may sit in a buffer after write has succeeded, and
        // a full disk or closed pipe shows up when they leave. The stream was opened by the
        // caller, so QFile does not close it at the end.
        if (!out.open(stream, QIODevice::WriteOnly) || !write(out) || !out.flush()) {
            error = QStringLiteral("standard output: %1").arg(out.errorString());
            return false;
        }
        return true;
    }
    // Written whole or not at all: a failed export leaves no half file.
    return history::writeExportFile(file, write, error);
}

// The channel's name as the last field of the CSV line that ends buffer.
void withName(QByteArray &buffer, const QString &name)
{
    // Takes the line end off, adds the field and puts the line end back: "a,b" with CR LF and the
    // name Tower becomes "a,b,Tower" with CR LF. The buffer may hold many lines and the last one
    // alone is changed, so this has to follow directly after each line is appended.
    if (buffer.endsWith("\r\n"))
        buffer.chop(2);
    buffer += ',' + history::textCsvField(name) + "\r\n";
}

// One line of an import's plan. The first column is 12 wide, which "would change" fills exactly.
// The detail goes in last, so that a percent sign and digit inside a name are left as they are.
QString planLine(const char *what, const channels::Channel &c, const QString &detail)
{
    return QStringLiteral("%1 %2 %3\n")
        .arg(QLatin1String(what), -12)
        .arg(history::frequencyLabel({c.frequencyHz}), -15)
        .arg(oneLine(detail));
}

// Lists the fields that differ, joined by commas: a channel renamed from Tower to Apron and now
// skipped gives name "Tower" -> "Apron", skipped. For the note and the tolerance it says that they
// changed but not their values. When none of the compared fields differs the text is empty.
QString changeText(const channels::Channel &before, const channels::Channel &after)
{
    QStringList parts;
    const auto quoted = [](const QString &t) { return u'"' + t + u'"'; };
    if (before.name != after.name)
        parts.append(QStringLiteral("name ") + quoted(before.name) + QStringLiteral(" -> ") + quoted(after.name));
    if (before.tag != after.tag)
        parts.append(QStringLiteral("tag ") + quoted(before.tag) + QStringLiteral(" -> ") + quoted(after.tag));
    if (before.note != after.note)
        parts.append(QStringLiteral("note"));
    if (before.watch != after.watch)
        parts.append(after.watch ? QStringLiteral("watched") : QStringLiteral("not watched"));
    if (before.skip != after.skip)
        parts.append(after.skip ? QStringLiteral("skipped") : QStringLiteral("not skipped"));
    if (before.toleranceHz != after.toleranceHz)
        parts.append(QStringLiteral("tolerance"));
    if (before.tone != after.tone)
        parts.append(QStringLiteral("tone ") + quoted(before.tone) + QStringLiteral(" -> ") + quoted(after.tone));
    return parts.join(QStringLiteral(", "));
}

// channels import: on the journal at journalPath (made or brought to this
// version), or with dryRun compared with the list given (the journal as it
// is, opened read-only by the caller; none when there is no journal yet).
int importChannels(const QString &file, const QString &journalPath, const QString &station, bool strict, bool dryRun,
                   std::FILE *out, std::FILE *err, const QString &readConnection = {})
{
    QFile in;
    // The comma operator sets the file's name and then yields the result of open(), so that both
    // branches give one bool.
    const bool opened = file == u"-" ? in.open(stdin, QIODevice::ReadOnly)
                                     : (in.setFileName(file), in.open(QIODevice::ReadOnly));
    const QByteArray bytes = opened ? in.readAll() : QByteArray();
    // readAll() returns what it got before a fault, so the error is asked for as well; otherwise a
    // file read halfway would pass as a shorter list.
    if (!opened || in.error() != QFileDevice::NoError) {
        say(err, QStringLiteral("kelvara-journal: %1: cannot be read: %2\n").arg(file, in.errorString()));
        return kJournalFault;
    }
    // A file that takes nothing is said before the journal is touched.
    channels::ChannelFile read = channels::readChannelFile(bytes);
    if (channels::refusedWhole(read, strict)) {
        // The faults are printed from read here, as the file goes no further; on the other path
        // they come from the report.
        for (const channels::FileFault &fault : read.faults)
            say(err, QStringLiteral("kelvara-journal: %1: %2\n").arg(file, channels::faultLine(fault)));
        // The closing line speaks of --strict and a number of rows, which does not fit a file that
        // could not be made out at all; for that one the faults alone are printed.
        if (!read.unreadable)
            say(err, QStringLiteral("kelvara-journal: %1: nothing imported (--strict, %2 faulty rows)\n")
                         .arg(file)
                         .arg(read.faults.size()));
        return kJournalFault;
    }
    // Differs from the name Connection uses, because addDatabase() with a name already in use
    // replaces the connection that had it.
    const QString name = QStringLiteral("kelvara-journal-import");
    int status = kOk;
    {
        // Lives in a block of its own, so that this copy is gone when removeDatabase() is called
        // below. In a dry run without a connection name it stays an invalid database, which stands
        // for a journal that does not exist yet.
        QSqlDatabase db;
        if (dryRun) {
            if (!readConnection.isEmpty())
                db = QSqlDatabase::database(readConnection, false);
        } else {
            db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(journalPath);
            // The station's writer holds the file for moments at a time.
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
            const bool open = db.open();
            // The schema is prepared only on an open database. After a failed open the outcome is
            // a default one with no meaning, which is why the open is asked about first, both in
            // the test and in the choice of the reason.
            const journal::SchemaOutcome schema = open ? journal::prepareSchema(db, false) : journal::SchemaOutcome{};
            if (!open || schema.kind != journal::SchemaOutcome::Ready) {
                const QString why = !open ? db.lastError().text()
                                    : schema.kind == journal::SchemaOutcome::Newer
                                        ? QStringLiteral("written by a newer Kelvara-847 (journal version %1, this one "
                                                         "writes %2)")
                                              .arg(schema.version)
                                              .arg(journal::kSchemaVersion)
                                    : schema.kind == journal::SchemaOutcome::Damaged ? schema.detail
                                                                                      : schema.error.text();
                // The status is set rather than returned, so that the closing and removal of the
                // connection at the end still take place.
                say(err, QStringLiteral("kelvara-journal: %1: %2\n").arg(journalPath, why));
                status = kJournalFault;
            }
        }
        if (status == kOk) {
            // The parsed file is moved into the import, so read must not be used after this; its
            // format and faults are taken from report.file from here on.
            const channels::ImportReport report = channels::importChannelFile(
                db, std::move(read), strict, dryRun, QDateTime::currentDateTimeUtc(), station);
            // Faulty rows are named before the result is looked at, so they are told even when the
            // import itself then fails.
            for (const channels::FileFault &fault : report.file.faults)
                say(err, QStringLiteral("kelvara-journal: %1: %2\n").arg(file, channels::faultLine(fault)));
            if (!report.error.isEmpty()) {
                say(err, QStringLiteral("kelvara-journal: %1: %2\n").arg(journalPath, report.error));
                status = kJournalFault;
            } else {
                const channels::ImportPlan &plan = report.plan;
                QString text;
                // Both modes print from the same plan, and only the wording tells them apart:
                // "would add" in a dry run, "added" otherwise.
                for (const channels::Channel &c : plan.added)
                    text += planLine(dryRun ? "would add" : "added", c, c.name);
                for (const auto &[before, after] : plan.changed)
                    text += planLine(dryRun ? "would change" : "changed", after, changeText(before, after));
                // The first arg() fills two places at once, the later ones the lowest place still
                // open. With 2 channels added, 1 changed and 40 unchanged the line ends in "2
                // added, 1 changed, 40 left alone"; in a dry run it reads "2 to add, 1 to change,
                // 40 left alone".
                text += QStringLiteral("%1 file%2: %3 %4, %5 %6, %7 left alone\n")
                            .arg(channels::formatName(report.file.format),
                                 dryRun ? QStringLiteral(", dry run (nothing written)") : QString())
                            .arg(plan.added.size())
                            .arg(dryRun ? QStringLiteral("to add") : QStringLiteral("added"))
                            .arg(plan.changed.size())
                            .arg(dryRun ? QStringLiteral("to change") : QStringLiteral("changed"))
                            .arg(plan.unchanged.size());
                say(out, text);
                status = finished(out, err);
                // Rows left out for a fault make the status 1 although the others were taken. A
                // failed standard output has already set a status of its own, which is kept.
                if (status == kOk && !report.clean())
                    status = kJournalFault;
            }
        }
        // In a dry run db is the caller's reading connection, and closing it is left to the
        // caller. A connection opened here is closed here.
        if (!dryRun && db.isOpen())
            db.close();
    }
    // Comes after the block because the last copy of the database has to be gone first, and is
    // left out in a dry run, which added no connection under this name.
    if (!dryRun)
        QSqlDatabase::removeDatabase(name);
    return status;
}

} // namespace

// Tries the forms in turn: a date alone, a date and time without a zone, then a time with Z or an
// offset. The utc flag decides how a text without a zone is read, and a text that names its own
// zone is not affected by it. Text that fits none of these gives nullopt.
std::optional<QDateTime> parseWhen(const QString &text, bool utc)
{
    QString t = text.trimmed();
    // Without a zone: the wall clock of local time (or UTC), read by the
    // rule History's range follows too (a time that the clock skips or
    // shows twice is still an instant).
    const QTimeZone zone = utc ? QTimeZone::utc() : QTimeZone::systemTimeZone();
    const QDate date = QDate::fromString(t.left(10), QStringLiteral("yyyy-MM-dd"));
    // Exactly ten characters are a date alone and mean its first moment: 2026-01-03 is 00:00 of
    // that day in the zone.
    if (t.size() == 10)
        return date.isValid() ? std::optional(history::instantOf(date, QTime(0, 0), zone)) : std::nullopt;
    // The shortest date with a time has 16 characters: 10, a separator and 5 for 07:00. The size
    // is tested first, so t[10] is not read past the end. A space is taken as a separator as well
    // as T.
    if (t.size() < 16 || (t[10] != u'T' && t[10] != u' '))
        return std::nullopt;
    const QTime time = QTime::fromString(t.mid(11), Qt::ISODateWithMs);
    // For 2026-01-03T07:00 the part from position 11 is "07:00", a valid time without a zone, so
    // it is read in the zone chosen above.
    if (date.isValid() && time.isValid())
        return history::instantOf(date, time, zone);
    // With Z or an offset: that instant (24:00 is the next day's start).
    t[10] = u'T';
    const QDateTime when = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!when.isValid())
        return std::nullopt;
    // A text such as 2026-01-03T24:00 has no zone but is refused by QTime, so it arrives here as
    // local time, already turned into 00:00 of January 4. Its date and time are read once more in
    // the chosen zone, so that utc holds for it too. With an offset the instant is fixed:
    // 07:00+02:00 becomes 05:00 UTC.
    return when.timeSpec() == Qt::LocalTime ? history::instantOf(when.date(), when.time(), zone) : when.toUTC();
}

// The rows are taken by value, since they are sorted in place and the caller's list should keep
// its order.
QString statsText(QList<history::FrequencyStats> rows, const QTimeZone &zone, const channels::ChannelMatcher *names)
{
    busiestFirst(rows);
    // The pointer is passed as a bool here: the name heading appears when there is a matcher, even
    // if it names none of the frequencies.
    QString out = statsHeader(0, zone, names);
    for (const history::FrequencyStats &s : rows)
        out += statsLine({}, 0, s, zone, names);
    return out;
}

QString stationStatsText(const QList<StationStats> &stations, const QTimeZone &zone,
                         const channels::ChannelMatcher *names)
{
    // The heading itself sets the least width, and a longer station name widens the column: with
    // "North" and "Harbour East" it becomes 12.
    qsizetype width = 7; // "station"
    for (const StationStats &one : stations)
        width = std::max(width, one.station.size());
    QString out = statsHeader(int(width), zone, names);
    // Copied because the rows are sorted in place and the list is const. Sorting is within one
    // station; the stations stay in the order given.
    for (StationStats one : stations) {
        busiestFirst(one.rows);
        for (const history::FrequencyStats &s : one.rows)
            out += statsLine(one.station, int(width), s, zone, names);
    }
    return out;
}

// Lays the channel list out as a table, with the heading put through the same row function as the
// channels so that their columns agree.
QString channelListText(const std::vector<channels::Channel> &list)
{
    // Put together piece by piece: a name may hold a %1 of its own.
    const auto row = [](const QStringList &cells) {
        // Needs seven cells. Padding does not cut, so a longer name pushes the rest of its line to
        // the right. The trimming takes off the blanks of empty cells at the end, so a channel
        // without tone and note has no trailing spaces; the line end is added after it, or it
        // would be trimmed too.
        return (cells[0].leftJustified(15) + u' ' + cells[1].leftJustified(24) + u' ' + cells[2].leftJustified(12)
                + u' ' + cells[3].leftJustified(5) + u' ' + cells[4].rightJustified(9) + QStringLiteral("  ")
                + cells[5].leftJustified(12) + QStringLiteral("  ") + cells[6])
                   .trimmed()
               + u'\n';
    };
    QString out = row({QStringLiteral("frequency"), QStringLiteral("name"), QStringLiteral("tag"),
                       QStringLiteral("flags"), QStringLiteral("tolerance"), QStringLiteral("tone"),
                       QStringLiteral("note")});
    for (const channels::Channel &c : list) {
        // The list may still hold channels marked as deleted; they are not shown.
        if (c.deleted)
            continue;
        // W for watched and S for skipped; a channel with both set shows "WS", one with neither an
        // empty cell.
        const QString flags = QString(c.watch ? QStringLiteral("W") : QString())
                              + (c.skip ? QStringLiteral("S") : QString());
        out += row({history::frequencyLabel({c.frequencyHz}), oneLine(c.name), oneLine(c.tag), flags,
                    c.toleranceHz ? QString::number(*c.toleranceHz) : QString(), oneLine(c.tone), oneLine(c.note)});
    }
    return out;
}

// The command's entry point. The arguments come without the program's name, startFolder is where
// kelvara.conf is looked for without --conf, and the two streams are the caller's and stay open.
int run(const QStringList &arguments, const QString &startFolder, const QString &version, std::FILE *out,
        std::FILE *err)
{
    QCommandLineParser parser;
    // Reads -csv as --csv; by default Qt would take it for the three short options c, s and v.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption db(QStringLiteral("db"), {}, QStringLiteral("PATH"));
    const QCommandLineOption confOption(QStringLiteral("conf"), {}, QStringLiteral("PATH"));
    const QCommandLineOption server(QStringLiteral("server"), {}, QStringLiteral("URI"));
    const QCommandLineOption local(QStringLiteral("local"));
    const QCommandLineOption since(QStringLiteral("since"), {}, QStringLiteral("WHEN"));
    const QCommandLineOption until(QStringLiteral("until"), {}, QStringLiteral("WHEN"));
    const QCommandLineOption csv(QStringLiteral("csv"), {}, QStringLiteral("FILE"));
    const QCommandLineOption station(QStringLiteral("station"), {}, QStringLiteral("NAME"));
    const QCommandLineOption utc(QStringLiteral("utc"));
    const QCommandLineOption notLogged(QStringLiteral("not-logged"));
    const QCommandLineOption help(QStringLiteral("help"));
    const QCommandLineOption versionOption(QStringLiteral("version"));
    const QCommandLineOption dryRun(QStringLiteral("dry-run"));
    const QCommandLineOption strict(QStringLiteral("strict"));
    const QCommandLineOption format(QStringLiteral("format"), {}, QStringLiteral("FORMAT"));
    parser.addOptions({db, confOption, server, local, since, until, csv, station, utc, notLogged, help, versionOption,
                       dryRun, strict, format});
    // parse() takes the first entry for the program's name, so one is put in front. Unlike
    // process() it does not end the program on a fault, which lets the caller get a status back.
    if (!parser.parse(QStringList{QStringLiteral("kelvara-journal")} + arguments))
        return usage(err, parser.errorText());
    // Answered before the commands are looked at, so that --help works without one. An unknown
    // option beside it has already been refused.
    if (parser.isSet(help)) {
        say(out, QString::fromLatin1(kHelp));
        return finished(out, err);
    }
    if (parser.isSet(versionOption)) {
        say(out, QStringLiteral("kelvara-journal (Kelvara-847) %1\n").arg(version));
        return finished(out, err);
    }
    const QStringList words = parser.positionalArguments();
    const bool onChannels = !words.isEmpty() && words[0] == u"channels";
    if (onChannels) {
        // value() gives an empty text when "channels" stands alone, which then fits none of the
        // three forms and is refused.
        const QString what = words.value(1);
        const bool fits = (what == u"list" && words.size() == 2) || (what == u"import" && words.size() == 3)
                          || (what == u"export" && (words.size() == 2 || words.size() == 3));
        if (!fits)
            return usage(err, QStringLiteral("say channels list, channels import FILE or channels export --format "
                                             "chirp|gqrx|csv [FILE]"));
        // A missing --format has an empty value and is refused here as well, so that the export
        // below has just these three kinds to tell apart.
        if (what == u"export" && !QStringList{"chirp", "gqrx", "csv"}.contains(parser.value(format)))
            return usage(err, QStringLiteral("channels export needs --format chirp, gqrx or csv"));
        if (what != u"import" && (parser.isSet(dryRun) || parser.isSet(strict)))
            return usage(err, QStringLiteral("--dry-run and --strict go with channels import"));
        if (what == u"import" && parser.isSet(server))
            return usage(err, QStringLiteral("channels import writes the local journal; the station's sync takes the "
                                             "list to the server"));
    } else if (words.size() != 1 || (words[0] != u"stats" && words[0] != u"export")) {
        return usage(err, words.isEmpty() ? QStringLiteral("say stats, export or channels")
                                          : QStringLiteral("unknown command: %1").arg(words.join(u' ')));
    }
    if (!onChannels && (parser.isSet(dryRun) || parser.isSet(strict) || parser.isSet(format)))
        return usage(err, QStringLiteral("--dry-run, --strict and --format go with channels"));
    // The first word exists, since an empty list was refused above. "channels export" does not
    // count here: its first word is channels, and it may go without a file.
    const bool exporting = words[0] == u"export";
    if (exporting && !parser.isSet(csv))
        return usage(err, QStringLiteral("export needs --csv FILE"));

    const bool inUtc = parser.isSet(utc);
    history::Filter filter;
    // Each option is paired with the filter field it fills. An option not given leaves its field
    // invalid, which stands for no limit on that side.
    for (const auto &[option, target] : {std::pair{&since, &filter.fromUtc}, std::pair{&until, &filter.toUtc}}) {
        if (!parser.isSet(*option))
            continue;
        const auto when = parseWhen(parser.value(*option), inUtc);
        if (!when)
            return usage(err, QStringLiteral("--%1 %2 is no date or time").arg(option->names().first(),
                                                                                  parser.value(*option)));
        *target = *when;
    }
    // Compared only when both ends are given. Equal ends pass and give an empty range, as a period
    // has to start at --since or later and before --until.
    if (filter.fromUtc.isValid() && filter.toUtc.isValid() && filter.fromUtc > filter.toUtc)
        return usage(err, QStringLiteral("--since is after --until"));
    // One switch sets the four flags together; they cannot be chosen singly from the command line.
    filter.tooShort = filter.skipList = filter.portLost = filter.cut = parser.isSet(notLogged);
    filter.station = parser.value(station);

    // These contradict each other, so the choice is refused rather than settled by an order of
    // precedence.
    if (parser.isSet(server) && (parser.isSet(local) || parser.isSet(db)))
        return usage(err, QStringLiteral("--server reads the server; --local and --db read a local file"));
    // As the program finds its journal: kelvara.conf names the file and the
    // server; --db names a local file and so reads no server.
    const StationConf conf = loadStationConf(parser.isSet(confOption)
                                                 ? parser.value(confOption)
                                                 : QDir(startFolder).absoluteFilePath(QStringLiteral("kelvara.conf")));
    // A server named on the command line comes first; --local or --db rules out the one in
    // kelvara.conf. With a server in the settings, "--db old.db stats" thus reads old.db.
    const QString serverUri = parser.isSet(server)                          ? parser.value(server)
                              : parser.isSet(local) || parser.isSet(db) ? QString()
                                                                        : conf.journal.server;
    const bool importing = onChannels && words[1] == u"import";
    // An import works on the local file even when kelvara.conf names a server, so it does not
    // count as being on the server.
    const bool onServer = !serverUri.isEmpty() && !importing;
    // Also the name shown in messages, which is why a server's address is stripped of its password
    // here. Opening the server uses serverUri instead.
    const QString path = onServer ? journal::withoutPassword(serverUri)
                                  : parser.isSet(db) ? parser.value(db) : conf.journal.file;
    // Leaves before the reading connection is opened: a real import opens the file on its own, for
    // writing, and may have to make it first.
    if (importing && !parser.isSet(dryRun))
        return importChannels(words[2], path, conf.journal.station, parser.isSet(strict), false, out, err);
    // No journal yet: a dry run compares with an empty list.
    if (importing && !QFileInfo::exists(path))
        return importChannels(words[2], path, conf.journal.station, parser.isSet(strict), true, out, err);
    // Declared ahead of the query object and the rest that uses the connection, so that it is
    // destroyed after them.
    Connection connection;
    // Set when the journal opens but is reported as empty. The queries below are then left out,
    // and the output is a heading or header line without rows rather than a fault.
    bool empty = false;
    if (onServer) {
        const journal::ServerReading reading = journal::openServerForReading(serverUri, connection.name());
        if (!reading.usable()) {
            say(err, QStringLiteral("kelvara-journal: %1\n").arg(reading.message));
            return kJournalFault;
        }
        empty = reading.kind == journal::ServerReading::Empty;
    } else {
        const journal::ReadOpening opening = journal::openForReading(path, connection.name());
        // A journal of a newer version is refused only when the opening says it cannot be read
        // here; it then gets a message with both version numbers. Other failures print the message
        // the opening brought along.
        if ((opening.kind == journal::ReadOpening::Newer && !opening.readableHere) || !opening.usable()) {
            say(err, QStringLiteral("kelvara-journal: %1\n")
                         .arg(opening.kind == journal::ReadOpening::Newer
                                  ? QStringLiteral("%1 was written by a newer Kelvara-847 (journal version %2, this "
                                                   "one reads %3)")
                                        .arg(path)
                                        .arg(opening.version)
                                        .arg(journal::kSchemaVersion)
                                  : opening.message));
            return kJournalFault;
        }
        empty = opening.kind == journal::ReadOpening::Empty;
    }
    // A query's error may quote the address: never its password.
    const auto readFault = [&](const QString &error) {
        // The address is parsed again from the full URI, because scrubbed() needs its parts to
        // find them in the text. One that does not parse is replaced by an empty address. A local
        // file's error goes out unchanged.
        const journal::ParsedAddress parsed = journal::parseServerUri(serverUri);
        const QString text = onServer ? journal::scrubbed(error.simplified(),
                                                          parsed.address.value_or(journal::ServerAddress{}))
                                      : error;
        return path + QStringLiteral(": ") + text;
    };
    QString error;
    // The names, from the same journal; none where it has no list yet.
    std::vector<channels::Channel> list;
    if (!empty) {
        // The connection was opened above; false asks for it as it is, without opening it anew.
        auto read = channels::readChannels(QSqlDatabase::database(connection.name(), false), &error);
        if (!read) {
            say(err, QStringLiteral("kelvara-journal: %1\n").arg(readFault(error)));
            return kJournalFault;
        }
        list = std::move(*read);
    }
    // Reached by a dry run on a journal that exists. It works on the connection opened for
    // reading; an empty journal passes no name and is compared as an empty list.
    if (importing)
        return importChannels(words[2], path, conf.journal.station, parser.isSet(strict), true, out, err,
                              empty ? QString() : connection.name());
    if (onChannels && words[1] == u"list") {
        say(out, channelListText(list));
        return finished(out, err);
    }
    // Import and list have returned by now, so what is left is the export.
    if (onChannels) {
        const QString kind = parser.value(format);
        // The last branch is csv, since other values of --format were refused with the arguments.
        const QByteArray bytes = kind == u"chirp"  ? channels::writeChirp(list)
                                 : kind == u"gqrx" ? channels::writeGqrx(list)
                                                   : channels::writeOwnCsv(list);
        // Without a FILE the name falls back to "-", standard output. A write that takes fewer
        // bytes than offered counts as failed.
        if (!writeOut(words.value(2, QStringLiteral("-")), out,
                      [&bytes](QIODevice &file) { return file.write(bytes) == bytes.size(); }, error)) {
            say(err, QStringLiteral("kelvara-journal: %1\n").arg(error));
            return kJournalFault;
        }
        // finished() is not needed here: writeOut() has already flushed standard output and looked
        // at the result.
        return kOk;
    }
    // Takes the list over, so this has to come after the channel commands, which still read it.
    const channels::ChannelMatcher names(std::move(list));
    const QTimeZone zone = inUtc ? QTimeZone::utc() : QTimeZone::systemTimeZone();
    history::HistoryQuery query(QSqlDatabase::database(connection.name(), false));

    if (exporting) {
        // The local column is local time even under --utc.
        history::LocalIso local(QTimeZone::systemTimeZone());
        // Kept apart from error, because writeOut() describes a failed callback as a fault of the
        // output. When this one is filled, the journal could not be read, and it is reported
        // instead.
        QString readError;
        const bool written = writeOut(
            parser.value(csv), out,
            [&](QIODevice &file) {
                QByteArray buffer = history::periodsCsvHeader();
                // The header gets its extra column by the same function as the rows, so that both
                // have the same number of fields.
                withName(buffer, QStringLiteral("name"));
                // A write that fails stops the reading; it stays the
                // export's failure.
                bool put = true;
                if (!empty && !query.forEachPeriod(filter, [&](const history::Period &p) {
                        history::appendPeriodCsv(buffer, p, local);
                        withName(buffer, names.nameFor(p.key.hz));
                        // Lines gather until there are 1048576 bytes (1 << 20) and are then
                        // written in one go, so a long journal is not held in memory whole.
                        // Returning true asks for the next period.
                        if (buffer.size() < (1 << 20))
                            return true;
                        put = file.write(buffer) == buffer.size();
                        buffer.clear();
                        return put;
                    })) {
                    readError = query.lastError();
                    return false;
                }
                // Writes what is left below the limit, or the header alone when there were no
                // periods. After a failed write put is false and nothing more is written.
                return put && file.write(buffer) == buffer.size();
            },
            error);
        if (!written) {
            say(err, QStringLiteral("kelvara-journal: %1\n")
                         .arg(readError.isEmpty() ? error : readFault(readError)));
            return kJournalFault;
        }
        return kOk;
    }

    QList<history::FrequencyStats> rows;
    QList<StationStats> perStation;
    if (!empty) {
        // Counts over all stations the filter lets through. This one table is what the CSV holds
        // and what is printed when there is no split by station.
        const auto found = query.frequencies(filter);
        if (!found) {
            say(err, QStringLiteral("kelvara-journal: %1\n").arg(readFault(query.lastError())));
            return kJournalFault;
        }
        rows = *found;
        // A server is every station's record: its stats say whose.
        if (onServer && filter.station.isEmpty() && !parser.isSet(csv)) {
            // Within this block names is the list of stations and hides the channel matcher of the
            // same name declared above.
            const auto names = query.stations();
            if (!names) {
                say(err, QStringLiteral("kelvara-journal: %1\n").arg(readFault(query.lastError())));
                return kJournalFault;
            }
            for (const QString &name : *names) {
                // With a single station the split would say nothing new: perStation stays empty
                // and the plain table without a station column is printed.
                if (names->size() < 2)
                    break;
                // A copy of the filter, so that the time range and the flags hold for the station
                // too and only its name differs.
                history::Filter one = filter;
                one.station = name;
                const auto theirs = query.frequencies(one);
                if (!theirs) {
                    say(err, QStringLiteral("kelvara-journal: %1\n").arg(readFault(query.lastError())));
                    return kJournalFault;
                }
                // A station without periods in the range is left out. If two are known and one has
                // periods, the table still has its station column, with that one in it.
                if (!theirs->isEmpty())
                    perStation.append({name, *theirs});
            }
        }
    }
    if (parser.isSet(csv)) {
        history::LocalIso local(QTimeZone::systemTimeZone());
        const bool written = writeOut(
            parser.value(csv), out,
            [&](QIODevice &file) {
                QByteArray bytes = history::tableCsvHeader();
                withName(bytes, QStringLiteral("name"));
                // The rows go out in the order the query gave them; sorting by hits is done for
                // the printed table alone.
                for (const history::FrequencyStats &s : rows) {
                    bytes += history::tableCsvLine(s, local);
                    withName(bytes, names.nameFor(s.key.hz));
                }
                return file.write(bytes) == bytes.size();
            },
            error);
        if (!written) {
            say(err, QStringLiteral("kelvara-journal: %1\n").arg(error));
            return kJournalFault;
        }
        return kOk;
    }
    // An empty perStation means a local file, a chosen station, fewer than two stations or no
    // periods; the single table then serves, down to a bare heading.
    say(out, perStation.isEmpty() ? statsText(rows, zone, &names) : stationStatsText(perStation, zone, &names));
    return finished(out, err);
}

} // namespace journalcommand
