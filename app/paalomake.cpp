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
#include "history/historywindow.h"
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

TPaaformi::TPaaformi(QWidget *parent)
    : QMainWindow(parent), Machine(*this, *this, m_clock), m_regional(RegionalSettings::fromLocale(QLocale())),
      m_settingsPath(QDir::current().absoluteFilePath(QString::fromLatin1(kSettingsFileName))),
      m_confPath(QDir::current().absoluteFilePath(QStringLiteral("kelvara.conf")))
{
    setObjectName(QStringLiteral("Paaformi"));
    Machine.setRegional(m_regional);
    setWindowTitle(kCaption);
    setFont(designed::windowFont());
    designed::setButtonFaceColours(this);

    // Non-visual components.
    const QString confPath = QDir::current().absoluteFilePath(QStringLiteral("kelvara.conf"));
    const StationConf station = loadStationConf(confPath);
    m_confProblems = station.problems;
    SerialPort = new TComm(this);
    if (station.radio.link == RadioConf::Link::Hamlib)
        Comm1 = new HamlibPort(station.radio.hamlib, this);
    else
        Comm1 = SerialPort;
    Timer1 = new QTimer(this);
    Timer1->setTimerType(Qt::PreciseTimer);
    Timer1->setInterval(kPollInterval);
    tallennus = new SaveDialog(this);
    m_replyTimer = new QTimer(this);
    m_replyTimer->setSingleShot(true);
    m_reopenTimer = new QTimer(this);
    m_reopenTimer->setInterval(kReopenInterval);
    m_journal = new Journal(station.journal, QDir::currentPath(), this);
    connect(m_journal, &Journal::failed, this, [](const QString &report) { showErrorBox(report); });
    m_recorder = new Recorder(station.audio, station.journal, QDir::currentPath(), this);
    connect(m_recorder, &Recorder::clipNoted, m_journal, [this](const ClipNote &note) { m_journal->record(note); });
    connect(m_recorder, &Recorder::failed, this, [](const QString &report) { showErrorBox(report); });
    startSync(station.journal);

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
    for (QAction *a : {On1, Off1}) {
        a->setCheckable(true);
        catGroup->addAction(a);
    }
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
    Shape2 = new TShape(TShape::Rectangle, Qt::black, Qt::black, client);
    Shape2->setGeometry(336, 50, 129, 4);

    StaticText1 = new TStaticText(QStringLiteral("MHz"), client);
    StaticText1->setGeometry(5, 16, 260, 44);
    StaticText1->setAlignment(Qt::AlignRight | Qt::AlignTop);
    StaticText1->setFont(designed::frequencyFont());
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
    const auto later = [this](const QString &message) { reportLater(message, true); };
    connect(Timer1, &QTimer::timeout, this, [this, later] {
        const QScopedValueRollback<bool> inTick(m_inTick, true);
        const auto meter = qScopeGuard([this] { showPendingMeter(); });
        m_portGuard.run([this] { Timer1Timer(); }, later);
    });
    connect(m_replyTimer, &QTimer::timeout, this, [this, later] {
        const QScopedValueRollback<bool> inTick(m_inTick, true);
        const auto meter = qScopeGuard([this] { showPendingMeter(); });
        m_portGuard.run([this] { Machine.replyTimerFired(); }, later);
    });
    // A failure in the receive handler is shown after it returned too: a box
    // held open inside it would hold the port's events, also once the port
    // has come back.
    connect(Comm1, &CatLink::RxChar, this, [this, later](QObject *sender, int count) {
        m_portGuard.run([&] { Comm1RxChar(sender, count); }, later);
    });
    // A link that reads values hands them over as they are.
    connect(Comm1, &CatLink::StatusRead, this, [this, later](bool squelchOpen, int level) {
        const auto meter = qScopeGuard([this] { showPendingMeter(); });
        m_portGuard.run([&] { Machine.statusRead(squelchOpen, level); }, later);
    });
    connect(Comm1, &CatLink::FrequencyRead, this, [this, later](qint64 hz) {
        const auto meter = qScopeGuard([this] { showPendingMeter(); });
        m_portGuard.run([&] { Machine.frequencyRead(hz); }, later);
    });
    connect(Comm1, &CatLink::PortLost, this, &TPaaformi::portLost);
    connect(Comm1, &CatLink::Failure, this, later);
    connect(m_reopenTimer, &QTimer::timeout, this, &TPaaformi::reopenPort);
    tallennus->setCanClose([this](QFileDialog *d, bool &canClose) { tallennusCanClose(d, canClose); });

    const QSize clientSize = designed::clientSize({485, 309}, true);
    move(203, 120);
    resize(clientSize.width(), clientSize.height() + menuBar()->sizeHint().height());
}

TPaaformi::~TPaaformi() = default;

void TPaaformi::addStationMenu()
{
    Station1 = new QMenu(QStringLiteral("Station"), this);
    menuBar()->insertMenu(About1, Station1);
    History1 = Station1->addAction(QStringLiteral("History..."));
    connect(History1, &QAction::triggered, this, [this] { onMenu(&TPaaformi::History1Click); });
    Stationsettings1 = Station1->addAction(QStringLiteral("Station settings..."));
    connect(Stationsettings1, &QAction::triggered, this, [this] { onMenu(&TPaaformi::Stationsettings1Click); });
    JournalServer1 = Station1->addAction(QStringLiteral("Journal server..."));
    connect(JournalServer1, &QAction::triggered, this, [this] { onMenu(&TPaaformi::JournalServer1Click); });
}

void TPaaformi::setForms(TSettings *settings, TAbout *about, THeard *heard)
{
    Settings = settings;
    About = about;
    Heard = heard;
    Settings->setSettingsPath(m_settingsPath);
    Settings->setReload([this] { haeasetukset(); });
}

void TPaaformi::onMenu(void (TPaaformi::*handler)())
{
    guard([this, handler] { (this->*handler)(); });
}

// ---- The Station menu: the additions' windows ----

void TPaaformi::JournalServer1Click()
{
    if (!m_serverWindow) {
        m_serverWindow = new ServerWindow(this);
        const JournalConf conf = loadStationConf(m_confPath).journal;
        m_serverWindow->setValues(journal::withoutPassword(conf.server), conf.station);
        m_serverWindow->setSave(
            [path = m_confPath](const QString &server, const QString &station) {
                return saveJournalServer(path, server, station);
            },
            [this] { startSync(loadStationConf(m_confPath).journal); });
        m_serverWindow->showState(m_sync != nullptr, m_sync ? m_sync->state() : SyncState{});
    }
    m_serverWindow->show();
    m_serverWindow->raise();
    m_serverWindow->activateWindow();
}

void TPaaformi::startSync(const JournalConf &conf)
{
    if (m_sync) {
        // The old worker ends on its own; nothing here waits for it.
        m_sync->stopWithoutWaiting();
        delete m_sync;
        m_sync = nullptr;
    }
    if (conf.enabled && !conf.server.isEmpty()) {
        m_sync = new JournalSync(m_journal->path(), conf.server, conf.station, this);
        connect(m_journal, &Journal::written, m_sync, &JournalSync::wake);
        connect(m_sync, &JournalSync::failed, this, [](const QString &report) { showErrorBox(report); });
        connect(m_sync, &JournalSync::stateChanged, this, [this](const SyncState &state) {
            if (m_serverWindow)
                m_serverWindow->showState(true, state);
        });
        // A new server hears what the station is doing at once.
        if (m_live.state().changedUtc.isValid())
            m_sync->setLive(m_live.state());
    }
    if (m_serverWindow)
        m_serverWindow->showState(m_sync != nullptr, {});
    emit journalSyncChanged(m_sync);
}

void TPaaformi::tellLive(bool changed)
{
    if (changed && m_journal)
        m_journal->setLive(m_live.state());
    if (changed && m_sync)
        m_sync->setLive(m_live.state());
}

void TPaaformi::tellCat()
{
    tellLive(m_live.catSwitched(Machine.catIsOn(), m_clock.utcNow()));
}

// ---- What the machine does ----

void TPaaformi::sendFrame(const QByteArray &frame)
{
    Button1Click(frame, this);
}

void TPaaformi::tone()
{
    m_bleeper.tone(1200, 100);
}

void TPaaformi::setPolling(bool on)
{
    // Enabling a running timer keeps its interval going.
    if (!on)
        Timer1->stop();
    else if (!Timer1->isActive())
        Timer1->start();
}

void TPaaformi::armReplyTimer(std::chrono::milliseconds after)
{
    m_replyTimer->start(after);
}

void TPaaformi::stopReplyTimer()
{
    m_replyTimer->stop();
}

void TPaaformi::showFrequency(const QString &text)
{
    StaticText1->setText(text);
}

void TPaaformi::showSkip(bool lit)
{
    StaticText2->setVisible(lit);
}

void TPaaformi::showMeter(int level)
{
    // Drawn once the machine's call has returned: resizing a widget before
    // the read-frequency frame left would hold the frame up.
    m_meterWidth = 4 * level;
}

void TPaaformi::showPendingMeter()
{
    if (m_meterWidth >= 0 && Shape2->width() != m_meterWidth)
        Shape2->resize(m_meterWidth, Shape2->height());
    m_meterWidth = -1;
}

void TPaaformi::showBusy(bool lit)
{
    Image2->setVisible(lit);
}

void TPaaformi::periodStarted(const PeriodStart &start)
{
    m_recorder->periodStarted(start);
    tellLive(m_live.periodStarted(start.startUtc, m_clock.utcNow()));
}

void TPaaformi::periodFrequency(const QString &text, std::optional<qint64> hz)
{
    m_recorder->periodFrequency(text, hz);
    tellLive(m_live.periodFrequency(text, hz, m_clock.utcNow()));
}

void TPaaformi::periodEnded(const PeriodRecord &record)
{
    tellLive(m_live.periodEnded(record.frequencyText, record.frequencyHz, m_clock.utcNow()));
    if (record.whyNot != WhyNot::Logged) {
        m_journal->record(m_recorder->rowOfEnded(record));
        return;
    }
    Memo1->appendLine(record.logLine);
    m_journal->record(m_recorder->rowOfEnded(record));
    totalDurationMs += m_clock.monotonicMs() - record.startMonotonicMs;
    setCaption(Label2, QStringLiteral("Duration: ") + timeText(totalDurationMs, m_regional));
    const int lines = Memo1->count();
    setCaption(Label5, timeText(qRound64(double(totalDurationMs) / lines), m_regional));
    setCaption(Label7, QString::number(lines));
}

void TPaaformi::radioSilent(const QDateTime &sinceUtc)
{
    m_journal->record(PortEventRow{sinceUtc, PortEventKind::Silent, Comm1->DeviceName(),
                                   QString::fromLatin1(journal::portevents::kNoAnswer), {}});
    updateCaption();
}

void TPaaformi::radioAnswering()
{
    m_journal->record(PortEventRow{m_clock.utcNow(), PortEventKind::Answering, Comm1->DeviceName(), {}, {}});
    updateCaption();
}

void TPaaformi::radioUnwatched()
{
    m_journal->record(PortEventRow{m_clock.utcNow(), PortEventKind::Unwatched, Comm1->DeviceName(),
                                   QString::fromLatin1(journal::portevents::kCatOff), {}});
    updateCaption();
}

// A loss with no return to be heard (the program ends, another port is
// chosen) is closed in the journal, so History does not count it as blind
// time for as long as the program is away.
void TPaaformi::unwatchLostPort(const char *why)
{
    if (m_portLost)
        m_journal->record(PortEventRow{m_clock.utcNow(), PortEventKind::Unwatched, Comm1->DeviceName(),
                                       QString::fromLatin1(why), {}});
}

void TPaaformi::pollGap(const QDateTime &startUtc, qint64 lengthMs)
{
    m_journal->record(PortEventRow{startUtc, PortEventKind::Gap, Comm1->DeviceName(),
                                   QString::number(lengthMs) + QStringLiteral(" ms"), {}});
}

bool TPaaformi::beep() const
{
    return Settings->CheckBox1->isChecked();
}

int TPaaformi::skipSeconds() const
{
    return Settings->UpDown1->position();
}

void TPaaformi::setCaption(QLabel *label, const QString &text)
{
    label->setText(text);
    label->adjustSize();
}

// ---- CAT link ----

void TPaaformi::Button1Click(const QByteArray &frame, QObject *)
{
    if (Comm1->Write(frame.constData(), int(frame.size())) == -1) {
        const QString text = QStringLiteral("Error writing to: ") + Comm1->DeviceName();
        if (m_inTick)
            reportLater(text, false);
        else
            showMessageBox(text);
    }
}

void TPaaformi::reportLater(const QString &text, bool failure)
{
    QTimer::singleShot(0, this, [text, failure] {
        if (failure)
            reportFailure(text);
        else
            showMessageBox(text);
    });
}

void TPaaformi::On1Click()
{
    On1->setChecked(true);
    Off1->setChecked(false);
    Image1->show();
    // A port not there takes no frame: CAT goes on once it opens.
    if (portUsable()) {
        const auto live = qScopeGuard([this] { tellCat(); });
        Machine.catOn();
    }
}

void TPaaformi::Off1Click()
{
    Off1->setChecked(true);
    On1->setChecked(false);
    Image1->hide();
    // A port lost or never opened cannot take the CAT-off frame: writing it
    // would only raise "Write error" and refuse the close, with no radio there.
    const auto live = qScopeGuard([this] { tellCat(); });
    if (portUsable())
        Machine.catOff();
    else
        Machine.catOffWhileLost();
    updateCaption();
}

void TPaaformi::Timer1Timer()
{
    Machine.pollTick();
}

// ---- Receiving ----

void TPaaformi::Comm1RxChar(QObject *, int count)
{
    std::array<unsigned char, TComm::ReadBufSize> buffer{};
    const int n = Comm1->Read(reinterpret_cast<char *>(buffer.data()), std::min(count, int(buffer.size())));
    if (n == -1) {
        Memo1->appendLine(QStringLiteral("Error reading incoming data..."));
        return;
    }
    const auto meter = qScopeGuard([this] { showPendingMeter(); });
    Machine.bytesRead(buffer.data(), n);
}

// ---- A port that fails and comes back ----

void TPaaformi::portLost(const QString &reason)
{
    // Already handled, or of a port closed since (another was chosen).
    if (m_portLost || !Comm1->Lost())
        return;
    m_portLost = true;
    m_journal->record(PortEventRow{m_clock.utcNow(), PortEventKind::Lost, Comm1->DeviceName(), reason, {}});
    // A running period's end was not heard: it is not logged.
    Machine.portLost();
    tellLive(m_live.portLost(m_clock.utcNow()));
    Comm1->Close();
    m_openReported = true; // it was open: its loss is the report
    updateCaption();
    m_reopenTimer->start();
}

void TPaaformi::reopenPort()
{
    openPort();
}

void TPaaformi::openPort(bool atStart)
{
    try {
        Comm1->Open();
    } catch (const ECommError &e) {
        if (!m_portLost)
            m_portAwaited = true;
        // Any reason is shown once at the start, a device not plugged in
        // included; later, a device still to be plugged in is what the
        // caption says, and any other reason (access, in use, no terminal)
        // is shown once.
        if (!m_openReported && (atStart || e.errorCode() != ENOENT))
            reportLater(e.message(), true);
        m_openReported = true;
        if (!m_reopenTimer->isActive())
            m_reopenTimer->start();
        tellLive(m_live.portAwaited(Comm1->DeviceName(), m_clock.utcNow()));
        updateCaption();
        return;
    }
    m_reopenTimer->stop();
    const bool back = m_portLost;
    m_portLost = false;
    m_portAwaited = false;
    m_openReported = false;
    if (back)
        m_journal->record(PortEventRow{m_clock.utcNow(), PortEventKind::Back, Comm1->DeviceName(), {}, {}});
    Machine.portBack();
    tellLive(m_live.portOpened(Comm1->DeviceName(), m_clock.utcNow()));
    updateCaption();
    if (On1->isChecked())
        guard([this] { On1Click(); });
}

// Another port chosen while one is in use: the radio on the old one hears
// CAT off at its own speed, the old port closes and the new one opens at
// once at the new speed, or is waited for as a port missing at the start is.
void TPaaformi::changePort(const QString &name, std::optional<TBaudRate> rate)
{
    if (portUsable()) {
        if (Machine.catIsOn()) {
            try {
                Machine.catOff();
            } catch (const ECommError &e) {
                reportLater(e.message(), true); // that port is left all the same
            }
        }
        Machine.portLost(); // a period still running has no end to be heard here
        Comm1->Close();
    } else if (Comm1->Enabled()) {
        Comm1->Close(); // failed, its loss not yet handled
    }
    if (rate)
        SerialPort->SetBaudRate(*rate);
    SerialPort->SetDeviceName(name);
    m_openReported = false;
    m_portAwaited = !m_portLost;
    openPort();
}

bool TPaaformi::portUsable() const
{
    return Comm1->Enabled() && !Comm1->Lost() && !m_portLost;
}

void TPaaformi::updateCaption()
{
    QString caption = kCaption;
    if (m_portLost)
        caption += QStringLiteral(" - port lost: ") + Comm1->DeviceName();
    else if (m_portAwaited)
        caption += QStringLiteral(" - waiting for port: ") + Comm1->DeviceName();
    else if (Machine.radioSilent())
        caption += QStringLiteral(" - no answer from the radio since ")
                   + timeText(Machine.radioSilentSince().toLocalTime().time().msecsSinceStartOfDay(), m_regional);
    if (windowTitle() != caption)
        setWindowTitle(caption);
}

// ---- Start-up and commands ----

void TPaaformi::FormShow()
{
    haeasetukset();
    // A port that will not open yet is waited for; the start goes on.
    m_portTried = true;
    openPort(true);
    if (Settings->CheckBox2->isChecked())
        On1Click();
    Cleardata1Click();
}

void TPaaformi::FormClose()
{
    Machine.programEnds();
    unwatchLostPort(journal::portevents::kProgramEnded);
    if (On1->isChecked())
        Off1Click();
    Comm1->Close();
    tellLive(m_live.portClosed(m_clock.utcNow()));
    m_reopenTimer->stop();
    m_ended = true;
}

void TPaaformi::Exit1Click()
{
    Machine.programEnds();
    unwatchLostPort(journal::portevents::kProgramEnded);
    Off1Click();
    Comm1->Close();
    tellLive(m_live.portClosed(m_clock.utcNow()));
    m_reopenTimer->stop();
    m_ended = true;
    m_terminated = true;
    emit terminateRequested();
}

void TPaaformi::endFromOutside()
{
    if (m_ended)
        return;
    try {
        Exit1Click();
        return;
    } catch (const EFailure &e) {
        std::fprintf(stderr, "%s\n", failureText(e.message()).toLocal8Bit().constData());
    }
    Comm1->Close();
    tellLive(m_live.portClosed(m_clock.utcNow()));
    m_reopenTimer->stop();
    m_ended = true;
    m_terminated = true;
    emit terminateRequested();
}

bool TPaaformi::endWorkers(QDeadlineTimer deadline)
{
    // The recorder first: its last clips' notes go to the journal.
    bool ended = m_recorder->endBy(std::min(deadline, QDeadlineTimer(Recorder::kEndShare)));
    m_journal->beginEnd();
    if (m_sync)
        m_sync->beginEnd();
    Comm1->beginEnd();
    if (History)
        History->beginEnd();
    ended = m_journal->endBy(deadline) && ended;
    if (m_sync)
        ended = m_sync->endBy(deadline) && ended;
    ended = Comm1->endBy(deadline) && ended;
    if (History)
        ended = History->endBy(deadline) && ended;
    const QString rows = m_journal->endReport();
    if (!rows.isEmpty())
        std::fprintf(stderr, "%s\n", rows.toLocal8Bit().constData());
    return ended;
}

void TPaaformi::Settings1Click()
{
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

void TPaaformi::FormResize()
{
    const QSize c = client->size();
    Memo1->resize(std::max(0, c.width() - 12), std::max(0, c.height() - 76));
}

void TPaaformi::showEvent(QShowEvent *event)
{
    if (!m_shown) {
        m_shown = true;
        // One box for every line, over the window once it is up.
        if (!m_confProblems.isEmpty())
            QTimer::singleShot(0, this, [text = m_confProblems.join(u'\n')] { showErrorBox(text); });
        guard([this] { FormShow(); });
    }
    QMainWindow::showEvent(event);
}

void TPaaformi::closeEvent(QCloseEvent *event)
{
    if (m_terminated) {
        event->accept();
        return;
    }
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
        m_regional = RegionalSettings::fromLocale(QLocale());
        Machine.setRegional(m_regional);
    }
    QMainWindow::changeEvent(event);
}

// ---- Settings ----

void TPaaformi::haeasetukset()
{
    const QByteArray bytes = readWholeFile(m_settingsPath);
    const SettingsLoad load = loadSettings(splitSettingsLines(bytes), Settings->values(), Machine.skipText,
                                           Settings->UpDown1->hasWindow());
    // Read whole first: a bad value further down changes nothing at all.
    if (load.conversionError)
        throw EConvertError(*load.conversionError);
    Settings->setValues(load.values);
    Machine.skipText = load.skipText;
    const auto rate = baudRateNamed(load.values.speed);
    if (Comm1 == SerialPort && m_portTried && !m_ended && load.values.port != SerialPort->DeviceName()) {
        changePort(load.values.port, rate);
    } else {
        if (rate)
            SerialPort->SetBaudRate(*rate);
        SerialPort->SetDeviceName(load.values.port);
    }
}

void TPaaformi::StaticText1DblClick()
{
    skipFrequency(Machine.freqText);
}

void TPaaformi::skipFrequency(const QString &text)
{
    QByteArray line;
    if (!isSkipped(text, Machine.skipText) && !text.isEmpty())
        line = text.toLocal8Bit() + "\r\n";
    appendToFile(m_settingsPath, line);
    haeasetukset();
}

void TPaaformi::History1Click()
{
    if (!History) {
        History = new HistoryWindow(m_journal->path(), QDir::current().absoluteFilePath(QStringLiteral("kelvara.conf")),
                                    m_journal,
                                    [this](const QString &text) { guard([this, &text] { skipFrequency(text); }); },
                                    this);
        History->followSync(m_sync);
        History->followPoll(Timer1);
        connect(this, &TPaaformi::journalSyncChanged, History, &HistoryWindow::followSync);
    } else if (!History->isVisible()) {
        History->reload();
    }
    History->show();
    History->raise();
    History->activateWindow();
}

// ---- Log commands ----

void TPaaformi::Savedata1Click()
{
    tallennus->run();
}

void TPaaformi::tallennusCanClose(QFileDialog *, bool &)
{
    const QString name = tallennus->chosenFile();
    if (name.isEmpty())
        return;
    replaceFile(name, logFileContent(*Memo1));
    showMessageBox(QStringLiteral("Data saved in ") + name);
}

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
    StationWindow window(QDir::current().absoluteFilePath(QStringLiteral("kelvara.conf")), this);
    window.exec();
}

void TPaaformi::Heardfreqs1Click()
{
    HeardList heard(Heard->kuullut->lines());
    Memo1->forEachLine([&heard](const QString &line) { heard.add(heardExtract(line)); });
    Heard->kuullut->appendLines(heard.added());
    Heard->exec();
}
