// What a run that was killed left of its clips, settled at the next start:
// each temporary clip (.HHMMSS-N.opus.part in a date folder) is cut back to
// its last whole Ogg page and given its clip's name, marked as cut short,
// or removed when it holds no audio; the journal's rows of that run still
// saying "recording" get the clip they were in, or "failed". Plain
// functions, run on the recorder's thread before it captures.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include "journal/journalrow.h"

namespace salvage {

// What an Ogg Opus stream's bytes hold up to their last whole page.
struct OggScan {
    qint64 wholeBytes = 0;      // where the last whole page that ends audio ends (0: none)
    qint64 lastPageAt = -1;     // where that page begins
    int preSkip = 0;            // samples at 48 kHz
    qint64 lastGranule = -1;    // of that page
    QDateTime firstSampleUtc;   // from the comments, when the recorder put it there
    bool audio() const { return wholeBytes > 0 && lastGranule > preSkip; }
    qint64 lengthMs() const { return audio() ? (lastGranule - preSkip) / 48 : 0; }
};
OggScan scanOgg(const QByteArray &bytes);

// A period row of an earlier run whose clip was still being made.
struct OpenRow {
    QString id;
    QDateTime startUtc;
    QString frequencyText;
    QString channel; // the name of its frequency's channel in that journal; empty: none
    friend bool operator==(const OpenRow &, const OpenRow &) = default;
};

// Read-only, from the journal at journalPath: this station's rows saying
// "recording" that started before beforeUtc, oldest first, each with the
// name its frequency has in the journal's channel list. Empty when
// there is no journal; *error says why it could not be read.
QList<OpenRow> rowsStillRecording(const QString &journalPath, const QString &station, const QDateTime &beforeUtc,
                                  QString *error);

struct Outcome {
    QList<ClipNote> notes;   // one per row: its clip cut short, or failed
    QStringList salvaged;    // the clips named, relative to the start folder
    QStringList removed;     // temporary files that held no audio
    QStringList failures;    // one line for each file that could not be settled
};

// prerollMs places a clip whose file does not say when its first sample
// was heard: that much before the opening its name gives. failUnmatched
// false leaves a row in no clip as it is: notes of that run may still wait
// to be written into the journal, and must not be overwritten.
Outcome settle(const QString &startFolder, const QList<OpenRow> &rows, int prerollMs, bool failUnmatched = true);

} // namespace salvage
