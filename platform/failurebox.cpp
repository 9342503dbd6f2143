// The default failure report in an error box: the windows' half of failure.h.
#include "platform/failure.h"
#include "platform/messages.h"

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
