#include "platform/clock.h"

#include <time.h>

QDateTime Clock::localNow() const
{
    return QDateTime::currentDateTime().addMSecs(m_wallOffsetMs);
}

QDateTime Clock::utcNow() const
{
    return QDateTime::currentDateTimeUtc().addMSecs(m_wallOffsetMs);
}

qint64 Clock::monotonicMs() const
{
    // CLOCK_BOOTTIME goes on while the machine sleeps; CLOCK_MONOTONIC stops.
    timespec t{};
    ::clock_gettime(CLOCK_BOOTTIME, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000 + m_offsetMs;
}
