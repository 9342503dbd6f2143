// HeadlessStation: the listening machine with no window, as kelvarad runs it.
// It reads kelvara.ini and kelvara.conf from its folder, drives the link
// (the FT-847 of kelvara.ini, or a rig through Hamlib) with the poll and
// reply timers, writes each logged line to the daily log and every period
// to the journal, and says what goes wrong through a ServiceReport, once
// per episode, with the window's texts.
#pragma once

#include <QDate>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>
#include <vector>

#include "journal/livestate.h"
#include "machine/listeningmachine.h"
#include "platform/bleeper.h"
#include "platform/clock.h"
#include "platform/comm.h"
#include "platform/failure.h"
#include "platform/workerheartbeat.h"
#include "service/dailylog.h"
#include "service/servicereport.h"
#include "settings/settingsfile.h"
#include "settings/stationconf.h"

class CatLink;
class Journal;
class Recorder;
class JournalSync;
class QTimer;

class HeadlessStation : public QObject, private MachineSink, private MachineSettings {
    Q_OBJECT
public:
    HeadlessStation(const QString &folder, ServiceReport report, QObject *parent = nullptr);
    ~HeadlessStation() override;

    // Reads kelvara.ini, raising its failure (the caller ends with it), then
    // opens the journal and the port, and switches CAT on when kelvara.ini
    // says so. A port that will not open is reported and tried every 2 s.
    void start();
    // kelvara.ini read again, whole, then applied whole: the skip list, the
    // skip seconds, CAT switched to what [CATOn] says, and a new port or
    // speed (the old radio hears CAT off, the old port closes, the new one
    // opens at the new speed). What changed is said; a file that cannot be
    // read whole changes nothing, and that is said. False then.
    bool reload();
    // The end, as File / Exit: a running period journalled as not logged,
    // the CAT-off frame, the port closed, and every worker (journal, sync,
    // Hamlib) given until deadline, together. Rows the journal could not
    // write are reported with where they wait.
    struct Ending {
        bool workersEnded = true; // else one is left behind, still busy
        bool rowsWritten = true;  // every row reached the journal
    };
    Ending stop(std::chrono::milliseconds deadline);

    // "polling; 145.200.00 MHz; 312 periods today"
    QString statusText() const;
    // For the line at the start: "in FOLDER: the link, CAT; journal; server;
    // recording"; and at the end: "12 periods logged this run; ended HOW".
    QString startText() const;
    QString endText(const QString &how) const;
    // Empty while the poll ticks and its workers (the journal writer, the
    // recorder) answer within limit; else what does not. For the watchdog.
    QString stuckWorker(std::chrono::milliseconds limit);
    bool portOpen() const { return m_portOpen; }
    int periodsToday() const { return m_periodsToday; }

    ListeningMachine Machine;
    Clock &clock() { return m_clock; }
    CatLink *link() const { return m_link; }
    Journal *journal() const { return m_journal; }
    const DailyLog &dailyLog() const { return m_log; }

signals:
    // The port opened for the first time: the station hears.
    void portOpened();
    // statusText() changed, or may have; after the event that changed it.
    void statusChanged(const QString &text);

private:
    // MachineSink
    void sendFrame(const QByteArray &frame) override;
    void tone() override;
    void setPolling(bool on) override;
    void armReplyTimer(std::chrono::milliseconds after) override;
    void stopReplyTimer() override;
    void showFrequency(const QString &text) override;
    void showBusy(bool lit) override;
    void periodStarted(const PeriodStart &start) override;
    void periodFrequency(const QString &text, std::optional<qint64> hz) override;
    void periodEnded(const PeriodRecord &record) override;
    void radioSilent(const QDateTime &sinceUtc) override;
    void radioAnswering() override;
    void radioUnwatched() override;
    void pollGap(const QDateTime &startUtc, qint64 lengthMs) override;
    // MachineSettings
    bool beep() const override { return m_conf.service.tone; }
    int skipSeconds() const override { return m_values.skipSeconds; }

    SettingsLoad readSettings() const;
    void applySettings(const SettingsLoad &load);
    void changePort(const QString &name, std::optional<TBaudRate> rate);
    void openPort();
    void portLost(const QString &reason);
    void reopenPort();
    void setCat(bool on);
    void logLine(const QString &line);
    void receive(int count);
    void reportFailure(const QString &message) const;
    // Our own words first, the link's or the system's text after them.
    void reportFailure(const QString &plain, const QString &message) const;
    void reportLinkFailure(const QString &message);
    void updateStatus();
    // The live state to the journal server, when it changed.
    void tellLive(bool changed);
    void tellCat();
    QString localTimeText(const QDateTime &utc) const;

    const QString m_folder;
    const QString m_settingsPath;
    ServiceReport m_report;
    Clock m_clock;
    Bleeper m_bleeper;
    StationConf m_conf;
    SettingsValues m_values;
    DailyLog m_log;
    TComm *m_serialPort = nullptr;
    CatLink *m_link = nullptr;
    Journal *m_journal = nullptr;
    Recorder *m_recorder = nullptr;
    JournalSync *m_sync = nullptr;
    LiveState m_live;
    QTimer *m_pollTimer;
    QTimer *m_replyTimer;
    QTimer *m_reopenTimer;
    RepeatGuard m_portGuard;
    bool m_portOpen = false;  // opened at least once and not lost since
    bool m_portLost = false;  // lost after it was open
    bool m_catWanted = false; // CAT on, also while the port is away
    bool m_writeFailing = false;
    bool m_logFailing = false;
    bool m_openFailing = false;
    bool m_statusPending = false;
    QDate m_today;
    int m_periodsToday = 0;
    int m_periodsThisRun = 0;
    bool m_stopping = false;
    QString m_lossDetail;  // the failure that lost the port, said with the loss
    qint64 m_lastTickMs = 0;
    std::vector<WorkerHeartbeat> m_heartbeats;
};
