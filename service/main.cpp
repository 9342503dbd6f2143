// kelvarad: the station with no display. It hears as the window does and
// writes the same lines, to a file a day, under systemd or by hand.
#include <QCoreApplication>
#include <QDir>

#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "platform/failure.h"
#include "platform/folderlock.h"
#include "service/headlessstation.h"
#include "service/servicecommandline.h"
#include "service/servicereport.h"
#include "platform/systemdnotify.h"
#include "platform/unixsignals.h"
#include "settings/settingsfile.h"

namespace {

// SIGTERM to the exit: the journal gets what is left of this.
constexpr std::chrono::milliseconds kStopDeadline{1500};

} // namespace

int main(int argc, char *argv[])
{
    // Before any thread exists, so that every thread inherits the block.
    UnixSignals::blockInEveryThread();
    QCoreApplication application(argc, argv);
    const servicecommandline::Choice choice = servicecommandline::parse(
        application.arguments().mid(1), QStringLiteral(KELVARA_VERSION), QDir::currentPath());
    switch (choice.action) {
    case servicecommandline::Choice::Action::Print:
        std::fputs(choice.text.toLocal8Bit().constData(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    case servicecommandline::Choice::Action::Fail:
        std::fputs(choice.text.toLocal8Bit().constData(), stderr);
        return 2;
    case servicecommandline::Choice::Action::Run:
        break;
    }

    const ServiceReport report = ServiceReport::forStandardError();
    // One station a folder: a second program there would write the same
    // journal and log with rows no one could tell apart.
    FolderLock lock(choice.folder, QStringLiteral("kelvarad"));
    if (!lock.take()) {
        report.error(lock.refusal());
        return 1;
    }
    SystemdNotify notify;
    UnixSignals unixSignals;
    HeadlessStation station(choice.folder, report);
    QObject::connect(&station, &HeadlessStation::statusChanged, &notify, &SystemdNotify::status);
    try {
        station.start();
    } catch (const EFailure &e) {
        report.error(QDir(choice.folder).absoluteFilePath(QString::fromLatin1(kSettingsFileName)) +
                     QStringLiteral(": ") + failureText(e.message()));
        return 1;
    }
    report.say(ServiceReport::Info, QStringLiteral("kelvarad %1 ").arg(QStringLiteral(KELVARA_VERSION)) + station.startText());
    // The ping waits on the poll and the workers, not just on this loop.
    notify.setHealthCheck([&station, &notify] { return station.stuckWorker(notify.workerLimit()); });
    QObject::connect(&notify, &SystemdNotify::unhealthy, &application, [&report](const QString &what) {
        report.error(QStringLiteral("not answering, the watchdog is no longer told all is well: ") + what);
    });
    QObject::connect(&notify, &SystemdNotify::healthy, &application,
                     [&report] { report.say(ServiceReport::Notice, QStringLiteral("answering again")); });
    // Ready once the journal and the port are open; a port still to come
    // (an adapter unplugged at boot) holds no one's boot: the status names
    // what is awaited, and the port is tried every 2 s.
    notify.ready();

    bool stopping = false;
    QObject::connect(&unixSignals, &UnixSignals::terminateRequested, &application, [&](int signal) {
        if (stopping) // a second SIGTERM while the first is being handled
            return;
        stopping = true;
        notify.stopping();
        const HeadlessStation::Ending ending = station.stop(kStopDeadline);
        QString how = QStringLiteral("on %1").arg(signal == SIGINT ? QStringLiteral("SIGINT") : QStringLiteral("SIGTERM"));
        if (!ending.rowsWritten)
            how += QStringLiteral(", with rows not written to the journal");
        if (!ending.workersEnded)
            how += QStringLiteral(", a worker left busy");
        report.say(ServiceReport::Info, station.endText(how));
        if (!ending.workersEnded) {
            // A worker still in a call that does not return: no destructor
            // may wait for it, nor run beside it.
            std::fflush(stderr);
            ::_exit(ending.rowsWritten ? 0 : 1);
        }
        QCoreApplication::exit(ending.rowsWritten ? 0 : 1);
    });
    QObject::connect(&unixSignals, &UnixSignals::reloadRequested, &station, [&] {
        if (stopping)
            return;
        station.reload();
    });
    return application.exec();
}
