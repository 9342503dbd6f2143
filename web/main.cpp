// kelvara-web: the journal in a browser, read-only, as a service of its own
// beside the stations (or on the journal server's machine).
#include <QCoreApplication>
#include <QDir>

#include <cstdio>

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
    web::WebSetup setup;
    setup.conf = conf.web;
    setup.startFolder = folder.absolutePath();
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
    say(QStringLiteral("serving %1 on %2").arg(setup.place.shown(), where));
    notify.ready();
    notify.status(QStringLiteral("serving %1 on %2").arg(setup.place.shown(), where));
    QObject::connect(&unixSignals, &UnixSignals::terminateRequested, &application, [&](int) {
        notify.stopping();
        application.quit();
    });
    return application.exec();
}
