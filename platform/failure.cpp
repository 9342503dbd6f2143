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

void RepeatGuard::run(const std::function<void()> &handler, const Report &report)
{
    try {
        handler();
        m_reported = false;
    } catch (const EFailure &e) {
        if (m_reported)
            return;
        m_reported = true;
        report(e.message());
    }
}
