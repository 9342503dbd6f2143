// kelvara-journal: the journal read without the window. The whole command
// but main(), so that its texts can be checked without a process.
#pragma once

#include <QDateTime>
#include <QStringList>

#include <cstdio>
#include <optional>

#include "journal/channels.h"
#include "journal/historyquery.h"

namespace journalcommand {

// Exit statuses.
inline constexpr int kOk = 0;
inline constexpr int kJournalFault = 1; // missing, damaged, newer, unreadable, a server not reached, or the output failed
inline constexpr int kUsage = 2;

// arguments without the program's name; startFolder holds kelvara.conf.
int run(const QStringList &arguments, const QString &startFolder, const QString &version, std::FILE *out,
        std::FILE *err);

// An instant on the command line: 2026-01-03, 2026-01-03T07:00, 2026-01-03
// 07:00:30, with Z or +02:00 for a zone; without one, local time (UTC with
// utc). Nothing for any other text.
std::optional<QDateTime> parseWhen(const QString &text, bool utc);

// The per-frequency table as text, busiest first, times in the zone given;
// with names, a last column names each frequency's channel.
QString statsText(QList<history::FrequencyStats> rows, const QTimeZone &zone,
                  const channels::ChannelMatcher *names = nullptr);

// The same for several stations: a station column first, the stations in
// the order given, each one's frequencies busiest first.
struct StationStats {
    QString station;
    QList<history::FrequencyStats> rows;
};
QString stationStatsText(const QList<StationStats> &stations, const QTimeZone &zone,
                         const channels::ChannelMatcher *names = nullptr);

// The channel list as a table: frequency, name, tag, flags (W watch, S
// skip), own tolerance in hertz, tone, note.
QString channelListText(const std::vector<channels::Channel> &list);

} // namespace journalcommand
