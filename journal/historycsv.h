// History as CSV (RFC 4180: comma-separated, CRLF line ends, fields with a
// comma, quote or line end in double quotes, quotes doubled), with a header
// row. Instants in UTC and in the zone given, ISO 8601 with milliseconds;
// durations in seconds; frequencies in hertz and as text.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QTimeZone>

#include "journal/historyquery.h"

namespace history {

QByteArray csvField(const QString &value);
// A cell of text that another station may have written: one that a
// spreadsheet would take for a formula (starting with = + - @, a tab or a
// carriage return) gets a single quote in front, inside double quotes
// ("'=1+2"). Numbers and frequency texts never go through it.
QByteArray textCsvField(const QString &value);

QByteArray periodsCsvHeader();
QByteArray tableCsvHeader();

// ISO 8601 in a zone with its offset (2026-01-03T09:41:07.250+02:00);
// remembers each UTC hour's offset, as exports format a million of them.
class LocalIso {
public:
    explicit LocalIso(QTimeZone zone) : m_zone(std::move(zone)) {}
    QString operator()(const QDateTime &utc);

private:
    QTimeZone m_zone;
    QHash<qint64, int> m_offsets; // UTC hour number -> offset in seconds, where it holds the whole hour
};

// The clip column: the file while there is one (being made or kept), else
// what became of it (deleted, disk full, no device, failed); empty for none.
QString clipCsvText(const std::optional<ClipRef> &clip);

QByteArray periodCsvLine(const Period &period, LocalIso &local);
// The same line appended to out.
void appendPeriodCsv(QByteArray &out, const Period &period, LocalIso &local);
QByteArray tableCsvLine(const FrequencyStats &stats, LocalIso &local);

// Milliseconds as seconds with three decimals: 12345 -> "12.345".
QString seconds(qint64 ms);

} // namespace history
