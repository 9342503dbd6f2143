// Which recordings to delete, oldest first, so that what is kept stays
// within [audio] keep_mb and holds nothing older than keep_days (0: no
// such limit). Plain functions: the recorder runs them on its worker
// thread after each clip it keeps and at its start.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

namespace retention {

struct KeptClip {
    QString path;          // relative to the start folder, '/'-separated: recordings/2026-12-17/031207_145.200.00 MHz.opus
    qint64 bytes = 0;
    QDateTime startUtc;    // the clip's start, from its name (its folder's date and its time, local)
    friend bool operator==(const KeptClip &, const KeptClip &) = default;
};

// Whether a path relative to the start folder is one the recorder gives a
// clip: recordings/YYYY-MM-DD/HHMMSS_<frequency text>.opus.
bool isClipPath(const QString &path);

// Every finished clip under startFolder/recordings, oldest first: files
// of the recorder's names in its date folders, none through a link.
// Temporary files of clips being written, and anything else a user put
// there, are not among them.
QList<KeptClip> keptClips(const QString &startFolder);

// The clips to delete, oldest first: every clip older than keepDays before
// nowUtc, then the oldest until the rest fit within keepMb (MiB).
QList<KeptClip> clipsToDelete(const QList<KeptClip> &clips, int keepDays, int keepMb, const QDateTime &nowUtc);

// Deletes them (and date folders left empty); returns those really deleted.
// A path that is not a clip's (isClipPath) is never deleted.
QList<KeptClip> deleteClips(const QString &startFolder, const QList<KeptClip> &clips);

} // namespace retention
