#include "journal/syncworker.h"

#include <QAtomicInteger>
#include <QFile>
#include <QFileInfo>
#include <QScopedValueRollback>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>
#include <QVariant>

#include <sys/stat.h>
#include <vector>

#include "journal/schema.h"
#include "journal/serverschema.h"
#include "platform/background.h"

namespace journal {

void (*afterServerCommitForTests)() = nullptr;

namespace {

// The writer holds kelvara.db's lock for one short transaction at a time.
constexpr char kLocalOptions[] = "QSQLITE_BUSY_TIMEOUT=5000";

constexpr char kSelectPeriods[] =
    "SELECT seq, id, station, start_utc, end_utc, duration_ms, frequency_hz, frequency_text,"
    " status_byte, level, logged, why_not, log_line,"
    // An older program's '' and 0 for no file go as NULL, as rows now hold it.
    " NULLIF(clip_path, ''), CASE WHEN clip_path = '' THEN NULL ELSE clip_offset_ms END,"
    " CASE WHEN clip_path = '' THEN NULL ELSE clip_length_ms END, clip_state,"
    " CASE WHEN clip_path = '' THEN NULL ELSE clip_overruns END FROM periods WHERE sent = 0 ORDER BY seq LIMIT ?";
constexpr char kInsertPeriod[] =
    "INSERT INTO periods (station_seq, id, station, start_utc, end_utc, duration_ms, frequency_hz,"
    " frequency_text, status_byte, level, logged, why_not, log_line, clip_path, clip_offset_ms, clip_length_ms,"
    " clip_state, clip_overruns) VALUES ";
constexpr char kSelectPortEvents[] =
    "SELECT seq, id, station, at_utc, kind, device, reason FROM port_events WHERE sent = 0 ORDER BY seq LIMIT ?";
constexpr char kInsertPortEvent[] =
    "INSERT INTO port_events (station_seq, id, station, at_utc, kind, device, reason) VALUES ";
// The notes of what became of clips, in order, each with whether a row it
// names is still unsent here: such a note waits until that row has gone,
// and the notes after it with it, so that the server sees them in order.
constexpr char kSelectClipNotes[] =
    "SELECT seq, station, period_id, clip_path, clip_offset_ms, clip_length_ms, clip_state, clip_overruns,"
    " CASE WHEN period_id IS NOT NULL"
    " THEN EXISTS (SELECT 1 FROM periods p WHERE p.id = n.period_id AND p.sent = 0)"
    " ELSE EXISTS (SELECT 1 FROM periods p WHERE p.station = n.station AND p.clip_path = n.clip_path"
    " AND p.sent = 0) END"
    " FROM clip_notes n WHERE n.sent = 0 ORDER BY n.seq LIMIT ?";
// A note applied twice leaves the rows as once.
constexpr char kNoteOnPeriod[] =
    "UPDATE periods SET clip_path = ?, clip_offset_ms = ?, clip_length_ms = ?, clip_state = ?, clip_overruns = ?"
    " WHERE id = ?";
constexpr char kNoteOnPath[] = "UPDATE periods SET clip_state = ? WHERE station = ? AND clip_path = ?";
// An id already on the server is a row whose mark was lost: not taken twice.
constexpr char kOnConflict[] = " ON CONFLICT (id) DO NOTHING";
// One row a station, replaced whole.
constexpr char kUpsertLive[] =
    "INSERT INTO station_now (station, port, device, cat_on, squelch_open, open_since_utc, frequency_hz,"
    " frequency_text, changed_utc, seen_utc) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
    " ON CONFLICT (station) DO UPDATE SET port = excluded.port, device = excluded.device,"
    " cat_on = excluded.cat_on, squelch_open = excluded.squelch_open, open_since_utc = excluded.open_since_utc,"
    " frequency_hz = excluded.frequency_hz, frequency_text = excluded.frequency_text,"
    " changed_utc = excluded.changed_utc, seen_utc = excluded.seen_utc";

// The channel list. Every write takes this lock first, so that the
// server's revisions commit in their order and none is passed over by a
// station that asked in between.
constexpr char kChannelLock[] = "SELECT pg_advisory_xact_lock(847013)";
constexpr char kChannelColumns[] = "frequency_hz, name, tag, note, watch, skip, tolerance_hz, tone, deleted,"
                                   " changed_utc, changed_by";
constexpr int kChannelColumnCount = 11;
// The later change stands; at the same instant the station whose name
// sorts last (byte order on both sides, whatever the server's collation).
constexpr char kUpsertChannelOnServer[] =
    "INSERT INTO channels (frequency_hz, name, tag, note, watch, skip, tolerance_hz, tone, deleted, changed_utc,"
    " changed_by) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
    " ON CONFLICT (frequency_hz) DO UPDATE SET name = excluded.name, tag = excluded.tag, note = excluded.note,"
    " watch = excluded.watch, skip = excluded.skip, tolerance_hz = excluded.tolerance_hz, tone = excluded.tone,"
    " deleted = excluded.deleted, changed_utc = excluded.changed_utc, changed_by = excluded.changed_by,"
    " revision = nextval('channels_revision')"
    " WHERE (excluded.changed_utc COLLATE \"C\", excluded.changed_by COLLATE \"C\")"
    " > (channels.changed_utc COLLATE \"C\", channels.changed_by COLLATE \"C\")";
constexpr char kUpsertChannelHere[] =
    "INSERT INTO channels (frequency_hz, name, tag, note, watch, skip, tolerance_hz, tone, deleted, changed_utc,"
    " changed_by, sent) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1)"
    " ON CONFLICT (frequency_hz) DO UPDATE SET name = excluded.name, tag = excluded.tag, note = excluded.note,"
    " watch = excluded.watch, skip = excluded.skip, tolerance_hz = excluded.tolerance_hz, tone = excluded.tone,"
    " deleted = excluded.deleted, changed_utc = excluded.changed_utc, changed_by = excluded.changed_by, sent = 1"
    " WHERE (excluded.changed_utc, excluded.changed_by) > (channels.changed_utc, channels.changed_by)";

QString connectionName(const char *kind)
{
    static QAtomicInteger<int> serial;
    return QStringLiteral("kelvara-sync-%1-%2").arg(QLatin1String(kind)).arg(serial.fetchAndAddRelaxed(1));
}

constexpr char kKept[] = "the rows are kept in kelvara.db and sent when it answers again.";

// Rows read from kelvara.db, each as its column values in order.
using Rows = std::vector<QVariantList>;

bool readRows(QSqlDatabase &db, const char *sql, Rows *rows, QSqlError *error)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(QLatin1String(sql))) {
        *error = q.lastError();
        return false;
    }
    q.addBindValue(SyncWorker::kBatchRows);
    if (!q.exec()) {
        *error = q.lastError();
        return false;
    }
    while (q.next()) {
        QVariantList values;
        const int columns = q.record().count();
        for (int i = 0; i < columns; ++i)
            values.append(q.value(i));
        rows->push_back(std::move(values));
    }
    return true;
}

// Rows go many to a statement: one round trip for a hundred rows keeps a
// long backlog's catch-up short.
constexpr int kRowsPerStatement = 100;

bool insertRows(QSqlDatabase &db, const char *head, const char *tail, const Rows &rows, QSqlError *error)
{
    for (std::size_t first = 0; first < rows.size(); first += kRowsPerStatement) {
        const std::size_t count = std::min<std::size_t>(kRowsPerStatement, rows.size() - first);
        const qsizetype columns = rows[first].size();
        const QString one = u'(' + QStringLiteral("?, ").repeated(columns - 1) + QStringLiteral("?)");
        QStringList values;
        for (std::size_t i = 0; i < count; ++i)
            values.append(one);
        QSqlQuery q(db);
        if (!q.prepare(QLatin1String(head) + values.join(QStringLiteral(", ")) + QLatin1String(tail))) {
            *error = q.lastError();
            return false;
        }
        int at = 0;
        for (std::size_t i = first; i < first + count; ++i)
            for (const QVariant &value : rows[i])
                q.bindValue(at++, value);
        if (!q.exec()) {
            *error = q.lastError();
            return false;
        }
    }
    return true;
}

// Whether a statement failed because the link broke or the server is
// going away, rather than because the server refused it: libpq gives no
// SQLSTATE for a link that broke, and the connection still reads as open.
bool linkBroke(const QSqlDatabase &db, const QSqlError &error)
{
    const QString code = error.nativeErrorCode();
    return !db.isOpen() || code.isEmpty() || code.startsWith(QLatin1String("08"))
           || code.startsWith(QLatin1String("57P"));
}

struct NoteToSend {
    qint64 seq = 0;
    QString station, periodId, path, state;
    qint64 offsetMs = 0, lengthMs = 0;
    int overruns = 0;
};

// The notes that may go now: those before the first still waiting for its row.
bool readNotes(QSqlDatabase &db, std::vector<NoteToSend> *notes, QSqlError *error)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(QLatin1String(kSelectClipNotes))) {
        *error = q.lastError();
        return false;
    }
    q.addBindValue(SyncWorker::kBatchRows);
    if (!q.exec()) {
        *error = q.lastError();
        return false;
    }
    while (q.next()) {
        if (q.value(8).toInt() != 0)
            break;
        NoteToSend n;
        n.seq = q.value(0).toLongLong();
        n.station = q.value(1).toString();
        n.periodId = q.value(2).toString();
        n.path = q.value(3).toString();
        n.offsetMs = q.value(4).toLongLong();
        n.lengthMs = q.value(5).toLongLong();
        n.state = q.value(6).toString();
        n.overruns = q.value(7).toInt();
        notes->push_back(std::move(n));
    }
    if (q.lastError().isValid()) {
        *error = q.lastError();
        return false;
    }
    return true;
}

bool applyNotes(QSqlDatabase &db, const std::vector<NoteToSend> &notes, QSqlError *error)
{
    if (notes.empty())
        return true;
    QSqlQuery onPeriod(db), onPath(db);
    if (!onPeriod.prepare(QLatin1String(kNoteOnPeriod)) || !onPath.prepare(QLatin1String(kNoteOnPath))) {
        *error = onPeriod.lastError().isValid() ? onPeriod.lastError() : onPath.lastError();
        return false;
    }
    for (const NoteToSend &n : notes) {
        QSqlQuery &q = n.periodId.isEmpty() ? onPath : onPeriod;
        if (n.periodId.isEmpty()) {
            q.bindValue(0, n.state);
            q.bindValue(1, n.station);
            q.bindValue(2, n.path);
        } else {
            // No file kept: the state alone, the rest NULL.
            const bool file = !n.path.isEmpty();
            const QVariant none(QMetaType::fromType<qlonglong>());
            q.bindValue(0, file ? QVariant(n.path) : QVariant(QMetaType::fromType<QString>()));
            q.bindValue(1, file ? QVariant(n.offsetMs) : none);
            q.bindValue(2, file ? QVariant(n.lengthMs) : none);
            q.bindValue(3, n.state);
            q.bindValue(4, file ? QVariant(n.overruns) : none);
            q.bindValue(5, n.periodId);
        }
        if (!q.exec()) {
            *error = q.lastError();
            return false;
        }
    }
    return true;
}

// The notes sent, by their own seqs: the ones held back between them, or
// written since, stay unsent.
bool markNotes(QSqlQuery &q, const std::vector<NoteToSend> &notes)
{
    if (notes.empty())
        return true;
    QStringList marks;
    for (std::size_t i = 0; i < notes.size(); ++i)
        marks.append(QStringLiteral("?"));
    if (!q.prepare(QStringLiteral("UPDATE clip_notes SET sent = 1 WHERE seq IN (%1)").arg(marks.join(u','))))
        return false;
    for (const NoteToSend &n : notes)
        q.addBindValue(n.seq);
    return q.exec();
}

} // namespace

QString unreachableReport(const QString &uri, const QString &reason)
{
    return QStringLiteral("Journal server %1 cannot be reached (%2); %3").arg(uri, reason, QLatin1String(kKept));
}

QString refusedRowsReport(const QString &uri, const QString &reason)
{
    return QStringLiteral("Journal server %1 did not take the rows (%2); %3").arg(uri, reason, QLatin1String(kKept));
}

QString newerServerReport(const QString &uri, int found, int known)
{
    return QStringLiteral("Journal server %1 was set up by a newer version of the program (schema %2, this one "
                          "knows %3); nothing is sent to it, and the rows are kept in kelvara.db.")
        .arg(uri)
        .arg(found)
        .arg(known);
}

QString noLiveReport(const QString &uri, const QString &reason)
{
    return QStringLiteral("Journal server %1 does not keep this station's live state (%2); the rows are sent all "
                          "the same.")
        .arg(uri, reason);
}

QString noChannelsReport(const QString &uri, const QString &reason)
{
    return QStringLiteral("Journal server %1 does not share the channel list with this station (%2); the rows are "
                          "sent all the same.")
        .arg(uri, reason);
}

QString unmarkedReport(const QString &uri, const QString &journalPath, const QString &reason)
{
    return QStringLiteral("Rows sent to journal server %1 cannot be marked as sent in %2 (%3); they are sent "
                          "again later and land once.")
        .arg(uri, journalPath, reason);
}

SyncWorker::SyncWorker(const QString &journalPath, const QString &serverUri, const QString &station)
    : m_journalPath(journalPath),
      m_uri(serverUri),
      m_shownUri(withoutPassword(serverUri)),
      m_address(parseServerUri(serverUri)),
      m_local(connectionName("local")),
      m_server(connectionName("server")),
      m_retry(this),
      m_station(station),
      m_liveTimer(this),
      m_seenTimer(this)
{
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &SyncWorker::pass);
    m_liveTimer.setSingleShot(true);
    m_liveTimer.setInterval(kLiveGather);
    connect(&m_liveTimer, &QTimer::timeout, this, &SyncWorker::liveDue);
    m_seenTimer.setInterval(kSeenEvery);
    connect(&m_seenTimer, &QTimer::timeout, this, [this] {
        // Away: the row says when it was last seen, which is the point.
        if (!m_finished && m_serverOpen && !m_retry.isActive() && writeLive(true) && ensureJournal())
            syncChannels();
    });
}

SyncWorker::~SyncWorker() = default;

void SyncWorker::start()
{
    // A long backlog's catch-up gives way to the poll on a busy machine.
    platform::giveWayToThePoll();
    QSqlDatabase local = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_local);
    local.setDatabaseName(m_journalPath);
    local.setConnectOptions(QLatin1String(kLocalOptions));
    m_seenTimer.start();
    pass();
}

void SyncWorker::wake()
{
    if (m_finished)
        return;
    if (m_retry.isActive()) {
        // Waiting out the back-off: only the count moves.
        if (ensureJournal())
            publish(false, countWaiting(), m_state.problem);
        return;
    }
    schedulePass();
}

void SyncWorker::setLive(const StationLive &live)
{
    if (m_finished || m_station.isEmpty())
        return;
    m_live = live;
    m_liveWaiting = true;
    // Not restarted by the changes that follow: the first one waits at most
    // this long.
    if (!m_liveTimer.isActive())
        m_liveTimer.start();
}

void SyncWorker::liveDue()
{
    // While the server is away the latest state waits, and goes first on
    // the next connection.
    if (m_finished || !m_liveWaiting || m_retry.isActive())
        return;
    if (!ensureServer())
        return;
    writeLive(false);
}

bool SyncWorker::writeLive(bool seen)
{
    if (!m_live || (!m_liveWaiting && !seen))
        return true;
    const StationLive &live = *m_live;
    const QString now = isoUtc(QDateTime::currentDateTimeUtc());
    QSqlDatabase server = QSqlDatabase::database(m_server, false);
    QSqlQuery q(server);
    bool ok = q.prepare(QLatin1String(kUpsertLive));
    if (ok) {
        // An empty text is no null: QPSQL binds a null QString as NULL.
        const auto text = [](const QString &t) { return t.isNull() ? QStringLiteral("") : t; };
        q.addBindValue(m_station);
        q.addBindValue(portWord(live.port));
        q.addBindValue(text(live.device));
        q.addBindValue(live.catOn);
        q.addBindValue(live.squelchOpen);
        q.addBindValue(live.squelchOpen && live.openSinceUtc.isValid() ? QVariant(isoUtc(live.openSinceUtc))
                                                                       : QVariant(QMetaType::fromType<QString>()));
        q.addBindValue(live.frequencyHz ? QVariant(qlonglong(*live.frequencyHz))
                                        : QVariant(QMetaType::fromType<qlonglong>()));
        q.addBindValue(text(live.frequencyText));
        q.addBindValue(live.changedUtc.isValid() ? isoUtc(live.changedUtc) : now);
        q.addBindValue(now);
        ok = q.exec();
    }
    if (ok) {
        m_liveWaiting = false;
        return true;
    }
    const QString reason = serverReason(q.lastError(), *m_address.address);
    // Only the server's own refusal (a rights or table error) is taken as
    // such; a link that broke, or a server shutting down, is an outage.
    if (linkBroke(server, q.lastError())) {
        closeServer();
        trouble(unreachableReport(m_shownUri, reason), reason, true);
        return false;
    }
    // Refused (the table could not be made): the rows go on without it.
    m_liveWaiting = false;
    if (!m_liveRefused) {
        m_liveRefused = true;
        emit failed(noLiveReport(m_shownUri, reason));
    }
    return true;
}

void SyncWorker::finish()
{
    // The last state (the port closed at the end) goes if it can at once.
    if (!m_finished && m_serverOpen && !m_retry.isActive())
        writeLive(false);
    m_liveTimer.stop();
    m_seenTimer.stop();
    m_finished = true;
    m_retry.stop();
    closeServer();
    closeJournal();
    QSqlDatabase::removeDatabase(m_server);
    QSqlDatabase::removeDatabase(m_local);
    thread()->quit();
}

void SyncWorker::schedulePass()
{
    if (m_passScheduled)
        return;
    // Queued, so that the wakes already on their way join this pass.
    m_passScheduled = true;
    QMetaObject::invokeMethod(this, &SyncWorker::pass, Qt::QueuedConnection);
}

void SyncWorker::pass()
{
    m_passScheduled = false;
    if (m_finished || m_retry.isActive())
        return;
    if (!ensureJournal()) {
        // Nothing written yet: the writer's first commit wakes us. The live
        // state needs no journal.
        if (m_liveWaiting && ensureServer())
            writeLive(false);
        return;
    }
    if (!ensureServer())
        return;
    // One short statement ahead of a batch, so that a long backlog does not
    // hold back what the station is doing now.
    if (!writeLive(false))
        return;
    const int rows = sendBatch();
    if (rows < 0)
        return;
    if (rows == 0) {
        if (!syncChannels())
            return;
        succeeded();
        publish(true, countWaiting(), {});
        return;
    }
    // One batch a turn of the event loop, so that finish() is heard.
    publish(true, countWaiting(), {});
    schedulePass();
}

bool SyncWorker::ensureJournal()
{
    // A damaged journal is set aside and a new one started at its name: the
    // rows to send are in whichever file the name holds now, once those
    // still unsent in the file open have gone.
    const std::optional<FileIdentity> named = fileIdentity(m_journalPath);
    if (m_journalOpen && (named == m_journalIdentity || m_sendingOldFile))
        return true;
    if (m_journalOpen)
        sendWhatTheOldFileHolds();
    // Only the writer creates the file.
    if (!named)
        return false;
    QSqlDatabase db = QSqlDatabase::database(m_local, false);
    if (!db.open())
        return false;
    QSqlQuery q(db);
    const bool usable = q.exec(QStringLiteral("PRAGMA user_version")) && q.next()
                        && q.value(0).toInt() == kSchemaVersion; // else not yet made, or refused by the writer
    q.finish();
    // Opened the file the name held when looked at, not one set aside since.
    if (!usable || fileIdentity(m_journalPath) != named) {
        db.close();
        return false;
    }
    m_journalIdentity = named;
    m_journalOpen = true;
    return true;
}

// The journal open is no longer the file at its name (set aside as
// damaged, or moved by hand): its connection still reads it, so its unsent
// rows go now; what cannot go is counted in a report.
void SyncWorker::sendWhatTheOldFileHolds()
{
    const FileIdentity old = *m_journalIdentity;
    // A failure on the way counts what waits in this file, not the new one.
    const QScopedValueRollback<bool> sending(m_sendingOldFile, true);
    bool sent = false;
    if (ensureServer()) {
        for (int rows; (rows = sendBatch()) > 0;) {
        }
        sent = m_journalOpen && countWaiting() == 0;
    }
    if (!sent) {
        const int left = m_journalOpen ? countWaiting() : -1;
        QString where = fileWithIdentity(QFileInfo(m_journalPath).absolutePath(), old);
        if (where.isEmpty())
            where = QStringLiteral("the file that was %1").arg(m_journalPath);
        emit failed(left >= 0 ? QStringLiteral("%1 rows not yet sent to %2 stay in %3, which is no longer the "
                                               "journal.")
                                    .arg(left)
                                    .arg(m_shownUri, where)
                              : QStringLiteral("The rows not yet sent to %1 in %2, which is no longer the journal, "
                                               "could not be read.")
                                    .arg(m_shownUri, where));
    }
    closeJournal();
}

bool SyncWorker::ensureServer()
{
    if (m_serverOpen)
        return true;
    if (!m_address.address) {
        trouble(unreachableReport(m_shownUri, m_address.error), m_address.error, false);
        return false;
    }
    QSqlDatabase::removeDatabase(m_server);
    const OpenedServer opened = openServer(m_uri, m_server);
    if (!opened.error.isEmpty()) {
        trouble(unreachableReport(m_shownUri, opened.error), opened.error, true);
        return false;
    }
    QSqlDatabase db = opened.db;
    const ServerSchemaOutcome schema = prepareServerSchema(db);
    if (schema.kind == ServerSchemaOutcome::Newer) {
        trouble(newerServerReport(m_shownUri, schema.version, kServerSchemaVersion),
                QStringLiteral("the server's schema %1 is newer than this program's %2")
                    .arg(schema.version)
                    .arg(kServerSchemaVersion),
                true);
        return false;
    }
    if (schema.kind == ServerSchemaOutcome::Failed) {
        // Reached, but the tables could not be made or read (rights, most often).
        const QString reason = serverReason(schema.error, *m_address.address);
        trouble(refusedRowsReport(m_shownUri, reason), reason, true);
        return false;
    }
    m_serverOpen = true;
    // A fresh connection: the row may be stale after an outage.
    m_liveWaiting = m_live.has_value();
    if (schema.liveError.isValid() && !m_liveRefused) {
        m_liveRefused = true;
        emit failed(noLiveReport(m_shownUri, serverReason(schema.liveError, *m_address.address)));
    }
    return true;
}

void SyncWorker::closeServer()
{
    m_serverOpen = false;
    QSqlDatabase db = QSqlDatabase::database(m_server, false);
    if (db.isOpen())
        db.close();
}

void SyncWorker::closeJournal()
{
    m_journalOpen = false;
    QSqlDatabase db = QSqlDatabase::database(m_local, false);
    if (db.isOpen())
        db.close();
}

int SyncWorker::sendBatch()
{
    QSqlDatabase local = QSqlDatabase::database(m_local, false);
    Rows periodRows, eventRows;
    std::vector<NoteToSend> notes;
    QSqlError error;
    if (!readRows(local, kSelectPeriods, &periodRows, &error)
        || !readRows(local, kSelectPortEvents, &eventRows, &error) || !readNotes(local, &notes, &error)) {
        closeJournal();
        trouble(unmarkedReport(m_shownUri, m_journalPath, error.text()), error.text(), false);
        return -1;
    }
    if (periodRows.empty() && eventRows.empty() && notes.empty())
        return 0;

    QSqlDatabase server = QSqlDatabase::database(m_server, false);
    bool ok = server.transaction();
    if (!ok)
        error = server.lastError();
    ok = ok && insertRows(server, kInsertPeriod, kOnConflict, periodRows, &error)
         && insertRows(server, kInsertPortEvent, kOnConflict, eventRows, &error)
         && applyNotes(server, notes, &error);
    if (ok && !server.commit()) {
        ok = false;
        error = server.lastError();
    }
    if (!ok) {
        const QString reason = serverReason(error, *m_address.address);
        // Whether the connection broke or the server said no, the rows stay
        // unsent and go again on a fresh connection.
        const bool lost = linkBroke(server, error);
        if (!lost)
            server.rollback();
        closeServer();
        trouble(lost ? unreachableReport(m_shownUri, reason) : refusedRowsReport(m_shownUri, reason), reason, true);
        return -1;
    }
    if (afterServerCommitForTests)
        afterServerCommitForTests();

    const qint64 lastPeriod = periodRows.empty() ? 0 : periodRows.back().front().toLongLong();
    const qint64 lastEvent = eventRows.empty() ? 0 : eventRows.back().front().toLongLong();
    // Every unsent row up to the last one read was in the batch: the writer
    // only ever adds rows with a higher seq.
    QSqlQuery q(local);
    bool marked = q.exec(QStringLiteral("BEGIN IMMEDIATE"));
    marked = marked && q.prepare(QStringLiteral("UPDATE periods SET sent = 1 WHERE sent = 0 AND seq <= ?"));
    q.addBindValue(lastPeriod);
    marked = marked && q.exec();
    marked = marked && q.prepare(QStringLiteral("UPDATE port_events SET sent = 1 WHERE sent = 0 AND seq <= ?"));
    q.addBindValue(lastEvent);
    marked = marked && q.exec();
    marked = marked && markNotes(q, notes);
    marked = marked && q.exec(QStringLiteral("COMMIT"));
    if (!marked) {
        const QString reason = q.lastError().text();
        QSqlQuery(local).exec(QStringLiteral("ROLLBACK"));
        closeJournal();
        trouble(unmarkedReport(m_shownUri, m_journalPath, reason), reason, false);
        return -1;
    }
    const int rows = int(periodRows.size() + eventRows.size() + notes.size());
    emit sent(rows);
    return rows;
}

bool SyncWorker::syncChannels()
{
    QSqlDatabase local = QSqlDatabase::database(m_local, false);
    QSqlDatabase server = QSqlDatabase::database(m_server, false);
    QSqlError error;
    const auto fail = [&](bool onServer) {
        if (!onServer) {
            closeJournal();
            trouble(unmarkedReport(m_shownUri, m_journalPath, error.text()), error.text(), false);
            return false;
        }
        const QString reason = serverReason(error, *m_address.address);
        const bool lost = linkBroke(server, error);
        if (!lost) {
            // Refused (a role that may not touch the list): the rows go
            // on without it, and it is said once.
            server.rollback();
            if (!m_channelsRefused) {
                m_channelsRefused = true;
                emit failed(noChannelsReport(m_shownUri, reason));
            }
            return true;
        }
        closeServer();
        trouble(unreachableReport(m_shownUri, reason), reason, true);
        return false;
    };

    // Up: what changed here, a batch at a time.
    for (;;) {
        Rows rows;
        const QByteArray select = QByteArrayLiteral("SELECT ") + kChannelColumns
                                  + " FROM channels WHERE sent = 0 ORDER BY frequency_hz LIMIT ?";
        if (!readRows(local, select.constData(), &rows, &error))
            return fail(false);
        if (rows.empty())
            break;
        bool ok = server.transaction();
        if (!ok)
            error = server.lastError();
        QSqlQuery up(server);
        if (ok && !up.exec(QLatin1String(kChannelLock))) {
            ok = false;
            error = up.lastError();
        }
        ok = ok && up.prepare(QLatin1String(kUpsertChannelOnServer));
        for (std::size_t i = 0; ok && i < rows.size(); ++i) {
            for (int c = 0; c < kChannelColumnCount; ++c)
                up.bindValue(c, rows[i][c]);
            ok = up.exec();
        }
        if (!ok && !error.isValid())
            error = up.lastError();
        if (ok && !server.commit()) {
            ok = false;
            error = server.lastError();
        }
        if (!ok)
            return fail(true);
        // Marked only where the row is still the one sent: an edit made
        // meanwhile waits for the next pass.
        QSqlQuery mark(local);
        bool marked = mark.exec(QStringLiteral("BEGIN IMMEDIATE"))
                      && mark.prepare(QStringLiteral("UPDATE channels SET sent = 1 WHERE frequency_hz = ?"
                                                     " AND changed_utc = ? AND changed_by = ?"));
        for (std::size_t i = 0; marked && i < rows.size(); ++i) {
            mark.bindValue(0, rows[i][0]);
            mark.bindValue(1, rows[i][9]);
            mark.bindValue(2, rows[i][10]);
            marked = mark.exec();
        }
        marked = marked && mark.exec(QStringLiteral("COMMIT"));
        if (!marked) {
            error = mark.lastError();
            QSqlQuery(local).exec(QStringLiteral("ROLLBACK"));
            return fail(false);
        }
        if (rows.size() < std::size_t(kBatchRows))
            break;
    }

    // Down: what changed on the server since the last look.
    for (;;) {
        QSqlQuery down(server);
        down.setForwardOnly(true);
        bool ok = down.prepare(QStringLiteral("SELECT %1, revision FROM channels WHERE revision > ?"
                                              " ORDER BY revision LIMIT %2")
                                   .arg(QLatin1String(kChannelColumns))
                                   .arg(kBatchRows));
        down.addBindValue(m_channelRevision);
        ok = ok && down.exec();
        Rows rows;
        while (ok && down.next()) {
            QVariantList values;
            for (int c = 0; c <= kChannelColumnCount; ++c)
                values.append(down.value(c));
            rows.push_back(std::move(values));
        }
        if (!ok || down.lastError().isValid()) {
            error = down.lastError();
            return fail(true);
        }
        if (rows.empty())
            break;
        QSqlQuery here(local);
        bool taken = here.exec(QStringLiteral("BEGIN IMMEDIATE")) && here.prepare(QLatin1String(kUpsertChannelHere));
        for (std::size_t i = 0; taken && i < rows.size(); ++i) {
            for (int c = 0; c < kChannelColumnCount; ++c)
                here.bindValue(c, rows[i][c]);
            taken = here.exec();
        }
        taken = taken && here.exec(QStringLiteral("COMMIT"));
        if (!taken) {
            error = here.lastError();
            QSqlQuery(local).exec(QStringLiteral("ROLLBACK"));
            return fail(false);
        }
        m_channelRevision = rows.back().at(kChannelColumnCount).toLongLong();
        if (rows.size() < std::size_t(kBatchRows))
            break;
    }
    return true;
}

int SyncWorker::countWaiting()
{
    QSqlQuery q(QSqlDatabase::database(m_local, false));
    if (!q.exec(QStringLiteral("SELECT (SELECT count(*) FROM periods WHERE sent = 0)"
                               " + (SELECT count(*) FROM port_events WHERE sent = 0)"
                               " + (SELECT count(*) FROM clip_notes WHERE sent = 0)"
                               " + (SELECT count(*) FROM channels WHERE sent = 0)"))
        || !q.next())
        return -1;
    return q.value(0).toInt();
}

void SyncWorker::trouble(const QString &report, const QString &problem, bool serverLost)
{
    if (serverLost)
        closeServer();
    if (!m_failing) {
        m_failing = true;
        emit failed(report);
    }
    const int waiting = ensureJournal() ? countWaiting() : m_state.waiting;
    publish(false, waiting, problem);
    m_retry.start(m_backoff);
    m_backoff = std::min(m_backoff * 2, kRetryMost);
}

void SyncWorker::succeeded()
{
    m_backoff = kRetryFirst;
    if (m_failing) {
        m_failing = false;
        emit recovered();
    }
}

void SyncWorker::publish(bool reached, int waiting, const QString &problem)
{
    const SyncState next{reached, waiting, problem};
    if (next == m_state)
        return;
    m_state = next;
    emit stateChanged(m_state);
}

} // namespace journal
