// History's queries, run in a thread of its own on a read-only connection,
// so the window (and the poll beside it) never waits on the journal.
#pragma once

#include <QObject>

#include <optional>

#include "journal/historyquery.h"

struct HistoryRequest {
    int serial = 0;
    history::Filter filter;
    bool table = true; // the table and the chart of all; false: the selection alone
    std::optional<history::FrequencyKey> selected;
};

struct HistoryResult {
    int serial = 0;
    bool table = true;
    QString error; // one line; the figures are empty then
    QList<history::FrequencyStats> frequencies;
    QList<history::HourCount> hourly; // every hour across the range
    std::optional<history::FrequencyKey> selected;
    QList<history::Period> periods; // the selected frequency's
};

// What the journal turned out to be when opened; message empty when fine.
struct HistoryOpening {
    bool usable = false;
    bool newer = false;
    QString message;
};

class HistoryWorker : public QObject {
    Q_OBJECT
public:
    explicit HistoryWorker(const QString &journalPath);
    ~HistoryWorker() override;

    // All run in the worker's thread.
    void open();
    void load(const HistoryRequest &request);
    // The periods of the filter, or the table when table is set, as CSV.
    void exportCsv(const QString &file, const history::Filter &filter, bool table);
    void close();

signals:
    void opened(const HistoryOpening &opening);
    void loaded(const HistoryResult &result);
    void exported(const QString &file, qint64 rows, const QString &error);

private:
    QString m_path;
    QString m_connection;
    bool m_usable = false;
    bool m_empty = false;
};
