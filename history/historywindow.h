// History: what the journal holds, per frequency, per hour and period by
// period, over a range, and the periods' recordings played. Shows what its
// worker thread finds; never queries on its own thread, and plays through a
// player with a thread of its own.
#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QDeadlineTimer>
#include <QWidget>

#include <functional>
#include <optional>

#include "history/historyworker.h"

class ActivityChart;
class ClipPlayer;
class FrequencyFilterModel;
class FrequencyTableModel;
class Journal;
class JournalSync;
class PeriodTableModel;
class PortEventTableModel;
class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;
class QThread;

class HistoryWindow : public QWidget {
    Q_OBJECT
public:
    enum Range { LastHour, Last24Hours, Last7Days, All, FromTo };

    // confPath: kelvara.conf, for the window's place, the UTC choice and
    // the journal server ([journal] server: read instead of journalPath).
    // journal: periods it writes while the window is open appear (may be
    // null). skip: puts a frequency text on the skip list.
    HistoryWindow(const QString &journalPath, const QString &confPath, Journal *journal,
                  std::function<void(const QString &)> skip, QWidget *parent = nullptr);
    ~HistoryWindow() override;

    // The program's end: the worker told with every other one, then the
    // wait on their shared deadline; a connect or an export still running
    // then is left to end on its own.
    void beginEnd();
    bool endBy(QDeadlineTimer deadline);

    // The filter the controls describe now; nothing when from is after to.
    std::optional<history::Filter> filter() const;
    void reload();
    // Rows the sync sends to the server appear while it is read (may be
    // null; follows the newest sync).
    void followSync(JournalSync *sync);
    // Results are applied between two ticks of this timer (the poll), never
    // just before one; may be null.
    void followPoll(const QTimer *poll) { m_poll = poll; }
    // Writes the periods of the range (the selected frequency's when one is
    // selected), or the table, to file, in the worker.
    void exportTo(const QString &file, bool tableOnly);
    // Requests answered so far and not superseded (for tests).
    int loads() const { return m_loads; }
    // Of those, the ones that read the whole table again (a new period is
    // added to what is shown without one).
    int wholeLoads() const { return m_wholeLoads; }
    bool idle() const { return !m_inFlight && !m_dirty; }

    QComboBox *range;
    QDateTimeEdit *from, *to;
    QCheckBox *tooShort, *skipList, *portLost, *cut;
    QComboBox *times; // Local time / UTC
    QComboBox *station; // "All stations", then each station in the journal
    QLabel *source;     // which journal is shown
    QLineEdit *filterBox;
    QLabel *message;
    QTableView *table;
    QTableView *periods;
    QLabel *blindTime;  // under the table: the range's blind time
    QTableView *events; // the port's events in the range
    ActivityChart *chart;
    QPushButton *skipButton, *exportPeriods, *exportTable, *reloadButton, *closeButton;
    // Opens the Channels window on the selected frequency (also in the
    // table's context menu); shown once a namer is set.
    QPushButton *nameButton;
    void setNamer(std::function<void(qint64 hz)> namer);
    void nameSelected();
    // Under the periods: their recordings played, with the position.
    QPushButton *playButton, *playAllButton, *stopButton;
    QProgressBar *playProgress;
    QLabel *playPosition; // "0:03 / 0:41"
    ClipPlayer *player;
    // Plays the recording of the period in that row of the periods shown,
    // from just before its opening; says why where there is none.
    void playPeriod(int row);
    // Plays every kept recording of the periods shown, oldest first, each
    // file once.
    void playAll();
    FrequencyTableModel *frequencyModel;
    FrequencyFilterModel *sortedModel;
    PeriodTableModel *periodModel;
    PortEventTableModel *eventModel;

signals:
    void exportFinished(const QString &file, qint64 rows, const QString &error);

protected:
    void closeEvent(QCloseEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    std::optional<history::FrequencyKey> selectedKey() const;
    QTimeZone zone() const;
    void request(bool table, bool retryServer = false);
    void requestAdded();
    void liveUpdate();
    void showRange();
    void take(const HistoryResult &result);
    void apply(const HistoryResult &result);
    void opened(const HistoryOpening &opening);
    void showSelection();
    void addPeriods(const QList<history::Period> &added);
    void addToChart(const QList<history::Period> &added);
    void showHoles(const HistoryResult &result);
    void skipSelected();
    void exportCsv(bool tableOnly);
    void saveConf();
    void say(const QString &text);
    QString clipFile(const ClipRef &clip) const;
    void showPlaying(int item, qint64 ms, qint64 lengthMs);
    void playEnded();
    void showPlayable();

    QString m_confPath;
    QString m_startFolder; // clips' paths are relative to it: kelvara.conf's folder, where the program started
    int m_playingItems = 0;
    std::function<void(const QString &)> m_skip;
    std::function<void(qint64)> m_namer;
    void showActions();
    QThread *m_thread;
    bool m_ending = false;
    HistoryWorker *m_worker;
    QTimer *m_liveTimer;
    QPointer<const QTimer> m_poll;
    std::optional<HistoryResult> m_held; // until the poll leaves room
    void liveChange(bool catchingUp = false);
    void showStations(const QStringList &names);

    bool m_onServer = false;
    QMetaObject::Connection m_syncSent;
    QMetaObject::Connection m_syncState;
    QElapsedTimer m_lastLive; // since the last reload a change asked for
    QString m_notice; // the journal's own state (a newer version), kept above any other message
    int m_serial = 0;
    int m_loads = 0;
    int m_wholeLoads = 0;
    std::function<QString(qint64)> m_exporting; // "12 periods of 145.200.00 MHz"
    // The filter of the table shown and when it was read; what the journal
    // takes later is added to it. The range's end is the last reading.
    std::optional<history::Filter> m_inForce;
    QElapsedTimer m_inForceAge;
    QDateTime m_rangeEnd;
    QDateTime m_firstStart; // of the periods shown; invalid: none
    bool m_dirtyAdded = false;
    bool m_inFlight = false;
    bool m_dirty = false;
    bool m_dirtyTable = false;
    bool m_dirtyRetry = false;
    std::optional<history::FrequencyKey> m_shownSelection;
    QList<history::BinCount> m_bins;
    history::BinUnit m_binUnit = history::BinUnit::Hour;
    QList<history::BlindSpan> m_blind;
};
