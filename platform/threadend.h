// The end of a worker's thread on a deadline every worker shares. A thread
// that has ended is deleted; one still busy (a Hamlib call that does not
// return, a connect to a silent server) is left to end on its own and
// delete itself then: the program never waits past the deadline and never
// destroys a thread that runs.
#pragma once

#include <QDeadlineTimer>

class QThread;

// True when the thread ended in time; thread is null afterwards either way.
bool endThreadBy(QThread *&thread, QDeadlineTimer deadline);
