// The journal server: opening a QPSQL connection from kelvara.conf's URI,
// and its schema. The server's periods and port_events carry the local
// columns (the same names, seq being the server's own order of arrival)
// plus station_seq, the row's seq in its station's kelvara.db. The schema's
// version is kept in the table kelvara_schema; a server made by a newer
// program is never written.
#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

#include <optional>

#include "settings/serveraddress.h"

namespace journal {

// Version 2 added the clip columns of periods; a version-1 server is
// brought to it in place by the first station of version 2 that connects.
// Version 3 added the channels table (and its revision sequence), and
// kelvara_schema's readable_by: the oldest version whose readers still read
// the server (as schema.h's kReadableBy for the file).
inline constexpr int kServerSchemaVersion = 3;
inline constexpr int kServerReadableBy = 2;

// The version a server of a newer version is stamped readable by (0 when
// it has no stamp), on an open connection; nothing on an SQL error.
std::optional<int> serverReadableBy(QSqlDatabase &db, int version);

struct OpenedServer {
    QSqlDatabase db;  // open when error is empty
    QString error;    // one line: libpq's reason, without the password
};

// Adds a QPSQL connection named `name` in the calling thread and opens it
// to the server in uri (the password from the URI, ~/.pgpass or
// PGPASSWORD). The caller closes it and calls QSqlDatabase::removeDatabase.
OpenedServer openServer(const QString &uri, const QString &name);

// libpq's text of an error on one line, without the password.
QString serverReason(const QSqlError &error, const ServerAddress &address);

// The channel on which the server names a station whose periods,
// port_events or station_now row changed.
inline constexpr char kLiveChannel[] = "kelvara_journal";

struct ServerSchemaOutcome {
    enum Kind { Ready, Newer, Failed } kind = Ready;
    int version = 0; // found (0: none yet, now created)
    QSqlError error;
    // Ready, but station_now or the notifications could not be added (the
    // role may not); the rows still go.
    QSqlError liveError;
};

// Creates the tables on first connect, or brings an older version's up to
// this one (several stations at once take turns through an advisory lock),
// and stamps the version; refuses a newer one. station_now and the
// notifications on kLiveChannel are added where missing, also to a server
// of this version made before them, without a new version number.
ServerSchemaOutcome prepareServerSchema(QSqlDatabase &db);

// What "Test connection" found, in one line: connected (and the schema's
// state) or libpq's reason. Blocks up to the connect time-out: call it off
// the GUI thread. Uses its own connection, removed before it returns.
struct ServerTest {
    bool ok = false;
    QString text;
};
ServerTest testServer(const QString &uri);

} // namespace journal
