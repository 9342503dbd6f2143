/*
 * Reads the journal over one named database connection and answers by signals. open picks the
 * source, server or local file, and reports it with opened; load either adds what the local file
 * took since the last table or reads the figures whole, and ends in one loaded signal; exportCsv
 * writes rows to a file and ends in exported. Both kinds of load share the marks m_seen,
 * m_seenEvent and m_seenNote: query sets them with a whole table, addedSince moves on those for
 * periods and notes. A change of source goes through openSource, which drops the marks addedSince
 * insists on, so rows of one file are not added to figures of another.
 */
#include "history/historyworker.h"

#include <QAtomicInteger>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include "journal/exportfile.h"
#include "journal/historycsv.h"
#include "journal/journalsource.h"
#include "journal/schema.h"
#include "settings/serveraddress.h"
#include "journal/serversource.h"
#include "platform/background.h"
#include "settings/stationconf.h"

// Nothing is opened here: a Qt database connection may be used only in the thread that made it, so
// the opening waits for open(), run in the worker's thread.
HistoryWorker::HistoryWorker(const QString &journalPath, const QString &confPath)
    : m_path(journalPath), m_confPath(confPath)
{
    // Connection names are shared by the whole process, and a second connection under the same
    // name would replace the first. The counter gives each worker its own: kelvara-history-0, then
    // kelvara-history-1. Relaxed order is enough, as only the number's uniqueness matters.
    static QAtomicInteger<int> serial;
    m_connection = QStringLiteral("kelvara-history-%1").arg(serial.fetchAndAddRelaxed(1));
}

HistoryWorker::~HistoryWorker()
{
    close();
}

namespace {

// Loads the conf anew at each call, which is how load() notices a server changed while the window
// is open. Without a conf path there is no server, and the local file is read.
QString configuredServer(const QString &confPath)
{
    return confPath.isEmpty() ? QString() : loadStationConf(confPath).journal.server;
}

// The chart's bins over the range shown (a range that ends now: to now),
// their width by its length; the port's events of the range and the blind
// time they make, up to its end or now, whichever is earlier.
bool readHoles(history::HistoryQuery &query, const history::Filter &f, HistoryResult &result)
{
    // The table shows only the events within the range, but blindSpans below gets the whole answer
    // of the query.
    const auto events = query.portEvents(f);
    if (!events)
        return false;
    result.events = events->within;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime end = f.toUtc.isValid() ? std::min(f.toUtc, now) : now;
    result.blind = history::blindSpans(*events, f.fromUtc, end);
    return true;
}

// Fills the bins, then the events and blind time. A range open at either end is closed first, on a
// copy, because the bins need two ends; readHoles gets the filter as asked. False means a query
// failed, and its error is left in query.
bool binsAndHoles(history::HistoryQuery &query, const HistoryRequest &request, HistoryResult &result)
{
    const history::Filter &f = request.filter;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    history::Filter shown = f;
    // A start in the future would put the end before it; one millisecond past the start keeps the
    // length positive.
    if (!f.toUtc.isValid() && f.fromUtc.isValid())
        shown.toUtc = std::max(now, f.fromUtc.addMSecs(1)); // a range that ends now
    // With no start, the range begins at the first time the journal holds. The end is exclusive,
    // so a last time of 12:00:00.000 gives an end of 12:00:00.001 and that last period still
    // counts. An end the filter sets is kept.
    if (!f.fromUtc.isValid()) {
        const auto span = query.span(f);
        if (!span)
            return false;
        shown.fromUtc = span->firstUtc;
        if (!f.toUtc.isValid())
            shown.toUtc = span->lastUtc.isValid() ? span->lastUtc.addMSecs(1) : QDateTime();
    }
    // With nothing in the span the ends stay invalid: no bins, the default unit, and no error.
    if (shown.fromUtc.isValid() && shown.toUtc.isValid()) {
        result.binUnit = history::binUnitFor(shown.fromUtc.msecsTo(shown.toUtc));
        const auto bins = query.binned(shown, result.binUnit, request.zone);
        if (!bins)
            return false;
        result.bins = *bins;
    }
    return readHoles(query, f, result);
}

// Compares what decides which periods count. A criterion added to counts() belongs here too, or
// addedSince would add rows chosen by one filter to a table read with another.
bool sameFilter(const history::Filter &a, const history::Filter &b)
{
    return a.fromUtc == b.fromUtc && a.toUtc == b.toUtc && a.tooShort == b.tooShort && a.skipList == b.skipList
           && a.portLost == b.portLost && a.cut == b.cut && a.station == b.station;
}

// Whether a period counts under the filter, as the journal's queries count it.
bool counts(const history::Filter &f, const history::Period &p)
{
    // A period not logged counts only when the choice for its reason is on; cut covers two
    // reasons, and a reason not listed here is left out.
    if (!p.logged) {
        const QString &why = p.whyNot;
        const bool wanted = (f.tooShort && why == QLatin1String(journal::periods::kTooShort))
                            || (f.skipList && why == QLatin1String(journal::periods::kSkipList))
                            || (f.portLost && why == QLatin1String(journal::periods::kPortLost))
                            || (f.cut && (why == QLatin1String(journal::periods::kCatOff)
                                          || why == QLatin1String(journal::periods::kProgramEnded)));
        if (!wanted)
            return false;
    }
    // Only the start decides, with from included and to excluded: a period that starts at 12:00
    // sharp belongs to a range from 12:00, not to one that ends at 12:00. Adjoining ranges so
    // share no period.
    if (f.fromUtc.isValid() && p.startUtc < f.fromUtc)
        return false;
    if (f.toUtc.isValid() && p.startUtc >= f.toUtc)
        return false;
    return f.station.isEmpty() || p.station == f.station;
}

} // namespace

void HistoryWorker::open()
{
    // A recomputation over a long journal gives way to the poll.
    platform::giveWayToThePoll();
    // Kept so that load() can tell whether the conf names another server at a later reload.
    m_server = configuredServer(m_confPath);
    openSource(true);
    // Tells the first load that the source has just been opened and need not be looked for again.
    m_fresh = true;
}

// Opens the local file and sets the state that load and exportCsv go by. out.message may already
// hold why the server is not shown, so further messages are joined to it on a new line, not put in
// its place.
void HistoryWorker::openLocal(HistoryOpening &out)
{
    const journal::ReadOpening opening = journal::openForReading(m_path, m_connection);
    m_onServer = false;
    m_usable = opening.usable();
    // A missing file counts as empty: load() then answers with empty figures and looks for the
    // file again at a table reload.
    m_empty = opening.kind == journal::ReadOpening::Empty || opening.kind == journal::ReadOpening::Missing;
    m_unreadable = opening.kind == journal::ReadOpening::Failed ? opening.message : QString();
    m_newer = opening.kind == journal::ReadOpening::Newer
                  ? QStringLiteral("%1 was written by a newer Kelvara-847 (journal version %2, this one reads %3)")
                        .arg(m_path)
                        .arg(opening.version)
                        .arg(journal::kSchemaVersion)
                  : QString();
    // load() and addedSince compare this with the file now at the path, to notice that another one
    // has taken its place.
    m_localIdentity = journal::fileIdentity(m_path);
    if (m_followedName) {
        m_followedName = false;
        const QString followed =
            QStringLiteral("%1 was moved, replaced or deleted while shown; the file now at that name is shown.").arg(m_path);
        out.message = out.message.isEmpty() ? followed : out.message + u'\n' + followed;
    }
    // No journal yet is an empty history, not a fault.
    out.usable = m_usable || opening.kind == journal::ReadOpening::Missing;
    out.newer = opening.kind == journal::ReadOpening::Newer;
    out.source = QStringLiteral("Journal: the local file %1").arg(m_path);
    if (opening.kind != journal::ReadOpening::Missing && !opening.message.isEmpty())
        out.message = out.message.isEmpty() ? opening.message : out.message + u'\n' + opening.message;
}

// Tries the server when allowed and named, else opens the local file; either way one opened signal
// goes out. serverProblem is the reason when a server that was being read has failed, in which
// case the server is not tried again here.
void HistoryWorker::openSource(bool serverAllowed, const QString &serverProblem)
{
    close();
    // These marks are row numbers of the source just closed. At -1 addedSince refuses, so the next
    // table is read whole.
    m_seen = -1;
    m_seenNote = -1;
    m_hasClips.reset();
    HistoryOpening out;
    const QString instead = QStringLiteral("; the local file is shown instead until Reload finds the server.");
    if (serverAllowed && !m_server.isEmpty()) {
        const journal::ServerReading reading = journal::openServerForReading(m_server, m_connection);
        if (reading.usable()) {
            m_onServer = m_usable = true;
            m_unreadable.clear();
            m_newer.clear();
            m_empty = reading.kind == journal::ServerReading::Empty;
            m_fallback.clear();
            out.usable = out.server = true;
            out.source = QStringLiteral("Journal: the server %1").arg(journal::withoutPassword(m_server));
            emit opened(out);
            return;
        }
        // The failed try may have left its connection behind, and openLocal needs the same name.
        close();
        m_fallback = QStringLiteral("The journal server could not be read (%1)").arg(reading.message) + instead;
    } else if (!serverProblem.isEmpty()) {
        m_fallback = QStringLiteral("The journal server could not be read (%1: %2)")
                         .arg(journal::withoutPassword(m_server), serverProblem)
                     + instead;
    }
    // m_fallback may come from an earlier opening: when only the local file is reopened, the
    // reason the server is not shown is told again.
    if (!m_server.isEmpty())
        out.message = m_fallback;
    openLocal(out);
    emit opened(out);
}

// May be called more than once, or before any opening: without a connection of this name it does
// nothing.
void HistoryWorker::close()
{
    if (m_connection.isEmpty() || !QSqlDatabase::contains(m_connection))
        return;
    {
        // The inner block ends this handle before removeDatabase, which requires that no handle to
        // the connection is left. The false keeps a closed connection from being opened just to
        // close it.
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

// Reads the table, the selection or both, as the request asks. On false, error holds the reason
// and result may be partly filled; load() clears it.
bool HistoryWorker::query(const HistoryRequest &request, HistoryResult &result, QString &error)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    history::HistoryQuery query(db);
    // The local file's table is read in one snapshot, with its last row:
    // what it takes later is then added to it alone.
    if (request.table)
        m_seen = -1; // until this table is read whole
    // If the transaction cannot begin, the table is still read, but m_seen stays -1 and the next
    // request for additions becomes a whole load.
    const bool marked = request.table && !m_onServer && db.transaction();
    const auto fail = [&] {
        error = query.lastError();
        // The mark was set before the figures were read, so a failed read must take it back;
        // otherwise later rows would be added to a table that was not delivered.
        m_seen = -1;
        if (marked)
            db.rollback();
        return false;
    };
    if (marked) {
        QSqlQuery last(db);
        // Mark and figures come from the same snapshot. If the mark is 120 and row 121 is written
        // meanwhile, the figures leave it out and addedSince picks it up with seq > 120; without
        // the snapshot it could be counted twice. An empty table gives 0, so that its first row is
        // taken later.
        if (last.exec(QStringLiteral("SELECT COALESCE(MAX(seq), 0) FROM periods")) && last.next()) {
            m_seen = last.value(0).toLongLong();
            m_seenFilter = request.filter;
        }
        // A failure here gives -1, which makes addedSince skip its check for port events.
        QSqlQuery lastEvent(db);
        m_seenEvent = lastEvent.exec(QStringLiteral("SELECT COALESCE(MAX(seq), 0) FROM port_events")) && lastEvent.next()
                          ? lastEvent.value(0).toLongLong()
                          : -1;
        // A journal of before the recordings has no notes: all are new.
        QSqlQuery lastNote(db);
        // Here -1 has another effect than for events: it makes addedSince refuse, while 0 for an
        // absent table lets it go on.
        m_seenNote = !db.tables().contains(QLatin1String(journal::clipnotes::kTable)) ? 0
                     : lastNote.exec(QStringLiteral("SELECT COALESCE(MAX(seq), 0) FROM clip_notes")) && lastNote.next()
                         ? lastNote.value(0).toLongLong()
                         : -1;
    }
    if (request.table) {
        const auto frequencies = query.frequencies(request.filter);
        if (!frequencies)
            return fail();
        result.frequencies = *frequencies;
        if (!binsAndHoles(query, request, result))
            return fail();
        const auto stations = query.stations();
        if (!stations)
            return fail();
        result.stations = *stations;
        // The channel list brings its own error text, so fail(), which takes the query's, does not
        // fit; the same clean-up is done by hand.
        QString listError;
        auto list = channels::readChannels(db, &listError);
        if (!list) {
            error = listError;
            m_seen = -1;
            if (marked)
                db.rollback();
            return false;
        }
        result.channels = std::make_shared<const channels::ChannelMatcher>(std::move(*list));
    }
    // With a table request this runs inside the same transaction, so the selected periods agree
    // with the table's figures. A request for the selection alone leaves the marks as they are.
    if (request.selected) {
        const auto periods = query.periods(request.filter, *request.selected);
        if (!periods)
            return fail();
        result.periods = *periods;
    }
    if (marked)
        db.commit();
    return true;
}

// Reads only the notes and periods written after the marks. False means that this cannot be told,
// and load() then reads the whole table; result and the marks are left untouched in that case.
bool HistoryWorker::addedSince(const HistoryRequest &request, HistoryResult &result)
{
    if (m_onServer || !m_usable || m_empty || m_seen < 0 || m_seenNote < 0 || !sameFilter(request.filter, m_seenFilter)
        || m_localIdentity != journal::fileIdentity(m_path))
        return false;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    // Looked up once per opening, as a journal of before the recordings lacks these columns and
    // naming them would make the query fail.
    if (!m_hasClips)
        m_hasClips = db.record(QStringLiteral("periods")).contains(QLatin1String(journal::periods::kClipState));
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // A port event changes the blind time and the events shown: the whole
    // table then.
    if (m_seenEvent >= 0
        && (!q.exec(QStringLiteral("SELECT COALESCE(MAX(seq), 0) FROM port_events")) || !q.next()
            || q.value(0).toLongLong() != m_seenEvent))
        return false;
    // The notes first: a period written after them already holds what they say.
    history::HistoryQuery notesQuery(db);
    QList<history::ClipNoteSeen> notes;
    qint64 seenNote = m_seenNote;
    // Notes come in batches of up to 1000, and a short batch is the last: 2300 notes take three
    // calls (1000, 1000, 300), while exactly 1000 take a second call to find no more.
    for (;;) {
        constexpr int kBatch = 1000;
        const auto more = notesQuery.clipNotesAfter(seenNote, kBatch);
        if (!more)
            return false;
        notes += more->notes;
        seenNote = more->newestSeq;
        if (more->notes.size() < kBatch)
            break;
    }
    // Columns are read by position below: 0 to 10 are there in any case, 11 to 15 only with the
    // clip columns. A column put in between shifts the later numbers.
    if (!q.prepare(QStringLiteral("SELECT seq, id, station, start_utc, end_utc, duration_ms, frequency_hz,"
                                  " frequency_text, level, logged, why_not%1 FROM periods WHERE seq > ? ORDER BY seq")
                       .arg(*m_hasClips ? QStringLiteral(", clip_path, clip_offset_ms, clip_length_ms, clip_state,"
                                                         " clip_overruns")
                                        : QString()))) {
        return false;
    }
    q.addBindValue(m_seen);
    if (!q.exec())
        return false;
    qint64 seen = m_seen;
    QList<history::Period> added;
    while (q.next()) {
        // Moves on for rows the filter refuses too: after rows 121 to 123, with only 122 counted,
        // the mark is 123 and none of them is read again.
        seen = q.value(0).toLongLong();
        history::Period p;
        p.id = q.value(1).toString();
        p.station = q.value(2).toString();
        p.startUtc = history::readIsoUtc(q.value(3).toString());
        p.endUtc = history::readIsoUtc(q.value(4).toString());
        p.durationMs = q.value(5).toLongLong();
        if (!q.value(6).isNull())
            p.key.hz = q.value(6).toLongLong();
        p.frequencyText = q.value(7).toString();
        p.level = q.value(8).toInt();
        p.logged = q.value(9).toInt() != 0;
        p.whyNot = q.value(10).toString();
        // A null state means the period has no clip. m_hasClips is tested first because column 14
        // is not in the query without it.
        if (*m_hasClips && !q.value(14).isNull()) {
            ClipRef clip;
            clip.path = q.value(11).toString();
            clip.offsetMs = q.value(12).toLongLong();
            clip.lengthMs = q.value(13).toLongLong();
            // A state a newer program named: nothing to play.
            clip.state = clipStateNamed(q.value(14).toString()).value_or(ClipState::Failed);
            clip.overruns = q.value(15).toInt();
            p.clip = clip;
        }
        if (counts(request.filter, p))
            added.append(p);
    }
    // next() also returns false on an error, so without this check a read broken off halfway would
    // pass for a complete one.
    if (q.lastError().isValid())
        return false;
    // Both marks move only now that notes and periods have been read to the end; moved earlier, a
    // failure would skip rows for good.
    m_seen = seen;
    m_seenNote = seenNote;
    result.clipNotes = std::move(notes);
    // In order of start, as a whole load gives them.
    std::stable_sort(added.begin(), added.end(),
                     [](const history::Period &a, const history::Period &b) { return a.startUtc < b.startUtc; });
    result.table = false;
    result.added = true;
    result.newPeriods = std::move(added);
    return true;
}

// First tries to add what is new, then makes sure of the source, then queries it, falling back
// once from server to local file. Each path ends in one loaded signal with the request's serial.
void HistoryWorker::load(const HistoryRequest &asked)
{
    HistoryResult result;
    result.serial = asked.serial;
    result.selected = asked.selected;
    if (asked.since && addedSince(asked, result)) {
        emit loaded(result);
        return;
    }
    // What came since cannot be told (another file, the server, another
    // filter): the whole table.
    HistoryRequest request = asked;
    // Asking for the whole table also makes query() set the marks anew, so the next request can be
    // answered by addedSince again.
    if (request.since) {
        request.since = false;
        request.table = true;
    }
    result.table = request.table;
    // A reload looks again: the server named now (kelvara.conf may have
    // changed), back on it after a fall to the local file, or a journal the
    // program has made since (its first period). Not the first load, asked
    // for as the window opens: a server not reached would hold it twice.
    if (!m_onServer && m_localIdentity != journal::fileIdentity(m_path)) {
        // The file shown is no longer the one at the name: the name is followed.
        m_followedName = true;
        // The server is not tried: no one asked for it, and the try could hold this load for the
        // connect time-out. m_followedName is set before, as openLocal reads it.
        openSource(false);
    } else if (m_fresh) {
        m_fresh = false;
    } else if (request.table) {
        const QString server = configuredServer(m_confPath);
        const bool wantServer = !server.isEmpty();
        // Back to the server only when asked: each try may take the whole
        // connect time-out.
        const bool retry = wantServer && !m_onServer && request.retryServer;
        // Also true when the server was taken out of the conf; openSource then finds no name and
        // opens the local file.
        const bool changed = server != m_server;
        if (changed || retry || !m_usable || m_empty) {
            m_server = server;
            // The same server not reached stays the local file's reason.
            openSource(changed || retry || m_onServer);
        }
    } else if (!m_usable) {
        openSource(m_onServer);
    }
    // Nothing to read is answered with empty figures and no error; the opened signal has already
    // given the reason, if there is one.
    if (!m_usable || m_empty) {
        emit loaded(result);
        return;
    }
    QString error;
    if (!query(request, result, error) && m_onServer) {
        // The server went away while the window was open: the local file
        // until the next reload.
        const journal::ParsedAddress parsed = journal::parseServerUri(m_server);
        openSource(false, journal::scrubbed(error.simplified(), parsed.address.value_or(journal::ServerAddress{})));
        // The server may have answered some of the queries before it failed; its figures must not
        // mix with the local file's.
        result.frequencies.clear();
        result.bins.clear();
        result.events.clear();
        result.blind.clear();
        result.periods.clear();
        result.stations.clear();
        error.clear();
        if (m_usable && !m_empty)
            query(request, result, error);
    }
    // The last try failed, on whichever source: the half-filled lists are emptied, so that an
    // error comes without figures that look complete.
    if (!error.isEmpty()) {
        result.error = error;
        result.frequencies.clear();
        result.bins.clear();
        result.events.clear();
        result.blind.clear();
        result.periods.clear();
        result.stations.clear();
    }
    emit loaded(result);
}
// The rows are made inside the callback that writeExportFile runs with the open device. table goes
// before only: with both set, the table is written and only is ignored.
void HistoryWorker::exportCsv(const QString &file, const history::Filter &filter, bool table,
                              const std::optional<history::FrequencyKey> &only)
{
    // A journal that cannot be read is no empty export: nothing is written
    // and the reason is given.
    if (!m_unreadable.isEmpty()) {
        emit exported(file, 0, m_unreadable);
        return;
    }
    qint64 rows = 0;
    QString error, readError;
    history::LocalIso local(QTimeZone::systemTimeZone());
    // With an empty or missing journal the file still gets its header line, with 0 rows.
    const bool any = m_usable && !m_empty;
    history::HistoryQuery query(QSqlDatabase::database(m_connection, false));
    const bool written = history::writeExportFile(
        file,
        [&](QIODevice &out) {
            QByteArray buffer = table ? history::tableCsvHeader() : history::periodsCsvHeader();
            bool put = true;
            if (any && table) {
                const auto frequencies = query.frequencies(filter);
                if (!frequencies) {
                    readError = query.lastError();
                    return false;
                }
                for (const history::FrequencyStats &s : *frequencies) {
                    buffer += history::tableCsvLine(s, local);
                    ++rows;
                }
            } else if (any && only) {
                const auto periods = query.periods(filter, *only);
                if (!periods) {
                    readError = query.lastError();
                    return false;
                }
                for (const history::Period &p : *periods) {
                    history::appendPeriodCsv(buffer, p, local);
                    ++rows;
                }
            } else if (any && !query.forEachPeriod(filter, [&](const history::Period &p) {
                           history::appendPeriodCsv(buffer, p, local);
                           ++rows;
                           // Lines gather until the buffer reaches 1 MiB (1,048,576 bytes), then
                           // go out at once, so a long journal is not held in memory whole. A
                           // short write sets put to false, which stops the reading and makes the
                           // callback fail at its end.
                           if (buffer.size() < (1 << 20))
                               return true;
                           put = out.write(buffer) == buffer.size();
                           buffer.clear();
                           return put;
                       })) {
                readError = query.lastError();
                return false;
            }
            // Writes what is left under the limit; for a small export that is everything, header
            // included.
            return put && out.write(buffer) == buffer.size();
        },
        error);
    // A newer program's journal is read as far as it goes; where that is
    // not far enough, its version is the reason.
    if (!readError.isEmpty())
        error = m_newer.isEmpty() ? readError : QStringLiteral("%1: %2").arg(m_newer, readError);
    // A failed export reports 0 rows, even if some were made before it failed. A read error, where
    // there is one, has replaced the file's own error above, as it is the cause.
    emit exported(file, written ? rows : 0, written ? QString() : error);
}
