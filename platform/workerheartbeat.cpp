/*
 * Numbers the tasks it posts, and judges the worker by whether the last number has come back.
 */
#include "platform/workerheartbeat.h"

#include <utility>

WorkerHeartbeat::WorkerHeartbeat(QString name, Post post, std::chrono::milliseconds limit)
    : m_name(std::move(name)), m_post(std::move(post)), m_limit(limit)
{
}

QString WorkerHeartbeat::check(qint64 nowMs)
{
    if (m_answered->load() == m_asked) {
        ++m_asked;
        m_askedAtMs = nowMs;
        // The task holds its own share of the counter and stores n; until then check() posts
        // nothing new.
        m_post([answered = m_answered, n = m_asked] { answered->store(n); });
        return {};
    }
    const qint64 waited = nowMs - m_askedAtMs;
    if (waited <= m_limit.count())
        return {};
    return QStringLiteral("%1: no answer for %2 s").arg(m_name).arg(waited / 1000);
}
