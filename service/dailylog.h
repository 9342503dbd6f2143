// The headless station's log: one file a day, log/YYYY-MM-DD.txt under the
// station's folder, named by the local date on which each line was logged.
// Each line goes in the locale's encoding with CR LF, as Save data writes
// the window's log, and reaches the file before append() returns.
#pragma once

#include <QDate>
#include <QString>

class DailyLog {
public:
    explicit DailyLog(const QString &folder);

    QString pathFor(const QDate &date) const;
    // Raises EInOutError with the file I/O texts; a line not written is not
    // half written.
    void append(const QDate &date, const QString &line);
    // Lines already in the file of that date (0 when there is none).
    int linesOn(const QDate &date) const;

private:
    QString m_folder; // the log folder itself
};
