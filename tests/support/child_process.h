#pragma once
#include <sys/types.h>

namespace velquor::test {

// Asks the child `pid` to end (SIGTERM), kills it when it has not ended within five seconds, and reaps it.
void StopChild(pid_t pid);

}  // namespace velquor::test
