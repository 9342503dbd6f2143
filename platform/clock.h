// The current local date and time and a monotonic reading in milliseconds.
// The monotonic reading counts time spent suspended, so a period across a
// suspend lasts as long as its start and end times say. Tests step it
// forward instead of sleeping: step() moves both readings together,
// stepWall() the date and time alone (a clock adjustment, midnight), and
// hold() stops real time from adding to them, so a stepped period lasts
// exactly the steps however slowly the machine runs.
// The pace reading is the time that really passed, suspend included, for
// noticing stalled polls and a silent radio: step() leaves it (a stepped
// period had its polls all along), hold() stops it too, and stepPace()
// alone moves it (a stall or a suspend).
#pragma once

#include <QDateTime>

// The reading monotonicMs() is made of, with its fraction: for audio placed
// on the same time line as the busy periods.
double bootTimeMsExact();

class Clock {
public:
    QDateTime localNow() const;
    // The same instant in UTC: no time-zone work, so cheap enough for the
    // moment between a busy byte and the frame that answers it.
    QDateTime utcNow() const;
    qint64 monotonicMs() const;
    qint64 paceMs() const;
    void step(qint64 ms)
    {
        m_offsetMs += ms;
        m_wallOffsetMs += ms;
    }
    void stepWall(qint64 ms) { m_wallOffsetMs += ms; }
    void stepPace(qint64 ms) { m_paceOffsetMs += ms; }
    void hold();

private:
    qint64 m_offsetMs = 0;
    qint64 m_wallOffsetMs = 0;
    qint64 m_paceOffsetMs = 0;
    bool m_held = false;
    QDateTime m_heldUtc;
    qint64 m_heldMonotonicMs = 0;
};
