#include "journal/journalcommand.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QTimeZone>

#include <algorithm>
#include <cerrno>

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

constexpr char kHelp[] =
    "Usage: kelvara-journal [options] stats [--csv FILE]\n"
    "       kelvara-journal [options] export --csv FILE\n"
    "Reads the journal of Kelvara-847 without the window: the journal server\n"
    "when kelvara.conf names one ([journal] server), else the local kelvara.db.\n"
    "\n"
    "  stats             one line per frequency: hits, total time, longest,\n"
    "                    first and last heard, strongest level; --csv FILE\n"
    "                    writes the same table as CSV\n"
    "  export --csv FILE every period in the range as CSV (- for standard output)\n"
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
    "version, the server is not reached, or the output could not be written,\n"
    "2 wrong arguments.\n";

void say(std::FILE *f, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), f);
}

// What went to standard output must have left too: the status says so, and
// one line says why.
int finished(std::FILE *out, std::FILE *err)
{
    errno = 0;
    const bool flushed = std::fflush(out) == 0;
    const int why = errno;
    if (flushed && !std::ferror(out))
        return kOk;
    say(err, QStringLiteral("kelvara-journal: standard output: %1\n")
                 .arg(why != 0 ? qt_error_string(why) : QStringLiteral("write error")));
    return kJournalFault;
}

int usage(std::FILE *err, const QString &text)
{
    say(err, QStringLiteral("kelvara-journal: %1 (kelvara-journal --help lists the options)\n").arg(text));
    return kUsage;
}

QString statsLine(const QString &station, int stationWidth, const history::FrequencyStats &s, const QTimeZone &zone)
{
    QString line = stationWidth > 0 ? QStringLiteral("%1 ").arg(station, -stationWidth) : QString();
    return line
           + QStringLiteral("%1 %2 %3 %4  %5  %6 %7\n")
                 .arg(history::frequencyLabel(s.key), -15)
                 .arg(s.hits, 8)
                 .arg(history::durationText(s.totalMs), 10)
                 .arg(history::durationText(s.longestMs), 9)
                 .arg(history::timeText(s.firstUtc, zone), -19)
                 .arg(history::timeText(s.lastUtc, zone), -19)
                 .arg(s.strongest, 5);
}

QString statsHeader(int stationWidth, const QTimeZone &zone)
{
    const QString when = zone == QTimeZone::utc() ? QStringLiteral(" (UTC)") : QString();
    QString line = stationWidth > 0 ? QStringLiteral("%1 ").arg(QStringLiteral("station"), -stationWidth) : QString();
    return line
           + QStringLiteral("%1 %2 %3 %4  %5  %6 %7\n")
                 .arg(QStringLiteral("frequency"), -15)
                 .arg(QStringLiteral("hits"), 8)
                 .arg(QStringLiteral("total"), 10)
                 .arg(QStringLiteral("longest"), 9)
                 .arg(QStringLiteral("first heard") + when, -19)
                 .arg(QStringLiteral("last heard") + when, -19)
                 .arg(QStringLiteral("level"), 5);
}

void busiestFirst(QList<history::FrequencyStats> &rows)
{
    std::stable_sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) {
        if (a.hits != b.hits)
            return a.hits > b.hits;
        return a.key.hz.value_or(-1) < b.key.hz.value_or(-1);
    });
}

class Connection {
public:
    Connection() = default;
    ~Connection()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    QString name() const { return m_name; }

private:
    QString m_name = QStringLiteral("kelvara-journal");
};

bool writeOut(const QString &file, std::FILE *stream, const std::function<bool(QIODevice &)> &write,
              QString &error)
{
    if (file == u"-") {
        QFile out;
        if (!out.open(stream, QIODevice::WriteOnly) || !write(out) || !out.flush()) {
            error = QStringLiteral("standard output: %1").arg(out.errorString());
            return false;
        }
        return true;
    }
    // Written whole or not at all: a failed export leaves no half file.
    return history::writeExportFile(file, write, error);
}

} // namespace

std::optional<QDateTime> parseWhen(const QString &text, bool utc)
{
    QString t = text.trimmed();
    // Without a zone: the wall clock of local time (or UTC), read by the
    // rule History's range follows too (a time that the clock skips or
    // shows twice is still an instant).
    const QTimeZone zone = utc ? QTimeZone::utc() : QTimeZone::systemTimeZone();
    const QDate date = QDate::fromString(t.left(10), QStringLiteral("yyyy-MM-dd"));
    if (t.size() == 10)
        return date.isValid() ? std::optional(history::instantOf(date, QTime(0, 0), zone)) : std::nullopt;
    if (t.size() < 16 || (t[10] != u'T' && t[10] != u' '))
        return std::nullopt;
    const QTime time = QTime::fromString(t.mid(11), Qt::ISODateWithMs);
    if (date.isValid() && time.isValid())
        return history::instantOf(date, time, zone);
    // With Z or an offset: that instant (24:00 is the next day's start).
    t[10] = u'T';
    const QDateTime when = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!when.isValid())
        return std::nullopt;
    return when.timeSpec() == Qt::LocalTime ? history::instantOf(when.date(), when.time(), zone) : when.toUTC();
}

QString statsText(QList<history::FrequencyStats> rows, const QTimeZone &zone)
{
    busiestFirst(rows);
    QString out = statsHeader(0, zone);
    for (const history::FrequencyStats &s : rows)
        out += statsLine({}, 0, s, zone);
    return out;
}

QString stationStatsText(const QList<StationStats> &stations, const QTimeZone &zone)
{
    qsizetype width = 7; // "station"
    for (const StationStats &one : stations)
        width = std::max(width, one.station.size());
    QString out = statsHeader(int(width), zone);
    for (StationStats one : stations) {
        busiestFirst(one.rows);
        for (const history::FrequencyStats &s : one.rows)
            out += statsLine(one.station, int(width), s, zone);
    }
    return out;
}

int run(const QStringList &arguments, const QString &startFolder, const QString &version, std::FILE *out,
        std::FILE *err)
{
    QCommandLineParser parser;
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
    parser.addOptions({db, confOption, server, local, since, until, csv, station, utc, notLogged, help, versionOption});
    if (!parser.parse(QStringList{QStringLiteral("kelvara-journal")} + arguments))
        return usage(err, parser.errorText());
    if (parser.isSet(help)) {
        say(out, QString::fromLatin1(kHelp));
        return finished(out, err);
    }
    if (parser.isSet(versionOption)) {
        say(out, QStringLiteral("kelvara-journal (Kelvara-847) %1\n").arg(version));
        return finished(out, err);
    }
    const QStringList words = parser.positionalArguments();
    if (words.size() != 1 || (words[0] != u"stats" && words[0] != u"export"))
        return usage(err, words.isEmpty() ? QStringLiteral("say stats or export")
                                          : QStringLiteral("unknown command: %1").arg(words.join(u' ')));
    const bool exporting = words[0] == u"export";
    if (exporting && !parser.isSet(csv))
        return usage(err, QStringLiteral("export needs --csv FILE"));

    const bool inUtc = parser.isSet(utc);
    history::Filter filter;
    for (const auto &[option, target] : {std::pair{&since, &filter.fromUtc}, std::pair{&until, &filter.toUtc}}) {
        if (!parser.isSet(*option))
            continue;
        const auto when = parseWhen(parser.value(*option), inUtc);
        if (!when)
            return usage(err, QStringLiteral("--%1 %2 is no date or time").arg(option->names().first(),
                                                                                  parser.value(*option)));
        *target = *when;
    }
    if (filter.fromUtc.isValid() && filter.toUtc.isValid() && filter.fromUtc > filter.toUtc)
        return usage(err, QStringLiteral("--since is after --until"));
    filter.tooShort = filter.skipList = filter.portLost = filter.cut = parser.isSet(notLogged);
    filter.station = parser.value(station);

    if (parser.isSet(server) && (parser.isSet(local) || parser.isSet(db)))
        return usage(err, QStringLiteral("--server reads the server; --local and --db read a local file"));
    // As the program finds its journal: kelvara.conf names the file and the
    // server; --db names a local file and so reads no server.
    const StationConf conf = loadStationConf(parser.isSet(confOption)
                                                 ? parser.value(confOption)
                                                 : QDir(startFolder).absoluteFilePath(QStringLiteral("kelvara.conf")));
    const QString serverUri = parser.isSet(server)                          ? parser.value(server)
                              : parser.isSet(local) || parser.isSet(db) ? QString()
                                                                        : conf.journal.server;
    const bool onServer = !serverUri.isEmpty();
    const QString path = onServer ? journal::withoutPassword(serverUri)
                                  : parser.isSet(db) ? parser.value(db) : conf.journal.file;
    Connection connection;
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
        if (opening.kind == journal::ReadOpening::Newer || !opening.usable()) {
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
        const journal::ParsedAddress parsed = journal::parseServerUri(serverUri);
        const QString text = onServer ? journal::scrubbed(error.simplified(),
                                                          parsed.address.value_or(journal::ServerAddress{}))
                                      : error;
        return path + QStringLiteral(": ") + text;
    };
    const QTimeZone zone = inUtc ? QTimeZone::utc() : QTimeZone::systemTimeZone();
    history::HistoryQuery query(QSqlDatabase::database(connection.name(), false));
    QString error;

    if (exporting) {
        // The local column is local time even under --utc.
        history::LocalIso local(QTimeZone::systemTimeZone());
        QString readError;
        const bool written = writeOut(
            parser.value(csv), out,
            [&](QIODevice &file) {
                QByteArray buffer = history::periodsCsvHeader();
                // A write that fails stops the reading; it stays the
                // export's failure.
                bool put = true;
                if (!empty && !query.forEachPeriod(filter, [&](const history::Period &p) {
                        history::appendPeriodCsv(buffer, p, local);
                        if (buffer.size() < (1 << 20))
                            return true;
                        put = file.write(buffer) == buffer.size();
                        buffer.clear();
                        return put;
                    })) {
                    readError = query.lastError();
                    return false;
                }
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
        const auto found = query.frequencies(filter);
        if (!found) {
            say(err, QStringLiteral("kelvara-journal: %1\n").arg(readFault(query.lastError())));
            return kJournalFault;
        }
        rows = *found;
        // A server is every station's record: its stats say whose.
        if (onServer && filter.station.isEmpty() && !parser.isSet(csv)) {
            const auto names = query.stations();
            if (!names) {
                say(err, QStringLiteral("kelvara-journal: %1\n").arg(readFault(query.lastError())));
                return kJournalFault;
            }
            for (const QString &name : *names) {
                if (names->size() < 2)
                    break;
                history::Filter one = filter;
                one.station = name;
                const auto theirs = query.frequencies(one);
                if (!theirs) {
                    say(err, QStringLiteral("kelvara-journal: %1\n").arg(readFault(query.lastError())));
                    return kJournalFault;
                }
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
                for (const history::FrequencyStats &s : rows)
                    bytes += history::tableCsvLine(s, local);
                return file.write(bytes) == bytes.size();
            },
            error);
        if (!written) {
            say(err, QStringLiteral("kelvara-journal: %1\n").arg(error));
            return kJournalFault;
        }
        return kOk;
    }
    say(out, perStation.isEmpty() ? statsText(rows, zone) : stationStatsText(perStation, zone));
    return finished(out, err);
}

} // namespace journalcommand
