/*
 * Takes a PostgreSQL URI apart by hand and turns the result into driver options or into text
 * without secrets. parseServerUri cuts the text at its separators first and decodes the escapes of
 * each piece afterwards, so an escaped separator stays data. withoutPassword uses that parse as a
 * gate, then cuts the secrets out of the text as written instead of rebuilding it. connectOptions
 * and scrubbed start from the parsed ServerAddress.
 */
#include "settings/serveraddress.h"

#include <QRegularExpression>

namespace journal {

namespace {

const QString kSchemes[] = {QStringLiteral("postgresql://"), QStringLiteral("postgres://")};

// Gives nothing when a % lacks its two hex digits, which fromPercentEncoding would not report.
// "a%2Fb" gives "a/b"; "50%" fails, because index 2 plus 2 lies beyond its size of 3.
std::optional<QString> decoded(const QString &part)
{
    for (qsizetype i = 0; i < part.size(); ++i) {
        if (part[i] != u'%')
            continue;
        if (i + 2 >= part.size() || !isxdigit(part[i + 1].toLatin1()) || !isxdigit(part[i + 2].toLatin1()))
            return std::nullopt;
    }
    return QString::fromUtf8(QByteArray::fromPercentEncoding(part.toUtf8()));
}

std::optional<int> portOf(const QString &text)
{
    bool ok = false;
    const int port = text.toInt(&ok);
    // toInt takes "+5432" as a number, hence the separate test for the sign.
    if (!ok || port < 1 || port > 65535 || text.startsWith(u'+'))
        return std::nullopt;
    return port;
}

qsizetype schemeLength(const QString &uri)
{
    for (const QString &scheme : kSchemes)
        if (uri.startsWith(scheme))
            return scheme.size();
    return -1;
}

// The reasons name no part of the text: in a URI that failed to parse, any
// part may be a piece of its password.
ParsedAddress failure(const QString &why)
{
    return {std::nullopt, why};
}

// Keys whose values are secrets, as libpq names them.
bool isSecretKey(const QString &key)
{
    return key == u"password" || key == u"sslpassword";
}

} // namespace

ParsedAddress parseServerUri(const QString &text)
{
    const QString uri = text.trimmed();
    const qsizetype start = schemeLength(uri);
    if (start < 0)
        return failure(QStringLiteral("it does not begin with postgresql://"));
    ServerAddress a;
    // Without a / or ? the authority runs to the end of the text, and the path and query below are
    // empty.
    const qsizetype pathAt = [&] {
        for (qsizetype i = start; i < uri.size(); ++i)
            if (uri[i] == u'/' || uri[i] == u'?')
                return i;
        return uri.size();
    }();
    QString authority = uri.mid(start, pathAt - start);
    // The last @ ends the user part, so an earlier one stays in the password: "u:a@b@h" has the
    // password "a@b" and the host "h".
    const qsizetype at = authority.lastIndexOf(u'@');
    // A / or ? in a password ends the authority early, leaving the rest of
    // the password and the real @ in the path or the query.
    if (at < 0 && uri.indexOf(u'@', pathAt) >= 0)
        return failure(QStringLiteral("an @ stands after the host (a password's / or ? is written %2F or %3F, "
                                      "another @ as %40)"));
    if (at >= 0) {
        const QString userInfo = authority.left(at);
        authority = authority.mid(at + 1);
        // The first colon ends the user name, so later colons belong to the password. Without a
        // colon the password is empty, which decodes without failing.
        const qsizetype colon = userInfo.indexOf(u':');
        const auto user = decoded(colon < 0 ? userInfo : userInfo.left(colon));
        const auto password = decoded(colon < 0 ? QString() : userInfo.mid(colon + 1));
        if (!user || !password)
            return failure(QStringLiteral("the user part has a broken %-escape"));
        a.user = *user;
        a.password = *password;
    }
    // Tested once the user part is cut off, so that a comma in a password does not count as a
    // second host.
    if (authority.contains(u','))
        return failure(QStringLiteral("several hosts are not supported"));
    QString host = authority;
    QString port;
    // Brackets go first because the address inside has colons of its own, which the branch below
    // would take for the port's. "[::1]:5433" gives the host "::1" and the port "5433".
    if (host.startsWith(u'[')) {
        const qsizetype close = host.indexOf(u']');
        if (close < 0)
            return failure(QStringLiteral("an IPv6 address lacks its closing ]"));
        port = host.mid(close + 1);
        host = host.mid(1, close - 1);
        if (!port.isEmpty() && !port.startsWith(u':'))
            return failure(QStringLiteral("unexpected text after the IPv6 address"));
        port = port.mid(1);
    } else if (const qsizetype colon = host.lastIndexOf(u':'); colon >= 0) {
        port = host.mid(colon + 1);
        host = host.left(colon);
    }
    const auto hostText = decoded(host);
    if (!hostText)
        return failure(QStringLiteral("the host has a broken %-escape"));
    a.host = *hostText;
    // A colon with nothing after it, as in "host:", leaves the port at -1.
    if (!port.isEmpty()) {
        const auto number = portOf(port);
        if (!number)
            return failure(QStringLiteral("the port is no number from 1 to 65535"));
        a.port = *number;
    }

    QString rest = uri.mid(pathAt);
    QString query;
    if (const qsizetype q = rest.indexOf(u'?'); q >= 0) {
        query = rest.mid(q + 1);
        rest = rest.left(q);
    }
    if (rest.startsWith(u'/')) {
        const auto database = decoded(rest.mid(1));
        if (!database)
            return failure(QStringLiteral("the database name has a broken %-escape"));
        a.database = *database;
    }

    static const QRegularExpression keyword(QStringLiteral("^[a-z_]+$"));
    for (const QString &pair : query.split(u'&', Qt::SkipEmptyParts)) {
        const qsizetype eq = pair.indexOf(u'=');
        if (eq < 0)
            return failure(QStringLiteral("a parameter has no value"));
        const auto key = decoded(pair.left(eq));
        const auto value = decoded(pair.mid(eq + 1));
        if (!key || !value)
            return failure(QStringLiteral("a parameter has a broken %-escape"));
        // connectOptions writes the name without quotes, so one holding = or ; must not get
        // through. The test runs on the decoded name, since an escape could hide either.
        if (!keyword.match(*key).hasMatch())
            return failure(QStringLiteral("a parameter's name is no connection keyword"));
        if (*key == u"host") {
            a.host = *value;
        } else if (*key == u"port") {
            const auto number = portOf(*value);
            if (!number)
                return failure(QStringLiteral("the port is no number from 1 to 65535"));
            a.port = *number;
        } else if (*key == u"dbname") {
            a.database = *value;
        } else if (*key == u"user") {
            a.user = *value;
        } else if (*key == u"password") {
            a.password = *value;
        } else {
            // The driver splits its options at semicolons.
            if (value->contains(u';'))
                return failure(QStringLiteral("a parameter's value holds a semicolon"));
            a.options.append({*key, *value});
        }
    }
    return {a, {}};
}

QString withoutPassword(const QString &text)
{
    const QString uri = text.trimmed();
    if (uri.isEmpty())
        return uri;
    // In text that does not parse no part can be told from a password.
    if (!parseServerUri(uri).address)
        return QString::fromLatin1(kAddressNotShown);
    // Not -1 here, since the parse above has already found a scheme.
    const qsizetype start = schemeLength(uri);
    qsizetype pathAt = uri.size();
    for (qsizetype i = start; i < uri.size(); ++i) {
        if (uri[i] == u'/' || uri[i] == u'?') {
            pathAt = i;
            break;
        }
    }
    QString authority = uri.mid(start, pathAt - start);
    if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0) {
        const qsizetype colon = authority.left(at).indexOf(u':');
        // Removes from the colon up to, but not including, the @: "u:pw@h" becomes "u@h".
        if (colon >= 0)
            authority.remove(colon, at - colon);
    }
    QString rest = uri.mid(pathAt);
    if (const qsizetype q = rest.indexOf(u'?'); q >= 0) {
        QStringList kept;
        // Keys compare as libpq reads them, escapes decoded (%70assword).
        for (const QString &pair : rest.mid(q + 1).split(u'&', Qt::SkipEmptyParts))
            if (!isSecretKey(decoded(pair.section(u'=', 0, 0)).value_or(QString())))
                kept.append(pair);
        // When no parameter is kept the ? goes as well, so "/db?password=x" becomes "/db".
        rest = rest.left(q) + (kept.isEmpty() ? QString() : u'?' + kept.join(u'&'));
    }
    return uri.left(start) + authority + rest;
}

// Only the further keywords and the defaults come out here; host, port, database, user and
// password are left to the caller.
QString connectOptions(const ServerAddress &address)
{
    QStringList parts, given;
    for (const auto &[key, value] : address.options) {
        QString quoted = value;
        // Backslashes must be doubled before quotes are escaped. The other way round, the
        // backslash put before a quote would itself be doubled, and the quote would end the value
        // early.
        quoted.replace(u'\\', QStringLiteral("\\\\"));
        quoted.replace(u'\'', QStringLiteral("\\'"));
        parts.append(key + QStringLiteral("='") + quoted + u'\'');
        given.append(key);
    }
    // Every connection to the server: the sync, History, the window's test.
    const std::pair<const char *, int> defaults[] = {{"connect_timeout", kDefaultConnectTimeoutS},
                                                     {"keepalives", 1},
                                                     {"keepalives_idle", kDefaultKeepalivesIdleS},
                                                     {"keepalives_interval", kDefaultKeepalivesIntervalS},
                                                     {"keepalives_count", kDefaultKeepalivesCount},
                                                     {"tcp_user_timeout", kDefaultTcpUserTimeoutMs}};
    // Each default gives way on its own: connect_timeout=3 in the URI drops the 10 and leaves the
    // other five in place.
    for (const auto &[key, value] : defaults)
        if (!given.contains(QLatin1String(key)))
            parts.append(QStringLiteral("%1=%2").arg(QLatin1String(key)).arg(value));
    return parts.join(u';');
}

QString scrubbed(const QString &text, const ServerAddress &address)
{
    QString out = text;
    // An empty search text would match between all the characters and strew asterisks through the
    // report, hence the tests for emptiness here and below.
    if (!address.password.isEmpty())
        out.replace(address.password, QStringLiteral("********"));
    for (const auto &[key, value] : address.options)
        if (isSecretKey(key) && !value.isEmpty())
            out.replace(value, QStringLiteral("********"));
    return out;
}

} // namespace journal
