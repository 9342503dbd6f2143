// The journal server window: the server's URI and this station's name as
// kelvara.conf keeps them, a "Test connection" run off the GUI thread, and
// the sync's state (server reached, rows waiting) as it changes. It holds
// values only; saving them is the owner's business (setSave), done off the
// GUI thread, since kelvara.conf is synced to the disk.
#pragma once

#include <QDialog>

#include <functional>

#include "journal/syncstate.h"

class QLabel;
class QLineEdit;
class QPushButton;

class ServerWindow : public QDialog {
    Q_OBJECT
public:
    explicit ServerWindow(QWidget *parent = nullptr);

    void setValues(const QString &server, const QString &station);
    QString server() const;
    QString station() const;
    // write saves the values, on a thread of Qt's pool, and returns empty
    // or why it could not; saved then runs on the GUI thread after a save
    // that worked.
    void setSave(std::function<QString(const QString &server, const QString &station)> write,
                 std::function<void()> saved = {});
    bool saving() const { return m_saving; }
    // The sync's state; configured false when no server is set.
    void showState(bool configured, const SyncState &state);

    void testConnection();
    void save();
    bool testRunning() const { return m_testing; }

    QLineEdit *serverEdit;
    QLineEdit *stationEdit;
    QPushButton *testButton;
    QPushButton *saveButton;
    QPushButton *closeButton;
    QLabel *testResult;
    QLabel *reachedLabel;
    QLabel *waitingLabel;
    QLabel *saveResult;

signals:
    void testFinished(bool ok, const QString &text);

protected:
    void showEvent(QShowEvent *event) override;

private:
    // A status line's new text; the window grows to show it whole rather
    // than squeeze the fields.
    void setStatus(QLabel *line, const QString &text);

    std::function<QString(const QString &, const QString &)> m_save;
    std::function<void()> m_saved;
    bool m_testing = false;
    bool m_saving = false;
};
