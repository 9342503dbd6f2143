#include "journal/journalwriter.h"

#include <QAtomicInteger>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>

#include "machine/frequency.h"
#include "journal/fileidentity.h"
#include "journal/journalreport.h"
#include "journal/schema.h"
#include "journal/setaside.h"

namespace journal {

namespace {

// A batch is one transaction; a long backlog goes in several, so that each
// commit stays short and History hears of rows as they land.
constexpr std::size_t kBatchRows = 2000;

// Another program's lock is waited for this long before the write counts as
// failed; the next try comes with the retry timer, not by waiting longer.
constexpr char kConnectOptions[] = "QSQLITE_BUSY_TIMEOUT=1000";

// An id already in the file is a row whose commit outcome was unknown and
// that is sent again: it is not written twice.
constexpr char kInsertPeriod[] =
    "INSERT INTO periods (id, station, start_utc, end_utc, duration_ms, frequency_hz, frequency_text,"
    " status_byte, level, logged, why_not, log_line,"
    " clip_path, clip_offset_ms, clip_length_ms, clip_state, clip_overruns)"
    " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (id) DO NOTHING";
constexpr char kInsertPortEvent[] =
    "INSERT INTO port_events (id, station, at_utc, kind, device, reason)"
    " VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (id) DO NOTHING";
constexpr char kInsertClipNote[] =
    "INSERT INTO clip_notes (id, station, period_id, clip_path, clip_offset_ms, clip_length_ms, clip_state,"
    " clip_overruns) VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (id) DO NOTHING";
// A note names its period, or (a file deleted) every row of the station
// that holds the file: those keep their offsets and lengths.
constexpr char kNoteOnPeriod[] =
    "UPDATE periods SET clip_path = ?, clip_offset_ms = ?, clip_length_ms = ?, clip_state = ?, clip_overruns = ?"
    " WHERE id = ?";
constexpr char kNoteOnPath[] = "UPDATE periods SET clip_state = ? WHERE station = ? AND clip_path = ?";
// A period whose notes came before it (the recorder's thread won the race)
// takes the last of them as it is written.
constexpr char kEarlierNote[] =
    "UPDATE periods SET (clip_path, clip_offset_ms, clip_length_ms, clip_state, clip_overruns) ="
    " (SELECT NULLIF(clip_path, ''), CASE WHEN clip_path = '' THEN NULL ELSE clip_offset_ms END,"
    " CASE WHEN clip_path = '' THEN NULL ELSE clip_length_ms END, clip_state,"
    " CASE WHEN clip_path = '' THEN NULL ELSE clip_overruns END FROM clip_notes"
    " WHERE period_id = ? ORDER BY seq DESC LIMIT 1)"
    " WHERE id = ? AND EXISTS (SELECT 1 FROM clip_notes WHERE period_id = ?)";

// Rows an older program wrote with '' and 0 for a clip it did not keep
// read as no file, as the rows written now: NULL. Through the clip path's
// index, so a start costs nothing once they are mended.
constexpr char kNoFileIsNull[] =
    "UPDATE periods SET clip_path = NULL, clip_offset_ms = NULL, clip_length_ms = NULL, clip_overruns = NULL"
    " WHERE station = ? AND clip_path = ''";

QString connectionName()
{
    static QAtomicInteger<int> serial;
    return QStringLiteral("kelvara-journal-%1").arg(serial.fetchAndAddRelaxed(1));
}

// Qt binds a null string as SQL NULL; the NOT NULL text columns take an
// empty text instead, so that no row can stop the ones behind it.
QVariant text(const QString &value)
{
    return value.isNull() ? QVariant(QString::fromLatin1("")) : QVariant(value);
}

QVariant nullText()
{
    return QVariant(QMetaType::fromType<QString>());
}

const char *whyNotText(WhyNot whyNot)
{
    switch (whyNot) {
    case WhyNot::TooShort: return periods::kTooShort;
    case WhyNot::SkipList: return periods::kSkipList;
    case WhyNot::PortLost: return periods::kPortLost;
    case WhyNot::CatOff: return periods::kCatOff;
    case WhyNot::Exit: return periods::kProgramEnded;
    case WhyNot::Logged: break;
    }
    return "";
}

QVariant nullInt()
{
    return QVariant(QMetaType::fromType<qint64>());
}

// The clip's columns from `first` on: path, offset, length, state and
// overruns; where no file was kept, the state alone.
void bindClip(QSqlQuery &q, int first, const std::optional<ClipRef> &clip)
{
    const bool file = clip && !clip->path.isEmpty();
    q.bindValue(first, file ? QVariant(clip->path) : nullText());
    q.bindValue(first + 1, file ? QVariant(clip->offsetMs) : nullInt());
    q.bindValue(first + 2, file ? QVariant(clip->lengthMs) : nullInt());
    q.bindValue(first + 3, clip ? QVariant(QString::fromLatin1(clipStateText(clip->state))) : nullText());
    q.bindValue(first + 4, file ? QVariant(clip->overruns) : nullInt());
}

void bindPeriod(QSqlQuery &q, const PeriodRow &row, const QString &station)
{
    const std::optional<qint64> hz = row.frequencyHz ? row.frequencyHz : frequencyHz(row.frequencyText);
    const bool logged = row.whyNot == WhyNot::Logged;
    q.bindValue(0, text(row.id));
    q.bindValue(1, text(station));
    q.bindValue(2, text(isoUtc(row.startUtc)));
    q.bindValue(3, text(isoUtc(row.endUtc)));
    q.bindValue(4, row.durationMs);
    q.bindValue(5, hz ? QVariant(*hz) : QVariant(QMetaType::fromType<qint64>()));
    q.bindValue(6, text(row.frequencyText));
    q.bindValue(7, row.statusByte);
    q.bindValue(8, row.level);
    q.bindValue(9, logged ? 1 : 0);
    q.bindValue(10, logged ? nullText() : QVariant(QString::fromLatin1(whyNotText(row.whyNot))));
    q.bindValue(11, logged ? text(row.logLine) : nullText());
    bindClip(q, 12, row.clip);
}

// The note, and in the same transaction the rows it names. A note already
// in the file (its commit's outcome was unknown, and it came again) is not
// applied a second time over what came after it.
bool applyClipNote(QSqlQuery &insert, QSqlQuery &onPeriod, QSqlQuery &onPath, const ClipNote &note,
                   const QString &station, QSqlError *error)
{
    insert.bindValue(0, text(note.id));
    insert.bindValue(1, text(station));
    insert.bindValue(2, note.periodId.isEmpty() ? nullText() : QVariant(note.periodId));
    insert.bindValue(3, text(note.clip.path));
    insert.bindValue(4, note.clip.offsetMs);
    insert.bindValue(5, note.clip.lengthMs);
    insert.bindValue(6, QString::fromLatin1(clipStateText(note.clip.state)));
    insert.bindValue(7, note.clip.overruns);
    if (!insert.exec()) {
        *error = insert.lastError();
        return false;
    }
    if (insert.numRowsAffected() == 0)
        return true;
    QSqlQuery &update = note.periodId.isEmpty() ? onPath : onPeriod;
    if (note.periodId.isEmpty()) {
        update.bindValue(0, QString::fromLatin1(clipStateText(note.clip.state)));
        update.bindValue(1, text(station));
        update.bindValue(2, text(note.clip.path));
    } else {
        bindClip(update, 0, note.clip);
        update.bindValue(5, note.periodId);
    }
    if (!update.exec()) {
        *error = update.lastError();
        return false;
    }
    return true;
}

void bindPortEvent(QSqlQuery &q, const PortEventRow &row, const QString &station)
{
    q.bindValue(0, text(row.id));
    q.bindValue(1, text(station));
    q.bindValue(2, text(isoUtc(row.atUtc)));
    q.bindValue(3, QString::fromLatin1(portEventKindText(row.kind)));
    q.bindValue(4, text(row.device));
    q.bindValue(5, text(row.reason));
}

} // namespace

void PendingCount::add(int rows)
{
    QMutexLocker lock(&m_mutex);
    m_rows += rows;
}

void PendingCount::done(int rows)
{
    QMutexLocker lock(&m_mutex);
    m_rows -= rows;
    if (m_rows == 0)
        m_drained.wakeAll();
}

int PendingCount::rows() const
{
    QMutexLocker lock(&m_mutex);
    return m_rows;
}

void PendingCount::setEndReport(const QString &text)
{
    QMutexLocker lock(&m_mutex);
    m_endReport = text;
}

QString PendingCount::endReport() const
{
    QMutexLocker lock(&m_mutex);
    return m_endReport;
}

bool PendingCount::waitDrained(std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    QMutexLocker lock(&m_mutex);
    while (m_rows > 0) {
        if (!m_drained.wait(&m_mutex, deadline))
            break;
    }
    return m_rows == 0;
}

JournalWriter::JournalWriter(const QString &path, const QString &station, std::shared_ptr<PendingCount> pending)
    : m_path(path),
      m_station(station),
      m_connection(connectionName()),
      m_inspection(m_connection + QStringLiteral("-inspect")),
      m_pending(std::move(pending)),
      m_waiting(path),
      m_retry(this),
      m_liveTimer(this),
      m_seenTimer(this)
{
    m_retry.setSingleShot(true);
    m_retry.setInterval(kRetryInterval);
    connect(&m_retry, &QTimer::timeout, this, &JournalWriter::retry);
    m_liveTimer.setSingleShot(true);
    m_liveTimer.setInterval(kLiveGather);
    connect(&m_liveTimer, &QTimer::timeout, this, &JournalWriter::writeLive);
    m_seenTimer.setInterval(kSeenEvery);
    connect(&m_seenTimer, &QTimer::timeout, this, [this] {
        m_liveWaiting = m_live.has_value();
        writeLive();
    });
}

JournalWriter::~JournalWriter() = default;

void JournalWriter::start()
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(m_path);
    db.setConnectOptions(QLatin1String(kConnectOptions));
    QSqlDatabase look = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_inspection);
    look.setDatabaseName(m_path);
    look.setConnectOptions(QLatin1String(kConnectOptions) + QStringLiteral(";QSQLITE_OPEN_READONLY"));
    // Rows an earlier run could not write come first.
    if (ensureOpen() && m_waiting.any())
        scheduleWrite();
}

void JournalWriter::add(const Row &row)
{
    m_rows.push_back(row);
    if (m_keeping)
        keepWaiting();
    if (!m_failing)
        scheduleWrite();
}

void JournalWriter::setLive(const StationLive &live)
{
    m_live = live;
    m_liveWaiting = true;
    if (!m_liveTimer.isActive())
        m_liveTimer.start();
    if (!m_seenTimer.isActive())
        m_seenTimer.start();
}

void JournalWriter::writeLive()
{
    // Only on the file the rows use, as it is: a state opens nothing and
    // reports nothing of its own (the rows' trouble is what is told).
    if (!m_live || !m_liveWaiting || m_failing || !m_open)
        return;
    const StationLive &live = *m_live;
    const QString now = isoUtc(QDateTime::currentDateTimeUtc());
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    const bool ok = q.prepare(QStringLiteral(
                        "INSERT OR REPLACE INTO station_now (station, port, device, cat_on, squelch_open,"
                        " open_since_utc, frequency_hz, frequency_text, changed_utc, seen_utc)"
                        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    if (ok) {
        q.addBindValue(m_station);
        q.addBindValue(portWord(live.port));
        q.addBindValue(live.device.isNull() ? QStringLiteral("") : live.device);
        q.addBindValue(int(live.catOn));
        q.addBindValue(int(live.squelchOpen));
        q.addBindValue(live.squelchOpen && live.openSinceUtc.isValid() ? QVariant(isoUtc(live.openSinceUtc))
                                                                       : QVariant(QMetaType(QMetaType::QString)));
        q.addBindValue(live.frequencyHz ? QVariant(qlonglong(*live.frequencyHz))
                                        : QVariant(QMetaType(QMetaType::LongLong)));
        q.addBindValue(live.frequencyText.isNull() ? QStringLiteral("") : live.frequencyText);
        q.addBindValue(live.changedUtc.isValid() ? isoUtc(live.changedUtc) : now);
        q.addBindValue(now);
    }
    // Dropped when it fails: the next change or seen tick brings the latest.
    if (ok && q.exec())
        m_liveWaiting = false;
}

void JournalWriter::finish()
{
    m_retry.stop();
    m_seenTimer.stop();
    // The last state told (a station ending says its port closed).
    writeLive();
    // One last try, no waiting for the timer; what cannot be written now
    // waits on disk for the next start.
    while ((!m_rows.empty() || m_waiting.any()) && ensureOpen()) {
        const std::size_t before = m_rows.size();
        const bool waiting = m_waiting.any();
        writeBatch();
        if (m_rows.size() >= before && m_waiting.any() == waiting)
            break;
    }
    m_retry.stop();
    endReport();
    closeDatabase();
    QSqlDatabase::removeDatabase(m_connection);
    QSqlDatabase::removeDatabase(m_inspection);
    thread()->quit();
}

void JournalWriter::endReport()
{
    QStringList parts;
    if (m_waiting.any())
        parts << QStringLiteral("%1 rows wait in %2 and are written when the journal is next opened")
                     .arg(m_waiting.read().size())
                     .arg(m_waiting.files().join(QStringLiteral(" and ")));
    if (m_rows.size() > m_kept)
        parts << QStringLiteral("%1 rows could be kept nowhere and are lost (%2)")
                     .arg(m_rows.size() - m_kept)
                     .arg(m_waiting.error());
    if (!parts.isEmpty())
        m_pending->setEndReport(QStringLiteral("Journal %1 was not written: %2.").arg(m_path, parts.join(QStringLiteral("; "))));
}

bool JournalWriter::ensureOpen(bool mayMoveAside)
{
    if (m_open)
        return true;
    const QString refusal = writeRefusal(m_path);
    if (!refusal.isEmpty()) {
        report(cannotWriteReport(m_path, refusal));
        return false;
    }
    const SchemaOutcome seen = inspect();
    if (seen.kind == SchemaOutcome::Newer) {
        report(newerReport(m_path, seen.version, kSchemaVersion));
        return false;
    }
    const bool damaged =
        seen.kind == SchemaOutcome::Damaged || (seen.kind == SchemaOutcome::Failed && isDamage(seen.error));
    if (damaged) {
        const QString reason = seen.kind == SchemaOutcome::Damaged ? seen.detail : reasonOf(seen.error, m_path);
        // A file found damaged right after the last one was set aside is
        // not moved again: no loop of renames on a failing disk.
        if (mayMoveAside)
            moveAside(reason);
        else
            report(cannotWriteReport(m_path, reason));
        return false;
    }

    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.open()) {
        const QSqlError error = db.lastError();
        trouble(error, true);
        return false;
    }
    const SchemaOutcome schema = prepareSchema(db, false);
    if (schema.kind == SchemaOutcome::Ready) {
        QSqlQuery mend(db);
        if (mend.prepare(QLatin1String(kNoFileIsNull))) {
            mend.addBindValue(text(m_station));
            mend.exec(); // a lock now leaves them for the next start; they read the same
        }
        m_open = true;
        m_identity = fileIdentity(m_path);
        return true;
    }
    db.close();
    if (schema.kind == SchemaOutcome::Newer)
        report(newerReport(m_path, schema.version, kSchemaVersion));
    else if (mayMoveAside && isDamage(schema.error))
        moveAside(reasonOf(schema.error, m_path));
    else
        trouble(schema.error);
    return false;
}

SchemaOutcome JournalWriter::inspect()
{
    // Looked at through a read-only connection first: a damaged file, or
    // one of a newer program, is then never written, not even by the
    // checkpoint SQLite runs when a writing connection closes.
    SchemaOutcome out;
    if (!QFileInfo::exists(m_path))
        return out;
    QSqlDatabase db = QSqlDatabase::database(m_inspection, false);
    if (!db.open())
        return out; // the writing open says why
    out = inspectSchema(db, !m_checked);
    db.close();
    if (out.kind == SchemaOutcome::Ready)
        m_checked = true;
    return out;
}

void JournalWriter::closeDatabase()
{
    m_open = false;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (db.isOpen())
        db.close();
}

void JournalWriter::scheduleWrite()
{
    if (m_writeScheduled)
        return;
    // Queued, so that the rows already on their way join this batch.
    m_writeScheduled = true;
    QMetaObject::invokeMethod(this, &JournalWriter::writeBatch, Qt::QueuedConnection);
}

template <typename Rows>
bool JournalWriter::insertRows(const Rows &rows, std::size_t count, QSqlError *error)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    {
        QSqlQuery begin(db);
        if (!begin.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
            *error = begin.lastError();
            return false;
        }
    }
    bool ok = true;
    {
        QSqlQuery period(db);
        QSqlQuery event(db);
        QSqlQuery note(db), onPeriod(db), onPath(db), earlier(db);
        for (auto [query, sql] : {std::pair{&period, kInsertPeriod}, std::pair{&event, kInsertPortEvent},
                                  std::pair{&note, kInsertClipNote}, std::pair{&onPeriod, kNoteOnPeriod},
                                  std::pair{&onPath, kNoteOnPath}, std::pair{&earlier, kEarlierNote}}) {
            if (ok && !query->prepare(QLatin1String(sql))) {
                ok = false;
                *error = query->lastError();
            }
        }
        for (std::size_t i = 0; ok && i < count; ++i) {
            if (const auto *p = std::get_if<PeriodRow>(&rows[i])) {
                bindPeriod(period, *p, m_station);
                ok = period.exec();
                if (!ok) {
                    *error = period.lastError();
                } else if (period.numRowsAffected() > 0) {
                    for (int i = 0; i < 3; ++i)
                        earlier.bindValue(i, text(p->id));
                    ok = earlier.exec();
                    if (!ok)
                        *error = earlier.lastError();
                }
            } else if (const auto *n = std::get_if<ClipNote>(&rows[i])) {
                ok = applyClipNote(note, onPeriod, onPath, *n, m_station, error);
            } else {
                bindPortEvent(event, std::get<PortEventRow>(rows[i]), m_station);
                ok = event.exec();
                if (!ok)
                    *error = event.lastError();
            }
        }
    }
    QSqlQuery end(db);
    if (ok && end.exec(QStringLiteral("COMMIT")))
        return true;
    if (ok)
        *error = end.lastError();
    // SQLite may have ended the transaction itself; a ROLLBACK that finds
    // none has nothing to undo.
    QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
    return false;
}

void JournalWriter::writeBatch()
{
    m_writeScheduled = false;
    followName();
    if ((m_rows.empty() && !m_waiting.any()) || !ensureOpen() || !takeInWaiting())
        return;
    if (m_rows.empty()) {
        succeeded();
        return;
    }
    const std::size_t count = std::min(m_rows.size(), kBatchRows);
    QSqlError error;
    if (!insertRows(m_rows, count, &error)) {
        trouble(error);
        return;
    }
    // Only a committed batch leaves memory.
    m_rows.erase(m_rows.begin(), m_rows.begin() + std::ptrdiff_t(count));
    m_kept = m_kept > count ? m_kept - count : 0;
    m_pending->done(int(count));
    emit written(int(count));
    succeeded();
    if (!m_rows.empty())
        scheduleWrite();
}

// The rows kept on disk, in one transaction before anything newer. Those
// of this run are the first m_kept in memory too: once committed, they
// leave memory with the file.
bool JournalWriter::takeInWaiting()
{
    if (!m_waiting.any()) {
        m_keeping = false;
        return true;
    }
    const std::vector<Row> rows = m_waiting.read();
    QSqlError error;
    if (!insertRows(rows, rows.size(), &error)) {
        trouble(error);
        return false;
    }
    m_waiting.remove();
    m_rows.erase(m_rows.begin(), m_rows.begin() + std::ptrdiff_t(m_kept));
    m_pending->done(int(m_kept));
    m_kept = 0;
    m_keeping = false;
    m_keepFailed = false;
    emit written(int(rows.size()));
    return true;
}

// Every row in memory not yet kept goes to disk, in order, in one write.
// Once rows could be kept nowhere, the rest of the episode stays in memory
// only, so that the kept rows remain the first ones.
void JournalWriter::keepWaiting()
{
    m_keeping = true;
    if (m_keepFailed || m_kept >= m_rows.size())
        return;
    const std::vector<Row> rows(m_rows.begin() + std::ptrdiff_t(m_kept), m_rows.end());
    if (!m_waiting.append(rows)) {
        m_keepFailed = true;
        emit failed(QStringLiteral("Journal %1: the periods cannot be kept on disk either (%2); they are in memory only.")
                        .arg(m_path, m_waiting.error()));
        return;
    }
    m_kept = m_rows.size();
}

// SQLite would go on committing into a file deleted or renamed under it,
// with no error: the file at the name is looked at before each batch, and
// followed (a new journal there when none is) with one report.
void JournalWriter::followName()
{
    if (!m_open || fileIdentity(m_path) == m_identity)
        return;
    closeDatabase();
    m_checked = false;
    emit failed(QStringLiteral("Journal %1 was moved, replaced or deleted while in use; the periods now go to the "
                               "file at that name.")
                    .arg(m_path));
}

void JournalWriter::retry()
{
    if (!ensureOpen())
        return;
    if (m_rows.empty() && !m_waiting.any())
        succeeded();
    else
        writeBatch();
}

void JournalWriter::trouble(const QSqlError &error, bool opening)
{
    if (isDamage(error) && m_open) {
        closeDatabase();
        moveAside(reasonOf(error, m_path));
        return;
    }
    // A lock or a full disk passes without opening again; anything else
    // (permissions, I/O errors, a file replaced) is met by a fresh open.
    if (!keepsConnection(error))
        closeDatabase();
    report(troubleReport(error, m_path, opening));
}

void JournalWriter::moveAside(const QString &reason)
{
    closeDatabase();
    const SetAside moved = setAside(m_path, QDateTime::currentDateTimeUtc());
    if (!moved.ok) {
        report(cannotSetAsideReport(m_path, reason, moved.error));
        return;
    }
    // A file moved is news even within an episode: always told.
    m_failing = false;
    report(setAsideReport(m_path, reason, moved.aside));
    m_checked = false;
    if (ensureOpen(false)) {
        if (m_rows.empty() && !m_waiting.any())
            succeeded();
        else
            scheduleWrite();
    }
}

void JournalWriter::report(const QString &text)
{
    if (!m_failing) {
        m_failing = true;
        emit failed(text);
    }
    keepWaiting();
    if (!m_retry.isActive())
        m_retry.start();
}

void JournalWriter::succeeded()
{
    m_retry.stop();
    if (m_failing) {
        m_failing = false;
        emit recovered();
    }
}

} // namespace journal
