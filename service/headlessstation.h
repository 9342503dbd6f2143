// HeadlessStation: kelvarad's face over the station core. It writes each
// logged line to the daily log, keeps the day's count, says what happens
// through a ServiceReport in its own words before the window's texts, and
// tells systemd its status. The core does the hearing.
#pragma once

#include <QDate>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>
#include <vector>

#include "core/stationcore.h"
#include "service/dailylog.h"
#include "service/servicereport.h"

class HeadlessStation : public QObject {
    Q_OBJECT
    StationCore m_core; // first: Machine refers into it
public:
    HeadlessStation(const QString &folder, ServiceReport report, QObject *parent = nullptr);
    ~HeadlessStation() override;

    // Reads kelvara.ini, raising its failure (the caller ends with it), then
    // opens the journal and the port, and switches CAT on when kelvara.ini
    // says so. A port that will not open is reported and tried every 2 s.
    void start();
    // kelvara.ini read again, whole, then applied whole: the skip list, the
    // skip seconds, CAT switched to what [CATOn] says, and a new port or
    // speed (the old radio hears CAT off, the old port closes, the new one
    // opens at the new speed). What changed is said; a file that cannot be
    // read whole changes nothing, and that is said. False then.
    bool reload();
    // The end, as File / Exit: a running period journalled as not logged,
    // the CAT-off frame, the port closed, and every worker (journal, sync,
    // Hamlib) given until deadline, together. Rows the journal could not
    // write are reported with where they wait.
    struct Ending {
        bool workersEnded = true; // else one is left behind, still busy
        bool rowsWritten = true;  // every row reached the journal
    };
    Ending stop(std::chrono::milliseconds deadline);

    // "polling; 145.200.00 MHz; 312 periods today"
    QString statusText() const;
    // For the line at the start: "in FOLDER: the link, CAT; journal; server;
    // recording"; and at the end: "12 periods logged this run; ended HOW".
    QString startText() const;
    QString endText(const QString &how) const;
    // Empty while the poll ticks and its workers (the journal writer, the
    // recorder) answer within limit; else what does not. For the watchdog.
    QString stuckWorker(std::chrono::milliseconds limit);
    bool portOpen() const { return m_core.portOpen(); }
    int periodsToday() const { return m_periodsToday; }

    StationCore &core() { return m_core; }
    ListeningMachine &Machine;
    Clock &clock() { return m_core.clock(); }
    CatLink *link() const { return m_core.link(); }
    Journal *journal() const { return m_core.journal(); }
    const DailyLog &dailyLog() const { return m_log; }

signals:
    // The port opened for the first time: the station hears.
    void portOpened();
    // statusText() changed, or may have; after the event that changed it.
    void statusChanged(const QString &text);

private:
    void reportFailure(const QString &plain, const QString &message) const;
    void logLine(const QString &line);
    void updateStatus();
    QString localTimeText(const QDateTime &utc) const;

    ServiceReport m_report;
    DailyLog m_log;
    bool m_logFailing = false;
    bool m_statusPending = false;
    bool m_stopping = false;
    QDate m_today;
    int m_periodsToday = 0;
    int m_periodsThisRun = 0;
};
