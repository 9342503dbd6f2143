// What a station is doing now, for those who watch from afar (the web
// view): its port, whether the squelch is open and on which frequency. Kept
// on the journal server as one small row per station (station_now),
// replaced at each change and refreshed now and then while the station
// runs, so a watcher can tell a quiet station from one that stopped.
#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>

#include <optional>

struct StationLive {
    enum class Port {
        NotOpen, // not opened yet, or closed (CAT off counts as open)
        Open,
        Lost, // it failed and is tried again
    };
    Port port = Port::NotOpen;
    QString device;               // the port's device or rig address
    bool catOn = false;
    bool squelchOpen = false;     // a period runs
    QDateTime openSinceUtc;       // its start; invalid while closed
    QString frequencyText;        // the running period's, else the last heard; empty: none yet
    std::optional<qint64> frequencyHz;
    QDateTime changedUtc;         // when any of the above last changed

    friend bool operator==(const StationLive &, const StationLive &) = default;
};

Q_DECLARE_METATYPE(StationLive)

// "not open", "open", "lost": the words stored in station_now.port.
QString portWord(StationLive::Port port);
