// TPaaformi: the main window. It owns the run-time state of the monitor,
// the serial port Comm1, the poll timer Timer1 and the log view Memo1, and
// handles every command of the menu.
#pragma once

#include <QDateTime>
#include <QDeadlineTimer>
#include <QMainWindow>
#include <QStringList>

#include "core/stationcore.h"
#include "platform/regional.h"

class Journal;
class JournalSync;
class ServerWindow;
class QAction;
class QFileDialog;
class QLabel;
class QMenu;
class QTimer;
class FormClient;
class ChannelsWindow;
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

class TPaaformi : public QMainWindow, private MachineSettings {
    Q_OBJECT
    StationCore m_core; // first: Machine and the components refer into it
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
    void Channels1Click();
    void showChannels(std::optional<qint64> hz);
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
    Journal *journal() const { return m_core.journal(); }
    // Forwards the journal to the server of kelvara.conf; null without one.
    JournalSync *journalSync() const { return m_core.sync(); }
    StationCore &core() { return m_core; }
    ServerWindow *serverWindow() const { return m_serverWindow; }
    // The port failed outright and is being opened again every 2 s.
    bool PortLost() const { return m_core.portLost(); }
    // The port would not open (at the start, or once another was chosen)
    // and is tried again every 2 s.
    bool PortAwaited() const { return m_core.portAwaited(); }
    Clock &clock() { return m_core.clock(); }
    QString settingsPath() const { return m_core.settingsPath(); }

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
    QAction *History1, *Channels1, *Stationsettings1, *JournalServer1;
    HistoryWindow *History = nullptr; // made when first asked for
    ChannelsWindow *Channels = nullptr;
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
    ListeningMachine &Machine;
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
    // MachineSettings: the settings dialog's controls.
    bool beep() const override;
    int skipSeconds() const override;

    // What the core tells, on the widgets.
    void connectCore();
    void periodClosed(const PeriodRecord &record);
    void showMeter(int level);
    void updateCaption();
    // A report from a handler that fires on its own (a tick): shown once the
    // handler has returned, so the ticks go on while it is open.
    void reportLater(const QString &text, bool failure);
    void setCaption(QLabel *label, const QString &text);
    void onMenu(void (TPaaformi::*handler)());
    void addStationMenu();
    void JournalServer1Click();
    void followSync(JournalSync *sync);

    RegionalSettings m_regional;
    ServerWindow *m_serverWindow = nullptr;
    bool m_shown = false;
    bool m_terminated = false;
    bool m_ended = false; // Exit or a close ended the run: the port is closed
};
