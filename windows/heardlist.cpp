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
    if (at < kExtractLength)
        return {};
    const QStringView extract = line.mid(at - kExtractLength, kExtractLength);
    for (QChar c : extract)
        if (!isFrequencyChar(c))
            return {};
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
    index(extract);
    return true;
}
