// The window's program as the tests build it to die by its own hand right
// after a journal server's first commit, before kelvara.db marks the rows
// sent: the crash the sync must come through. Only the tests build this;
// the package's kelvara has no such hook.
#include <csignal>

#include "journal/syncworker.h"

namespace {

const bool killsItself = [] {
    journal::afterServerCommitForTests = [] { ::raise(SIGKILL); };
    return true;
}();

} // namespace
