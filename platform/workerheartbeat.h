// WorkerHeartbeat: whether a worker still answers. Each check() hands the
// worker a small task through post (queued to an object in its thread, or
// to its pool) unless one is still on its way; a task that has waited longer
// than the limit means the worker is stuck in something (an fsync that does
// not return, a device call that hangs). Checked from the thread that owns
// the worker, never from the worker's own.
#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

class WorkerHeartbeat {
public:
    using Post = std::function<void(std::function<void()>)>;

    WorkerHeartbeat(QString name, Post post, std::chrono::milliseconds limit);

    // Empty while the worker answers; else "journal writer: no answer for 31 s".
    QString check(qint64 nowMs);
    void setLimit(std::chrono::milliseconds limit) { m_limit = limit; }
    const QString &name() const { return m_name; }

private:
    QString m_name;
    Post m_post;
    std::chrono::milliseconds m_limit;
    // Shared with the tasks on their way, which may run after this is gone.
    std::shared_ptr<std::atomic<quint64>> m_answered = std::make_shared<std::atomic<quint64>>(0);
    quint64 m_asked = 0;
    qint64 m_askedAtMs = 0;
};
