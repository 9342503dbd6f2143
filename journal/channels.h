// The channel list: names for frequencies. A Channel is a plain value; the
// matcher names a frequency by the nearest channel within its tolerance;
// the store reads and writes the list on a journal (kelvara.db, or a
// server's tables of the same columns) and stamps every change with when
// and where it was made, so that stations settle edits by last writer.
#pragma once

#include <QDateTime>
#include <QSqlDatabase>
#include <QString>

#include <optional>
#include <vector>

namespace channels {

// How far from a channel's frequency a period is still named by it, where
// the channel sets no tolerance of its own: one 10 kHz step wide in all.
inline constexpr qint64 kDefaultToleranceHz = 5000;

struct Channel {
    qint64 frequencyHz = 0;
    QString name;
    QString tag;  // one group
    QString note;
    bool watch = false;
    bool skip = false;
    std::optional<qint64> toleranceHz; // none: kDefaultToleranceHz
    // The tone an import gave, as CHIRP's columns say it: "Tone 88.5",
    // "TSQL 100.0", "DTCS 023 NN", "TSQL-R 88.5", "DTCS-R 023 NN",
    // "Cross Tone->DTCS 88.5 100.0 023 NN 125" (cross mode, rToneFreq,
    // cToneFreq, DtcsCode, DtcsPolarity, RxDtcsCode where the file has
    // it); empty: none.
    QString tone;
    bool deleted = false;
    QDateTime changedUtc; // when and at which station it last changed
    QString changedBy;

    qint64 tolerance() const { return toleranceHz.value_or(kDefaultToleranceHz); }
    // What the channel says, leaving out when and where it changed.
    bool sameContent(const Channel &other) const;
    friend bool operator==(const Channel &, const Channel &) = default;
};

// Which of two versions of a channel stands: the later change, and at the
// same instant the station whose name sorts last (every station decides
// alike, whatever order the two reach it in).
bool newerThan(const Channel &a, const Channel &b);

// Names frequencies: sorted once, then each look-up is a binary search.
// The rule: the channel whose frequency lies within its tolerance of the
// frequency (inclusive) names it; of several, the nearest; of two equally
// near, the lower frequency. No frequency is named by none. Deleted
// channels name nothing.
class ChannelMatcher {
public:
    ChannelMatcher() = default;
    explicit ChannelMatcher(std::vector<Channel> list);

    // Nothing when no channel is near enough.
    const Channel *match(std::optional<qint64> hz) const;
    QString nameFor(std::optional<qint64> hz) const
    {
        const Channel *c = match(hz);
        return c ? c->name : QString();
    }
    const std::vector<Channel> &channels() const { return m_channels; } // by frequency
    bool empty() const { return m_channels.empty(); }

private:
    std::vector<Channel> m_channels;
    qint64 m_widest = 0; // the widest tolerance: how far the search looks
};

// The store. Each returns nothing (or false) on an SQL error, with its text
// in error. A journal without the table (an older file or server) has no
// channels, which is no error.
bool hasChannelTable(const QSqlDatabase &db);
// In order of frequency; with deleted, the deleted rows too.
std::optional<std::vector<Channel>> readChannels(const QSqlDatabase &db, QString *error, bool withDeleted = false);

// kelvara.db: writes these rows whole (one transaction), stamped as changed
// now at station, waiting for the server. For an import, and the window.
bool saveChannels(const QSqlDatabase &db, std::vector<Channel> rows, const QDateTime &nowUtc, const QString &station,
                  QString *error);
// Marks these frequencies deleted (kept as a row that travels).
bool deleteChannels(const QSqlDatabase &db, const std::vector<qint64> &frequencies, const QDateTime &nowUtc,
                    const QString &station, QString *error);

} // namespace channels
