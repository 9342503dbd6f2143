// What the sync to the journal server tells the windows: whether the server
// is reached and how many rows of kelvara.db it has not yet confirmed.
#pragma once

#include <QMetaType>
#include <QString>

struct SyncState {
    bool reached = false; // the last attempt connected and sent
    int waiting = -1;     // rows not yet confirmed; -1 while unknown
    QString problem;      // why it is not reached (no password), empty when it is

    bool operator==(const SyncState &) const = default;
};

Q_DECLARE_METATYPE(SyncState)
