// TPaaformi: the main window. It owns the run-time state of the monitor,
// the serial port Comm1, the poll timer Timer1 and the log view Memo1, and
// handles every command of the menu.
#pragma once

#include <QDateTime>
#include <QDeadlineTimer>
#include <QMainWindow>
#include <QStringList>

#include "journal/livestate.h"
#include "machine/listeningmachine.h"
#include "platform/bleeper.h"
#include "platform/clock.h"
#include "platform/comm.h"
#include "platform/failure.h"
#include "platform/regional.h"

class Journal;
class Recorder;
class JournalSync;
class ServerWindow;
struct JournalConf;
class QAction;
class QFileDialog;
class QLabel;
class QMenu;
class QTimer;
class FormClient;
class HistoryWindow;
class LineView;
class TAbout;
class CatLink;
class TComm;
class THeard;
class TSettings;
class TShape;
class TStaticText;
class SaveDialog;

class TPaaformi : public QMainWindow, private MachineSink, private MachineSettings {
    Q_OBJECT
public:
    explicit TPaaformi(QWidget *parent = nullptr);
    ~TPaaformi() override;

    // The other windows, created after this one.
    void setForms(TSettings *settings, TAbout *about, THeard *heard);
    TSettings *Settings = nullptr;
    TAbout *About = nullptr;
    THeard *Heard = nullptr;

    void Button1Click(const QByteArray &frame, QObject *sender = nullptr);
    void Comm1RxChar(QObject *sender, int count);
    void FormShow();
    void FormClose();
    void Settings1Click();
    void Exit1Click();
    void About1Click();
    void On1Click();
    void Off1Click();
    void Timer1Timer();
    void haeasetukset();
    void Savedata1Click();
    void tallennusCanClose(QFileDialog *dialog, bool &canClose);
    void Cleardata1Click();
    void Heardfreqs1Click();
    void Stationsettings1Click();
    void FormClick();
    void StaticText1DblClick();
    // Appends a frequency text to the skip list, as the double-click on the
    // frequency display does, and reads the settings again.
    void skipFrequency(const QString &text);
    void History1Click();
    void FormResize();

    bool Terminated() const { return m_terminated; }
    // SIGTERM, SIGINT, SIGHUP or the session's end: ends as Exit does, and
    // ends even when the CAT-off frame cannot be written, with no one there
    // to answer a box. Nothing when the program has already ended.
    void endFromOutside();
    // After the event loop: every worker (journal, sync, Hamlib, History)
    // told at once, then all waited for on the one deadline. False when one
    // was still busy then; it is left behind. The journal's word on rows
    // it could not write goes to standard error.
    bool endWorkers(QDeadlineTimer deadline);
    // Every ended period and every loss and return of the port, on disk.
    Journal *journal() const { return m_journal; }
    // Forwards the journal to the server of kelvara.conf; null without one.
    JournalSync *journalSync() const { return m_sync; }
    ServerWindow *serverWindow() const { return m_serverWindow; }
    // The port failed outright and is being opened again every 2 s.
    bool PortLost() const { return m_portLost; }
    // The port would not open (at the start, or once another was chosen)
    // and is tried again every 2 s.
    bool PortAwaited() const { return m_portAwaited; }
    Clock &clock() { return m_clock; }
    QString settingsPath() const { return m_settingsPath; }

    // Components. Comm1 is the link the window drives: SerialPort, the
    // FT-847 of kelvara.ini, or the Hamlib link kelvara.conf chose.
    CatLink *Comm1;
    TComm *SerialPort;
    QTimer *Timer1;
    SaveDialog *tallennus;
    QMenu *File1;
    QAction *Settings1, *Savedata1, *Cleardata1, *Exit1;
    QMenu *Cat1;
    QAction *On1, *Off1;
    QMenu *View1;
    QAction *Heardfreqs1;
    QAction *About1;
    // The additions' menu, between View and About.
    QMenu *Station1;
    QAction *History1, *Stationsettings1, *JournalServer1;
    HistoryWindow *History = nullptr; // made when first asked for
    FormClient *client;
    TShape *Shape1;
    QLabel *Image2, *Image1;
    QLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6, *Label7;
    TShape *Shape2;
    TStaticText *StaticText1;
    LineView *Memo1;
    TStaticText *StaticText2;

    // The machine that hears, with the monitor fields; the window shows
    // what it says and keeps the statistics.
    ListeningMachine Machine;
    qint64 totalDurationMs = 0;

signals:
    // Exit asks the application to end its event loop.
    void terminateRequested();
    // A journal server was chosen or dropped: the sync to watch (null: none).
    void journalSyncChanged(JournalSync *sync);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // MachineSink: what the machine does, on the widgets, the port and the journal.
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
    // MachineSettings: the settings dialog's controls.
    bool beep() const override;
    int skipSeconds() const override;

    void showPendingMeter();
    void portLost(const QString &reason);
    void unwatchLostPort(const char *why);
    void reopenPort();
    // Opens the port, or waits for it (tried every 2 s, the caption naming
    // it); CAT goes on once it opens when the Cat menu says On.
    void openPort(bool atStart = false);
    void changePort(const QString &name, std::optional<TBaudRate> rate);
    // The CAT frames can go out.
    bool portUsable() const;
    void updateCaption();
    // A report from a handler that fires on its own (a tick): shown once the
    // handler has returned, so the ticks go on while it is open.
    void reportLater(const QString &text, bool failure);
    void setCaption(QLabel *label, const QString &text);
    void onMenu(void (TPaaformi::*handler)());
    void addStationMenu();
    void JournalServer1Click();
    void startSync(const JournalConf &conf);
    // The live state to the journal server, when it changed.
    void tellLive(bool changed);
    void tellCat();

    Clock m_clock;
    Bleeper m_bleeper;
    RegionalSettings m_regional;
    RepeatGuard m_portGuard; // the poll tick and the receive event: one port
    QTimer *m_replyTimer;    // the frequency reply: ask again, or take what came
    QTimer *m_reopenTimer;   // a lost port: open it again
    Journal *m_journal;
    Recorder *m_recorder;
    JournalSync *m_sync = nullptr;
    LiveState m_live;
    ServerWindow *m_serverWindow = nullptr;
    bool m_inTick = false;
    bool m_portLost = false;
    bool m_portAwaited = false;
    bool m_portTried = false;    // the first show has tried the port
    bool m_openReported = false; // this wait's reason was shown
    int m_meterWidth = -1;   // the meter bar's width still to show, -1: none
    QString m_settingsPath;
    QString m_confPath; // kelvara.conf in the start folder
    QStringList m_confProblems; // its values that could not be used, shown once at start
    bool m_shown = false;
    bool m_terminated = false;
    bool m_ended = false; // Exit or a close ended the run: the port is closed
};
