// History's queries, run in a thread of its own on a read-only connection,
// so the window (and the poll beside it) never waits on the journal. The
// journal is the server kelvara.conf names, else the local file; a server
// that cannot be read gives way to the local file until the next reload.
#pragma once

#include <QObject>
#include <QTimeZone>

#include <memory>
#include <optional>

#include "journal/channels.h"
#include "journal/fileidentity.h"
#include "journal/historyquery.h"

struct HistoryRequest {
    int serial = 0;
    history::Filter filter;
    bool table = true; // the table and the chart of all; false: the selection alone
    std::optional<history::FrequencyKey> selected;
    bool retryServer = false; // after a fall to the local file (a reload asked for)
    QTimeZone zone = QTimeZone::systemTimeZone(); // the chart's days and weeks start in it
    // The periods the local file took since the last load of the table, to
    // add to what is shown (filter: that load's); a whole load where that
    // cannot be told.
    bool since = false;
};

struct HistoryResult {
    int serial = 0;
    bool table = true;
    QString error; // one line; the figures are empty then
    QList<history::FrequencyStats> frequencies;
    QList<history::BinCount> bins; // every bin across the range
    history::BinUnit binUnit = history::BinUnit::Hour;
    QList<history::PortEvent> events;  // the port's, in the range
    QList<history::BlindSpan> blind;   // from them, each station's
    std::optional<history::FrequencyKey> selected;
    QList<history::Period> periods; // the selected frequency's
    QStringList stations;           // every station in the journal (with the table)
    // The journal's channel list, which names the frequencies (with the
    // table; none without it).
    std::shared_ptr<const channels::ChannelMatcher> channels;
    // A load of what came since: the new periods of the filter, in order of
    // start, and nothing else (table false).
    bool added = false;
    QList<history::Period> newPeriods;
    // With them, what became of clips since (of periods shown before, or
    // of the new ones), in the order written.
    QList<history::ClipNoteSeen> clipNotes;
};

// What the journal turned out to be when opened; message empty when fine.
struct HistoryOpening {
    bool usable = false;
    bool newer = false;
    bool server = false; // the journal server is read, not the local file
    QString source;      // which journal is shown, one line (no password)
    QString message;
};

class HistoryWorker : public QObject {
    Q_OBJECT
public:
    // confPath: kelvara.conf, read again on each reload for [journal] server.
    explicit HistoryWorker(const QString &journalPath, const QString &confPath = {});
    ~HistoryWorker() override;

    // All run in the worker's thread.
    void open();
    void load(const HistoryRequest &request);
    // The periods of the filter (of one frequency when only is set), or the
    // table when table is set, as CSV.
    void exportCsv(const QString &file, const history::Filter &filter, bool table,
                   const std::optional<history::FrequencyKey> &only = std::nullopt);
    void close();

signals:
    void opened(const HistoryOpening &opening);
    void loaded(const HistoryResult &result);
    void exported(const QString &file, qint64 rows, const QString &error);

private:
    void openLocal(HistoryOpening &out);
    void openSource(bool serverAllowed, const QString &serverProblem = {});
    bool query(const HistoryRequest &request, HistoryResult &result, QString &error);
    bool addedSince(const HistoryRequest &request, HistoryResult &result);

    QString m_path;
    QString m_confPath;
    QString m_server; // the URI of kelvara.conf when last opened
    bool m_onServer = false;
    bool m_fresh = false; // opened, no reload since
    QString m_fallback;   // why the local file is shown though a server is named
    QString m_connection;
    bool m_usable = false;
    bool m_empty = false;
    QString m_unreadable; // why the journal shown cannot be read at all; empty when it can
    QString m_newer;      // a newer program's journal: which version
    std::optional<journal::FileIdentity> m_localIdentity; // of the local file when opened
    bool m_followedName = false; // it was replaced under the window: say so once
    // The last row of the local file the table shown has counted (its seq),
    // and the filter it was counted with; -1: not known.
    qint64 m_seen = -1;
    history::Filter m_seenFilter;
    qint64 m_seenEvent = -1; // the same for port events; -1: none can come
    qint64 m_seenNote = -1;  // and for the notes of what became of clips
    std::optional<bool> m_hasClips; // the local file's periods have clip columns

};
