#include "history/historyworker.h"

#include <QAtomicInteger>
#include <QSaveFile>
#include <QSqlDatabase>

#include "journal/historycsv.h"
#include "journal/journalsource.h"

HistoryWorker::HistoryWorker(const QString &journalPath) : m_path(journalPath)
{
    static QAtomicInteger<int> serial;
    m_connection = QStringLiteral("kelvara-history-%1").arg(serial.fetchAndAddRelaxed(1));
}

HistoryWorker::~HistoryWorker()
{
    close();
}

void HistoryWorker::open()
{
    const journal::ReadOpening opening = journal::openForReading(m_path, m_connection);
    m_usable = opening.usable();
    m_empty = opening.kind == journal::ReadOpening::Empty || opening.kind == journal::ReadOpening::Missing;
    HistoryOpening out;
    // No journal yet is an empty history, not a fault.
    out.usable = m_usable || opening.kind == journal::ReadOpening::Missing;
    out.newer = opening.kind == journal::ReadOpening::Newer;
    if (opening.kind != journal::ReadOpening::Missing)
        out.message = opening.message;
    emit opened(out);
}

void HistoryWorker::close()
{
    if (m_connection.isEmpty() || !QSqlDatabase::contains(m_connection))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

void HistoryWorker::load(const HistoryRequest &request)
{
    HistoryResult result;
    result.serial = request.serial;
    result.table = request.table;
    result.selected = request.selected;
    // No journal yet when the window opened: the program may have made one
    // since (its first period), so look again.
    if (!m_usable || m_empty) {
        close();
        open();
    }
    if (!m_usable || m_empty) {
        emit loaded(result);
        return;
    }
    history::HistoryQuery query(QSqlDatabase::database(m_connection, false));
    const auto fail = [&] {
        result.error = query.lastError();
        result.frequencies.clear();
        result.hourly.clear();
        result.periods.clear();
        emit loaded(result);
    };
    if (request.table) {
        const auto frequencies = query.frequencies(request.filter);
        if (!frequencies)
            return fail();
        result.frequencies = *frequencies;
        const auto hourly = query.hourly(request.filter);
        if (!hourly)
            return fail();
        result.hourly = *hourly;
    }
    if (request.selected) {
        const auto periods = query.periods(request.filter, *request.selected);
        if (!periods)
            return fail();
        result.periods = *periods;
    }
    emit loaded(result);
}

void HistoryWorker::exportCsv(const QString &file, const history::Filter &filter, bool table)
{
    QSaveFile out(file);
    qint64 rows = 0;
    QString error;
    if (!out.open(QIODevice::WriteOnly)) {
        emit exported(file, 0, out.errorString());
        return;
    }
    history::LocalIso local(QTimeZone::systemTimeZone());
    QByteArray buffer = table ? history::tableCsvHeader() : history::periodsCsvHeader();
    const bool any = m_usable && !m_empty;
    history::HistoryQuery query(QSqlDatabase::database(m_connection, false));
    bool ok = true;
    if (any && table) {
        const auto frequencies = query.frequencies(filter);
        ok = frequencies.has_value();
        for (const history::FrequencyStats &s : frequencies.value_or(QList<history::FrequencyStats>{})) {
            buffer += history::tableCsvLine(s, local);
            ++rows;
        }
    } else if (any) {
        ok = query.forEachPeriod(filter, [&](const history::Period &p) {
            history::appendPeriodCsv(buffer, p, local);
            ++rows;
            if (buffer.size() < (1 << 20))
                return true;
            const bool put = out.write(buffer) == buffer.size();
            buffer.clear();
            return put;
        });
    }
    if (!ok)
        error = query.lastError().isEmpty() ? out.errorString() : query.lastError();
    else if (out.write(buffer) != buffer.size() || !out.commit())
        error = out.errorString();
    if (!error.isEmpty())
        out.cancelWriting();
    emit exported(file, rows, error);
}
