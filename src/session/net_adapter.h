#pragma once
// The session's view of the real network facade.
#include <memory>

#include "net/net.h"
#include "session/session_net.h"

namespace velquor {

class MainThreadInvoker;

// A SessionNet over a new Net that hands its packets to the main thread through `invoker` (which must
// outlive it).
std::unique_ptr<SessionNet> MakeSessionNet(MainThreadInvoker& invoker, NetSettings settings = {});

}  // namespace velquor
