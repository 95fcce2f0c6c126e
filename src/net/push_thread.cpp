#include "net/push_thread.h"

#include "app/clock.h"
#include "app/log.h"
#include "app/text_utils.h"
#include "protocol/packet_parser.h"

namespace velquor {

PushThread::PushThread(ExchangeTimeouts timeouts, int pauseMs, InQueue& inQueue)
    : BaseNetThread("PushThread", nullptr, timeouts, pauseMs), inQueue_(inQueue) {}

PushThread::~PushThread() {
  StopAndJoin();
}

void PushThread::SetPushChannel(const std::string& id) {
  std::lock_guard<std::mutex> lock(channelMutex_);
  pushChannel_ = id;
}

std::string PushThread::PushChannel() const {
  std::lock_guard<std::mutex> lock(channelMutex_);
  return pushChannel_;
}

std::string PushThread::BuildPushUrl() const {
  // The tag goes in as the service sent it; only the time is escaped.
  return ServerUrl() + "/sub.php?id=op_" + PushChannel() + "&time=" + UrlEncode(ifModifiedSince_) +
         "&tag=" + ifNoneMatch_ + "&t=" + std::to_string(RequestClock().NowLocalSeconds() - 28800);
}

void PushThread::Run() {
  while (!StopRequested()) {
    std::vector<std::string> reply;
    NetResult result = HttpGet(BuildPushUrl(), reply, 1);
    if (result == NetResult::Stopped) break;
    const std::vector<std::string>& last = Http().LastReplyHeaders();
    ifModifiedSince_ = HeaderValue(last, "Last-Modified");
    ifNoneMatch_ = HeaderValue(last, "Etag");
    // Only a change of the link is reported: a poll that reached the service (any answer, a long poll
    // that ran out) says it is up, one that reached nothing says it is down.
    const bool up = LastAnswered() || result == NetResult::ReadTimeout;
    if (up != linkUp_) {
      linkUp_ = up;
      inQueue_.Push(std::make_unique<InLinkPacket>(up));
    }
    if (result == NetResult::Ok) {
      InPacketList packets = PacketParser(JoinReplyLines(reply));
      if (!packets.empty()) inQueue_.PushAll(std::move(packets));
    } else if (result == NetResult::ReadTimeout) {
      // The long poll simply ran out: poll again at once (a pause still holds the thread here).
      if (!Sleep(0)) break;
      continue;
    }
    if (!Sleep(PauseMs())) break;
  }
}

}  // namespace velquor
