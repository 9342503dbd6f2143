// How a station's StationLive follows what happens to its port, its CAT
// switch and its busy periods. The window and kelvarad both tell it the same
// events, so the row a watcher sees means the same whichever face runs the
// station. Each call says whether the state changed, and stamps changedUtc
// with the instant given when it did.
#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

#include "journal/stationlive.h"

class LiveState {
public:
    const StationLive &state() const { return m_live; }

    bool portOpened(const QString &device, const QDateTime &nowUtc);
    // An open that failed: waited for, or still lost (a new device name
    // may have been chosen meanwhile).
    bool portAwaited(const QString &device, const QDateTime &nowUtc);
    bool portLost(const QDateTime &nowUtc);
    bool portClosed(const QDateTime &nowUtc);
    bool catSwitched(bool on, const QDateTime &nowUtc);
    bool periodStarted(const QDateTime &startUtc, const QDateTime &nowUtc);
    bool periodFrequency(const QString &text, std::optional<qint64> hz, const QDateTime &nowUtc);
    // text and hz: the period's own reply, empty when none came.
    bool periodEnded(const QString &text, std::optional<qint64> hz, const QDateTime &nowUtc);

private:
    bool settle(const StationLive &next, const QDateTime &nowUtc);
    void closeSquelch(StationLive &live) const;

    StationLive m_live;
    QString m_lastText; // of the last period that had a reply
    std::optional<qint64> m_lastHz;
};
