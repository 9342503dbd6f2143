#include "app/paalomake.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QLabel>
#include <QMenuBar>
#include <QTimer>

#include <array>

#include "app/catframes.h"
#include "app/freqtext.h"
#include "app/logfile.h"
#include "app/logline.h"
#include "app/panelwidgets.h"
#include "app/savedialog.h"
#include "platform/comm.h"
#include "platform/designedform.h"
#include "platform/lineview.h"
#include "platform/messages.h"
#include "platform/textfile.h"
#include "settings/asetukset.h"
#include "settings/settingsfile.h"
#include "settings/updown.h"
#include "windows/apoutti.h"
#include "windows/heardlist.h"
#include "windows/kuullut.h"

namespace {

constexpr std::chrono::milliseconds kPollInterval{80};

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
    : QMainWindow(parent), m_regional(RegionalSettings::fromLocale(QLocale())),
      m_settingsPath(QDir::current().absoluteFilePath(QString::fromLatin1(kSettingsFileName)))
{
    setObjectName(QStringLiteral("Paaformi"));
    setWindowTitle(QStringLiteral("Kelvara-847"));
    setFont(designed::windowFont());
    designed::setButtonFaceColours(this);

    // Non-visual components.
    Comm1 = new TComm(this);
    Timer1 = new QTimer(this);
    Timer1->setTimerType(Qt::PreciseTimer);
    Timer1->setInterval(kPollInterval);
    tallennus = new SaveDialog(this);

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
    connect(Timer1, &QTimer::timeout, this, [this] { m_portGuard.run([this] { Timer1Timer(); }); });
    connect(Comm1, &TComm::RxChar, this,
            [this](QObject *sender, int count) { m_portGuard.run([&] { Comm1RxChar(sender, count); }); });
    tallennus->setCanClose([this](QFileDialog *d, bool &canClose) { tallennusCanClose(d, canClose); });

    const QSize clientSize = designed::clientSize({485, 309}, true);
    move(203, 120);
    resize(clientSize.width(), clientSize.height() + menuBar()->sizeHint().height());
}

TPaaformi::~TPaaformi() = default;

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

void TPaaformi::setPolling(bool on)
{
    // Enabling a running timer keeps its interval going.
    if (!on)
        Timer1->stop();
    else if (!Timer1->isActive())
        Timer1->start();
}

void TPaaformi::setCaption(QLabel *label, const QString &text)
{
    label->setText(text);
    label->adjustSize();
}

// ---- CAT link ----

void TPaaformi::Button1Click(const QByteArray &frame, QObject *)
{
    if (Comm1->Write(frame.constData(), int(frame.size())) == -1)
        showMessageBox(QStringLiteral("Error writing to: ") + Comm1->DeviceName());
}

void TPaaformi::On1Click()
{
    On1->setChecked(true);
    Off1->setChecked(false);
    Image1->show();
    Button1Click(catframes::catOn, this);
    setPolling(true);
}

void TPaaformi::Off1Click()
{
    Off1->setChecked(true);
    On1->setChecked(false);
    Image1->hide();
    Button1Click(catframes::catOff, this);
    setPolling(false);
}

void TPaaformi::Timer1Timer()
{
    Button1Click(catframes::readStatus, this);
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
    const unsigned char status = buffer[0];
    for (int pass = 0; pass < n; ++pass) {
        if (!Timer1->isActive()) {
            freqText = frequencyText(buffer.data());
            StaticText1->setText(freqText);
            StaticText2->setVisible(isSkipped(freqText, skipText));
        }
        if (!inSignal && Timer1->isActive())
            signalByte = status;
        meterLevel = meterLevelOf(status);
        if (Shape2->width() != 4 * meterLevel)
            Shape2->resize(4 * meterLevel, Shape2->height());
        busy = isBusyStatus(status);
        kasittely();
    }
}

// ---- Busy periods ----

void TPaaformi::kasittely()
{
    if (!Timer1->isActive())
        setPolling(true);
    if (busy) {
        if (!inSignal) {
            if (Settings->CheckBox1->isChecked())
                m_bleeper.tone(1200, 100);
            signalStart = m_clock.utcNow();
            signalStartMs = m_clock.monotonicMs();
            setPolling(false);
            Button1Click(catframes::readFrequency, this);
        }
        inSignal = true;
        Image2->show();
        return;
    }
    const qint64 seconds = elapsedSeconds(m_clock.monotonicMs() - signalStartMs);
    const int skipSeconds = qint16(Settings->UpDown1->position());
    if (shouldLog(skipSeconds, seconds, inSignal, isSkipped(freqText, skipText))) {
        const QDateTime now = m_clock.localNow();
        LogLineParts parts;
        parts.date = dateText(now.date(), m_regional);
        parts.start = timeText(signalStart.toLocalTime().time().msecsSinceStartOfDay(), m_regional);
        parts.end = timeText(now.time().msecsSinceStartOfDay(), m_regional);
        parts.freqText = freqText;
        parts.signalByte = signalByte;
        parts.duration = timeText(m_clock.monotonicMs() - signalStartMs, m_regional);
        parts.seconds = seconds;
        Memo1->appendLine(logLine(parts));
        totalDurationMs += m_clock.monotonicMs() - signalStartMs;
        setCaption(Label2, QStringLiteral("Duration: ") + timeText(totalDurationMs, m_regional));
        const int lines = Memo1->count();
        setCaption(Label5, timeText(qRound64(double(totalDurationMs) / lines), m_regional));
        setCaption(Label7, QString::number(lines));
    }
    StaticText2->hide();
    inSignal = false;
    Image2->hide();
}

// ---- Start-up and commands ----

void TPaaformi::FormShow()
{
    haeasetukset();
    Comm1->Open();
    if (Settings->CheckBox2->isChecked())
        On1Click();
    Cleardata1Click();
}

void TPaaformi::FormClose()
{
    if (On1->isChecked())
        Off1Click();
    Comm1->Close();
}

void TPaaformi::Exit1Click()
{
    Off1Click();
    Comm1->Close();
    m_terminated = true;
    emit terminateRequested();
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
    showMessageBox(skipText);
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
    if (event->type() == QEvent::LocaleChange)
        m_regional = RegionalSettings::fromLocale(QLocale());
    QMainWindow::changeEvent(event);
}

// ---- Settings ----

void TPaaformi::haeasetukset()
{
    const QByteArray bytes = readWholeFile(m_settingsPath);
    const SettingsLoad load = loadSettings(splitSettingsLines(bytes), Settings->values(), skipText,
                                           Settings->UpDown1->hasWindow());
    Settings->setValues(load.values);
    skipText = load.skipText;
    if (load.conversionError)
        throw EConvertError(*load.conversionError);
    const QString &speed = load.values.speed;
    if (speed == QLatin1String("4800"))
        Comm1->SetBaudRate(TBaudRate::br4800);
    else if (speed == QLatin1String("9600"))
        Comm1->SetBaudRate(TBaudRate::br9600);
    else if (speed == QLatin1String("57600"))
        Comm1->SetBaudRate(TBaudRate::br57600);
    Comm1->SetDeviceName(load.values.port);
}

void TPaaformi::StaticText1DblClick()
{
    QByteArray line;
    if (!isSkipped(freqText, skipText) && !freqText.isEmpty())
        line = freqText.toLocal8Bit() + "\r\n";
    appendToFile(m_settingsPath, line);
    haeasetukset();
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

void TPaaformi::Heardfreqs1Click()
{
    HeardList heard(Heard->kuullut->lines());
    Memo1->forEachLine([&heard](const QString &line) { heard.add(heardExtract(line)); });
    Heard->kuullut->appendLines(heard.added());
    Heard->exec();
}
