/*
 * Shows the state of a station core in a window and turns menu commands into calls on that core.
 * Signals from the core go straight to widgets or to methods that build captions and statistics,
 * while menu commands pass through onMenu and its guard. haeasetukset carries the settings from
 * the file to the dialog's controls and on to the core, which asks back through beep and
 * skipSeconds. setForms has to be called before the window is first shown, since showing it runs
 * FormShow, which uses the settings dialog. At the end the port is closed first, by Exit or a
 * close, and endWorkers then stops the workers.
 */
#include "app/paalomake.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QLabel>
#include <QMenuBar>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QTimer>

#include <array>
#include <cerrno>
#include <cstdio>

#include "machine/freqtext.h"
#include "app/logfile.h"
#include "machine/logline.h"
#include "app/panelwidgets.h"
#include "app/savedialog.h"
#include "audio/recorder.h"
#include "core/channelbook.h"
#include "history/historywindow.h"
#include "station/channelswindow.h"
#include "journal/journal.h"
#include "journal/journalrow.h"
#include "journal/journalsync.h"
#include "settings/serveraddress.h"
#include "platform/comm.h"
#include "platform/designedform.h"
#include "platform/hamlibport.h"
#include "platform/lineview.h"
#include "platform/messages.h"
#include "platform/textfile.h"
#include "settings/asetukset.h"
#include "settings/settingsfile.h"
#include "settings/updown.h"
#include "station/serverwindow.h"
#include "settings/stationconf.h"
#include "station/stationwindow.h"
#include "windows/apoutti.h"
#include "windows/heardlist.h"
#include "windows/kuullut.h"

namespace {

constexpr std::chrono::milliseconds kPollInterval{80};
constexpr std::chrono::milliseconds kReopenInterval{2000};
const QString kCaption = QStringLiteral("Kelvara-847");

// Without a valid background the label lets its parent show through. With one, autofill is needed
// as well, because a child widget does not paint its Window colour by itself.
QLabel *label(QWidget *parent, const QString &text, int x, int y, QColor background = {})
{
    auto *l = new QLabel(text, parent);
    l->move(x, y);
    if (background.isValid()) {
        QPalette pal = l->palette();
        pal.setColor(QPalette::Window, background);
        l->setPalette(pal);
        l->setAutoFillBackground(true);
    }
    l->adjustSize();
    return l;
}

// Scaled contents squeeze the picture, 38 by 17 or 40 by 16 pixels, into 31 by 10. The lamp starts
// hidden: the Cat commands switch Image1, the core's busyShown signal switches Image2.
QLabel *lamp(QWidget *parent, const QPixmap &picture, int x, int y)
{
    auto *l = new QLabel(parent);
    l->setPixmap(picture);
    l->setScaledContents(true);
    l->setGeometry(x, y, 31, 10);
    l->hide();
    return l;
}

} // namespace

// The order of the body matters: the widgets must exist before connectCore ties the core's signals
// to them, and FormResize is connected before the final resize so that the log view follows it.
TPaaformi::TPaaformi(QWidget *parent)
    : QMainWindow(parent), m_core(QDir::currentPath()), Comm1(m_core.link()), SerialPort(m_core.serialPort()),
      Timer1(m_core.pollTimer()), Machine(m_core.Machine), m_regional(RegionalSettings::fromLocale(QLocale()))
{
    setObjectName(QStringLiteral("Paaformi"));
    Machine.setRegional(m_regional);
    m_core.setMachineSettings(this);
    setWindowTitle(kCaption);
    setFont(designed::windowFont());
    designed::setButtonFaceColours(this);

    // Non-visual components: the station's own, in the core.
    tallennus = new SaveDialog(this);
    m_core.startWorkers();

    // Menu.
    File1 = menuBar()->addMenu(QStringLiteral("File"));
    Settings1 = File1->addAction(QStringLiteral("Settings"));
    Savedata1 = File1->addAction(QStringLiteral("Save data..."));
    Cleardata1 = File1->addAction(QStringLiteral("Clear data"));
    Exit1 = File1->addAction(QStringLiteral("Exit"));
    Cat1 = menuBar()->addMenu(QStringLiteral("Cat"));
    On1 = Cat1->addAction(QStringLiteral("On"));
    Off1 = Cat1->addAction(QStringLiteral("Off"));
    auto *catGroup = new QActionGroup(this);
    // An action group is exclusive by default, so checking one of the two unchecks the other.
    for (QAction *a : {On1, Off1}) {
        a->setCheckable(true);
        catGroup->addAction(a);
    }
    // setChecked does not emit triggered, so this marks Off without running Off1Click.
    Off1->setChecked(true);
    View1 = menuBar()->addMenu(QStringLiteral("View"));
    Heardfreqs1 = View1->addAction(QStringLiteral("Heard freqs"));
    About1 = menuBar()->addAction(QStringLiteral("About"));
    addStationMenu();

    // Controls, in creation order: later ones are drawn over earlier ones.
    client = new FormClient(this);
    client->setAutoFillBackground(true);
    setCentralWidget(client);
    Shape1 = new TShape(TShape::RoundRect, designed::panelBlue(), QColor(), client);
    Shape1->setGeometry(264, 16, 209, 44);
    Image2 = lamp(client, busyLampPicture(), 288, 45);
    Image1 = lamp(client, catLampPicture(), 288, 16);
    Label1 = label(client, QStringLiteral("Recent frequency: (doubleclick to skip)"), 5, 0);
    Label1->setFixedSize(220, 13);
    Label2 = label(client, QStringLiteral("Duration: "), 336, 16, designed::panelBlue());
    Label3 = label(client, QStringLiteral("Total"), 384, 0);
    Label4 = label(client, QStringLiteral("Avg"), 432, 0);
    Label5 = label(client, QStringLiteral("           "), 432, 16, designed::panelBlue());
    Label6 = label(client, QStringLiteral("Lines:"), 336, 32, designed::panelBlue());
    Label7 = label(client, QStringLiteral("        "), 384, 32, designed::panelBlue());
    // The meter bar. Its width of 129 lasts until the first meterShown: showMeter sets multiples
    // of 4.
    Shape2 = new TShape(TShape::Rectangle, Qt::black, Qt::black, client);
    Shape2->setGeometry(336, 50, 129, 4);

    StaticText1 = new TStaticText(QStringLiteral("MHz"), client);
    StaticText1->setGeometry(5, 16, 260, 44);
    StaticText1->setAlignment(Qt::AlignRight | Qt::AlignTop);
    StaticText1->setFont(designed::frequencyFont());
    // This palette is used again for StaticText2 below, so both texts have the same blue.
    QPalette blue = StaticText1->palette();
    blue.setColor(QPalette::Window, designed::panelBlue());
    StaticText1->setPalette(blue);
    StaticText1->setAutoFillBackground(true);

    Memo1 = new LineView(client);
    Memo1->setGeometry(8, 72, 465, 185);
    QPalette silver = Memo1->palette();
    silver.setColor(QPalette::Base, designed::silver());
    silver.setColor(QPalette::Text, designed::windowText());
    Memo1->setPalette(silver);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    // Lies at x 202 to 224, y 14 to 25, partly over StaticText1, which begins at y 16; made after
    // it, SKIP stays readable on top.
    StaticText2 = new TStaticText(QStringLiteral("SKIP"), client);
    StaticText2->setGeometry(202, 14, 22, 11);
    StaticText2->setFont(designed::smallBoldFont());
    StaticText2->setPalette(blue);
    StaticText2->setAutoFillBackground(true);
    StaticText2->hide();

    // Events.
    connect(Settings1, &QAction::triggered, this, [this] { onMenu(&TPaaformi::Settings1Click); });
    connect(Savedata1, &QAction::triggered, this, [this] { onMenu(&TPaaformi::Savedata1Click); });
    connect(Cleardata1, &QAction::triggered, this, [this] { onMenu(&TPaaformi::Cleardata1Click); });
    connect(Exit1, &QAction::triggered, this, [this] { onMenu(&TPaaformi::Exit1Click); });
    connect(On1, &QAction::triggered, this, [this] { onMenu(&TPaaformi::On1Click); });
    connect(Off1, &QAction::triggered, this, [this] { onMenu(&TPaaformi::Off1Click); });
    connect(Heardfreqs1, &QAction::triggered, this, [this] { onMenu(&TPaaformi::Heardfreqs1Click); });
    connect(About1, &QAction::triggered, this, [this] { onMenu(&TPaaformi::About1Click); });
    connect(client, &FormClient::backgroundClicked, this, [this] { onMenu(&TPaaformi::FormClick); });
    connect(client, &FormClient::resized, this, &TPaaformi::FormResize);
    connect(StaticText1, &TStaticText::doubleClicked, this, [this] { onMenu(&TPaaformi::StaticText1DblClick); });
    connectCore();
    tallennus->setCanClose([this](QFileDialog *d, bool &canClose) { tallennusCanClose(d, canClose); });

    // The menu bar takes its height out of the window, so that height is added to leave the client
    // area the full designed size.
    const QSize clientSize = designed::clientSize({485, 309}, true);
    move(203, 120);
    resize(clientSize.width(), clientSize.height() + menuBar()->sizeHint().height());
}

TPaaformi::~TPaaformi() = default;

// About1 must exist by now, because insertMenu places Station just before it. The window is the
// menu's parent and deletes it.
void TPaaformi::addStationMenu()
{
    Station1 = new QMenu(QStringLiteral("Station"), this);
    menuBar()->insertMenu(About1, Station1);
    History1 = Station1->addAction(QStringLiteral("History..."));
    connect(History1, &QAction::triggered, this, [this] { onMenu(&TPaaformi::History1Click); });
    Channels1 = Station1->addAction(QStringLiteral("Channels..."));
    connect(Channels1, &QAction::triggered, this, [this] { onMenu(&TPaaformi::Channels1Click); });
    Stationsettings1 = Station1->addAction(QStringLiteral("Station settings..."));
    connect(Stationsettings1, &QAction::triggered, this, [this] { onMenu(&TPaaformi::Stationsettings1Click); });
    JournalServer1 = Station1->addAction(QStringLiteral("Journal server..."));
    connect(JournalServer1, &QAction::triggered, this, [this] { onMenu(&TPaaformi::JournalServer1Click); });
}

// Stores the pointers without taking ownership. beep, skipSeconds and haeasetukset use Settings
// without a null check, so they rely on this call having been made.
void TPaaformi::setForms(TSettings *settings, TAbout *about, THeard *heard)
{
    Settings = settings;
    About = about;
    Heard = heard;
    Settings->setSettingsPath(m_core.settingsPath());
    Settings->setReload([this] { haeasetukset(); });
}

// Taking a member pointer lets the menu and mouse connections share this one call through guard.
void TPaaformi::onMenu(void (TPaaformi::*handler)())
{
    guard([this, handler] { (this->*handler)(); });
}

// ---- The Station menu: the additions' windows ----

void TPaaformi::JournalServer1Click()
{
    // Made at the first request and then kept, so the fields are filled from the file that once;
    // later requests just bring the window forward.
    if (!m_serverWindow) {
        m_serverWindow = new ServerWindow(this);
        const JournalConf conf = loadStationConf(m_core.confPath()).journal;
        m_serverWindow->setValues(journal::withoutPassword(conf.server), conf.station);
        // The first function writes the choice to the file, the second reads the file again and
        // starts the sync from it, so the sync runs on what was really stored.
        m_serverWindow->setSave(
            [path = m_core.confPath()](const QString &server, const QString &station) {
                return saveJournalServer(path, server, station);
            },
            [this] { m_core.startSync(loadStationConf(m_core.confPath()).journal); });
        // A new window has missed earlier stateChanged signals, so it gets the present state by
        // hand, or a default one when there is no sync.
        JournalSync *sync = m_core.sync();
        m_serverWindow->showState(sync != nullptr, sync ? sync->state() : SyncState{});
    }
    m_serverWindow->show();
    m_serverWindow->raise();
    m_serverWindow->activateWindow();
}

// Runs once from connectCore and again at every syncChanged. The connected function looks up
// m_serverWindow when the signal arrives, so a window made later is served too. Qt drops the
// connection when its sync is destroyed.
void TPaaformi::followSync(JournalSync *sync)
{
    if (sync)
        connect(sync, &JournalSync::stateChanged, this, [this](const SyncState &state) {
            if (m_serverWindow)
                m_serverWindow->showState(true, state);
        });
    // The window shows a default state until the sync reports its own.
    if (m_serverWindow)
        m_serverWindow->showState(sync != nullptr, {});
    // Lets a History window that is already open move to the new sync.
    emit journalSyncChanged(sync);
}

// ---- What the core tells ----

void TPaaformi::connectCore()
{
    StationCore *core = &m_core;
    connect(core, &StationCore::frequencyShown, StaticText1, &TStaticText::setText);
    connect(core, &StationCore::skipShown, StaticText2, &QWidget::setVisible);
    connect(core, &StationCore::meterShown, this, &TPaaformi::showMeter);
    connect(core, &StationCore::busyShown, Image2, &QWidget::setVisible);
    connect(core, &StationCore::periodClosed, this, &TPaaformi::periodClosed);
    connect(core, &StationCore::readFailed, this,
            [this] { Memo1->appendLine(QStringLiteral("Error reading incoming data...")); });
    connect(core, &StationCore::stateChanged, this, &TPaaformi::updateCaption);
    // Any reason is shown once at the start, a device not plugged in
    // included; later, a device still to be plugged in is what the caption
    // says, and any other reason (access, in use, no terminal) is shown once.
    connect(core, &StationCore::portNotOpen, this,
            [this](const QString &, const QString &message, int errorCode, bool atStart) {
                if (atStart || errorCode != ENOENT)
                    reportLater(message, true);
            });
    // A failure in a tick or the receive event is shown after it returned:
    // a box held open inside it would hold the polls and the port's events.
    connect(core, &StationCore::writeFailed, this, [this](const QString &device) {
        const QString text = QStringLiteral("Error writing to: ") + device;
        if (m_core.handling())
            reportLater(text, false);
        else
            showMessageBox(text);
    });
    connect(core, &StationCore::linkFailed, this, [this](const QString &message) { reportLater(message, true); });
    connect(core, &StationCore::linkReport, this, [this](const QString &text) { reportLater(text, true); });
    connect(core, &StationCore::catOffNotSent, this,
            [this](const QString &, const QString &message) { reportLater(message, true); });
    connect(core, &StationCore::speedNotSet, this, [](const QString &, const QString &message) { reportFailure(message); });
    connect(core, &StationCore::workerFailed, this, [](const QString &report) { showErrorBox(report); });
    connect(core, &StationCore::syncChanged, this, &TPaaformi::followSync);
    // The constructor calls startWorkers before these connections are made, so a syncChanged sent
    // from there would go unheard; the present sync is therefore fetched once here.
    followSync(m_core.sync());
}

// Four pixels a level: level 10 gives a bar 40 wide, level 0 a width of 0, for which TShape paints
// nothing. An unchanged level costs no resize.
void TPaaformi::showMeter(int level)
{
    if (Shape2->width() != 4 * level)
        Shape2->resize(4 * level, Shape2->height());
}

void TPaaformi::periodClosed(const PeriodRecord &record)
{
    // A period kept out of the log counts neither in the total nor in the average.
    if (record.whyNot != WhyNot::Logged)
        return;
    // The line is added before the lines are counted, so the division below has at least this one
    // and cannot be by zero.
    Memo1->appendLine(record.logLine);
    // Monotonic time keeps the duration right when the system clock is set during a period. It
    // runs up to this moment, not to an end time in the record.
    totalDurationMs += m_core.clock().monotonicMs() - record.startMonotonicMs;
    setCaption(Label2, QStringLiteral("Duration: ") + timeText(totalDurationMs, m_regional));
    const int lines = Memo1->count();
    // Dividing as double keeps the fraction for the rounding: 20000 ms over 3 lines gives 6667 ms,
    // where integer division would give 6666.
    setCaption(Label5, timeText(qRound64(double(totalDurationMs) / lines), m_regional));
    setCaption(Label7, QString::number(lines));
}

// This and skipSeconds read the dialog's controls at the moment of the call; no copy is kept here
// that could fall behind.
bool TPaaformi::beep() const
{
    return Settings->CheckBox1->isChecked();
}

int TPaaformi::skipSeconds() const
{
    return Settings->UpDown1->position();
}

// The labels stand in no layout and do not grow with their text, so without adjustSize a longer
// text would be cut off.
void TPaaformi::setCaption(QLabel *label, const QString &text)
{
    label->setText(text);
    label->adjustSize();
}

// ---- CAT link ----

void TPaaformi::Button1Click(const QByteArray &frame, QObject *)
{
    m_core.writeFrame(frame);
}

// A zero timer runs the box from the event loop after the caller has returned. The text is
// captured by value, since the caller's string may be gone by then, and with this as context
// nothing runs once the window is destroyed.
void TPaaformi::reportLater(const QString &text, bool failure)
{
    QTimer::singleShot(0, this, [text, failure] {
        if (failure)
            reportFailure(text);
        else
            showMessageBox(text);
    });
}

// FormShow calls this too, without a click that would have moved the check mark, so both marks are
// set here. Marks and lamp change before the core is told: they show the command given, not an
// answer from the radio.
void TPaaformi::On1Click()
{
    On1->setChecked(true);
    Off1->setChecked(false);
    Image1->show();
    m_core.catOn();
}

// FormClose and Exit1Click use this as a step of the ending, so it must run while the port is
// still open.
void TPaaformi::Off1Click()
{
    Off1->setChecked(true);
    On1->setChecked(false);
    Image1->hide();
    m_core.catOff();
}

void TPaaformi::Timer1Timer()
{
    Machine.pollTick();
}

// ---- Receiving ----

void TPaaformi::Comm1RxChar(QObject *, int count)
{
    m_core.receive(count);
}

// Names one condition at most, in order of rank: a lost port hides an awaited one, and either
// hides a silent radio. The silence is given as local time of day in milliseconds since midnight:
// 14:05:09 is passed to timeText as 50709000.
void TPaaformi::updateCaption()
{
    QString caption = kCaption;
    if (m_core.portLost())
        caption += QStringLiteral(" - port lost: ") + Comm1->DeviceName();
    else if (m_core.portAwaited())
        caption += QStringLiteral(" - waiting for port: ") + Comm1->DeviceName();
    else if (Machine.radioSilent())
        caption += QStringLiteral(" - no answer from the radio since ")
                   + timeText(Machine.radioSilentSince().toLocalTime().time().msecsSinceStartOfDay(), m_regional);
    // stateChanged may come without a change in the wording, and the title is then left alone.
    if (windowTitle() != caption)
        setWindowTitle(caption);
}

// ---- Start-up and commands ----

void TPaaformi::FormShow()
{
    // The settings come first, because the port is opened with them and CheckBox2 decides whether
    // CAT goes on. Clearing comes last and puts zeros in the labels, which hold blanks until then.
    haeasetukset();
    // A port that will not open yet is waited for; the start goes on.
    m_core.openPort(true);
    if (Settings->CheckBox2->isChecked())
        On1Click();
    Cleardata1Click();
}

void TPaaformi::FormClose()
{
    // The port is closed after Off1Click, so that the CAT-off frame can still go out. If a step
    // throws, m_ended stays false: closeEvent keeps the window open and the ending can be tried
    // again.
    m_core.programEnds();
    if (On1->isChecked())
        Off1Click();
    m_core.closePort();
    m_ended = true;
}

// Unlike FormClose, this switches CAT off even when On is not checked. The signal goes out last,
// with the port closed and m_terminated set, so a close event that follows is accepted without a
// second FormClose. If a step throws, no signal is sent and the program goes on.
void TPaaformi::Exit1Click()
{
    m_core.programEnds();
    Off1Click();
    m_core.closePort();
    m_ended = true;
    m_terminated = true;
    emit terminateRequested();
}

void TPaaformi::endFromOutside()
{
    // aboutToQuit also arrives after an ordinary Exit or close, and a signal may come twice; the
    // later calls end here.
    if (m_ended)
        return;
    try {
        Exit1Click();
        return;
    } catch (const EFailure &e) {
        std::fprintf(stderr, "%s\n", failureText(e.message()).toLocal8Bit().constData());
    }
    // The exception left Exit1Click before its flags were set and its signal was sent, so those
    // steps are done here. Without them the event loop would run on.
    m_core.closePort();
    m_ended = true;
    m_terminated = true;
    emit terminateRequested();
}

bool TPaaformi::endWorkers(QDeadlineTimer deadline)
{
    // Tells the core's workers, then History's, to end before waiting for either, so that they
    // wind down side by side within the one deadline.
    bool ended = m_core.beginEndOfWorkers(deadline);
    if (History)
        History->beginEnd();
    // The call stands to the left of && on purpose: with ended first, an earlier false would skip
    // the wait. The same holds for History below.
    ended = m_core.endWorkersBy(deadline) && ended;
    if (History)
        ended = History->endBy(deadline) && ended;
    // Asked after the waits, when the journal has had its time to write.
    const QString rows = m_core.journal()->endReport();
    if (!rows.isEmpty())
        std::fprintf(stderr, "%s\n", rows.toLocal8Bit().constData());
    return ended;
}

void TPaaformi::Settings1Click()
{
    // Read before the dialog opens, so that an edit made to the file while the program runs is
    // seen.
    haeasetukset();
    Settings->exec();
}

void TPaaformi::About1Click()
{
    About->exec();
}

void TPaaformi::FormClick()
{
    showMessageBox(Machine.skipText);
}

// Keeps Memo1 at its corner (8, 72) with 4 pixels free at the right and below: a client of 485 by
// 309 gives 473 by 233. max keeps a very small window from asking for a negative size.
void TPaaformi::FormResize()
{
    const QSize c = client->size();
    Memo1->resize(std::max(0, c.width() - 12), std::max(0, c.height() - 76));
}

void TPaaformi::showEvent(QShowEvent *event)
{
    // Show events come again whenever the window is hidden and shown, but the start must run once.
    // The flag is set before FormShow, so a show event arriving during it does not start it again.
    if (!m_shown) {
        m_shown = true;
        // One box for every line, over the window once it is up.
        if (!m_core.conf().problems.isEmpty())
            QTimer::singleShot(0, this, [text = m_core.conf().problems.join(u'\n')] { showErrorBox(text); });
        guard([this] { FormShow(); });
    }
    QMainWindow::showEvent(event);
}

void TPaaformi::closeEvent(QCloseEvent *event)
{
    // Exit has already closed the port and sent CAT off.
    if (m_terminated) {
        event->accept();
        return;
    }
    // Caught here and not left to guard, because the event has to be answered: ignoring it keeps
    // the window open after a failed ending.
    try {
        FormClose();
    } catch (const EFailure &e) {
        reportFailure(e.message());
        event->ignore();
        return;
    }
    event->accept();
}

void TPaaformi::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LocaleChange) {
        // Window and machine are both given the new format, so their texts stay alike. Labels
        // already on show change when they are next set.
        m_regional = RegionalSettings::fromLocale(QLocale());
        Machine.setRegional(m_regional);
    }
    QMainWindow::changeEvent(event);
}

// ---- Settings ----

void TPaaformi::haeasetukset()
{
    // The controls get the new values before the core applies them, so beep and skipSeconds
    // already answer with these if asked meanwhile.
    const SettingsLoad load = m_core.readSettings(Settings->values(), Settings->UpDown1->hasWindow());
    Settings->setValues(load.values);
    m_core.applySettings(load);
}

void TPaaformi::StaticText1DblClick()
{
    skipFrequency(Machine.freqText);
}

void TPaaformi::skipFrequency(const QString &text)
{
    // Stays empty for an empty text or one already skipped, so no duplicate entry is added;
    // otherwise the text gets its own CR LF line. Reading the settings again afterwards brings the
    // skip list in step with the file.
    QByteArray line;
    if (!isSkipped(text, Machine.skipText) && !text.isEmpty())
        line = text.toLocal8Bit() + "\r\n";
    appendToFile(m_core.settingsPath(), line);
    haeasetukset();
}

void TPaaformi::History1Click()
{
    if (!History) {
        // The skip request comes from the other window and not through onMenu, so it is put
        // through guard here.
        History = new HistoryWindow(m_core.journal()->path(), m_core.confPath(), m_core.journal(),
                                    [this](const QString &text) { guard([this, &text] { skipFrequency(text); }); },
                                    this);
        // The window may be made long after the sync started, so it is handed the present one;
        // journalSyncChanged brings later ones.
        History->followSync(m_core.sync());
        History->followPoll(Timer1);
        connect(this, &TPaaformi::journalSyncChanged, History, &HistoryWindow::followSync);
        History->setNamer([this](qint64 hz) { showChannels(hz); });
        // A hidden window is not reloaded at a change of the channel book; the branch below makes
        // up for it when the window is opened again.
        connect(m_core.channelBook(), &ChannelBook::changed, History, [this] {
            if (History->isVisible())
                History->reload();
        });
    } else if (!History->isVisible()) {
        History->reload();
    }
    History->show();
    History->raise();
    History->activateWindow();
}

void TPaaformi::Channels1Click()
{
    showChannels(std::nullopt);
}

// The menu passes no frequency and just brings the window forward; History passes one in Hz, which
// is handed on once the window is up.
void TPaaformi::showChannels(std::optional<qint64> hz)
{
    if (!Channels) {
        Channels = new ChannelsWindow(m_core.channelBook(), this);
        // Given as a function, so the window gets the skip text of the moment and not the one from
        // when it was made.
        Channels->setSkipList([this] { return Machine.skipText; },
                              [this](const QString &text) { guard([this, &text] { skipFrequency(text); }); });
    }
    Channels->show();
    Channels->raise();
    Channels->activateWindow();
    if (hz)
        Channels->showFrequency(*hz);
}

// ---- Log commands ----

void TPaaformi::Savedata1Click()
{
    tallennus->run();
}

void TPaaformi::tallennusCanClose(QFileDialog *, bool &)
{
    // An empty name writes nothing and shows no box. The box comes after replaceFile, so it does
    // not appear if that throws.
    const QString name = tallennus->chosenFile();
    if (name.isEmpty())
        return;
    replaceFile(name, logFileContent(*Memo1));
    showMessageBox(QStringLiteral("Data saved in ") + name);
}

// Empties the view and the statistics, not the journal. Lines and total must be reset together,
// since periodClosed divides one by the other.
void TPaaformi::Cleardata1Click()
{
    Memo1->clearLines();
    setCaption(Label2, QStringLiteral("Duration: 00:00:00"));
    setCaption(Label5, QStringLiteral("00:00:00"));
    setCaption(Label7, QStringLiteral("0"));
    StaticText1->setText(QStringLiteral("MHz"));
    StaticText2->hide();
    totalDurationMs = 0;
}

void TPaaformi::Stationsettings1Click()
{
    // Made anew for each call, unlike the other Station windows, and destroyed on return; its
    // destructor takes it off the parent's list, so it is not deleted twice.
    StationWindow window(m_core.confPath(), this);
    window.exec();
}

void TPaaformi::Heardfreqs1Click()
{
    // Starts from the lines already in the window and appends just what added() returns, so the
    // old lines stay and are not written again.
    HeardList heard(Heard->kuullut->lines());
    Memo1->forEachLine([&heard](const QString &line) { heard.add(heardExtract(line)); });
    Heard->kuullut->appendLines(heard.added());
    Heard->exec();
}
