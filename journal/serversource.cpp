/*
 * Opens a connection to the journal server and sorts what it finds into ready, empty, newer or
 * failed. Each check needs the one before it: the connection, then the version table's presence,
 * then its highest version, then, for a newer one, its readable-by stamp. The first check that
 * settles the outcome ends the work, and the connection is left for the caller to remove.
 */
#include "journal/serversource.h"

#include <QSqlQuery>
#include <QVariant>

#include "settings/serveraddress.h"
#include "journal/serverschema.h"

namespace journal {

ServerReading openServerForReading(const QString &uri, const QString &connection)
{
    ServerReading out;
    const QString shown = withoutPassword(uri);
    OpenedServer opened = openServer(uri, connection);
    if (!opened.error.isEmpty()) {
        out.kind = ServerReading::Failed;
        out.message = QStringLiteral("%1: not reached: %2").arg(shown, opened.error);
        return out;
    }
    QSqlQuery q(opened.db);
    // to_regclass gives NULL for a missing table where a plain SELECT from it would be an error,
    // so a server not yet set up reads as Empty, not Failed.
    if (!q.exec(QStringLiteral("SELECT to_regclass('kelvara_schema') IS NOT NULL")) || !q.next()) {
        const ParsedAddress parsed = parseServerUri(uri);
        out.kind = ServerReading::Failed;
        out.message = QStringLiteral("%1: answers no query: %2")
                          .arg(shown, serverReason(q.lastError(), parsed.address.value_or(ServerAddress{})));
        return out;
    }
    if (!q.value(0).toBool()) {
        out.kind = ServerReading::Empty;
        return out;
    }
    if (!q.exec(QStringLiteral("SELECT coalesce(max(version), 0) FROM kelvara_schema")) || !q.next()) {
        const ParsedAddress parsed = parseServerUri(uri);
        out.kind = ServerReading::Failed;
        out.message = QStringLiteral("%1: answers no query: %2")
                          .arg(shown, serverReason(q.lastError(), parsed.address.value_or(ServerAddress{})));
        return out;
    }
    out.version = q.value(0).toInt();
    // A newer server stamped readable by this version holds nothing this
    // version's statements would misread.
    const std::optional<int> readableBy =
        out.version > kServerSchemaVersion ? serverReadableBy(opened.db, out.version) : std::optional<int>(0);
    // With this program at 3, a version 4 server stamped 2 is read; one stamped 4, unstamped (0)
    // or whose stamp query failed is refused.
    if (out.version > kServerSchemaVersion && !(readableBy && *readableBy > 0 && *readableBy <= kServerSchemaVersion)) {
        out.kind = ServerReading::Newer;
        out.message = QStringLiteral("%1: the journal there was set up by a newer Kelvara-847 (server schema %2, "
                                     "this one reads %3)")
                          .arg(shown)
                          .arg(out.version)
                          .arg(kServerSchemaVersion);
        return out;
    }
    // The tables come with the first rows a station sends.
    if (out.version == 0)
        out.kind = ServerReading::Empty;
    return out;
}

} // namespace journal
