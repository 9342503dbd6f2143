// What the journal keeps: one row per ended busy period, logged or not, and
// one per event of the port: lost and back, the radio silent and answering
// again, and a stall of the polls. Plain values, copied to the writer.
#pragma once

#include <QDateTime>
#include <QString>

#include <optional>
#include <variant>

#include "journal/schema.h"
#include "machine/machinesink.h"

enum class ClipState { Recording, Kept, Deleted, DiskFull, NoDevice, Failed, CutShort, NotLogged };

// A clip with a file to play: kept whole, or kept as far as it was heard.
inline bool clipHasFile(ClipState state)
{
    return state == ClipState::Kept || state == ClipState::CutShort;
}

inline const char *clipStateText(ClipState state)
{
    switch (state) {
    case ClipState::Recording: return journal::clips::kRecording;
    case ClipState::Kept: return journal::clips::kKept;
    case ClipState::Deleted: return journal::clips::kDeleted;
    case ClipState::DiskFull: return journal::clips::kDiskFull;
    case ClipState::NoDevice: return journal::clips::kNoDevice;
    case ClipState::Failed: return journal::clips::kFailed;
    case ClipState::CutShort: return journal::clips::kCutShort;
    case ClipState::NotLogged: return journal::clips::kNotLogged;
    }
    return journal::clips::kFailed;
}

inline std::optional<ClipState> clipStateNamed(const QString &text)
{
    for (ClipState state : {ClipState::Recording, ClipState::Kept, ClipState::Deleted, ClipState::DiskFull,
                            ClipState::NoDevice, ClipState::Failed, ClipState::CutShort, ClipState::NotLogged})
        if (text == QLatin1String(clipStateText(state)))
            return state;
    return std::nullopt;
}

// A period's recording as its row holds it.
struct ClipRef {
    QString path;          // relative to the start folder, '/'-separated; empty where no file was kept (NULL in the journal)
    qint64 offsetMs = 0;   // where the period's opening is in the clip
    qint64 lengthMs = 0;   // the clip's whole length
    ClipState state = ClipState::Recording;
    int overruns = 0;      // capture overruns within the clip
    friend bool operator==(const ClipRef &, const ClipRef &) = default;
};

struct PeriodRow {
    QString id;                 // unique; the journal makes one (a UUID without braces) when empty
    QDateTime startUtc, endUtc; // UTC, milliseconds
    qint64 durationMs = 0;      // from the monotonic clock
    QString frequencyText;      // "145.200.00 MHz" as the log shows it, may be empty
    std::optional<qint64> frequencyHz; // unset: read from the text
    int statusByte = 0;         // the status byte that started the period
    int level = 0;              // strongest meter level 0..31 seen in the period
    WhyNot whyNot = WhyNot::Logged;
    QString logLine;            // the log line exactly as appended; empty when not logged
    std::optional<ClipRef> clip; // set while recording: its state then is Recording
};

enum class PortEventKind { Lost, Back, Silent, Answering, Gap, Unwatched };

// The kind as the journal's kind column and the kept rows hold it, and back.
inline const char *portEventKindText(PortEventKind kind)
{
    switch (kind) {
    case PortEventKind::Lost: return journal::portevents::kLost;
    case PortEventKind::Back: return journal::portevents::kBack;
    case PortEventKind::Silent: return journal::portevents::kSilent;
    case PortEventKind::Answering: return journal::portevents::kAnswering;
    case PortEventKind::Gap: return journal::portevents::kGap;
    case PortEventKind::Unwatched: return journal::portevents::kUnwatched;
    }
    return journal::portevents::kLost;
}

inline std::optional<PortEventKind> portEventKindNamed(const QString &text)
{
    for (PortEventKind kind : {PortEventKind::Lost, PortEventKind::Back, PortEventKind::Silent,
                               PortEventKind::Answering, PortEventKind::Gap, PortEventKind::Unwatched})
        if (text == QLatin1String(portEventKindText(kind)))
            return kind;
    return std::nullopt;
}

struct PortEventRow {
    QDateTime atUtc;
    PortEventKind kind = PortEventKind::Lost;
    QString device;
    QString reason;
    QString id; // unique; the journal makes one when empty
};

// What became of a clip, for the rows of the periods in it: periodId names
// one row; empty, every row of this station whose clip is clip.path (the
// retention deleting a file whose periods this run never saw).
struct ClipNote {
    QString periodId;
    ClipRef clip;
    QString id; // unique; the journal makes one when empty
};

// Any kind, as the journal queues them in order.
using JournalRow = std::variant<PeriodRow, PortEventRow, ClipNote>;

// The row of a period the listening machine ended.
inline PeriodRow periodRow(const PeriodRecord &r)
{
    PeriodRow row;
    row.startUtc = r.startUtc;
    row.endUtc = r.endUtc;
    row.durationMs = r.durationMs;
    row.frequencyText = r.frequencyText;
    row.frequencyHz = r.frequencyHz;
    row.statusByte = r.statusByte;
    row.level = r.level;
    row.whyNot = r.whyNot;
    row.logLine = r.logLine;
    return row;
}
