#include "app/logfile.h"

#include <QStringEncoder>

#include "platform/lineview.h"

QByteArray logFileContent(const LineView &log)
{
    QByteArray content;
    // Room for the usual case, one byte a character and two for each line end.
    content.reserve(qsizetype(log.document()->characterCount()) + 2 * qsizetype(log.count()));
    QStringEncoder encode(QStringEncoder::System);
    log.forEachLine([&](const QString &line) {
        content += encode(line);
        content += "\r\n";
    });
    return content;
}
