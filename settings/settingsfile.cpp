/*
 * Turns the bytes of the settings file into lines, lines into values, and values back into bytes.
 * A key is recognised anywhere in its line, but its value is cut from a fixed column, the one just
 * after a key that begins the line. Loading starts from the current values, so a port, speed, flag
 * or number the file lacks stays as it was.
 */
#include "settings/settingsfile.h"

#include <algorithm>

#include "platform/codepage.h"
#include "platform/convert.h"
#include "platform/failure.h"

QStringList splitSettingsLines(const QByteArray &bytes)
{
    QStringList lines;
    qsizetype end = bytes.indexOf('\x1A');
    if (end < 0)
        end = bytes.size();
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < end) {
        const char c = bytes[i];
        if (c == '\r' || c == '\n') {
            lines.append(fromCodePage(QByteArrayView(bytes).sliced(start, i - start)));
            // CR LF is one line end. Without this step the LF would add an empty line, and an
            // empty line ends the skip list.
            if (c == '\r' && i + 1 < end && bytes[i + 1] == '\n')
                ++i;
            start = ++i;
        } else {
            ++i;
        }
    }
    // After a final line end start equals end, so "A\r\n" gives one line and no empty second one.
    if (start < end)
        lines.append(fromCodePage(QByteArrayView(bytes).sliced(start, end - start)));
    return lines;
}

namespace {

// Blanks and tabs around the port name; anything else is part of it.
QString trimBlanks(const QString &text)
{
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && blank(text[from]))
        ++from;
    while (to > from && blank(text[to - 1]))
        --to;
    return text.mid(from, to - from);
}

// The value at a key's usual place. A key found after characters of more
// than one UTF-16 unit can put that place inside one: the cut takes such a
// character whole, so that its bytes are written back as they were read.
QString valueAt(const QString &line, qsizetype from, qsizetype length = -1)
{
    if (from > 0 && from < line.size() && line[from].isLowSurrogate() && line[from - 1].isHighSurrogate())
        --from;
    qsizetype to = length < 0 ? line.size() : std::min(line.size(), from + length);
    if (to > from && to < line.size() && line[to - 1].isHighSurrogate() && line[to].isLowSurrogate())
        ++to;
    return from < line.size() ? line.mid(from, to - from) : QString();
}

} // namespace

QString joinSkipList(const QStringList &skipList)
{
    QString joined;
    for (const QString &entry : skipList) {
        if (entry.isEmpty())
            break;
        joined += entry;
    }
    return joined;
}

SettingsLoad loadSettings(const QStringList &lines, const SettingsValues &current,
                          const QString &currentSkipText, bool clampSkipSeconds)
{
    SettingsLoad load{current, currentSkipText, std::nullopt};
    SettingsValues &v = load.values;
    // The list is not carried over like the other values: without a [Reject] line it comes back
    // empty.
    v.skipList.clear();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString &line = lines[i];
        if (line.contains(QLatin1String("[COMPort]")))
            v.port = trimBlanks(valueAt(line, 9));
        // At most five characters are taken, so "[COMSpeed]38400 x" gives "38400".
        if (line.contains(QLatin1String("[COMSpeed]")))
            v.speed = valueAt(line, 10, 5);
        if (line.contains(QLatin1String("[Beep]0")))
            v.beep = false;
        if (line.contains(QLatin1String("[Beep]1")))
            v.beep = true;
        if (line.contains(QLatin1String("[CATOn]0")))
            v.catOn = false;
        if (line.contains(QLatin1String("[CATOn]1")))
            v.catOn = true;
        if (line.contains(QLatin1String("[SkipS]"))) {
            try {
                const int value = qint16(StrToInt(valueAt(line, 7, 2)));
                // With the clamp 75 becomes 59; without it 75 is kept.
                v.skipSeconds = clampSkipSeconds ? std::clamp(value, 0, 59) : value;
            } catch (const EConvertError &e) {
                load.conversionError = e.message();
                return load;
            }
        }
        v.skipSecondsText = QString::number(v.skipSeconds);
        // Everything below [Reject] is a skip entry, even a line that looks like a key, so
        // [Reject] has to be the last key, as settingsFileContent writes it. Moving i to the end
        // stops the loop.
        if (line.contains(QLatin1String("[Reject]"))) {
            v.skipList.append(lines.mid(i + 1));
            i = lines.size();
        }
        load.skipText = joinSkipList(v.skipList);
    }
    return load;
}

QByteArray settingsFileContent(const SettingsValues &v)
{
    QStringList lines{QStringLiteral("[COMPort]") + v.port,
                      QStringLiteral("[COMSpeed]") + v.speed,
                      v.beep ? QStringLiteral("[Beep]1") : QStringLiteral("[Beep]0"),
                      v.catOn ? QStringLiteral("[CATOn]1") : QStringLiteral("[CATOn]0"),
                      QStringLiteral("[SkipS]") + QString::number(v.skipSeconds),
                      QStringLiteral("[Reject]")};
    // Entries after an empty one are not written; joinSkipList would not count them either.
    for (const QString &entry : v.skipList) {
        if (entry.isEmpty())
            break;
        lines.append(entry);
    }
    QByteArray bytes;
    for (const QString &l : lines)
        bytes += toCodePage(l) + "\r\n";
    return bytes;
}
