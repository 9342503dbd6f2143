// The current local date and time and a monotonic reading in milliseconds.
// Tests step it forward instead of sleeping: both readings move together.
#pragma once

#include <QDateTime>
#include <QElapsedTimer>

class Clock {
public:
    Clock();
    QDateTime localNow() const;
    // The same instant in UTC: no time-zone work, so cheap enough for the
    // moment between a busy byte and the frame that answers it.
    QDateTime utcNow() const;
    qint64 monotonicMs() const;
    void step(qint64 ms) { m_offsetMs += ms; }

private:
    QElapsedTimer m_monotonic;
    qint64 m_offsetMs = 0;
};
