/*
 * Raises the niceness of the calling thread alone, by thread id.
 */
#include "platform/background.h"

#include <sys/resource.h>
#include <unistd.h>

namespace platform {

void giveWayToThePoll()
{
    (void)::setpriority(PRIO_PROCESS, id_t(::gettid()), kBackgroundNice);
}

} // namespace platform
