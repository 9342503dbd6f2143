// kelvara-web's command line: --dir FOLDER, --db FILE, --listen
// ADDRESS:PORT, --help, --version. Pure, so the answers are known before
// anything is opened.
#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

#include "web/webaccess.h"

namespace webcommandline {

struct Choice {
    enum class Action { Run, Print, Fail };
    Action action = Action::Run;
    QString text;   // Print: for standard output; Fail: for standard error
    QString folder; // Run: where kelvara.conf and recordings/ are
    QString db;     // Run: a local kelvara.db to serve; empty: as kelvara.conf says
    QString listen; // Run: --listen as given; empty: as kelvara.conf says, else the default
};

// The address to listen on: --listen, else [web] listen, else the default.
std::optional<web::ListenAddress> listenAddress(const QString &given, const QString &configured, QString *error);

// The addresses a browser can open the view at: the one listened on, or
// for an address of every interface (0.0.0.0, ::) each interface's own
// (IPv4 only for 0.0.0.0; a link-local IPv6 address, which needs its
// interface named, is left out). With a token, each carries it.
QStringList openableAddresses(const QHostAddress &listened, quint16 port, const QList<QHostAddress> &interfaces,
                              const QString &token = {});

// arguments without the program's name; folder defaults to currentFolder.
Choice parse(const QStringList &arguments, const QString &version, const QString &currentFolder);

} // namespace webcommandline
