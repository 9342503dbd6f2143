/*
 * Cuts the frequency text out of a log line and keeps a list of such texts without repeats. A line
 * that does not fit gives an empty string, which add turns away. Every ten-character piece of the
 * listed lines is also kept in a set, so a ten-character extract is found by hash.
 */
#include "windows/heardlist.h"

namespace {
constexpr qsizetype kExtractLength = 10;
constexpr QLatin1StringView kBeforeSignal(" MHz   signal: ");

bool isFrequencyChar(QChar c)
{
    return c == QLatin1Char('.') || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
           || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}
} // namespace

QString heardExtract(QStringView line)
{
    const qsizetype at = line.lastIndexOf(kBeforeSignal);
    // A missing marker gives -1, so this test covers that case too.
    if (at < kExtractLength)
        return {};
    const QStringView extract = line.mid(at - kExtractLength, kExtractLength);
    for (QChar c : extract)
        if (!isFrequencyChar(c))
            return {};
    // From 1 GHz up the megahertz have more than three digits
    // ("1296.500.00"): they are taken whole when the text stands alone.
    qsizetype start = at - kExtractLength;
    while (start > 0 && line[start - 1].isDigit() && line[start - 1].unicode() < 128)
        --start;
    // For "1296.500.00" the extract is "296.500.00" and start falls from 1 to 0, so all eleven
    // characters are returned.
    if (start < at - kExtractLength && extract[3] == QLatin1Char('.') && extract[7] == QLatin1Char('.')
        && (start == 0 || line[start - 1] == QLatin1Char(' ')))
        return line.mid(start, at - start).toString();
    return extract.toString();
}

HeardList::HeardList(const QStringList &lines) : m_lines(lines)
{
    for (const QString &l : lines)
        index(l);
}

void HeardList::index(const QString &line)
{
    for (qsizetype i = 0; i + kExtractLength <= line.size(); ++i)
        m_windows.insert(line.mid(i, kExtractLength));
}

bool HeardList::contains(const QString &extract) const
{
    if (extract.size() == kExtractLength)
        return m_windows.contains(extract);
    // The set holds only ten-character pieces; any other length needs this scan.
    for (const QString &l : m_lines)
        if (l.contains(extract))
            return true;
    return false;
}

bool HeardList::add(const QString &extract)
{
    if (extract.isEmpty() || contains(extract))
        return false;
    m_lines.append(extract);
    m_added.append(extract);
    // Keeps the set in step with m_lines, or the same ten-character extract would be added again.
    index(extract);
    return true;
}
