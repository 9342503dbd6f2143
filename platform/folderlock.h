// FolderLock: one station program a folder. The window and kelvarad each
// take it on their start folder before they open the journal; a second one
// started there refuses with one line naming the program, its pid and the
// folder. It is an advisory lock (flock) on kelvara.lock, so the kernel lets
// it go with the process, also after kill -9: nothing stale is left to clear.
// Readers (History, kelvara-journal, kelvara-web) never take it.
#pragma once

#include <QString>

class FolderLock {
public:
    static constexpr char kFileName[] = "kelvara.lock";

    FolderLock(const QString &folder, const QString &program);
    ~FolderLock();
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

    // True when this program now holds the folder, or when the lock cannot
    // be kept there at all (a folder it may not write): nothing is refused
    // then. False when another program holds it: refusal() says which.
    bool take();
    QString refusal() const { return m_refusal; }
    // The holder's pid, as the lock file names it (0: not known).
    qint64 holderPid() const { return m_holderPid; }

private:
    QString m_folder;
    QString m_program;
    int m_fd = -1;
    QString m_refusal;
    qint64 m_holderPid = 0;
};
