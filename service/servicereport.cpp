/*
 * Formats each report as one line of bytes, writes it with a single call and flushes it at once.
 * Whether a line opens with a priority or the local time is settled at construction, from a
 * comparison of descriptor 2 with JOURNAL_STREAM.
 */
#include "service/servicereport.h"

#include <QByteArray>
#include <QDateTime>

#include <cstdlib>
#include <sys/stat.h>

ServiceReport ServiceReport::forStandardError()
{
    return ServiceReport(stderr, standardErrorIsJournal());
}

bool ServiceReport::standardErrorIsJournal()
{
    // "DEVICE:INODE" of the stream systemd connected; a stream passed on to
    // a child or redirected no longer matches it.
    const char *stream = std::getenv("JOURNAL_STREAM");
    if (!stream || !*stream)
        return false;
    struct stat st{};
    if (::fstat(2, &st) != 0)
        return false;
    const QByteArray expected = QByteArray::number(quint64(st.st_dev)) + ':' + QByteArray::number(quint64(st.st_ino));
    return expected == stream;
}

void ServiceReport::say(Priority priority, const QString &text) const
{
    QString line = text;
    // A line end left inside would start a second line with no prefix. Each character is replaced
    // singly, so CR LF becomes two blanks.
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QByteArray bytes = line.toLocal8Bit();
    if (m_withPriority)
        bytes.prepend('<' + QByteArray::number(int(priority)) + '>');
    else
        bytes.prepend(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")).toLatin1());
    bytes += '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), m_stream);
    std::fflush(m_stream);
}
