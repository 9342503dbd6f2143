/*
 * Finishes failure texts for display and remembers whether a handler's last run failed.
 */
#include "platform/failure.h"

QString failureText(const QString &message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void RepeatGuard::run(const std::function<void()> &handler, const Report &report)
{
    try {
        handler();
        m_reported = false;
    } catch (const EFailure &e) {
        if (m_reported)
            return;
        // Set before reporting, so a handler run again while the report is showing stays quiet.
        m_reported = true;
        report(e.message());
    }
}
