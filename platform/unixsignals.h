// SIGTERM, SIGINT and SIGHUP as events of the event loop. blockInEveryThread()
// must run first thing in main, before any thread exists, so that every
// thread inherits the block and the signals wait in the signalfd for the
// loop instead of interrupting whichever thread the kernel picks.
#pragma once

#include <QObject>

class QSocketNotifier;

class UnixSignals : public QObject {
    Q_OBJECT
public:
    static void blockInEveryThread();

    explicit UnixSignals(QObject *parent = nullptr);
    ~UnixSignals() override;

signals:
    void terminateRequested(int signal); // SIGTERM or SIGINT
    void reloadRequested();              // SIGHUP

private:
    void onReadable();

    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
};
