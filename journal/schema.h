// The journal's SQLite schema in one place: table and column names, the
// time format, the version, and opening a connection onto it. The writer,
// and later the History window and the sync to a server, share these.
#pragma once

#include <QDateTime>
#include <QSqlError>
#include <QString>

class QSqlDatabase;

namespace journal {

// Kept in PRAGMA user_version. A file with a higher number was made by a
// newer program and is never written. Version 2 added the clip columns of
// periods and the clip_notes table; a version-1 file is brought to it in
// place by the writer, and the columns version 1 knows stay as they were,
// so that a program of version 1 still reads it. Version 3 added the
// channels table, and nothing else.
inline constexpr int kSchemaVersion = 3;

// The oldest version whose readers still read this file: what a version
// adds, older readers never ask for. Kept in the table schema_info beside
// user_version, so that a reader meeting a newer file knows whether its
// own statements still hold there (a program of version 3 or later reads a
// newer file stamped readable by its version; one stamped higher, or not
// stamped, it refuses). Writing a newer file stays refused.
inline constexpr int kReadableBy = 2;

// Instants are kept as text in UTC, ISO 8601 with milliseconds and Z:
// 2026-01-03T07:41:07.250Z. Text of one width sorts as time does.
inline constexpr char kTimeFormat[] = "yyyy-MM-dd'T'HH:mm:ss.zzz'Z'";
QString isoUtc(const QDateTime &instant);
QDateTime fromIsoUtc(const QString &text);

namespace periods {
inline constexpr char kTable[] = "periods";
inline constexpr char kSeq[] = "seq";             // order of writing
inline constexpr char kId[] = "id";               // unique text id
inline constexpr char kStation[] = "station";
inline constexpr char kStartUtc[] = "start_utc";
inline constexpr char kEndUtc[] = "end_utc";
inline constexpr char kDurationMs[] = "duration_ms";
inline constexpr char kFrequencyHz[] = "frequency_hz"; // NULL when the text is no frequency
inline constexpr char kFrequencyText[] = "frequency_text";
inline constexpr char kStatusByte[] = "status_byte";
inline constexpr char kLevel[] = "level";
inline constexpr char kLogged[] = "logged";       // 1 or 0
inline constexpr char kWhyNot[] = "why_not";      // NULL or one of the kinds below
inline constexpr char kLogLine[] = "log_line";    // NULL when not logged
inline constexpr char kSent[] = "sent";           // 1 once a server confirmed it
inline constexpr char kTooShort[] = "too short";
inline constexpr char kSkipList[] = "skip list";
inline constexpr char kPortLost[] = "port lost"; // the port failed during the period: its end was not heard
inline constexpr char kCatOff[] = "cat off";     // CAT control was switched off during it
inline constexpr char kProgramEnded[] = "program ended"; // the program ended during it
// The period's recording (all NULL when none was being made): the file under
// the start folder, where the period's opening is in it, the file's length,
// what became of it (one of clips:: below) and the capture overruns in it.
// Where no file was kept, only the state is set: path, offset, length and
// overruns are NULL (rows of older programs hold '' and 0 there, which
// every reader takes as no file).
inline constexpr char kClipPath[] = "clip_path";
inline constexpr char kClipOffsetMs[] = "clip_offset_ms";
inline constexpr char kClipLengthMs[] = "clip_length_ms";
inline constexpr char kClipState[] = "clip_state";
inline constexpr char kClipOverruns[] = "clip_overruns";
} // namespace periods

// A clip's state as a period row holds it.
namespace clips {
inline constexpr char kRecording[] = "recording"; // the row was written while its clip was being made
inline constexpr char kKept[] = "kept";
inline constexpr char kDeleted[] = "deleted";     // by the retention of [audio] keep_days, keep_mb
inline constexpr char kDiskFull[] = "disk full";  // not kept: the disk was full
inline constexpr char kNoDevice[] = "no device";  // no capture device was there
inline constexpr char kFailed[] = "failed";       // not kept for another reason (the report says which)
// Kept as far as it was heard: the capture device went away or overran
// during it, or the program was killed while it was written (the file
// then holds its whole pages up to that moment).
inline constexpr char kCutShort[] = "cut short";
// Not kept: none of its periods was logged (too short, on the skip list)
// and [audio] keep_not_logged is off.
inline constexpr char kNotLogged[] = "not logged";
} // namespace clips

// What became of a period's clip, after its row was written: each note
// updates the rows it names, and is sent on to a server as the rows are.
namespace clipnotes {
inline constexpr char kTable[] = "clip_notes";
inline constexpr char kSeq[] = "seq";
inline constexpr char kId[] = "id";
inline constexpr char kStation[] = "station";
inline constexpr char kPeriodId[] = "period_id"; // NULL: every period of the station with clip_path
inline constexpr char kClipPath[] = "clip_path";
inline constexpr char kClipOffsetMs[] = "clip_offset_ms";
inline constexpr char kClipLengthMs[] = "clip_length_ms";
inline constexpr char kClipState[] = "clip_state";
inline constexpr char kClipOverruns[] = "clip_overruns";
inline constexpr char kSent[] = "sent";
} // namespace clipnotes

namespace portevents {
inline constexpr char kTable[] = "port_events";
inline constexpr char kSeq[] = "seq";
inline constexpr char kId[] = "id";
inline constexpr char kStation[] = "station";
inline constexpr char kAtUtc[] = "at_utc";
inline constexpr char kKind[] = "kind";     // one of the kinds below
inline constexpr char kDevice[] = "device";
inline constexpr char kReason[] = "reason";
inline constexpr char kSent[] = "sent";
inline constexpr char kLost[] = "lost";
inline constexpr char kBack[] = "back";
// The radio answered no poll for a while (at: the first poll left
// unanswered), and answered again (at: its answer).
inline constexpr char kSilent[] = "silent";
inline constexpr char kAnswering[] = "answering";
// The polls stalled (at: the last poll before; reason: "4210 ms").
inline constexpr char kGap[] = "gap";
inline constexpr char kNoAnswer[] = "no answer from the radio"; // a silence's reason
// A loss or a silence whose end no one will hear: CAT switched off while
// the radio was silent, the program ended while the port was lost (reason:
// "cat off", "program ended", "another port"). It ends both.
inline constexpr char kUnwatched[] = "unwatched";
inline constexpr char kCatOff[] = "cat off";
inline constexpr char kProgramEnded[] = "program ended";
inline constexpr char kAnotherPort[] = "another port";
} // namespace portevents

// The channel list: one row a frequency. A deletion keeps the row with
// deleted set, so that it travels to the server and the other stations as
// any change does. changed_utc and changed_by (a station's name) settle an
// edit made at two stations: the later one wins, the station's name
// breaking a tie.
namespace channels {
inline constexpr char kTable[] = "channels";
inline constexpr char kFrequencyHz[] = "frequency_hz";
inline constexpr char kName[] = "name";
inline constexpr char kTag[] = "tag";
inline constexpr char kNote[] = "note";
inline constexpr char kWatch[] = "watch";           // 1 or 0
inline constexpr char kSkip[] = "skip";             // 1 or 0
inline constexpr char kToleranceHz[] = "tolerance_hz"; // NULL: the default
inline constexpr char kTone[] = "tone";             // NULL: none given
inline constexpr char kDeleted[] = "deleted";       // 1 or 0
inline constexpr char kChangedUtc[] = "changed_utc";
inline constexpr char kChangedBy[] = "changed_by";
inline constexpr char kSent[] = "sent";             // local only: 1 once a server has it
} // namespace channels

// What came of bringing an open connection onto the schema.
struct SchemaOutcome {
    enum Kind {
        Ready,   // tables there, WAL and synchronous=FULL set
        Newer,   // user_version above kSchemaVersion: nothing touched
                 // (readable() says whether this version may read it)
        Damaged, // the integrity check found faults (detail says which)
        Failed,  // an SQL error (error says which)
    } kind = Ready;
    int version = 0;  // user_version found
    int readableBy = 0; // a newer file's stamp; 0 when it has none
    QString detail;   // the integrity check's first finding
    QSqlError error;
    bool readable() const { return kind == Ready || (kind == Newer && readableBy > 0 && readableBy <= kSchemaVersion); }
};

// Reads only: user_version, and with checkIntegrity PRAGMA quick_check.
// Safe on a read-only connection, so that a damaged file or one of a newer
// program can be recognised without ever being written.
SchemaOutcome inspectSchema(QSqlDatabase &db, bool checkIntegrity);

// On a freshly opened connection: inspects as above and stops at a newer
// or damaged file before anything is written; sets WAL and
// synchronous=FULL; creates the tables and indexes of a new file, or brings
// one of an older version up to this one (its rows kept), in one
// transaction, and stamps its version.
SchemaOutcome prepareSchema(QSqlDatabase &db, bool checkIntegrity);

} // namespace journal
