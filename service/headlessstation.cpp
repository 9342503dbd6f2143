/*
 * Runs the station without a window, joining the radio's link, Machine, the journal, the recorder,
 * the optional journal sync and the daily log. Incoming bytes go from the link through receive()
 * to Machine, which calls back here to send frames, arm timers and report periods; the results go
 * on to the journal, recorder and log file. start() must come first, since it creates the link and
 * the workers. m_portOpen, m_portLost and m_openFailing tell an open port from a lost one and from
 * one not opened yet. stop() ends everything under one deadline.
 */
#include "service/headlessstation.h"

#include <QDir>
#include <QPointer>
#include <QScopedValueRollback>
#include <QTimer>

#include <array>

#include "audio/recorder.h"
#include "journal/journal.h"
#include "journal/journalrow.h"
#include "journal/journalsync.h"
#include "machine/logline.h"
#include "platform/comm.h"
#include "platform/hamlibport.h"
#include "platform/regional.h"
#include "platform/textfile.h"
#include "platform/workerheartbeat.h"
#include "settings/serveraddress.h"
#include "settings/settingschange.h"

namespace {

constexpr std::chrono::milliseconds kPollInterval{80};
// The texts about an absent port say "every 2 s" in words, so a change here must reach them too.
constexpr std::chrono::milliseconds kReopenInterval{2000};

} // namespace

HeadlessStation::HeadlessStation(const QString &folder, ServiceReport report, QObject *parent)
    : QObject(parent), Machine(*this, *this, m_clock), m_folder(QDir(folder).absolutePath()),
      m_settingsPath(QDir(m_folder).absoluteFilePath(QString::fromLatin1(kSettingsFileName))),
      m_report(report), m_log(m_folder)
{
    Machine.setRegional(RegionalSettings::fromLocale(QLocale()));
    m_pollTimer = new QTimer(this);
    m_pollTimer->setTimerType(Qt::PreciseTimer);
    m_pollTimer->setInterval(kPollInterval);
    m_replyTimer = new QTimer(this);
    m_replyTimer->setSingleShot(true);
    m_reopenTimer = new QTimer(this);
    m_reopenTimer->setInterval(kReopenInterval);
    const auto report1 = [this](const QString &message) { reportLinkFailure(message); };
    connect(m_pollTimer, &QTimer::timeout, this, [this, report1] {
        // Noted before the poll runs, so that stuckWorker() judges the timer's ticks even when the
        // poll itself fails.
        m_lastTickMs = m_clock.paceMs();
        m_portGuard.run([this] { Machine.pollTick(); }, report1);
    });
    connect(m_replyTimer, &QTimer::timeout, this,
            [this, report1] { m_portGuard.run([this] { Machine.replyTimerFired(); }, report1); });
    connect(m_reopenTimer, &QTimer::timeout, this, &HeadlessStation::reopenPort);
}

HeadlessStation::~HeadlessStation()
{
    // stop() deletes the sync and nulls the pointer, so it is still set here only when start() ran
    // without a stop() that got that far.
    if (m_sync)
        m_sync->stopWithoutWaiting();
}

void HeadlessStation::reportFailure(const QString &message) const
{
    m_report.error(failureText(message));
}

void HeadlessStation::reportFailure(const QString &plain, const QString &message) const
{
    m_report.error(plain + QStringLiteral(": ") + failureText(message).trimmed());
}

// While the link is lost but portLost() has not run yet, the text is only kept in m_lossDetail;
// portLost() puts it into its one warning and clears it. Any other failure is reported at once.
void HeadlessStation::reportLinkFailure(const QString &message)
{
    // A failure that lost the port is said with the loss, after its own words.
    if (m_link->Lost() && !m_portLost)
        m_lossDetail = failureText(message).trimmed();
    else
        reportFailure(QStringLiteral("the radio's port failed: ") + m_link->DeviceName(), message);
}

// ---- Start, reload, stop ----

SettingsLoad HeadlessStation::readSettings() const
{
    const QByteArray bytes = readWholeFile(m_settingsPath);
    // The skip seconds are taken as the window takes them before its
    // settings dialog was ever shown.
    const SettingsLoad load = loadSettings(splitSettingsLines(bytes), m_values, Machine.skipText, false);
    // Read whole first: a bad value further down changes nothing at all.
    if (load.conversionError)
        throw EConvertError(*load.conversionError);
    return load;
}

// Order matters: the conf is read before the link and workers it configures, the journal exists
// before the recorder and sync that use it, and the port is opened last, so that its first events
// find their receivers.
void HeadlessStation::start()
{
    m_conf = loadStationConf(QDir(m_folder).absoluteFilePath(QStringLiteral("kelvara.conf")));
    // Said once here: a reload reads kelvara.ini only.
    for (const QString &problem : std::as_const(m_conf.problems))
        m_report.say(ServiceReport::Warning, problem);
    // Made even when Hamlib is the link, because it also keeps the name and speed from the
    // settings; m_link is the one that gets opened.
    m_serialPort = new TComm(this);
    const SettingsLoad load = readSettings();
    m_values = load.values;
    Machine.skipText = load.skipText;
    if (const auto rate = baudRateNamed(m_values.speed))
        m_serialPort->SetBaudRate(*rate);
    m_serialPort->SetDeviceName(m_values.port);
    if (m_conf.radio.link == RadioConf::Link::Hamlib)
        m_link = new HamlibPort(m_conf.radio.hamlib, this);
    else
        m_link = m_serialPort;
    const auto report1 = [this](const QString &message) { reportLinkFailure(message); };
    connect(m_link, &CatLink::RxChar, this, [this, report1](QObject *, int count) {
        m_portGuard.run([&] { receive(count); }, report1);
    });
    connect(m_link, &CatLink::StatusRead, this, [this, report1](bool squelchOpen, int level) {
        m_portGuard.run([&] { Machine.statusRead(squelchOpen, level); }, report1);
    });
    connect(m_link, &CatLink::FrequencyRead, this,
            [this, report1](qint64 hz) { m_portGuard.run([&] { Machine.frequencyRead(hz); }, report1); });
    connect(m_link, &CatLink::PortLost, this, &HeadlessStation::portLost);
    connect(m_link, &CatLink::Failure, this, [this](const QString &text) { m_report.error(text); });

    m_journal = new Journal(m_conf.journal, m_folder, this);
    connect(m_journal, &Journal::failed, this, [this](const QString &text) { m_report.error(text); });
    connect(m_journal, &Journal::recovered, this,
            [this] { m_report.say(ServiceReport::Notice, QStringLiteral("journal written again: ") + m_journal->path()); });
    m_recorder = new Recorder(m_conf.audio, m_conf.journal, m_folder, this);
    connect(m_recorder, &Recorder::clipNoted, m_journal, [this](const ClipNote &note) { m_journal->record(note); });
    connect(m_recorder, &Recorder::failed, this, [this](const QString &text) { m_report.error(text); });
    connect(m_recorder, &Recorder::recovered, this, [this] {
        m_report.say(ServiceReport::Notice, QStringLiteral("recording again: ") + m_conf.audio.device);
    });
    if (m_conf.journal.enabled && !m_conf.journal.server.isEmpty()) {
        m_sync = new JournalSync(m_journal->path(), m_conf.journal.server, m_conf.journal.station, this);
        connect(m_journal, &Journal::written, m_sync, &JournalSync::wake);
        connect(m_sync, &JournalSync::failed, this, [this](const QString &text) { m_report.error(text); });
        connect(m_sync, &JournalSync::recovered, this, [this] {
            m_report.say(ServiceReport::Notice, QStringLiteral("journal server reached again: ") + m_sync->serverUri());
        });
    }

    m_today = m_clock.localNow().date();
    // The day's count comes from the file, so a restart carries on: 12 lines already there make
    // the next logged period the 13th.
    m_periodsToday = m_log.linesOn(m_today);
    // Kept apart from Machine.catIsOn(): it is what the settings ask for, and openPort() and
    // reopenPort() restore CAT by it once a port is there.
    m_catWanted = m_values.catOn;
    openPort();
    updateStatus();
}

// Serves the first open, a changed port and the retries of a port that has not opened yet. A port
// lost after it was open returns through reopenPort(), which also journals its return.
void HeadlessStation::openPort()
{
    try {
        m_link->Open();
    } catch (const ECommError &e) {
        // Not there yet (an adapter still to be plugged in): said once, and
        // tried again as a lost port is.
        if (!m_openFailing)
            reportFailure(QStringLiteral("port %1 not open, tried again every 2 s").arg(m_link->DeviceName()),
                          e.message());
        // Set after the test above: the first failure is reported, and the retries stay silent
        // until a port opens or is changed.
        m_openFailing = true;
        m_reopenTimer->start();
        tellLive(m_live.portAwaited(m_link->DeviceName(), m_clock.utcNow()));
        return;
    }
    m_openFailing = false;
    m_reopenTimer->stop();
    // Set before CAT is switched: if the port is lost during setCat(), portLost() clears the flag,
    // and setting it afterwards would mark a lost port as open.
    m_portOpen = true;
    tellLive(m_live.portOpened(m_link->DeviceName(), m_clock.utcNow()));
    if (m_catWanted)
        setCat(true);
    emit portOpened();
}

bool HeadlessStation::reload()
{
    SettingsLoad load;
    try {
        load = readSettings();
    } catch (const EFailure &e) {
        m_report.error(QStringLiteral("%1 not applied, the settings in use hold: %2")
                           .arg(m_settingsPath, failureText(e.message())));
        return false;
    }
    // Compared before applySettings(), which overwrites the values this difference is taken from.
    const SettingsChange change = settingsChange(m_values, Machine.skipText, load.values, load.skipText);
    m_report.say(ServiceReport::Info, QStringLiteral("kelvara.ini read again: ")
                                          + (change.any() ? change.words.join(QStringLiteral("; "))
                                                          : QStringLiteral("nothing changed")));
    applySettings(load);
    updateStatus();
    return true;
}

// Applied whole: a new port is taken as the window's Settings dialog takes
// it, the radio on the old one hearing CAT off first, at its own speed.
void HeadlessStation::applySettings(const SettingsLoad &load)
{
    m_values = load.values;
    Machine.skipText = load.skipText;
    const auto rate = baudRateNamed(m_values.speed);
    // The port's own name is compared, since m_values already holds the new one. Under Hamlib the
    // radio's device comes from the conf, so a new port name changes no link.
    if (m_link == m_serialPort && m_values.port != m_serialPort->DeviceName()) {
        changePort(m_values.port, rate);
    } else if (rate) {
        // The same port: the speed applies to it at once.
        m_portGuard.run([this, rate] { m_serialPort->SetBaudRate(*rate); },
                        [this](const QString &message) {
                            reportFailure(QStringLiteral("speed not set on ") + m_serialPort->DeviceName(), message);
                        });
    }
    m_catWanted = m_values.catOn;
    // CAT is switched only when the wish differs from Machine's state, so a reload that leaves it
    // alone switches nothing. With the port closed, the wish waits for openPort() or reopenPort().
    if (m_portOpen && m_catWanted != Machine.catIsOn())
        setCat(m_catWanted);
}

// Leaves the old port, clears the flags that spoke of it and opens the new one. CAT off has to go
// out before the close, and rate and name are set while the port is closed.
void HeadlessStation::changePort(const QString &name, std::optional<TBaudRate> rate)
{
    const QString old = m_serialPort->DeviceName();
    if (m_portOpen) {
        if (Machine.catIsOn()) {
            try {
                Machine.catOff();
            } catch (const EFailure &e) {
                // That port is left all the same.
                reportFailure(QStringLiteral("CAT off not sent to ") + old, e.message());
            }
            tellCat();
        }
        Machine.portLost(); // a period still running has no end to be heard here
    } else if (m_portLost) {
        // Its return will not be heard now.
        m_journal->record(PortEventRow{m_clock.utcNow(), PortEventKind::Unwatched, old,
                                       QString::fromLatin1(journal::portevents::kAnotherPort), {}});
    }
    m_serialPort->Close();
    m_reopenTimer->stop();
    m_portOpen = false;
    m_portLost = false;
    m_openFailing = false;
    m_writeFailing = false;
    if (rate)
        m_serialPort->SetBaudRate(*rate);
    m_serialPort->SetDeviceName(name);
    openPort();
}

// Ends in a fixed order: CAT off while the port is still open, then the link and timers, then the
// workers. Returns whether the workers ended in time and whether the journal's rows were written.
HeadlessStation::Ending HeadlessStation::stop(std::chrono::milliseconds deadline)
{
    const QDeadlineTimer until(deadline);
    m_stopping = true;
    Machine.programEnds();
    // A loss whose return no one will hear ends here in the journal.
    if (m_portLost && m_link)
        m_journal->record(PortEventRow{m_clock.utcNow(), PortEventKind::Unwatched, m_link->DeviceName(),
                                       QString::fromLatin1(journal::portevents::kProgramEnded), {}});
    if (m_portOpen) {
        // The CAT-off frame goes out as with File / Exit, whatever CAT was.
        try {
            Machine.catOff();
        } catch (const EFailure &e) {
            reportFailure(QStringLiteral("CAT off not sent to ") + m_link->DeviceName(), e.message());
        }
    } else if (Machine.catIsOn()) {
        Machine.catOffWhileLost();
    }
    tellCat();
    if (m_link)
        m_link->Close();
    tellLive(m_live.portClosed(m_clock.utcNow()));
    m_reopenTimer->stop();
    m_pollTimer->stop();
    m_replyTimer->stop();
    // The recorder is waited for until the earlier of the common deadline and its own kEndShare,
    // which leaves the rest of the time to the others.
    Ending ending;
    // The recorder first: its last clips' notes go to the journal.
    if (m_recorder)
        ending.workersEnded = m_recorder->endBy(std::min(until, QDeadlineTimer(Recorder::kEndShare)));
    // All three are told to end before any is waited for, so that their last work overlaps; ended
    // one by one, the first could use up the deadline alone.
    if (m_journal)
        m_journal->beginEnd();
    if (m_sync)
        m_sync->beginEnd();
    if (m_link)
        m_link->beginEnd();
    // endBy() stands left of && so that it runs even when an earlier worker was late; the other
    // way round, one late worker would skip the rest.
    if (m_journal)
        ending.workersEnded = m_journal->endBy(until) && ending.workersEnded;
    if (m_sync) {
        ending.workersEnded = m_sync->endBy(until) && ending.workersEnded;
        delete m_sync;
        m_sync = nullptr;
    }
    if (m_link)
        ending.workersEnded = m_link->endBy(until) && ending.workersEnded;
    // Missing rows are told once: by the journal's own report if it has one, else by a count,
    // which is asked only when some worker missed the deadline.
    const QString rows = m_journal ? m_journal->endReport() : QString();
    if (!rows.isEmpty()) {
        m_report.error(rows);
        ending.rowsWritten = false;
    } else if (m_journal && !ending.workersEnded && m_journal->pendingRows() > 0) {
        m_report.error(QStringLiteral("%1 rows not yet written to %2").arg(m_journal->pendingRows()).arg(m_journal->path()));
        ending.rowsWritten = false;
    }
    return ending;
}

void HeadlessStation::setCat(bool on)
{
    m_portGuard.run([this, on] { on ? Machine.catOn() : Machine.catOff(); },
                    [this](const QString &message) { reportLinkFailure(message); });
    // Outside the guard, so the live state is told after a failure too, and from what Machine says
    // rather than from the argument.
    tellCat();
}

// Callers pass the result of an update of m_live, which is made before this runs; an update that
// changed nothing is not sent on.
void HeadlessStation::tellLive(bool changed)
{
    if (changed && m_journal)
        m_journal->setLive(m_live.state());
    if (changed && m_sync)
        m_sync->setLive(m_live.state());
}

void HeadlessStation::tellCat()
{
    tellLive(m_live.catSwitched(Machine.catIsOn(), m_clock.utcNow()));
}

// ---- The port, lost and back ----

void HeadlessStation::portLost(const QString &reason)
{
    if (m_portLost)
        return;
    m_portLost = true;
    m_portOpen = false;
    m_journal->record(PortEventRow{m_clock.utcNow(), PortEventKind::Lost, m_link->DeviceName(), reason, {}});
    Machine.portLost();
    tellLive(m_live.portLost(m_clock.utcNow()));
    m_link->Close();
    // Our own words first; the link's raw text after them.
    const QString detail = m_lossDetail.isEmpty() ? reason : m_lossDetail;
    m_lossDetail.clear();
    m_report.say(ServiceReport::Warning, QStringLiteral("port lost: %1, tried again every 2 s (%2)")
                                             .arg(m_link->DeviceName(), detail));
    m_reopenTimer->start();
    updateStatus();
}

void HeadlessStation::reopenPort()
{
    // Not lost means not opened yet since start() or changePort(): openPort() then does the whole
    // job, without a Back row, as no Lost row came before.
    if (!m_portLost) {
        openPort();
        updateStatus();
        return;
    }
    try {
        m_link->Open();
    } catch (const ECommError &) {
        return; // still away; try again at the next interval
    }
    m_reopenTimer->stop();
    m_portLost = false;
    m_portOpen = true;
    tellLive(m_live.portOpened(m_link->DeviceName(), m_clock.utcNow()));
    m_journal->record(PortEventRow{m_clock.utcNow(), PortEventKind::Back, m_link->DeviceName(), {}, {}});
    m_report.say(ServiceReport::Notice, QStringLiteral("port back: ") + m_link->DeviceName());
    Machine.portBack();
    // The settings decide, not what Machine had before the loss, so a reload made meanwhile takes
    // effect now.
    if (m_catWanted)
        setCat(true);
    updateStatus();
}

void HeadlessStation::receive(int count)
{
    std::array<unsigned char, TComm::ReadBufSize> buffer{};
    const int n = m_link->Read(reinterpret_cast<char *>(buffer.data()), std::min(count, int(buffer.size())));
    if (n == -1) {
        logLine(QStringLiteral("Error reading incoming data..."));
        return;
    }
    Machine.bytesRead(buffer.data(), n);
}

// ---- What the machine does ----

void HeadlessStation::sendFrame(const QByteArray &frame)
{
    // One error stands for a run of failed writes: three in a row give one report, and the next
    // good write lets a new one through.
    if (m_link->Write(frame.constData(), int(frame.size())) == -1) {
        if (!m_writeFailing)
            m_report.error(QStringLiteral("the radio's port took no frame within its time-out: Error writing to: ")
                           + m_link->DeviceName());
        m_writeFailing = true;
        return;
    }
    m_writeFailing = false;
}

void HeadlessStation::tone()
{
    m_bleeper.tone(1200, 100);
}

void HeadlessStation::setPolling(bool on)
{
    // start() on a running QTimer would begin its interval anew, so repeated calls with true leave
    // the rhythm alone.
    if (!on)
        m_pollTimer->stop();
    else if (!m_pollTimer->isActive())
        m_pollTimer->start();
}

void HeadlessStation::armReplyTimer(std::chrono::milliseconds after)
{
    m_replyTimer->start(after);
}

void HeadlessStation::stopReplyTimer()
{
    m_replyTimer->stop();
}

// The text passed in is not used: statusText() reads the frequency and the busy state from Machine
// when the queued status is made.
void HeadlessStation::showFrequency(const QString &)
{
    updateStatus();
}

void HeadlessStation::showBusy(bool)
{
    updateStatus();
}

void HeadlessStation::periodStarted(const PeriodStart &start)
{
    m_recorder->periodStarted(start);
    tellLive(m_live.periodStarted(start.startUtc, m_clock.utcNow()));
}

void HeadlessStation::periodFrequency(const QString &text, std::optional<qint64> hz)
{
    m_recorder->periodFrequency(text, hz);
    tellLive(m_live.periodFrequency(text, hz, m_clock.utcNow()));
}

// Each ended period gets a journal row; those marked Logged also go to the day's file and are
// counted.
void HeadlessStation::periodEnded(const PeriodRecord &record)
{
    tellLive(m_live.periodEnded(record.frequencyText, record.frequencyHz, m_clock.utcNow()));
    m_journal->record(m_recorder->rowOfEnded(record));
    if (record.whyNot == WhyNot::Logged) {
        // Comes before the counting: on the first period after midnight logLine() reads the new
        // file's count, say 0, and the increment makes it 1. Counted first, that period would be
        // overwritten by the 0.
        logLine(record.logLine);
        ++m_periodsToday;
        ++m_periodsThisRun;
    }
    updateStatus();
}

// The radio and the polls, journalled as the port's events are and said once each.
void HeadlessStation::radioSilent(const QDateTime &sinceUtc)
{
    m_journal->record(PortEventRow{sinceUtc, PortEventKind::Silent, m_link->DeviceName(),
                                   QString::fromLatin1(journal::portevents::kNoAnswer), {}});
    m_report.say(ServiceReport::Warning, QStringLiteral("no answer from the radio since %1: %2")
                                             .arg(localTimeText(sinceUtc), m_link->DeviceName()));
    updateStatus();
}

void HeadlessStation::radioAnswering()
{
    m_journal->record(PortEventRow{m_clock.utcNow(), PortEventKind::Answering, m_link->DeviceName(), {}, {}});
    m_report.say(ServiceReport::Notice, QStringLiteral("radio answering again: ") + m_link->DeviceName());
    updateStatus();
}

void HeadlessStation::radioUnwatched()
{
    m_journal->record(PortEventRow{m_clock.utcNow(), PortEventKind::Unwatched, m_link->DeviceName(),
                                   QString::fromLatin1(journal::portevents::kCatOff), {}});
    updateStatus();
}

void HeadlessStation::pollGap(const QDateTime &startUtc, qint64 lengthMs)
{
    const QString length = QString::number(lengthMs) + QStringLiteral(" ms");
    m_journal->record(PortEventRow{startUtc, PortEventKind::Gap, m_link->DeviceName(), length, {}});
    m_report.say(ServiceReport::Warning, QStringLiteral("polls stalled for %1 from %2").arg(length, localTimeText(startUtc)));
}

QString HeadlessStation::localTimeText(const QDateTime &utc) const
{
    // timeText() is given milliseconds since local midnight: 12:00 UTC in a zone two hours ahead
    // is 14:00, so 50400000.
    return timeText(utc.toLocalTime().time().msecsSinceStartOfDay(), Machine.regional());
}

// The file of the day the line shows: its date is the local date now, at
// the period's end.
void HeadlessStation::logLine(const QString &line)
{
    const QDate today = m_clock.localNow().date();
    // Counted from the file and not set to 0, because the date may move to a day that already has
    // lines, as when the clock is set back.
    if (today != m_today) {
        m_today = today;
        m_periodsToday = m_log.linesOn(today);
    }
    try {
        m_log.append(today, line);
    } catch (const EInOutError &e) {
        // The journal still has the period; the file misses the line.
        if (!m_logFailing)
            m_report.error(m_log.pathFor(today) + QStringLiteral(": ") + failureText(e.message()));
        m_logFailing = true;
        return;
    }
    m_logFailing = false;
}

// ---- What it says of itself ----

QString HeadlessStation::startText() const
{
    QString link;
    if (m_conf.radio.link == RadioConf::Link::Hamlib)
        link = QStringLiteral("Hamlib rig model %1 on %2").arg(m_conf.radio.hamlib.model).arg(m_conf.radio.hamlib.device);
    else
        link = QStringLiteral("FT-847 on %1 at %2 baud").arg(m_serialPort->DeviceName(), m_values.speed);
    const QString journal = m_journal && m_journal->isEnabled() ? m_journal->path() : QStringLiteral("off");
    const QString server = m_conf.journal.enabled && !m_conf.journal.server.isEmpty()
                               ? journal::withoutPassword(m_conf.journal.server) + QStringLiteral(" as ")
                                     + m_conf.journal.station
                               : QStringLiteral("none");
    const QString recording = m_conf.audio.record
                                  ? QStringLiteral("from %1 into %2").arg(m_conf.audio.device,
                                                                          QDir(m_folder).absoluteFilePath(QStringLiteral("recordings")))
                                  : QStringLiteral("off");
    // One arg() call with all six texts fills the markers in a single pass, so a "%2" in a
    // folder's name is not replaced by the next text.
    return QStringLiteral("in %1: %2, CAT %3; journal %4; server %5; recording %6")
        .arg(m_folder, link, m_catWanted ? QStringLiteral("on") : QStringLiteral("off"), journal, server, recording);
}

QString HeadlessStation::endText(const QString &how) const
{
    return QStringLiteral("%1 period%2 logged this run; ended %3")
        .arg(m_periodsThisRun)
        .arg(m_periodsThisRun == 1 ? QString() : QStringLiteral("s"), how);
}

// ---- Whether its workers answer ----

QString HeadlessStation::stuckWorker(std::chrono::milliseconds limit)
{
    if (m_stopping)
        return {}; // its workers are being ended; systemd has heard STOPPING
    // With a limit of 30000, a last tick at 100000 and now at 131000, 31000 ms have passed and the
    // text says 31 s. A stopped poll timer, or a tick time of 0, is not judged.
    const qint64 now = m_clock.paceMs();
    // The poll runs on this thread: a tick long overdue is a timer that stopped.
    if (m_pollTimer->isActive() && m_lastTickMs > 0 && now - m_lastTickMs > limit.count())
        return QStringLiteral("the poll: no tick for %1 s").arg((now - m_lastTickMs) / 1000);
    // Built on the first call that finds a worker, and kept, since each heartbeat must remember
    // the task it sent. A worker without a context gets none.
    if (m_heartbeats.empty()) {
        const auto postTo = [](QObject *worker) {
            // The QPointer turns null when the worker is deleted, so a task is then dropped
            // instead of being posted to a dead object.
            return [worker = QPointer<QObject>(worker)](std::function<void()> task) {
                if (worker)
                    QMetaObject::invokeMethod(worker, std::move(task), Qt::QueuedConnection);
            };
        };
        if (QObject *writer = m_journal ? m_journal->workerContext() : nullptr)
            m_heartbeats.emplace_back(QStringLiteral("the journal writer"), postTo(writer), limit);
        if (QObject *worker = m_recorder ? m_recorder->workerContext() : nullptr)
            m_heartbeats.emplace_back(QStringLiteral("the recorder"), postTo(worker), limit);
    }
    for (WorkerHeartbeat &heartbeat : m_heartbeats) {
        heartbeat.setLimit(limit);
        const QString stuck = heartbeat.check(now);
        if (!stuck.isEmpty())
            return stuck;
    }
    return {};
}

// ---- What systemd shows ----

QString HeadlessStation::statusText() const
{
    // The first state that holds is shown, from the port outward to the radio: a lost port hides
    // CAT off, and CAT off hides a silent radio. Before start() there is no link, so the port's
    // name comes from m_values.
    QString state;
    if (m_portLost)
        state = QStringLiteral("port lost: ") + m_link->DeviceName();
    else if (!m_portOpen)
        state = QStringLiteral("waiting for ") + (m_link ? m_link->DeviceName() : m_values.port);
    else if (!Machine.catIsOn())
        state = QStringLiteral("CAT off");
    else if (Machine.radioSilent())
        state = QStringLiteral("no answer from the radio since ") + localTimeText(Machine.radioSilentSince());
    else if (Machine.inSignal)
        state = QStringLiteral("busy");
    else
        state = QStringLiteral("polling");
    const QString frequency = Machine.freqText.isEmpty() ? QStringLiteral("no frequency yet") : Machine.freqText;
    return QStringLiteral("%1; %2; %3 periods today").arg(state, frequency).arg(m_periodsToday);
}

// Once the event at hand has been handled: a period's end and its quiet
// lamp make one status, and nothing is said between a busy byte and its frame.
void HeadlessStation::updateStatus()
{
    if (m_statusPending)
        return;
    // Further calls are dropped until the queued one runs; the text is made then, so it still
    // shows their changes.
    m_statusPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the signal, so that a change made by a receiver can queue the next
            // status.
            m_statusPending = false;
            emit statusChanged(statusText());
        },
        Qt::QueuedConnection);
}
