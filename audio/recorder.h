// Recorder: a recording of every busy period from the sound card that hears
// the radio. Capture runs on a thread of its own, always, into a ring that
// holds the pre-roll; a clip begins preroll_ms before the busy byte was seen
// and ends hang_ms after its period ended, and goes on across a drop shorter
// than hang_ms on the same frequency (the periods then share one clip). Each
// clip is Ogg Opus, written under a temporary name and renamed when whole:
// recordings/YYYY-MM-DD/HHMMSS_<frequency text>[_<channel name>].opus under
// the start folder (the local date and time of the clip's first opening;
// the name of the first period's channel, when its frequency has one).
//
// Lives on the GUI thread and only posts to its threads: no call waits on
// audio or disk. What became of each period's clip comes back as a ClipNote
// for the journal.
#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QString>

#include <chrono>

#include <memory>
#include <optional>

#include "journal/channels.h"
#include "journal/journalrow.h"
#include "machine/machinesink.h"
#include "settings/stationconf.h"

class Recorder : public QObject {
    Q_OBJECT
public:
    // Starts capturing at once when conf.record is set; otherwise its thread
    // only settles what an earlier run left (as below) and ends.
    Recorder(const AudioConf &conf, const QString &startFolder, QObject *parent = nullptr);
    // The same, and first (on its thread) settles what a run that was
    // killed left: its temporary clips salvaged or removed, and the rows of
    // that run in journal still saying "recording" given their clip or
    // "failed" (as notes).
    Recorder(const AudioConf &conf, const JournalConf &journal, const QString &startFolder,
             QObject *parent = nullptr);
    // Ends as end() does.
    ~Recorder() override;

    bool isRecording() const;
    // An object living in the capture's thread, for a heartbeat; null when not recording.
    QObject *workerContext() const;

    // What the listening machine says, forwarded by the program's face. The
    // instants are the machine's monotonic ones (PeriodStart::startMonotonicMs).
    void periodStarted(const PeriodStart &start);
    void periodFrequency(const QString &text, std::optional<qint64> hz);
    // The channel list that names clips from now on (the recorder never
    // reads the journal for it); none: no names.
    void setChannels(std::shared_ptr<const channels::ChannelMatcher> channels);
    // After the period's row went to the journal with periodId.
    void periodEnded(const PeriodRecord &record, const QString &periodId);
    // The same, giving the period's row for the journal: its id, and while
    // recording its clip to come. Its notes reach the GUI thread only after
    // this call, so the row is queued to the journal first.
    PeriodRow rowOfEnded(const PeriodRecord &record);

    // The program ends: open clips are closed where the audio is (no hang
    // waited for) and the threads stop, by the deadline. A program gives
    // the recorder at most kEndShare of its own deadline, the journal that
    // takes the last notes the rest.
    static constexpr std::chrono::milliseconds kEndShare{1000};
    void beginEnd();
    bool endBy(QDeadlineTimer deadline);

signals:
    // Delivered on the GUI thread, in order.
    void clipNoted(const ClipNote &note);
    // One line per failure episode (device missing or gone, disk full, a
    // write that failed), and its end.
    void failed(const QString &report);
    void recovered();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
