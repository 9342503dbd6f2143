// kelvara-web: the journal in a browser, read-only, as a service of its own
// beside the stations (or on the journal server's machine).
#include <QNetworkInterface>
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/resource.h>

#include "platform/unixsignals.h"
#include "platform/systemdnotify.h"
#include "settings/stationconf.h"
#include "web/webcommandline.h"
#include "web/webserver.h"

namespace {

void say(const QString &line)
{
    std::fputs((QStringLiteral("kelvara-web: ") + line + u'\n').toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

// Descriptors kept back from the connections: the journal's readers and
// their files, a clip being sent, the LISTEN connection, the event loop's own.
constexpr rlim_t kDescriptorReserve = 64;

// The soft descriptor limit raised to the hard one; what it is then. A
// sandbox that refuses setrlimit leaves it where the unit put it.
rlim_t raiseDescriptorLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            return raised.rlim_cur;
        say(QStringLiteral("descriptor limit stays at %1 (raising it to %2: %3)")
                .arg(limit.rlim_cur)
                .arg(limit.rlim_max)
                .arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
    return limit.rlim_cur;
}

// Connections at once: the configured number, below the descriptor limit.
int connectionsBelow(rlim_t descriptors, int configured)
{
    const rlim_t reserve = std::min(kDescriptorReserve, descriptors / 4);
    const rlim_t room = descriptors > reserve ? descriptors - reserve : 1;
    return int(std::min<rlim_t>(rlim_t(configured), room));
}

} // namespace

int main(int argc, char *argv[])
{
    UnixSignals::blockInEveryThread();
    QCoreApplication application(argc, argv);
    const webcommandline::Choice choice = webcommandline::parse(application.arguments().mid(1),
                                                                QStringLiteral(KELVARA_VERSION), QDir::currentPath());
    switch (choice.action) {
    case webcommandline::Choice::Action::Print:
        std::fputs(choice.text.toLocal8Bit().constData(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    case webcommandline::Choice::Action::Fail:
        std::fputs(choice.text.toLocal8Bit().constData(), stderr);
        return 2;
    case webcommandline::Choice::Action::Run:
        break;
    }

    const QDir folder(choice.folder);
    const StationConf conf = loadStationConf(folder.absoluteFilePath(QStringLiteral("kelvara.conf")));
    for (const QString &problem : conf.problems)
        say(problem);
    QStringList badProxies;
    web::TrustedProxies::parse(conf.web.trustedProxies, &badProxies);
    for (const QString &bad : badProxies)
        say(QStringLiteral("[web] trusted_proxies: %1 is no address or range; not trusted").arg(bad));
    web::WebSetup setup;
    setup.conf = conf.web;
    const rlim_t descriptors = raiseDescriptorLimit();
    setup.connectionsMost = connectionsBelow(descriptors, conf.web.connectionsMost);
    setup.startFolder = folder.absolutePath();
    {
        QString why;
        setup.recordings = web::RecordingsPlaces::parse(conf.web.recordings, folder.absolutePath(), &why);
        if (!setup.recordings) {
            say(why);
            return 2;
        }
    }
    if (!choice.db.isEmpty())
        setup.place.filePath = QDir::current().absoluteFilePath(choice.db);
    else if (!conf.journal.server.isEmpty())
        setup.place.serverUri = conf.journal.server;
    else
        setup.place.filePath = conf.journal.file;

    QString error;
    const std::optional<web::ListenAddress> listen = webcommandline::listenAddress(choice.listen, conf.web.listen, &error);
    if (!listen) {
        say(error);
        return 2;
    }
    SystemdNotify notify;
    UnixSignals unixSignals;
    web::WebServer server(setup);
    if (!server.listenOn(*listen, &error)) {
        say(error);
        return 1;
    }
    const QString where = QStringLiteral("http://%1:%2/")
                              .arg(listen->host.protocol() == QAbstractSocket::IPv6Protocol
                                       ? u'[' + listen->host.toString() + u']'
                                       : listen->host.toString())
                              .arg(server.port());
    say(QStringLiteral("at most %1 connections at once (descriptor limit %2)").arg(setup.connectionsMost).arg(descriptors));
    say(QStringLiteral("serving %1 on %2").arg(setup.place.shown(), where));
    say(setup.recordings->said());
    // What can be opened: each interface's address rather than 0.0.0.0;
    // the token once, and only where a person reads it (never into a log).
    const QString token = ::isatty(STDERR_FILENO) ? conf.web.token : QString();
    const QStringList open = webcommandline::openableAddresses(listen->host, server.port(),
                                                               QNetworkInterface::allAddresses(), token);
    say(QStringLiteral("open %1").arg(open.join(QStringLiteral("  "))));
    // The ping waits on the readers and the LISTEN thread, not only on this loop.
    server.setWorkerLimit(notify.workerLimit());
    QElapsedTimer clock;
    clock.start();
    notify.setHealthCheck([&server, &clock] { return server.workersAnswer(clock.elapsed()); });
    QObject::connect(&notify, &SystemdNotify::unhealthy, &application,
                     [](const QString &what) { say(QStringLiteral("not answering: ") + what); });
    QObject::connect(&notify, &SystemdNotify::healthy, &application,
                     [] { say(QStringLiteral("every worker answers again")); });
    notify.ready();
    notify.status(QStringLiteral("serving %1 on %2").arg(setup.place.shown(), where));
    QObject::connect(&unixSignals, &UnixSignals::terminateRequested, &application, [&](int) {
        notify.stopping();
        application.quit();
    });
    return application.exec();
}
