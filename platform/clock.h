// The current local date and time and a monotonic reading in milliseconds.
// Tests step it forward instead of sleeping: both readings move together.
#pragma once

#include <QDateTime>
#include <QElapsedTimer>

class Clock {
public:
    Clock();
    QDateTime localNow() const;
    qint64 monotonicMs() const;
    void step(qint64 ms) { m_offsetMs += ms; }

private:
    QElapsedTimer m_monotonic;
    qint64 m_offsetMs = 0;
};
