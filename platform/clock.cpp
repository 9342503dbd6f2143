/*
 * Each Clock reading is a base plus an offset: the base is the live system clock, or the values
 * hold() froze, and the offset is what the step calls added, so a held clock still moves by its
 * steps.
 */
#include "platform/clock.h"

#include <time.h>

namespace {

qint64 bootTimeMs()
{
    // CLOCK_BOOTTIME goes on while the machine sleeps; CLOCK_MONOTONIC stops.
    timespec t{};
    ::clock_gettime(CLOCK_BOOTTIME, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

} // namespace

double bootTimeMsExact()
{
    // Neither hold() nor the step calls affect this reading.
    timespec t{};
    ::clock_gettime(CLOCK_BOOTTIME, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

QDateTime Clock::localNow() const
{
    const QDateTime now = m_held ? m_heldUtc.toLocalTime() : QDateTime::currentDateTime();
    return now.addMSecs(m_wallOffsetMs);
}

QDateTime Clock::utcNow() const
{
    const QDateTime now = m_held ? m_heldUtc : QDateTime::currentDateTimeUtc();
    return now.addMSecs(m_wallOffsetMs);
}

qint64 Clock::monotonicMs() const
{
    return (m_held ? m_heldMonotonicMs : bootTimeMs()) + m_offsetMs;
}

qint64 Clock::paceMs() const
{
    return (m_held ? m_heldMonotonicMs : bootTimeMs()) + m_paceOffsetMs;
}

void Clock::hold()
{
    // A second call keeps the instant first frozen, so held time does not jump.
    if (m_held)
        return;
    m_heldUtc = QDateTime::currentDateTimeUtc();
    m_heldMonotonicMs = bootTimeMs();
    m_held = true;
}
