// The journal server's address as kelvara.conf keeps it: a PostgreSQL
// connection URI (postgresql://user@host:port/db?sslmode=require, the host a
// name, an address, or a Unix socket folder, percent-encoded or given as
// ?host=/path). Pure functions: parsed into what the QPSQL driver takes, and
// put into words without the password, which the program never keeps or
// shows (libpq finds it in ~/.pgpass or PGPASSWORD).
#pragma once

#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace journal {

struct ServerAddress {
    QString host;     // empty: libpq's default socket
    int port = -1;    // -1: libpq's default
    QString database; // empty: the user's name, as libpq does
    QString user;     // empty: libpq's default
    QString password; // only when written into the URI by hand
    QList<std::pair<QString, QString>> options; // further libpq keywords, in order
};

struct ParsedAddress {
    std::optional<ServerAddress> address;
    QString error; // why the text is no usable URI
};

// A connection attempt to a host that never answers gives up after this
// many seconds unless the URI sets connect_timeout itself.
inline constexpr int kDefaultConnectTimeoutS = 10;

// A server that goes silent (a link down, a host gone without a word) is
// found out within about 30 s, unless the URI sets these itself. An idle
// wait (a statement sent, its answer not come) asks with keepalives from
// 20 s on, every 5 s; data sent and never acknowledged gives up after
// tcp_user_timeout, which also caps the keepalives' wait on Linux
// (elsewhere 20 + 4 x 5 = 40 s). A live server answers keepalives while it
// works, so a long statement is not cut short.
inline constexpr int kDefaultKeepalivesIdleS = 20;
inline constexpr int kDefaultKeepalivesIntervalS = 5;
inline constexpr int kDefaultKeepalivesCount = 4;
inline constexpr int kDefaultTcpUserTimeoutMs = 30'000;

ParsedAddress parseServerUri(const QString &uri);

// Shown for an address that does not parse: none of its text.
inline constexpr char kAddressNotShown[] = "(no PostgreSQL URI; not shown)";

// The URI without its passwords (from the user part, and the password= and
// sslpassword= parameters however their names are escaped); everything else
// as written. kAddressNotShown for text that is no URI; empty stays empty.
QString withoutPassword(const QString &uri);

// The options as QSqlDatabase::setConnectOptions takes them for QPSQL:
// key='value' pairs, quoted as libpq reads them; connect_timeout, the
// keepalives and tcp_user_timeout added where the URI has none of its own.
QString connectOptions(const ServerAddress &address);

// A text with every occurrence of the passwords replaced, for reports.
QString scrubbed(const QString &text, const ServerAddress &address);

} // namespace journal
