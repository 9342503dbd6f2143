/*
 * Builds CSV rows for periods and for totals per frequency, as UTF-8 bytes. Cells that may need
 * quoting go through one of two writers: a plain one that quotes only where the format needs it,
 * and one for free text that also keeps formulas from running. Local times come from a LocalIso
 * the caller passes in and should reuse from row to row, since its cache of offsets fills as it is
 * called.
 */
#include "journal/historycsv.h"

#include "journal/schema.h"

namespace history {

void appendCsvField(QByteArray &out, QStringView value);
void appendTextCsvField(QByteArray &out, QStringView value);

namespace {

QByteArray line(std::initializer_list<QString> fields)
{
    QByteArray out;
    out.reserve(256);
    bool first = true;
    for (const QString &f : fields) {
        if (!first)
            out += ',';
        first = false;
        appendCsvField(out, f);
    }
    out += "\r\n";
    return out;
}

QString utcIso(const QDateTime &instant)
{
    return instant.isValid() ? writeIso(instant.toMSecsSinceEpoch(), 0, true) : QString();
}

QString hzText(const FrequencyKey &key)
{
    return key.hz ? QString::number(*key.hz) : QString();
}

} // namespace

void appendCsvField(QByteArray &out, QStringView value)
{
    // Plain ASCII without a comma, quote or line end goes as it is: the
    // usual case, byte by byte without a conversion.
    bool plain = true;
    for (QChar c : value) {
        const char16_t u = c.unicode();
        if (u >= 0x80 || u == u',' || u == u'"' || u == u'\n' || u == u'\r') {
            plain = false;
            break;
        }
    }
    if (plain) {
        // Each character here is below 0x80 and takes one byte, so the buffer grows by exactly the
        // text's length.
        const qsizetype at = out.size();
        out.resize(at + value.size());
        char *to = out.data() + at;
        for (QChar c : value)
            *to++ = char(c.unicode());
        return;
    }
    QByteArray bytes = value.toUtf8();
    // Non-ASCII letters alone need no quotes, so Köln goes out bare. Searching the bytes is exact,
    // as UTF-8 never uses an ASCII byte inside a longer character.
    if (!bytes.contains(',') && !bytes.contains('"') && !bytes.contains('\n') && !bytes.contains('\r')) {
        out += bytes;
        return;
    }
    bytes.replace('"', "\"\"");
    out += '"';
    out += bytes;
    out += '"';
}

void appendTextCsvField(QByteArray &out, QStringView value)
{
    // A spreadsheet runs a cell that starts so as a formula; the quote mark
    // makes it text (OWASP's advice on CSV injection).
    const char16_t first = value.isEmpty() ? 0 : value.front().unicode();
    // Empty text gives 0 and takes the plain way. A cell that fails this test is quoted whatever
    // else it holds: -5"A comes out as "'-5""A".
    if (first != u'=' && first != u'+' && first != u'-' && first != u'@' && first != u'\t' && first != u'\r') {
        appendCsvField(out, value);
        return;
    }
    QByteArray bytes = value.toUtf8();
    bytes.replace('"', "\"\"");
    out += "\"'";
    out += bytes;
    out += '"';
}

QByteArray textCsvField(const QString &value)
{
    QByteArray out;
    appendTextCsvField(out, value);
    return out;
}

QByteArray csvField(const QString &value)
{
    QByteArray out;
    appendCsvField(out, value);
    return out;
}

QByteArray periodsCsvHeader()
{
    return "id,station,start_utc,start_local,end_utc,end_local,duration_s,frequency_hz,frequency_text,level,"
           "logged,why_not,clip\r\n";
}

QByteArray tableCsvHeader()
{
    return "frequency_hz,frequency_text,hits,total_s,longest_s,first_heard_utc,first_heard_local,last_heard_utc,"
           "last_heard_local,strongest_level\r\n";
}

QString LocalIso::operator()(const QDateTime &utc)
{
    if (!utc.isValid())
        return {};
    const qint64 ms = utc.toMSecsSinceEpoch();
    // Rounds down before 1970 too, where plain division would round towards zero: -1 ms gives hour
    // -1, not 0, so the hour starts at or before the instant.
    const qint64 hour = ms >= 0 ? ms / 3'600'000 : (ms - 3'599'999) / 3'600'000;
    int offset = 0;
    const auto cached = m_offsets.constFind(hour);
    if (cached != m_offsets.constEnd()) {
        offset = *cached;
    } else {
        const QDateTime start = QDateTime::fromMSecsSinceEpoch(hour * 3'600'000, Qt::UTC);
        const int atStart = m_zone.offsetFromUtc(start);
        const int atEnd = m_zone.offsetFromUtc(start.addMSecs(3'599'999));
        // An hour in which the offset changes is not stored, since one value cannot serve both
        // sides of the change; its instants are looked up one by one. A zone can change in the
        // middle of a UTC hour, hence the test at both ends.
        if (atStart == atEnd)
            m_offsets.insert(hour, atStart);
        offset = atStart == atEnd ? atStart : m_zone.offsetFromUtc(utc);
    }
    return writeIso(ms, offset, false);
}

QString seconds(qint64 ms)
{
    const qint64 a = std::abs(ms);
    QString text = QString::number(a / 1000);
    // The sign comes from ms, as the whole seconds may be 0: -250 gives "0", then "-0", then
    // "-0.250".
    if (ms < 0)
        text.prepend(u'-');
    const int rest = int(a % 1000);
    const QChar fraction[4] = {u'.', QChar(char16_t(u'0' + rest / 100)), QChar(char16_t(u'0' + rest / 10 % 10)),
                               QChar(char16_t(u'0' + rest % 10))};
    text.append(fraction, 4);
    return text;
}

QString clipCsvText(const std::optional<ClipRef> &clip)
{
    if (!clip)
        return {};
    const bool file = clip->state == ClipState::Recording || clipHasFile(clip->state);
    // A state that should have a file but comes with an empty path shows the state's text instead.
    return file && !clip->path.isEmpty() ? clip->path : QString::fromLatin1(clipStateText(clip->state));
}

void appendPeriodCsv(QByteArray &out, const Period &p, LocalIso &local)
{
    // Straight into the export's buffer: a million lines.
    const auto field = [&out](QStringView value) {
        appendCsvField(out, value);
        out += ',';
    };
    // Id, station and why not may come from any station of the server, so
    // they go as text; numbers and the frequency's text as they are.
    const auto text = [&out](QStringView value) {
        appendTextCsvField(out, value);
        out += ',';
    };
    // The cells from here on must keep the order of periodsCsvHeader; a column added to one needs
    // its place in the other.
    text(p.id);
    text(p.station);
    field(utcIso(p.startUtc));
    field(local(p.startUtc));
    field(utcIso(p.endUtc));
    field(local(p.endUtc));
    field(seconds(p.durationMs));
    // Without a frequency the cell stays empty but its comma is still written, which keeps the
    // later columns in place.
    if (p.key.hz)
        out += QByteArray::number(*p.key.hz);
    out += ',';
    field(p.frequencyText);
    out += QByteArray::number(p.level);
    out += p.logged ? ",1," : ",0,";
    appendTextCsvField(out, p.whyNot);
    out += ',';
    appendTextCsvField(out, clipCsvText(p.clip));
    out += "\r\n";
}

QByteArray periodCsvLine(const Period &p, LocalIso &local)
{
    QByteArray out;
    appendPeriodCsv(out, p, local);
    return out;
}

QByteArray tableCsvLine(const FrequencyStats &s, LocalIso &local)
{
    // The order must match tableCsvHeader.
    return line({hzText(s.key), frequencyLabel(s.key), QString::number(s.hits), seconds(s.totalMs),
                 seconds(s.longestMs), utcIso(s.firstUtc), local(s.firstUtc), utcIso(s.lastUtc),
                 local(s.lastUtc), QString::number(s.strongest)});
}

} // namespace history
