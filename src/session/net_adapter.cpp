#include <stdexcept>

#include "session/client.h"

namespace velquor {

std::unique_ptr<SessionNet> Client::MakeNet(MainThreadInvoker&) {
  throw std::logic_error("the network facade is not built yet");
}

}  // namespace velquor
