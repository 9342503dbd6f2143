/*
 * Opens a journal read-only on a named connection and sorts the result into one of the ReadOpening
 * kinds. The checks run from the outside in: the file exists, SQLite opens it, its schema can be
 * inspected, and its version is known here. The first check to fail sets the kind and message and
 * returns; passing them all leaves the default, Ready.
 */
#include "journal/journalsource.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include "journal/schema.h"

namespace journal {

ReadOpening openForReading(const QString &path, const QString &connection)
{
    ReadOpening out;
    // Added before any check, so each outcome, Missing included, leaves a connection for the
    // caller to remove.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
    if (!QFileInfo(path).isFile()) {
        out.kind = ReadOpening::Missing;
        out.message = QStringLiteral("%1: no journal there").arg(path);
        return out;
    }
    db.setDatabaseName(path);
    // A writer's commit holds the file only for moments; readers in WAL
    // mode never hold the writer.
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=2000"));
    if (!db.open()) {
        out.kind = ReadOpening::Failed;
        out.message = QStringLiteral("%1: cannot be read: %2").arg(path, db.lastError().text());
        return out;
    }
    const SchemaOutcome schema = inspectSchema(db, false);
    out.version = schema.version;
    if (schema.kind == SchemaOutcome::Failed) {
        out.kind = ReadOpening::Failed;
        out.message = QStringLiteral("%1: not a readable journal: %2").arg(path, schema.error.text());
        return out;
    }
    if (schema.kind == SchemaOutcome::Newer) {
        out.kind = ReadOpening::Newer;
        out.readableHere = schema.readable();
        out.message = QStringLiteral("%1 was written by a newer Kelvara-847 (journal version %2, this one reads %3): "
                                     "opened read-only, some figures may be missing")
                          .arg(path)
                          .arg(schema.version)
                          .arg(kSchemaVersion);
        return out;
    }
    // Version 0 means no stamp. With no entries in sqlite_master the file counts as Empty; with
    // tables of some other kind, or if the query itself fails, it is Failed.
    if (schema.version == 0) {
        QSqlQuery q(db);
        // A file a program has just created, not yet stamped: empty.
        if (q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) && q.next() && q.value(0).toInt() == 0) {
            out.kind = ReadOpening::Empty;
            return out;
        }
        out.kind = ReadOpening::Failed;
        out.message = QStringLiteral("%1: not a Kelvara-847 journal").arg(path);
    }
    return out;
}

} // namespace journal
