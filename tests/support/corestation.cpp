/*
 * Runs a StationCore against a simulated radio and keeps a record of what it signals. start()
 * builds the core, turns its signals into lines in told, keeps closed periods whole in periods as
 * well, then applies the settings and opens the port. toldOf() and loggedLines() filter those two
 * lists afterwards. stop() uses the core without a check, so start() has to come first.
 */
#include "support/corestation.h"

#include <QFile>

#include "journal/journal.h"

CoreStation::CoreStation() : m_radio(std::make_unique<sim::Ft847>())
{
    m_radio->start();
}

CoreStation::~CoreStation()
{
    // The core goes first, while the simulated radio it talks to still exists. Without a start()
    // it is null and the reset does nothing.
    m_core.reset();
    m_radio.reset();
}

void CoreStation::writeIni(const IniFields &f)
{
    IniFields fields = f;
    // Only an empty port gets the simulator's own device; a path from link() put there by the
    // caller stays.
    if (fields.port.isEmpty())
        fields.port = QString::fromStdString(m_radio->devicePath());
    QFile file(path(QStringLiteral("kelvara.ini")));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(iniText(fields));
}

QString CoreStation::link()
{
    const QString at = path(QStringLiteral("by-id-radio"));
    m_radio->setLink(at.toStdString());
    return at;
}

QByteArray CoreStation::received() const
{
    const auto r = m_radio->received();
    return QByteArray(reinterpret_cast<const char *>(r.data()), qsizetype(r.size()));
}

StationCore &CoreStation::start()
{
    // told and periods are not cleared here, so after a second start() they hold the entries of
    // both runs.
    m_core = std::make_unique<StationCore>(m_dir.path());
    StationCore *c = m_core.get();
    c->clock().hold();
    // Connected below without a context object, these lambdas run directly in the emitting thread
    // and stay connected as long as the core lives.
    const auto say = [this](const QString &line) { told.append(line); };
    QObject::connect(c, &StationCore::periodClosed, [this, say](const PeriodRecord &r) {
        periods.append(r);
        // A period with no frequency text that was not logged gives "periodClosed - not logged".
        say(QStringLiteral("periodClosed %1 %2")
                .arg(r.frequencyText.isEmpty() ? QStringLiteral("-") : r.frequencyText)
                .arg(r.whyNot == WhyNot::Logged ? QStringLiteral("logged") : QStringLiteral("not logged")));
    });
    QObject::connect(c, &StationCore::readFailed, [say] { say(QStringLiteral("readFailed")); });
    QObject::connect(c, &StationCore::portOpened, [say](const QString &device, bool back) {
        say(QStringLiteral("portOpened %1%2").arg(device, back ? QStringLiteral(" back") : QString()));
    });
    QObject::connect(c, &StationCore::portNotOpen, [say](const QString &device, const QString &message, int code, bool atStart) {
        say(QStringLiteral("portNotOpen %1 %2 (%3)%4").arg(device, message.trimmed()).arg(code).arg(atStart ? " at start" : ""));
    });
    QObject::connect(c, &StationCore::lostPort, [say](const QString &device, const QString &detail) {
        say(QStringLiteral("lostPort %1: %2").arg(device, detail));
    });
    QObject::connect(c, &StationCore::radioWentSilent, [say] { say(QStringLiteral("radioWentSilent")); });
    QObject::connect(c, &StationCore::radioAnsweredAgain, [say] { say(QStringLiteral("radioAnsweredAgain")); });
    QObject::connect(c, &StationCore::writeFailed, [say](const QString &device) { say(QStringLiteral("writeFailed ") + device); });
    QObject::connect(c, &StationCore::linkFailed, [say](const QString &message, bool losesPort) {
        say(QStringLiteral("linkFailed %1%2").arg(message.trimmed(), losesPort ? QStringLiteral(" losing the port") : QString()));
    });
    QObject::connect(c, &StationCore::linkReport, [say](const QString &text) { say(QStringLiteral("linkReport ") + text); });
    QObject::connect(c, &StationCore::catOffNotSent, [say](const QString &device, const QString &message) {
        say(QStringLiteral("catOffNotSent %1: %2").arg(device, message.trimmed()));
    });
    QObject::connect(c, &StationCore::speedNotSet, [say](const QString &device, const QString &message) {
        say(QStringLiteral("speedNotSet %1: %2").arg(device, message.trimmed()));
    });
    QObject::connect(c, &StationCore::workerFailed, [say](const QString &text) { say(QStringLiteral("workerFailed ") + text); });

    // Every connection is made by now, so whatever these steps signal is told too.
    c->applySettings(c->readSettings(c->values(), false));
    c->startWorkers();
    c->setCatWanted(c->values().catOn);
    c->openPort(true);
    return *c;
}

void CoreStation::stop()
{
    m_core->programEnds();
    m_core->catOffAtEnd();
    m_core->closePort();
    // One deadline for both calls: if the first takes 20 s, the second has 40 s left.
    const QDeadlineTimer deadline(60'000);
    m_core->beginEndOfWorkers(deadline);
    m_core->endWorkersBy(deadline);
}

QStringList CoreStation::toldOf(const QString &word) const
{
    QStringList out;
    for (const QString &line : told)
        if (line.startsWith(word))
            out.append(line);
    return out;
}

QStringList CoreStation::loggedLines() const
{
    QStringList out;
    for (const PeriodRecord &r : periods)
        if (r.whyNot == WhyNot::Logged)
            out.append(r.logLine);
    return out;
}
