// Rows the journal could not take yet, kept on disk until it can: one JSON
// object a line, appended and flushed to the disk with each row, so that
// they outlive the program however it ends. The file lies beside the
// journal (kelvara.db.waiting); where that folder takes nothing (read-only,
// gone), in the user's state folder under a name made from the journal's
// path. Whichever program next opens that journal takes them in.
#pragma once

#include <QString>

#include <vector>

#include "journal/journalrow.h"

namespace journal {

// One row as a line (no line end), and back; nothing for a line that is
// not one (a torn last line from a write cut short).
QByteArray encodeWaitingRow(const JournalRow &row);
std::optional<JournalRow> decodeWaitingRow(const QByteArray &line);

// $XDG_STATE_HOME/kelvara, by default ~/.local/state/kelvara.
QString defaultWaitingFolder();

class WaitingRows {
public:
    explicit WaitingRows(const QString &journalPath, const QString &fallbackFolder = defaultWaitingFolder());
    ~WaitingRows();
    WaitingRows(const WaitingRows &) = delete;
    WaitingRows &operator=(const WaitingRows &) = delete;

    QString besideJournal() const { return m_beside; }
    QString inStateFolder() const { return m_fallback; }

    // On the disk before it returns, all or none. False when neither
    // place takes them; error() says why the last one refused.
    bool append(const std::vector<JournalRow> &rows);
    QString error() const { return m_error; }

    // Whether either file holds rows, where they are, and the rows of both
    // in the order written.
    bool any() const;
    QStringList files() const;
    std::vector<JournalRow> read() const;
    // Once the journal has committed what read() gave.
    void remove();

private:
    bool openFor(const QString &path);
    void close();

    const QString m_beside;
    const QString m_fallback;
    int m_fd = -1;
    QString m_openPath;
    QString m_error;
};

} // namespace journal
