#include "net/pull_thread.h"

#include "app/log.h"

namespace velquor {

PullThread::PullThread(CookieJar* jar, ExchangeTimeouts timeouts, int pauseMs)
    : BaseNetThread("PullThread", jar, timeouts, pauseMs) {}

PullThread::~PullThread() {
  StopAndJoin();
}

void PullThread::Run() {
  while (!StopRequested()) {
    try {
      if (KeepaliveRequester* r = requester_.load()) r->KeepaliveOnce();
    } catch (const std::exception& e) {
      Log::Exception("Net", std::string("[PullThread] ") + e.what());
    }
    // A pause ends this wait; the resume then queues the next keep-alive at once.
    if (!Sleep(PauseMs())) break;
  }
}

}  // namespace velquor
