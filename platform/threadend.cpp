/*
 * Takes the thread from the caller first, then deletes it if it ended or ties its deletion to
 * finished().
 */
#include "platform/threadend.h"

#include <QThread>

bool endThreadBy(QThread *&thread, QDeadlineTimer deadline)
{
    if (!thread)
        return true;
    QThread *t = thread;
    thread = nullptr;
    if (t->wait(deadline)) {
        delete t;
        return true;
    }
    QObject::connect(t, &QThread::finished, t, &QObject::deleteLater);
    return false;
}
