/*
 * Turns the program's arguments into a Choice, picks the address to listen on, and lists the URLs
 * a browser can open, all without opening anything itself. parse walks the arguments once and
 * leaves early with a text to print or an error; otherwise the Choice carries folder, db and
 * listen as given. An empty listen means the option was absent, and listenAddress relies on that
 * to fall back to the configured text and then the default.
 */
#include "web/webcommandline.h"

#include <QUrl>

namespace webcommandline {

namespace {

const QString kHelp = QStringLiteral(
    "Usage: kelvara-web [--dir FOLDER] [--db FILE] [--listen ADDRESS:PORT]\n"
    "Shows the journal of Kelvara-847 in a browser, read-only: every station now,\n"
    "each new clip as it is kept, last night at a glance, the frequencies heard,\n"
    "one period's page and a search.\n"
    "\n"
    "It reads kelvara.conf from FOLDER (by default the current folder) and serves\n"
    "the journal server of its [journal] server, else the station's own journal;\n"
    "--db serves that kelvara.db instead. Clips play from FOLDER/recordings, or\n"
    "where [web] recordings= says (one folder, or NAME=folder for each station).\n"
    "Beyond loopback, every request must carry [web] token (as ?token= or\n"
    "Authorization: Bearer). SIGTERM or SIGINT ends it.\n"
    "\n"
    "  --dir FOLDER            the folder of kelvara.conf and recordings/\n"
    "  --db FILE               serve this kelvara.db\n"
    "  --listen ADDRESS:PORT   where to listen (else [web] listen, else\n"
    "                          127.0.0.1:8047; port 0: any free one, printed)\n"
    "  --help                  print this help and exit\n"
    "  --version               print the version and exit\n");

Choice failed(const QString &text)
{
    return {Choice::Action::Fail, QStringLiteral("kelvara-web: %1\n").arg(text), {}, {}, {}};
}

} // namespace

QStringList openableAddresses(const QHostAddress &listened, quint16 port, const QList<QHostAddress> &interfaces,
                              const QString &token)
{
    QList<QHostAddress> hosts;
    if (listened == QHostAddress(QHostAddress::AnyIPv4) || listened == QHostAddress(QHostAddress::AnyIPv6)
        || listened == QHostAddress(QHostAddress::Any)) {
        const bool v6 = listened.protocol() != QAbstractSocket::IPv4Protocol;
        for (const QHostAddress &a : interfaces) {
            const bool isV4 = a.protocol() == QAbstractSocket::IPv4Protocol;
            if (a.isNull() || (!isV4 && (!v6 || a.isLinkLocal())) || hosts.contains(a))
                continue;
            hosts.append(a);
        }
    } else {
        hosts.append(listened);
    }
    QStringList out;
    for (const QHostAddress &h : hosts) {
        // An IPv6 address needs brackets in a URL, or its colons would run into the one before the
        // port.
        const QString name = h.protocol() == QAbstractSocket::IPv6Protocol ? u'[' + h.toString() + u']' : h.toString();
        QString url = QStringLiteral("http://%1:%2/").arg(name).arg(port);
        // Percent-encoded so that a character such as & stays part of the token: a&b becomes
        // now?token=a%26b. The encoded form is plain ASCII, hence fromLatin1.
        if (!token.isEmpty())
            url += QStringLiteral("now?token=") + QString::fromLatin1(QUrl::toPercentEncoding(token));
        out.append(url);
    }
    return out;
}

Choice parse(const QStringList &arguments, const QString &version, const QString &currentFolder)
{
    Choice choice;
    choice.folder = currentFolder;
    // Arguments count from left to right: --help ends the walk when reached, but an unknown
    // argument before it fails first. An option given twice keeps its last value.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        if (a == QLatin1String("--help"))
            return {Choice::Action::Print, kHelp, {}, {}, {}};
        if (a == QLatin1String("--version"))
            return {Choice::Action::Print, QStringLiteral("kelvara-web (Kelvara-847) %1\n").arg(version), {}, {}, {}};
        QString *target = nullptr;
        QString name;
        for (const auto &[option, field] : {std::pair{QStringLiteral("--dir"), &choice.folder},
                                            std::pair{QStringLiteral("--db"), &choice.db},
                                            std::pair{QStringLiteral("--listen"), &choice.listen}}) {
            // The '=' is part of the test, so --db=x matches but --dbx is an unknown argument.
            if (a == option || a.startsWith(option + u'=')) {
                target = field;
                name = option;
            }
        }
        if (!target)
            return failed(QStringLiteral("unknown argument '%1'; try kelvara-web --help").arg(a));
        QString value;
        if (a == name) {
            if (i + 1 == arguments.size())
                return failed(QStringLiteral("%1 needs a value").arg(name));
            // The next argument is taken whatever it looks like, so "--dir --help" names a folder
            // called --help.
            value = arguments[++i];
        } else {
            value = a.mid(name.size() + 1);
        }
        // Refusing "--listen=" here keeps an empty field meaning "not given".
        if (value.isEmpty())
            return failed(QStringLiteral("%1 needs a value").arg(name));
        *target = value;
    }
    QString why;
    // Only checked here, so a mistake is reported before anything starts; the text itself is kept,
    // and listenAddress parses it again.
    if (!choice.listen.isEmpty() && !web::parseListenAddress(choice.listen, &why))
        return failed(QStringLiteral("--listen %1: %2").arg(choice.listen, why));
    return choice;
}

std::optional<web::ListenAddress> listenAddress(const QString &given, const QString &configured, QString *error)
{
    const QString text = !given.isEmpty() ? given : !configured.isEmpty() ? configured : QString::fromLatin1(web::kDefaultListen);
    const std::optional<web::ListenAddress> address = web::parseListenAddress(text, error);
    // The parser's few words are wrapped with the setting they came from, so error must not be
    // null. The three-argument arg() fills all places at once, so a %1 inside the text is left as
    // it is.
    if (!address)
        *error = QStringLiteral("%1 %2: %3")
                     .arg(given.isEmpty() ? QStringLiteral("[web] listen") : QStringLiteral("--listen"), text, *error);
    return address;
}

} // namespace webcommandline
