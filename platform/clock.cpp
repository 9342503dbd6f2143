#include "platform/clock.h"

Clock::Clock()
{
    m_monotonic.start();
}

QDateTime Clock::localNow() const
{
    return QDateTime::currentDateTime().addMSecs(m_offsetMs);
}

QDateTime Clock::utcNow() const
{
    return QDateTime::currentDateTimeUtc().addMSecs(m_offsetMs);
}

qint64 Clock::monotonicMs() const
{
    return m_monotonic.elapsed() + m_offsetMs;
}
