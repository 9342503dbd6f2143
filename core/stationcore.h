// StationCore: one listening station, whichever face runs it. It owns the
// link to the radio (the FT-847 of kelvara.ini, or a rig through Hamlib) and
// its port with the reopen, the poll, reply and reopen timers, the
// ListeningMachine, the journal, its sync to a server, the recorder and the
// live state, and applies kelvara.ini read whole. What happens is told
// through its signals; each failure is told once per episode, here, and a
// face only chooses its words (a box, a line on standard error). It knows no
// widget and no service manager.
#pragma once

#include <QDateTime>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "journal/journalrow.h"
#include "journal/livestate.h"
#include "machine/listeningmachine.h"
#include "platform/bleeper.h"
#include "platform/clock.h"
#include "platform/comm.h"
#include "platform/failure.h"
#include "platform/workerheartbeat.h"
#include "settings/settingsfile.h"
#include "settings/stationconf.h"

class CatLink;
class ChannelBook;
class Journal;
class JournalSync;
class QTimer;
class Recorder;

class StationCore : public QObject, private MachineSink, private MachineSettings {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kPollInterval{80};
    static constexpr std::chrono::milliseconds kReopenInterval{2000};

    // folder: the start folder, with kelvara.ini, kelvara.conf, kelvara.db
    // and recordings/. kelvara.conf is read here; the link chosen by it.
    explicit StationCore(const QString &folder, QObject *parent = nullptr);
    ~StationCore() override;

    // The journal, the recorder and the sync of kelvara.conf.
    void startWorkers();

    ListeningMachine Machine;

    const QString &folder() const { return m_folder; }
    QString settingsPath() const;
    QString confPath() const;
    const StationConf &conf() const { return m_conf; }
    Clock &clock() { return m_clock; }
    CatLink *link() const { return m_link; }
    TComm *serialPort() const { return m_serialPort; }
    QTimer *pollTimer() const { return m_pollTimer; }
    Journal *journal() const { return m_journal; }
    JournalSync *sync() const { return m_sync; }
    // The channel list of the station's journal: read, watched, written.
    ChannelBook *channelBook() const { return m_channels; }
    const StationLive &live() const { return m_live.state(); }
    // The machine reads the beep and the skip seconds here; by default from
    // the settings in use (the beep from kelvara.conf's [service] tone).
    void setMachineSettings(const MachineSettings *settings) { m_settings = settings; }

    // ---- kelvara.ini ----
    // Read whole over current, or the failure raised (EInOutError,
    // EConvertError) with nothing changed.
    SettingsLoad readSettings(const SettingsValues &current, bool clampSkipSeconds) const;
    // The skip list and seconds, and the port and speed: another port once
    // the station has tried its own is taken at once (the radio on the old
    // one hearing CAT off at its own speed). CAT is the caller's to switch.
    void applySettings(const SettingsLoad &load);
    const SettingsValues &values() const { return m_values; }

    // ---- The port ----
    // Opens the port, or waits for it, tried every 2 s; CAT goes on once it
    // opens when it is wanted.
    void openPort(bool atStart = false);
    // The run's end: the link closed, the timers stopped.
    void closePort();
    // The CAT frames can go out.
    bool portUsable() const;
    bool portLost() const { return m_portLost; }
    bool portAwaited() const { return m_portAwaited; }
    bool portOpen() const { return m_portOpen; }
    // A frame to the radio; a failed write is told (writeFailed).
    void writeFrame(const QByteArray &frame);
    // The bytes waiting on the link, read and handed to the machine.
    void receive(int count);

    // ---- CAT ----
    // On: the frame goes out now, or once the port opens. Off: the frame
    // goes out when the port can take it. Failures raise ECommError.
    void catOn();
    void catOff();
    bool catWanted() const { return m_catWanted; }
    void setCatWanted(bool on) { m_catWanted = on; }
    // CAT off at the end, whatever CAT was; a frame the port will not take
    // is told (catOffNotSent), never raised.
    void catOffAtEnd();
    // A handler run as the poll runs: its failure told once until a call
    // succeeds again (linkFailed).
    void guarded(const std::function<void()> &handler);
    // Within the poll, the reply timer or the link's events.
    bool handling() const { return m_handling; }

    // ---- The end ----
    // A running period journalled as not logged; a loss no return will
    // follow closed in the journal.
    void programEnds();
    // The recorder given its share, then every worker told at once.
    bool beginEndOfWorkers(QDeadlineTimer deadline);
    bool endWorkersBy(QDeadlineTimer deadline);
    // The journal's word on rows it could not write; empty when all were.
    QString unwrittenRows(bool workersEnded) const;

    // Another journal server, or none; the old sync ends on its own.
    void startSync(const JournalConf &conf);
    // Empty while the poll ticks and its workers (the journal writer, the
    // recorder) answer within limit; else what does not.
    QString stuckWorker(std::chrono::milliseconds limit);

signals:
    // What to show. The meter is told once the event that read it has been
    // handled, so that no drawing holds up a frame.
    void frequencyShown(const QString &text);
    void skipShown(bool lit);
    void meterShown(int level);
    void busyShown(bool lit);
    // Periods, logged or not.
    void periodBegun(const PeriodStart &start);
    void frequencyHeard(const QString &text, std::optional<qint64> hz);
    void periodClosed(const PeriodRecord &record);
    // A read of the link failed ("Error reading incoming data...").
    void readFailed();
    // The port: opened (back: after a loss), not opened (once a wait, with
    // the link's text and error number), lost (with the failure that lost
    // it, when one was raised).
    void portOpened(const QString &device, bool back);
    void portNotOpen(const QString &device, const QString &message, int errorCode, bool atStart);
    void lostPort(const QString &device, const QString &detail);
    // The radio: silent since, answering again; the polls stalled.
    void radioWentSilent(const QDateTime &sinceUtc);
    void radioAnsweredAgain();
    void pollsStalled(const QDateTime &startUtc, qint64 lengthMs);
    // Anything a caption or a status line shows may have changed.
    void stateChanged();
    // Failures, once an episode: a frame the port did not take in time; a
    // failure raised by a call on the link; one the link found on its own;
    // the CAT-off frame or a new speed refused while leaving or changing.
    void writeFailed(const QString &device);
    // losesPort: the failure that lost the port, told again with the loss.
    void linkFailed(const QString &message, bool losesPort);
    void linkReport(const QString &text);
    void catOffNotSent(const QString &device, const QString &message);
    void speedNotSet(const QString &device, const QString &message);
    // A worker (journal, recorder, sync) failed, and works again.
    void workerFailed(const QString &text);
    void workerRecovered(const QString &text);
    void syncChanged(JournalSync *sync);

private:
    // MachineSink
    void sendFrame(const QByteArray &frame) override;
    void tone() override;
    void setPolling(bool on) override;
    void armReplyTimer(std::chrono::milliseconds after) override;
    void stopReplyTimer() override;
    void showFrequency(const QString &text) override;
    void showSkip(bool lit) override;
    void showMeter(int level) override;
    void showBusy(bool lit) override;
    void periodStarted(const PeriodStart &start) override;
    void periodFrequency(const QString &text, std::optional<qint64> hz) override;
    void periodEnded(const PeriodRecord &record) override;
    void radioSilent(const QDateTime &sinceUtc) override;
    void radioAnswering() override;
    void radioUnwatched() override;
    void pollGap(const QDateTime &startUtc, qint64 lengthMs) override;
    // MachineSettings: the face's, else those in use.
    bool beep() const override { return m_settings ? m_settings->beep() : m_conf.service.tone; }
    int skipSeconds() const override { return m_settings ? m_settings->skipSeconds() : m_values.skipSeconds; }

    // Runs what the poll, the reply timer or the link started.
    void handle(const std::function<void()> &handler);
    void onPortLost(const QString &reason);
    void changePort(const QString &name, std::optional<TBaudRate> rate);
    void journalPortEvent(const QDateTime &atUtc, PortEventKind kind, const QString &detail);
    // The live state to kelvara.db and the journal server, when it changed.
    void tellLive(bool changed);
    void tellCat();

    const QString m_folder;
    StationConf m_conf;
    SettingsValues m_values;
    const MachineSettings *m_settings = nullptr;
    Clock m_clock;
    Bleeper m_bleeper;
    TComm *m_serialPort;
    CatLink *m_link;
    QTimer *m_pollTimer;
    QTimer *m_replyTimer;
    QTimer *m_reopenTimer;
    Journal *m_journal = nullptr;
    Recorder *m_recorder = nullptr;
    JournalSync *m_sync = nullptr;
    ChannelBook *m_channels = nullptr;
    LiveState m_live;
    RepeatGuard m_portGuard; // the poll tick, the reply timer and the link's events: one port
    bool m_handling = false;
    int m_pendingMeter = -1;
    bool m_portTried = false;    // the station has opened, or tried, its port
    bool m_portOpen = false;     // open and not lost since
    bool m_portLost = false;     // failed after it was open, tried again
    bool m_portAwaited = false;  // would not open, tried again
    bool m_openReported = false; // this wait's reason was told
    bool m_writeFailing = false;
    bool m_closed = false;       // the run has ended
    bool m_catWanted = false;
    QString m_lossDetail;        // the failure that lost the port, told with the loss
    qint64 m_lastTickMs = 0;
    std::vector<WorkerHeartbeat> m_heartbeats;
};
