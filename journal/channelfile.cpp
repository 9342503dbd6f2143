/*
 * Reads channel lists in CHIRP's, Gqrx's and its own format, writes all three, and plans an import
 * against an existing list. readChannelFile picks the format by the header and hands the decoded
 * lines to one reader; the readers put channels and faults into a shared Reader. A bad row costs
 * only itself, but a quote left open ends the reading. The frequency in hertz is the key
 * throughout: Reader drops repeats of it, the writers sort by it, and planImport matches on it,
 * changing only the fields its mask names.
 */
#include "journal/channelfile.h"

#include <QHash>
#include <QStringDecoder>
#include <QStringList>

#include <algorithm>
#include <map>

namespace channels {

namespace {

// CHIRP's CSV as CHIRP writes it today; it reads any subset by the names.
const QStringList kChirpColumns = {
    "Location", "Name",     "Frequency", "Duplex", "Offset", "Tone",    "rToneFreq",
    "cToneFreq", "DtcsCode", "DtcsPolarity", "RxDtcsCode", "CrossMode", "Mode", "TStep",
    "Skip",     "Power",    "Comment",   "URCALL", "RPT1CALL", "RPT2CALL", "DVCODE"};
// readChannelFile knows this format by frequency_hz in first place, so that column must stay
// first.
const QStringList kOwnColumns = {"frequency_hz", "name", "tag", "note", "watch", "skip",
                                 "tolerance_hz", "tone", "changed_utc", "changed_by"};
constexpr char kUntagged[] = "Untagged"; // Gqrx's name for no tag
constexpr qint64 kHighestHz = 1'000'000'000'000; // 1 THz: beyond any receiver

// One line of the file, decoded, or marked as not UTF-8.
struct Line {
    QString text;
    bool decoded = true;
};

// Splits the bytes before decoding, so that one bad line is marked without spoiling the rest; in
// UTF-8 a newline byte is never part of a longer character. Blank lines are kept, so index plus
// one is the line's number in the file.
std::vector<Line> splitLines(const QByteArray &bytes)
{
    std::vector<Line> lines;
    qsizetype start = 0;
    // A UTF-8 byte-order mark, as spreadsheets write one, is no text.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        start = 3;
    // A newline at the very end starts no further line: "a\nb\n" gives two.
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            end = bytes.size();
        QByteArray raw = bytes.mid(start, end - start);
        if (raw.endsWith('\r'))
            raw.chop(1);
        // Stateless makes a character cut off at the line's end an error, instead of one awaiting
        // more bytes.
        QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        Line line;
        line.text = decode(raw);
        // Decoding happens as the result is turned into a QString, so the error can be asked for
        // only after the assignment above.
        line.decoded = !decode.hasError();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// A CSV record from line `at` on (a quoted field may run over lines); at
// moves past it. Nothing when a quote is left open at the end.
std::optional<QStringList> csvRecord(const std::vector<Line> &lines, std::size_t &at, bool *decoded)
{
    QStringList fields;
    QString field;
    bool quoted = false;
    *decoded = true;
    // A record may take several lines, so callers note the line number before the call. One
    // undecodable line marks the whole record.
    for (; at < lines.size(); ++at) {
        const QString &text = lines[at].text;
        *decoded = *decoded && lines[at].decoded;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            if (quoted) {
                if (c == u'"') {
                    // Inside quotes a doubled quote stands for one: "a ""b""" reads as a "b".
                    if (i + 1 < text.size() && text[i + 1] == u'"') {
                        field += u'"';
                        ++i;
                    } else {
                        quoted = false;
                    }
                } else {
                    field += c;
                }
            } else if (c == u'"' && field.isEmpty()) {
                // Only at the start of a field does a quote open quoting; in 5" whip it is plain
                // text.
                quoted = true;
            } else if (c == u',') {
                fields.append(field);
                field.clear();
            } else {
                field += c;
            }
        }
        // The line's end closes the last field, which no comma follows.
        if (!quoted) {
            fields.append(field);
            ++at;
            return fields;
        }
        // Puts back the line break that splitLines took out of a quoted field; a CRLF there comes
        // back as a bare newline.
        field += u'\n';
    }
    // By now `at` is at the end: the open quote has swallowed all the lines that were left.
    return std::nullopt;
}

QByteArray csvCell(const QString &value)
{
    if (!value.contains(u',') && !value.contains(u'"') && !value.contains(u'\n') && !value.contains(u'\r'))
        return value.toUtf8();
    QString quoted = value;
    // The quotes inside are doubled before the outer ones go on, the form csvRecord undoes: say
    // "hi" becomes "say ""hi""".
    quoted.replace(u'"', QStringLiteral("\"\""));
    return '"' + quoted.toUtf8() + '"';
}

QByteArray csvRow(const QStringList &cells)
{
    QByteArray out;
    for (qsizetype i = 0; i < cells.size(); ++i) {
        if (i > 0)
            out += ',';
        out += csvCell(cells[i]);
    }
    return out + "\r\n";
}

bool isBlank(const Line &line)
{
    return line.text.trimmed().isEmpty();
}

// Gathers one file's result. A row is either taken as a channel or reported as a fault with its
// line, and faults stay in the order they were met.
struct Reader {
    ChannelFile out;
    std::map<qint64, int> seen; // frequency -> line

    void fault(int line, const QString &text) { out.faults.push_back({line, text}); }
    void take(int line, Channel c)
    {
        // emplace leaves an existing entry alone, so the first row of a frequency wins and `it`
        // gives its line. Readers call take last, so a row that failed a check does not claim its
        // frequency.
        const auto [it, fresh] = seen.emplace(c.frequencyHz, line);
        if (!fresh) {
            fault(line, QStringLiteral("%1 MHz again (line %2); this row is left out")
                            .arg(megahertzText(c.frequencyHz))
                            .arg(it->second));
            return;
        }
        out.channels.push_back({line, std::move(c)});
    }
    bool frequencyInRange(int line, qint64 hz, const QString &text)
    {
        // Zero is refused too, though both number parsers let it through.
        if (hz > 0 && hz <= kHighestHz)
            return true;
        fault(line, QStringLiteral("frequency \"%1\" is out of range").arg(text));
        return false;
    }
};

QString notUtf8(int line)
{
    Q_UNUSED(line);
    return QStringLiteral("not UTF-8 text (Latin-1 or another encoding?); the row is left out");
}

// CHIRP's tone columns as one text, the mode first; empty for no tone.
QString chirpTone(const QHash<QString, QString> &cell)
{
    const QString mode = cell.value(QStringLiteral("Tone")).trimmed();
    const QString r = cell.value(QStringLiteral("rToneFreq")).trimmed();
    QString c = cell.value(QStringLiteral("cToneFreq")).trimmed();
    // Without a cToneFreq of its own, a squelch mode falls back on rToneFreq.
    if (c.isEmpty())
        c = r;
    const QString dtcs = cell.value(QStringLiteral("DtcsCode")).trimmed();
    QString polarity = cell.value(QStringLiteral("DtcsPolarity")).trimmed();
    if (polarity.isEmpty())
        polarity = QStringLiteral("NN");
    // The mode decides: tone columns may hold values, as writeChirp fills them in every row, and
    // still mean no tone.
    if (mode.isEmpty())
        return {};
    // As CHIRP keeps them: Tone sends rToneFreq; TSQL and TSQL-R listen for
    // cToneFreq; DTCS and DTCS-R use DtcsCode (RxDtcsCode serves Cross).
    if (mode == u"Tone")
        return mode + u' ' + r;
    if (mode == u"TSQL" || mode == u"TSQL-R")
        return mode + u' ' + c;
    // Gives, for example, "DTCS 023 NN".
    if (mode == u"DTCS" || mode == u"DTCS-R")
        return mode + u' ' + dtcs + u' ' + polarity;
    if (mode == u"Cross") {
        QString cross = cell.value(QStringLiteral("CrossMode")).trimmed();
        if (cross.isEmpty())
            cross = QStringLiteral("Tone->Tone");
        // writeChirp takes this text apart by position, so both must keep the same order. The
        // receive code is optional and therefore goes last.
        QStringList parts{mode, cross, r, c, dtcs, polarity};
        const QString rxDtcs = cell.value(QStringLiteral("RxDtcsCode")).trimmed();
        if (!rxDtcs.isEmpty())
            parts.append(rxDtcs);
        return parts.join(u' ');
    }
    // A mode not known here keeps its name and loses its values.
    return mode;
}

void readChirp(Reader &r, const std::vector<Line> &lines, std::size_t at, const QStringList &header)
{
    // Cells are looked up by name, so the columns may come in any order and a missing one reads as
    // empty.
    QStringList names;
    for (const QString &h : header)
        names.append(h.trimmed());
    while (at < lines.size()) {
        // Taken before csvRecord moves `at`, so faults and channels point to the row's first line.
        const int lineNo = int(at) + 1;
        // csvRecord is not called for these lines, so `at` must be moved here or the loop would
        // never end.
        if (isBlank(lines[at]) || lines[at].text.startsWith(u'#')) {
            ++at;
            continue;
        }
        bool decoded = true;
        const auto fields = csvRecord(lines, at, &decoded);
        if (!fields) {
            r.fault(lineNo, QStringLiteral("a quoted field is not closed before the end of the file"));
            return;
        }
        // The record is already consumed, so continue goes on with the next row.
        if (!decoded) {
            r.fault(lineNo, notUtf8(lineNo));
            continue;
        }
        // A short row would be read past its end below. A longer one passes, and its extra fields
        // are ignored.
        if (fields->size() < names.size()) {
            r.fault(lineNo, QStringLiteral("cut short: %1 of the header's %2 columns").arg(fields->size()).arg(names.size()));
            continue;
        }
        QHash<QString, QString> cell;
        for (qsizetype i = 0; i < names.size(); ++i)
            cell.insert(names[i], fields->at(i));
        const QString frequency = cell.value(QStringLiteral("Frequency")).trimmed();
        const std::optional<qint64> hz = hertzFromMegahertz(frequency);
        if (!hz) {
            r.fault(lineNo, QStringLiteral("frequency \"%1\" is not a number of megahertz").arg(frequency));
            continue;
        }
        if (!r.frequencyInRange(lineNo, *hz, frequency))
            continue;
        Channel c;
        c.frequencyHz = *hz;
        // CHIRP pads names to the radio's width.
        c.name = cell.value(QStringLiteral("Name")).trimmed();
        c.note = cell.value(QStringLiteral("Comment"));
        // Any other value than S counts as not skipped.
        c.skip = cell.value(QStringLiteral("Skip")).trimmed() == u"S";
        c.tone = chirpTone(cell);
        r.take(lineNo, std::move(c));
    }
}

// Works line by line without csvRecord: there is no quoting here, and a semicolon always separates
// fields.
void readGqrx(Reader &r, const std::vector<Line> &lines)
{
    // Tags (name; colour) up to the first blank line or the bookmarks'
    // header, then one bookmark a line.
    std::size_t at = 0;
    // Only finds where the bookmarks begin. Nothing is kept of the tag list, as each bookmark
    // names its own tags.
    for (; at < lines.size(); ++at) {
        const QString text = lines[at].text.trimmed();
        if (text.isEmpty() || text.startsWith(QLatin1String("# Frequency")))
            break;
    }
    for (; at < lines.size(); ++at) {
        const int lineNo = int(at) + 1;
        const QString text = lines[at].text.trimmed();
        if (text.isEmpty() || text.startsWith(u'#'))
            continue;
        if (!lines[at].decoded) {
            r.fault(lineNo, notUtf8(lineNo));
            continue;
        }
        const QStringList fields = lines[at].text.split(u';');
        // The fields are frequency, name, modulation, bandwidth and tags; modulation and bandwidth
        // are not kept.
        if (fields.size() < 5) {
            r.fault(lineNo, QStringLiteral("cut short: %1 of a bookmark's 5 fields").arg(fields.size()));
            continue;
        }
        const QString frequency = fields[0].trimmed();
        bool ok = false;
        const qint64 hz = frequency.toLongLong(&ok);
        if (!ok) {
            r.fault(lineNo, QStringLiteral("frequency \"%1\" is not a number of hertz").arg(frequency));
            continue;
        }
        if (!r.frequencyInRange(lineNo, hz, frequency))
            continue;
        Channel c;
        c.frequencyHz = hz;
        c.name = fields[1].trimmed();
        // A channel holds one tag, so the first that is not blank is taken: " ,Air,Sea" gives Air.
        // If that one is Untagged, the tag stays empty and the rest are not looked at.
        for (const QString &tag : fields[4].split(u',')) {
            const QString t = tag.trimmed();
            if (!t.isEmpty()) {
                if (t != QLatin1String(kUntagged))
                    c.tag = t;
                break;
            }
        }
        r.take(lineNo, std::move(c));
    }
}

// Blank, which is also what an absent column reads as, means false; anything but 1 or 0, such as
// "yes", gives nothing, so the caller can report it.
std::optional<bool> flag(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty() || t == u"0")
        return false;
    if (t == u"1")
        return true;
    return std::nullopt;
}

// Goes row by row as readChirp does, except that a line starting with # is data and the text cells
// are kept untrimmed.
void readOwn(Reader &r, const std::vector<Line> &lines, std::size_t at, const QStringList &header)
{
    QStringList names;
    for (const QString &h : header)
        names.append(h.trimmed());
    while (at < lines.size()) {
        const int lineNo = int(at) + 1;
        if (isBlank(lines[at])) {
            ++at;
            continue;
        }
        bool decoded = true;
        const auto fields = csvRecord(lines, at, &decoded);
        if (!fields) {
            r.fault(lineNo, QStringLiteral("a quoted field is not closed before the end of the file"));
            return;
        }
        if (!decoded) {
            r.fault(lineNo, notUtf8(lineNo));
            continue;
        }
        if (fields->size() < names.size()) {
            r.fault(lineNo, QStringLiteral("cut short: %1 of the header's %2 columns").arg(fields->size()).arg(names.size()));
            continue;
        }
        QHash<QString, QString> cell;
        for (qsizetype i = 0; i < names.size(); ++i)
            cell.insert(names[i], fields->at(i));
        const QString frequency = cell.value(QStringLiteral("frequency_hz")).trimmed();
        bool ok = false;
        const qint64 hz = frequency.toLongLong(&ok);
        if (!ok) {
            r.fault(lineNo, QStringLiteral("frequency \"%1\" is not a number of hertz").arg(frequency));
            continue;
        }
        if (!r.frequencyInRange(lineNo, hz, frequency))
            continue;
        // changed_utc and changed_by are written by writeOwnCsv but not taken from the file here.
        Channel c;
        c.frequencyHz = hz;
        c.name = cell.value(QStringLiteral("name"));
        c.tag = cell.value(QStringLiteral("tag"));
        c.note = cell.value(QStringLiteral("note"));
        c.tone = cell.value(QStringLiteral("tone"));
        const auto watch = flag(cell.value(QStringLiteral("watch")));
        const auto skip = flag(cell.value(QStringLiteral("skip")));
        // If watch could be read, skip is the one at fault; if both are bad, only watch is
        // reported.
        if (!watch || !skip) {
            r.fault(lineNo, QStringLiteral("%1 \"%2\" is neither 1 nor 0")
                                .arg(watch ? QStringLiteral("skip") : QStringLiteral("watch"),
                                     cell.value(watch ? QStringLiteral("skip") : QStringLiteral("watch"))));
            continue;
        }
        c.watch = *watch;
        c.skip = *skip;
        const QString tolerance = cell.value(QStringLiteral("tolerance_hz")).trimmed();
        // Blank leaves the tolerance unset, which is not the same as a tolerance of 0.
        if (!tolerance.isEmpty()) {
            const qint64 t = tolerance.toLongLong(&ok);
            if (!ok || t < 0) {
                r.fault(lineNo, QStringLiteral("tolerance \"%1\" is not a number of hertz").arg(tolerance));
                continue;
            }
            c.toleranceHz = t;
        }
        r.take(lineNo, std::move(c));
    }
}

} // namespace

QString formatName(FileFormat format)
{
    switch (format) {
    case FileFormat::Chirp:
        return QStringLiteral("CHIRP");
    case FileFormat::Gqrx:
        return QStringLiteral("Gqrx");
    case FileFormat::Own:
        return QStringLiteral("Kelvara");
    case FileFormat::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

// Must name just what the format's reader fills in. A bit too many would let planImport overwrite
// a channel's field with an empty one; a bit too few would ignore what the file says.
unsigned fieldsOf(FileFormat format)
{
    switch (format) {
    case FileFormat::Chirp:
        return FieldName | FieldNote | FieldSkip | FieldTone;
    case FileFormat::Gqrx:
        return FieldName | FieldTag;
    case FileFormat::Own:
        return FieldName | FieldTag | FieldNote | FieldWatch | FieldSkip | FieldTolerance | FieldTone;
    case FileFormat::Unknown:
        break;
    }
    return 0;
}

QString faultLine(const FileFault &fault)
{
    return fault.line > 0 ? QStringLiteral("line %1: %2").arg(fault.line).arg(fault.text) : fault.text;
}

ChannelFile readChannelFile(const QByteArray &bytes)
{
    Reader r;
    // UTF-16 (a byte-order mark, or the NUL bytes of its ASCII) is read as
    // no line at all: each would be a fault.
    const QByteArray head = bytes.left(4096);
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF") || head.contains('\0')) {
        // unreadable means that no row was tried; faults of single rows leave it unset.
        r.out.unreadable = true;
        r.fault(0, QStringLiteral("the file is UTF-16 or binary, not UTF-8 text; save it as UTF-8 and import it "
                                  "again"));
        return r.out;
    }
    const std::vector<Line> lines = splitLines(bytes);
    std::size_t at = 0;
    while (at < lines.size() && isBlank(lines[at]))
        ++at;
    if (at == lines.size()) {
        r.out.unreadable = true;
        r.fault(0, QStringLiteral("the file is empty"));
        return r.out;
    }
    const QString first = lines[at].text.trimmed();
    // Must come before the lines starting with # are skipped as comments, since Gqrx's own headers
    // start that way.
    if (first.startsWith(QLatin1String("# Tag name")) || first.startsWith(QLatin1String("# Frequency"))) {
        r.out.format = FileFormat::Gqrx;
        readGqrx(r, lines);
        return r.out;
    }
    // CHIRP's comments come before its header too.
    while (at < lines.size() && (isBlank(lines[at]) || lines[at].text.startsWith(u'#')))
        ++at;
    const int headerLine = int(at) + 1;
    bool decoded = true;
    // csvRecord leaves `at` on the first row after the header, where the reader starts. If only
    // comments were found there is no header, and `has` is false for every name.
    const auto header = at < lines.size() ? csvRecord(lines, at, &decoded) : std::nullopt;
    const auto has = [&](const char *name) {
        return header && std::any_of(header->begin(), header->end(),
                                     [name](const QString &h) { return h.trimmed() == QLatin1String(name); });
    };
    // CHIRP's three names may stand anywhere in the header.
    if (decoded && has("Location") && has("Frequency") && has("Name")) {
        r.out.format = FileFormat::Chirp;
        readChirp(r, lines, at, *header);
    } else if (decoded && header && !header->isEmpty() && header->first().trimmed() == u"frequency_hz"
               && has("name")) {
        r.out.format = FileFormat::Own;
        readOwn(r, lines, at, *header);
    } else {
        r.out.unreadable = true;
        r.fault(headerLine, QStringLiteral("the header is none of CHIRP's (Location,Name,Frequency,...), Gqrx's "
                                           "(# Tag name; color) or Kelvara's (frequency_hz,name,...)"));
    }
    return r.out;
}

QString megahertzText(qint64 hz)
{
    // Whole-number arithmetic, so no rounding. The padding to six digits matters: 7012500 gives
    // 7.012500, not 7.12500.
    return QStringLiteral("%1.%2").arg(hz / 1'000'000).arg(hz % 1'000'000, 6, 10, QLatin1Char('0'));
}

std::optional<qint64> hertzFromMegahertz(QStringView text)
{
    const qsizetype point = text.indexOf(u'.');
    const QStringView whole = point < 0 ? text : text.left(point);
    const QStringView fraction = point < 0 ? QStringView() : text.mid(point + 1);
    // Seven digits at most keep the product below far inside 64 bits, and a seventh decimal would
    // be less than a hertz. "145" and "145." pass; ".5" does not.
    if (whole.isEmpty() || whole.size() > 7 || fraction.size() > 6)
        return std::nullopt;
    const auto digits = [](QStringView s) {
        return std::all_of(s.begin(), s.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    };
    // Refuses signs, exponents, spaces and a second point, which would otherwise land in one of
    // the two parts.
    if (!digits(whole) || !digits(fraction))
        return std::nullopt;
    qint64 hz = whole.toLongLong() * 1'000'000;
    // The first decimal is worth 100 kHz and each next one a tenth of that: "145.5" is 145000000 +
    // 5 * 100000 = 145500000.
    qint64 scale = 100'000;
    for (QChar c : fraction) {
        hz += (c.unicode() - u'0') * scale;
        scale /= 10;
    }
    return hz;
}

namespace {

// Deleted channels stay in the list with a flag, so each writer goes through here to leave them
// out.
std::vector<Channel> listed(const std::vector<Channel> &list)
{
    std::vector<Channel> out;
    std::copy_if(list.begin(), list.end(), std::back_inserter(out), [](const Channel &c) { return !c.deleted; });
    std::stable_sort(out.begin(), out.end(),
                     [](const Channel &a, const Channel &b) { return a.frequencyHz < b.frequencyHz; });
    return out;
}

} // namespace

QByteArray writeChirp(const std::vector<Channel> &list)
{
    QByteArray out = csvRow(kChirpColumns);
    int location = 0; // CHIRP's own files start at memory 0
    for (const Channel &c : listed(list)) {
        // Values for the columns that the channel's tone does not set; with an empty mode
        // chirpTone ignores them all.
        QString mode, r = QStringLiteral("88.5"), ct = QStringLiteral("88.5"), dtcs = QStringLiteral("023"),
                      rxDtcs = QStringLiteral("023"), polarity = QStringLiteral("NN"),
                      cross = QStringLiteral("Tone->Tone");
        // Undoes the text chirpTone builds: "DTCS 023 NN" splits into mode, code and polarity.
        const QStringList tone = c.tone.split(u' ', Qt::SkipEmptyParts);
        if (!tone.isEmpty()) {
            mode = tone[0];
            // value() gives an empty string past the end, so a tone with few parts is no error.
            const QString v1 = tone.value(1), v2 = tone.value(2);
            if (mode == u"Tone" && !v1.isEmpty()) {
                r = v1;
            } else if ((mode == u"TSQL" || mode == u"TSQL-R") && !v1.isEmpty()) {
                r = ct = v1; // both, as CHIRP writes a squelch tone
            } else if ((mode == u"DTCS" || mode == u"DTCS-R") && !v1.isEmpty()) {
                dtcs = v1;
                if (!v2.isEmpty())
                    polarity = v2;
            } else if (mode == u"Cross" && tone.size() >= 6) {
                // Six parts are the mode and the five values chirpTone always adds; with fewer,
                // all the defaults stand.
                cross = tone[1];
                r = tone[2];
                ct = tone[3];
                dtcs = tone[4];
                polarity = tone[5];
                if (tone.size() >= 7)
                    rxDtcs = tone[6];
            }
        }
        // The cells must match kChirpColumns in number and order. The location counts only rows
        // written, so deleted channels leave no holes.
        out += csvRow({QString::number(location++), c.name, megahertzText(c.frequencyHz), QString(),
                       QStringLiteral("0.000000"), mode, r, ct, dtcs, polarity, rxDtcs, cross, QStringLiteral("FM"),
                       QStringLiteral("5.00"), c.skip ? QStringLiteral("S") : QString(), QStringLiteral("50W"), c.note,
                       QString(), QString(), QString(), QString()});
    }
    return out;
}

QByteArray writeGqrx(const std::vector<Channel> &list)
{
    // Gqrx splits on ';' and its tags on ',': those cannot stand in a field.
    const auto field = [](QString text, bool tag) {
        // The order matters for tags: the semicolon becomes a comma first and then a space, so
        // "a;b" ends as "a b". In a name it stays "a,b".
        text.replace(u';', u',');
        if (tag)
            text.replace(u',', u' ');
        text.replace(u'\n', u' ');
        return text.trimmed();
    };
    const std::vector<Channel> rows = listed(list);
    QStringList tags;
    for (const Channel &c : rows) {
        const QString t = field(c.tag, true);
        // Each tag is listed once, cleaned by the same `field` as in the bookmarks, so that the
        // two spellings agree.
        if (!t.isEmpty() && !tags.contains(t))
            tags.append(t);
    }
    QString out = QStringLiteral("# Tag name").leftJustified(20) + QStringLiteral(";  color\n");
    for (const QString &t : tags)
        out += t.leftJustified(20) + QStringLiteral("; #c0c0c0\n");
    // The blank line ends the tag list; readGqrx also stops there.
    out += u'\n';
    out += QStringLiteral("# Frequency").leftJustified(12) + QStringLiteral("; ") + QStringLiteral("Name").leftJustified(25)
           + QStringLiteral("; ") + QStringLiteral("Modulation").leftJustified(20) + QStringLiteral("; ")
           + QStringLiteral("Bandwidth").rightJustified(10) + QStringLiteral("; Tags\n");
    for (const Channel &c : rows) {
        const QString t = field(c.tag, true);
        // Padding only lines the columns up and never cuts, so a long name is written whole.
        // Modulation and bandwidth are the same for all, as a channel's tone, note and flags have
        // no place here.
        out += QString::number(c.frequencyHz).rightJustified(12) + QStringLiteral("; ")
               + field(c.name, false).leftJustified(25) + QStringLiteral("; ")
               + QStringLiteral("Narrow FM").leftJustified(20) + QStringLiteral("; ")
               + QStringLiteral("10000").rightJustified(10) + QStringLiteral("; ")
               + (t.isEmpty() ? QLatin1String(kUntagged) : t) + u'\n';
    }
    return out.toUtf8();
}

QByteArray writeOwnCsv(const std::vector<Channel> &list)
{
    QByteArray out = csvRow(kOwnColumns);
    // An unset tolerance becomes an empty cell, not 0, so readOwn can tell the two apart.
    for (const Channel &c : listed(list))
        out += csvRow({QString::number(c.frequencyHz), c.name, c.tag, c.note, c.watch ? "1" : "0", c.skip ? "1" : "0",
                       c.toleranceHz ? QString::number(*c.toleranceHz) : QString(), c.tone,
                       c.changedUtc.isValid() ? c.changedUtc.toString(Qt::ISODateWithMs) : QString(), c.changedBy});
    return out;
}

std::vector<Channel> ImportPlan::toSave() const
{
    // Of a changed channel only the new state is saved; unchanged ones are left out.
    std::vector<Channel> out = added;
    for (const auto &[before, after] : changed)
        out.push_back(after);
    return out;
}

ImportPlan planImport(const std::vector<Channel> &existing, const std::vector<ReadChannel> &incoming, unsigned fields)
{
    // Holds pointers into `existing`, which must not change while the plan is made. If a frequency
    // occurs twice there, the first entry counts.
    std::map<qint64, const Channel *> there;
    for (const Channel &c : existing)
        there.emplace(c.frequencyHz, &c);
    ImportPlan plan;
    for (const ReadChannel &read : incoming) {
        const Channel &in = read.channel;
        const auto it = there.find(in.frequencyHz);
        // A deleted channel counts as absent: the file's row replaces it whole, and none of its
        // old fields are carried over.
        if (it == there.end() || it->second->deleted) {
            Channel added = in;
            added.deleted = false;
            plan.added.push_back(std::move(added));
            continue;
        }
        const Channel &before = *it->second;
        // Starts from the stored channel, so whatever the mask leaves out survives: a Gqrx import
        // changes name and tag but keeps the note and tone.
        Channel after = before;
        if (fields & FieldName)
            after.name = in.name;
        // A field in the mask is taken even when empty, so an untagged bookmark clears the tag.
        if (fields & FieldTag)
            after.tag = in.tag;
        if (fields & FieldNote)
            after.note = in.note;
        if (fields & FieldWatch)
            after.watch = in.watch;
        if (fields & FieldSkip)
            after.skip = in.skip;
        if (fields & FieldTolerance)
            after.toleranceHz = in.toleranceHz;
        if (fields & FieldTone)
            after.tone = in.tone;
        if (after.sameContent(before))
            plan.unchanged.push_back(before);
        else
            plan.changed.emplace_back(before, std::move(after));
    }
    return plan;
}

} // namespace channels
