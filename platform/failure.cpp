#include "platform/failure.h"

#include "platform/messages.h"

QString failureText(const QString &message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void reportFailure(const QString &message)
{
    showErrorBox(failureText(message));
}

void guard(const std::function<void()> &handler)
{
    try {
        handler();
    } catch (const EFailure &e) {
        reportFailure(e.message());
    }
}

void RepeatGuard::run(const std::function<void()> &handler)
{
    try {
        handler();
        m_lastReported.clear();
    } catch (const EFailure &e) {
        if (e.message() == m_lastReported)
            return;
        m_lastReported = e.message();
        reportFailure(e.message());
    }
}
