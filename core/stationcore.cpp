#include "core/stationcore.h"

#include <QDir>
#include <QPointer>
#include <QScopedValueRollback>
#include <QTimer>

#include <array>

#include "audio/recorder.h"
#include "core/channelbook.h"
#include "journal/journal.h"
#include "journal/journalsync.h"
#include "platform/comm.h"
#include "platform/hamlibport.h"
#include "platform/regional.h"
#include "platform/textfile.h"

StationCore::StationCore(const QString &folder, QObject *parent)
    : QObject(parent), Machine(*this, *this, m_clock), m_folder(QDir(folder).absolutePath()),
      m_conf(loadStationConf(confPath()))
{
    Machine.setRegional(RegionalSettings::fromLocale(QLocale()));
    m_serialPort = new TComm(this);
    if (m_conf.radio.link == RadioConf::Link::Hamlib)
        m_link = new HamlibPort(m_conf.radio.hamlib, this);
    else
        m_link = m_serialPort;
    m_pollTimer = new QTimer(this);
    m_pollTimer->setTimerType(Qt::PreciseTimer);
    m_pollTimer->setInterval(kPollInterval);
    m_replyTimer = new QTimer(this);
    m_replyTimer->setSingleShot(true);
    m_reopenTimer = new QTimer(this);
    m_reopenTimer->setInterval(kReopenInterval);

    connect(m_pollTimer, &QTimer::timeout, this, [this] {
        m_lastTickMs = m_clock.paceMs();
        handle([this] { Machine.pollTick(); });
    });
    connect(m_replyTimer, &QTimer::timeout, this, [this] { handle([this] { Machine.replyTimerFired(); }); });
    connect(m_reopenTimer, &QTimer::timeout, this, [this] { openPort(); });
    connect(m_link, &CatLink::RxChar, this, [this](QObject *, int count) { handle([this, count] { receive(count); }); });
    // A link that reads values hands them over as they are.
    connect(m_link, &CatLink::StatusRead, this, [this](bool squelchOpen, int level) {
        handle([&] { Machine.statusRead(squelchOpen, level); });
    });
    connect(m_link, &CatLink::FrequencyRead, this, [this](qint64 hz) { handle([&] { Machine.frequencyRead(hz); }); });
    connect(m_link, &CatLink::PortLost, this, &StationCore::onPortLost);
    connect(m_link, &CatLink::Failure, this, &StationCore::linkReport);
}

StationCore::~StationCore()
{
    if (m_sync)
        m_sync->stopWithoutWaiting();
}

QString StationCore::settingsPath() const
{
    return QDir(m_folder).absoluteFilePath(QString::fromLatin1(kSettingsFileName));
}

QString StationCore::confPath() const
{
    return QDir(m_folder).absoluteFilePath(QStringLiteral("kelvara.conf"));
}

void StationCore::startWorkers()
{
    m_journal = new Journal(m_conf.journal, m_folder, this);
    connect(m_journal, &Journal::failed, this, &StationCore::workerFailed);
    connect(m_journal, &Journal::recovered, this,
            [this] { emit workerRecovered(QStringLiteral("journal written again: ") + m_journal->path()); });
    m_recorder = new Recorder(m_conf.audio, m_conf.journal, m_folder, this);
    connect(m_recorder, &Recorder::clipNoted, m_journal, [this](const ClipNote &note) { m_journal->record(note); });
    connect(m_recorder, &Recorder::failed, this, &StationCore::workerFailed);
    connect(m_recorder, &Recorder::recovered, this,
            [this] { emit workerRecovered(QStringLiteral("recording again: ") + m_conf.audio.device); });
    // Names for the recorder's clips, read beside the poll, never on its path.
    m_channels = new ChannelBook(m_journal->path(), m_conf.journal.station, ChannelBook::kCheckInterval, this);
    connect(m_channels, &ChannelBook::changed, m_recorder,
            [this](std::shared_ptr<const channels::ChannelMatcher> list) { m_recorder->setChannels(std::move(list)); });
    startSync(m_conf.journal);
}

void StationCore::startSync(const JournalConf &conf)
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
        connect(m_sync, &JournalSync::failed, this, &StationCore::workerFailed);
        connect(m_sync, &JournalSync::recovered, this, [this] {
            emit workerRecovered(QStringLiteral("journal server reached again: ") + m_sync->serverUri());
        });
        // A new server hears what the station is doing at once.
        if (m_live.state().changedUtc.isValid())
            m_sync->setLive(m_live.state());
    }
    emit syncChanged(m_sync);
}

// ---- Settings ----

SettingsLoad StationCore::readSettings(const SettingsValues &current, bool clampSkipSeconds) const
{
    const QByteArray bytes = readWholeFile(settingsPath());
    const SettingsLoad load = loadSettings(splitSettingsLines(bytes), current, Machine.skipText, clampSkipSeconds);
    // Read whole first: a bad value further down changes nothing at all.
    if (load.conversionError)
        throw EConvertError(*load.conversionError);
    return load;
}

void StationCore::applySettings(const SettingsLoad &load)
{
    m_values = load.values;
    Machine.skipText = load.skipText;
    const auto rate = baudRateNamed(m_values.speed);
    if (m_link == m_serialPort && m_portTried && !m_closed && m_values.port != m_serialPort->DeviceName()) {
        changePort(m_values.port, rate);
        return;
    }
    if (rate) {
        // The same port: the speed applies to it at once.
        try {
            m_serialPort->SetBaudRate(*rate);
        } catch (const ECommError &e) {
            emit speedNotSet(m_serialPort->DeviceName(), e.message());
        }
    }
    m_serialPort->SetDeviceName(m_values.port);
}

// Another port chosen while one is in use: the radio on the old one hears
// CAT off at its own speed, the old port closes and the new one opens at
// once at the new speed, or is waited for as a port missing at the start is.
void StationCore::changePort(const QString &name, std::optional<TBaudRate> rate)
{
    const QString old = m_serialPort->DeviceName();
    if (portUsable()) {
        if (Machine.catIsOn()) {
            try {
                Machine.catOff();
            } catch (const EFailure &e) {
                emit catOffNotSent(old, e.message()); // that port is left all the same
            }
            tellCat();
        }
        Machine.portLost(); // a period still running has no end to be heard here
    } else if (m_portLost) {
        // Its return will not be heard now.
        journalPortEvent(m_clock.utcNow(), PortEventKind::Unwatched,
                         QString::fromLatin1(journal::portevents::kAnotherPort));
    }
    m_serialPort->Close();
    m_reopenTimer->stop();
    m_portOpen = false;
    m_portLost = false;
    m_portAwaited = false;
    m_openReported = false;
    m_writeFailing = false;
    if (rate)
        m_serialPort->SetBaudRate(*rate);
    m_serialPort->SetDeviceName(name);
    openPort();
}

// ---- The port ----

void StationCore::openPort(bool atStart)
{
    m_portTried = true;
    try {
        m_link->Open();
    } catch (const ECommError &e) {
        if (!m_portLost)
            m_portAwaited = true;
        // Told once a wait; a loss was its own report.
        if (!m_openReported)
            emit portNotOpen(m_link->DeviceName(), e.message(), e.errorCode(), atStart);
        m_openReported = true;
        if (!m_reopenTimer->isActive())
            m_reopenTimer->start();
        tellLive(m_live.portAwaited(m_link->DeviceName(), m_clock.utcNow()));
        emit stateChanged();
        return;
    }
    m_reopenTimer->stop();
    const bool back = m_portLost;
    m_portLost = false;
    m_portAwaited = false;
    m_openReported = false;
    m_portOpen = true;
    if (back)
        journalPortEvent(m_clock.utcNow(), PortEventKind::Back, {});
    Machine.portBack();
    tellLive(m_live.portOpened(m_link->DeviceName(), m_clock.utcNow()));
    emit portOpened(m_link->DeviceName(), back);
    emit stateChanged();
    if (m_catWanted)
        guarded([this] { catOn(); });
}

void StationCore::onPortLost(const QString &reason)
{
    // Already handled, or of a port closed since (another was chosen).
    if (m_portLost || !m_link->Lost())
        return;
    m_portLost = true;
    m_portOpen = false;
    journalPortEvent(m_clock.utcNow(), PortEventKind::Lost, reason);
    // A running period's end was not heard: it is not logged.
    Machine.portLost();
    tellLive(m_live.portLost(m_clock.utcNow()));
    m_link->Close();
    m_openReported = true; // it was open: its loss is the report
    const QString detail = m_lossDetail.isEmpty() ? reason : m_lossDetail;
    m_lossDetail.clear();
    emit lostPort(m_link->DeviceName(), detail);
    emit stateChanged();
    m_reopenTimer->start();
}

void StationCore::closePort()
{
    m_link->Close();
    tellLive(m_live.portClosed(m_clock.utcNow()));
    m_reopenTimer->stop();
    m_pollTimer->stop();
    m_replyTimer->stop();
    m_portOpen = false;
    m_closed = true;
}

bool StationCore::portUsable() const
{
    return m_link->Enabled() && !m_link->Lost() && !m_portLost;
}

void StationCore::writeFrame(const QByteArray &frame)
{
    if (m_link->Write(frame.constData(), int(frame.size())) == -1) {
        // A command's failure is told each time; the poll's once, until a
        // frame goes out again.
        if (!m_writeFailing || !m_handling)
            emit writeFailed(m_link->DeviceName());
        m_writeFailing = true;
        return;
    }
    m_writeFailing = false;
}

void StationCore::receive(int count)
{
    std::array<unsigned char, TComm::ReadBufSize> buffer{};
    const int n = m_link->Read(reinterpret_cast<char *>(buffer.data()), std::min(count, int(buffer.size())));
    if (n == -1) {
        emit readFailed();
        return;
    }
    Machine.bytesRead(buffer.data(), n);
}

void StationCore::handle(const std::function<void()> &handler)
{
    {
        const QScopedValueRollback<bool> inHandler(m_handling, true);
        guarded(handler);
    }
    if (m_pendingMeter >= 0) {
        const int level = m_pendingMeter;
        m_pendingMeter = -1;
        emit meterShown(level);
    }
}

void StationCore::guarded(const std::function<void()> &handler)
{
    m_portGuard.run(handler, [this](const QString &message) {
        const bool losesPort = m_link->Lost() && !m_portLost;
        if (losesPort)
            m_lossDetail = failureText(message).trimmed();
        emit linkFailed(message, losesPort);
    });
}

// ---- CAT ----

void StationCore::catOn()
{
    m_catWanted = true;
    // A port not there takes no frame: CAT goes on once it opens.
    if (!portUsable())
        return;
    struct Tell {
        StationCore *core;
        ~Tell() { core->tellCat(); }
    } tell{this};
    Machine.catOn();
}

void StationCore::catOff()
{
    m_catWanted = false;
    struct Tell {
        StationCore *core;
        ~Tell() { core->tellCat(); }
    } tell{this};
    // A port lost or never opened cannot take the CAT-off frame: writing it
    // would only fail, with no radio there.
    if (portUsable())
        Machine.catOff();
    else
        Machine.catOffWhileLost();
    emit stateChanged();
}

void StationCore::catOffAtEnd()
{
    const bool wanted = m_catWanted;
    try {
        catOff();
    } catch (const EFailure &e) {
        emit catOffNotSent(m_link->DeviceName(), e.message());
    }
    m_catWanted = wanted;
}

void StationCore::tellLive(bool changed)
{
    if (!changed)
        return;
    // Kept in kelvara.db too, for a view of this station with no server.
    if (m_journal)
        m_journal->setLive(m_live.state());
    if (m_sync)
        m_sync->setLive(m_live.state());
}

void StationCore::tellCat()
{
    tellLive(m_live.catSwitched(Machine.catIsOn(), m_clock.utcNow()));
}

// ---- The end ----

void StationCore::programEnds()
{
    Machine.programEnds();
    // A loss whose return no one will hear ends here in the journal, so
    // History does not count it as blind time while the program is away.
    if (m_portLost)
        journalPortEvent(m_clock.utcNow(), PortEventKind::Unwatched,
                         QString::fromLatin1(journal::portevents::kProgramEnded));
}

bool StationCore::beginEndOfWorkers(QDeadlineTimer deadline)
{
    // The recorder first: its last clips' notes go to the journal.
    bool ended = true;
    if (m_recorder)
        ended = m_recorder->endBy(std::min(deadline, QDeadlineTimer(Recorder::kEndShare)));
    if (m_journal)
        m_journal->beginEnd();
    if (m_sync)
        m_sync->beginEnd();
    if (m_channels)
        m_channels->beginEnd();
    m_link->beginEnd();
    return ended;
}

bool StationCore::endWorkersBy(QDeadlineTimer deadline)
{
    bool ended = true;
    if (m_journal)
        ended = m_journal->endBy(deadline);
    if (m_sync)
        ended = m_sync->endBy(deadline) && ended;
    if (m_channels)
        ended = m_channels->endBy(deadline) && ended;
    return m_link->endBy(deadline) && ended;
}

QString StationCore::unwrittenRows(bool workersEnded) const
{
    if (!m_journal)
        return {};
    const QString rows = m_journal->endReport();
    if (!rows.isEmpty())
        return rows;
    if (!workersEnded && m_journal->pendingRows() > 0)
        return QStringLiteral("%1 rows not yet written to %2").arg(m_journal->pendingRows()).arg(m_journal->path());
    return {};
}

QString StationCore::stuckWorker(std::chrono::milliseconds limit)
{
    if (m_closed)
        return {}; // its workers are being ended
    const qint64 now = m_clock.paceMs();
    // The poll runs on this thread: a tick long overdue is a timer that stopped.
    if (m_pollTimer->isActive() && m_lastTickMs > 0 && now - m_lastTickMs > limit.count())
        return QStringLiteral("the poll: no tick for %1 s").arg((now - m_lastTickMs) / 1000);
    if (m_heartbeats.empty()) {
        const auto postTo = [](QObject *worker) {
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

// ---- What the machine does ----

void StationCore::sendFrame(const QByteArray &frame)
{
    writeFrame(frame);
}

void StationCore::tone()
{
    m_bleeper.tone(1200, 100);
}

void StationCore::setPolling(bool on)
{
    // Enabling a running timer keeps its interval going.
    if (!on)
        m_pollTimer->stop();
    else if (!m_pollTimer->isActive())
        m_pollTimer->start();
}

void StationCore::armReplyTimer(std::chrono::milliseconds after)
{
    m_replyTimer->start(after);
}

void StationCore::stopReplyTimer()
{
    m_replyTimer->stop();
}

void StationCore::showFrequency(const QString &text)
{
    emit frequencyShown(text);
}

void StationCore::showSkip(bool lit)
{
    emit skipShown(lit);
}

void StationCore::showMeter(int level)
{
    // Told once the machine's call has returned: drawing before the
    // read-frequency frame left would hold the frame up.
    if (m_handling)
        m_pendingMeter = level;
    else
        emit meterShown(level);
}

void StationCore::showBusy(bool lit)
{
    emit busyShown(lit);
}

void StationCore::periodStarted(const PeriodStart &start)
{
    m_recorder->periodStarted(start);
    tellLive(m_live.periodStarted(start.startUtc, m_clock.utcNow()));
    emit periodBegun(start);
}

void StationCore::periodFrequency(const QString &text, std::optional<qint64> hz)
{
    m_recorder->periodFrequency(text, hz);
    tellLive(m_live.periodFrequency(text, hz, m_clock.utcNow()));
    emit frequencyHeard(text, hz);
}

void StationCore::periodEnded(const PeriodRecord &record)
{
    tellLive(m_live.periodEnded(record.frequencyText, record.frequencyHz, m_clock.utcNow()));
    m_journal->record(m_recorder->rowOfEnded(record));
    emit periodClosed(record);
}

// The radio and the polls, journalled as the port's events are.
void StationCore::radioSilent(const QDateTime &sinceUtc)
{
    journalPortEvent(sinceUtc, PortEventKind::Silent, QString::fromLatin1(journal::portevents::kNoAnswer));
    emit radioWentSilent(sinceUtc);
    emit stateChanged();
}

void StationCore::radioAnswering()
{
    journalPortEvent(m_clock.utcNow(), PortEventKind::Answering, {});
    emit radioAnsweredAgain();
    emit stateChanged();
}

void StationCore::radioUnwatched()
{
    journalPortEvent(m_clock.utcNow(), PortEventKind::Unwatched, QString::fromLatin1(journal::portevents::kCatOff));
    emit stateChanged();
}

void StationCore::pollGap(const QDateTime &startUtc, qint64 lengthMs)
{
    journalPortEvent(startUtc, PortEventKind::Gap, QString::number(lengthMs) + QStringLiteral(" ms"));
    emit pollsStalled(startUtc, lengthMs);
}

void StationCore::journalPortEvent(const QDateTime &atUtc, PortEventKind kind, const QString &detail)
{
    m_journal->record(PortEventRow{atUtc, kind, m_link->DeviceName(), detail, {}});
}
