#include "service/headlessstation.h"

#include <QDir>

#include "journal/journal.h"
#include "machine/logline.h"
#include "platform/catlink.h"
#include "platform/comm.h"
#include "platform/regional.h"
#include "settings/serveraddress.h"
#include "settings/settingschange.h"

HeadlessStation::HeadlessStation(const QString &folder, ServiceReport report, QObject *parent)
    : QObject(parent), m_core(folder), Machine(m_core.Machine), m_report(report), m_log(m_core.folder())
{
    StationCore *core = &m_core;
    // kelvarad says in words of its own what the window shows in its boxes
    // and caption: no one may be there to read a box, and a line on
    // standard error reaches the journal of systemd.
    connect(core, &StationCore::frequencyShown, this, &HeadlessStation::updateStatus);
    connect(core, &StationCore::busyShown, this, &HeadlessStation::updateStatus);
    connect(core, &StationCore::stateChanged, this, &HeadlessStation::updateStatus);
    connect(core, &StationCore::periodClosed, this, [this](const PeriodRecord &record) {
        if (record.whyNot == WhyNot::Logged) {
            logLine(record.logLine);
            ++m_periodsToday;
            ++m_periodsThisRun;
        }
        updateStatus();
    });
    connect(core, &StationCore::readFailed, this, [this] { logLine(QStringLiteral("Error reading incoming data...")); });
    connect(core, &StationCore::portOpened, this, [this](const QString &device, bool back) {
        if (back)
            m_report.say(ServiceReport::Notice, QStringLiteral("port back: ") + device);
        else
            emit portOpened();
    });
    // Not there yet (an adapter still to be plugged in) is said too: no
    // caption shows the wait.
    connect(core, &StationCore::portNotOpen, this, [this](const QString &device, const QString &message) {
        reportFailure(QStringLiteral("port %1 not open, tried again every 2 s").arg(device), message);
    });
    connect(core, &StationCore::lostPort, this, [this](const QString &device, const QString &detail) {
        m_report.say(ServiceReport::Warning,
                     QStringLiteral("port lost: %1, tried again every 2 s (%2)").arg(device, detail));
    });
    connect(core, &StationCore::radioWentSilent, this, [this](const QDateTime &sinceUtc) {
        m_report.say(ServiceReport::Warning, QStringLiteral("no answer from the radio since %1: %2")
                                                 .arg(localTimeText(sinceUtc), m_core.link()->DeviceName()));
    });
    connect(core, &StationCore::radioAnsweredAgain, this, [this] {
        m_report.say(ServiceReport::Notice, QStringLiteral("radio answering again: ") + m_core.link()->DeviceName());
    });
    connect(core, &StationCore::pollsStalled, this, [this](const QDateTime &startUtc, qint64 lengthMs) {
        m_report.say(ServiceReport::Warning, QStringLiteral("polls stalled for %1 ms from %2")
                                                 .arg(lengthMs)
                                                 .arg(localTimeText(startUtc)));
    });
    connect(core, &StationCore::writeFailed, this, [this](const QString &device) {
        m_report.error(QStringLiteral("the radio's port took no frame within its time-out: Error writing to: ") + device);
    });
    // The failure that lost the port is said with the loss.
    connect(core, &StationCore::linkFailed, this, [this](const QString &message, bool losesPort) {
        if (!losesPort)
            reportFailure(QStringLiteral("the radio's port failed: ") + m_core.link()->DeviceName(), message);
    });
    connect(core, &StationCore::linkReport, this, [this](const QString &text) { m_report.error(text); });
    connect(core, &StationCore::catOffNotSent, this, [this](const QString &device, const QString &message) {
        reportFailure(QStringLiteral("CAT off not sent to ") + device, message);
    });
    connect(core, &StationCore::speedNotSet, this, [this](const QString &device, const QString &message) {
        reportFailure(QStringLiteral("speed not set on ") + device, message);
    });
    connect(core, &StationCore::workerFailed, this, [this](const QString &text) { m_report.error(text); });
    connect(core, &StationCore::workerRecovered, this,
            [this](const QString &text) { m_report.say(ServiceReport::Notice, text); });
}

HeadlessStation::~HeadlessStation() = default;

void HeadlessStation::reportFailure(const QString &plain, const QString &message) const
{
    m_report.error(plain + QStringLiteral(": ") + failureText(message).trimmed());
}

// ---- Start, reload, stop ----

void HeadlessStation::start()
{
    // Said once here: a reload reads kelvara.ini only.
    for (const QString &problem : std::as_const(m_core.conf().problems))
        m_report.say(ServiceReport::Warning, problem);
    // The skip seconds are taken as the window takes them before its
    // settings dialog was ever shown.
    m_core.applySettings(m_core.readSettings(m_core.values(), false));
    m_core.startWorkers();
    m_today = m_core.clock().localNow().date();
    m_periodsToday = m_log.linesOn(m_today);
    m_core.setCatWanted(m_core.values().catOn);
    m_core.openPort(true);
    updateStatus();
}

bool HeadlessStation::reload()
{
    SettingsLoad load;
    try {
        load = m_core.readSettings(m_core.values(), false);
    } catch (const EFailure &e) {
        m_report.error(QStringLiteral("%1 not applied, the settings in use hold: %2")
                           .arg(m_core.settingsPath(), failureText(e.message())));
        return false;
    }
    const SettingsChange change = settingsChange(m_core.values(), Machine.skipText, load.values, load.skipText);
    m_report.say(ServiceReport::Info, QStringLiteral("kelvara.ini read again: ")
                                          + (change.any() ? change.words.join(QStringLiteral("; "))
                                                          : QStringLiteral("nothing changed")));
    m_core.applySettings(load);
    // With no menu to hold it, CAT is what [CATOn] says, also on a reload.
    const bool wanted = m_core.values().catOn;
    m_core.setCatWanted(wanted);
    if (m_core.portUsable() && wanted != Machine.catIsOn())
        m_core.guarded([this, wanted] { wanted ? m_core.catOn() : m_core.catOff(); });
    updateStatus();
    return true;
}

HeadlessStation::Ending HeadlessStation::stop(std::chrono::milliseconds deadline)
{
    const QDeadlineTimer until(deadline);
    m_stopping = true;
    m_core.programEnds();
    // The CAT-off frame goes out as with File / Exit, whatever CAT was.
    m_core.catOffAtEnd();
    m_core.closePort();
    Ending ending;
    ending.workersEnded = m_core.beginEndOfWorkers(until);
    ending.workersEnded = m_core.endWorkersBy(until) && ending.workersEnded;
    const QString rows = m_core.unwrittenRows(ending.workersEnded);
    if (!rows.isEmpty()) {
        m_report.error(rows);
        ending.rowsWritten = false;
    }
    return ending;
}

// The file of the day the line shows: its date is the local date now, at
// the period's end.
void HeadlessStation::logLine(const QString &line)
{
    const QDate today = m_core.clock().localNow().date();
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

QString HeadlessStation::localTimeText(const QDateTime &utc) const
{
    return timeText(utc.toLocalTime().time().msecsSinceStartOfDay(), Machine.regional());
}

// ---- What it says of itself ----

QString HeadlessStation::startText() const
{
    const StationConf &conf = m_core.conf();
    QString link;
    if (conf.radio.link == RadioConf::Link::Hamlib)
        link = QStringLiteral("Hamlib rig model %1 on %2").arg(conf.radio.hamlib.model).arg(conf.radio.hamlib.device);
    else
        link = QStringLiteral("FT-847 on %1 at %2 baud").arg(m_core.serialPort()->DeviceName(), m_core.values().speed);
    Journal *journal = m_core.journal();
    const QString journalText = journal && journal->isEnabled() ? journal->path() : QStringLiteral("off");
    const QString server = conf.journal.enabled && !conf.journal.server.isEmpty()
                               ? journal::withoutPassword(conf.journal.server) + QStringLiteral(" as ")
                                     + conf.journal.station
                               : QStringLiteral("none");
    const QString recording =
        conf.audio.record ? QStringLiteral("from %1 into %2")
                                .arg(conf.audio.device, QDir(m_core.folder()).absoluteFilePath(QStringLiteral("recordings")))
                          : QStringLiteral("off");
    return QStringLiteral("in %1: %2, CAT %3; journal %4; server %5; recording %6")
        .arg(m_core.folder(), link, m_core.catWanted() ? QStringLiteral("on") : QStringLiteral("off"), journalText,
             server, recording);
}

QString HeadlessStation::endText(const QString &how) const
{
    return QStringLiteral("%1 period%2 logged this run; ended %3")
        .arg(m_periodsThisRun)
        .arg(m_periodsThisRun == 1 ? QString() : QStringLiteral("s"), how);
}

QString HeadlessStation::stuckWorker(std::chrono::milliseconds limit)
{
    // While stopping, its workers are being ended; systemd has heard STOPPING.
    return m_stopping ? QString() : m_core.stuckWorker(limit);
}

// ---- What systemd shows ----

QString HeadlessStation::statusText() const
{
    QString state;
    const QString device = m_core.link()->DeviceName();
    if (m_core.portLost())
        state = QStringLiteral("port lost: ") + device;
    else if (!m_core.portOpen())
        state = QStringLiteral("waiting for ") + device;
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
    m_statusPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_statusPending = false;
            emit statusChanged(statusText());
        },
        Qt::QueuedConnection);
}
