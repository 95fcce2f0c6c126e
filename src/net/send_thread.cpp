#include "net/send_thread.h"

#include "app/log.h"
#include "protocol/in_packet.h"
#include "protocol/out_packet.h"
#include "protocol/packet_parser.h"

namespace velquor {

SendThread::SendThread(CookieJar* jar, ExchangeTimeouts timeouts, OutQueue& sendQueue, InQueue& inQueue)
    : BaseNetThread("SendThread", jar, timeouts, 0), sendQueue_(sendQueue), inQueue_(inQueue) {}

SendThread::~SendThread() {
  // Joined here rather than in the base destructor, because Run still uses this class's queue
  // references.
  StopAndJoin();
}

void SendThread::Run() {
  while (WaitForWork()) {
    std::vector<std::unique_ptr<OutPacket>> list;
    sendQueue_.TakeAll(list);
    for (auto& request : list) {
      // A stop ends the batch early; the requests left in it are destroyed unsent, with no
      // InTimeoutPacket.
      if (StopRequested()) break;
      SendOne(std::move(request));
    }
  }
}

void SendThread::SendOne(std::unique_ptr<OutPacket> request) {
  NetResult result = NetResult::Failed;
  NetDetail detail = NetDetail::None;
  std::string text;
  try {
    std::vector<std::string> reply;
    std::string url = ServerUrl() + request->BuildUrl();
    if (request->method == OutPacket::kPost)
      result = HttpPost(url, request->GetParams(), reply, request->attempts);
    else
      result = HttpGet(url, reply, request->attempts);
    detail = LastDetail();
    text = JoinReplyLines(reply);
    // A reply with nothing in it is as good as no reply.
    if (text.empty()) result = NetResult::ConnectFailed;
  } catch (const std::exception& e) {
    Log::Exception("Net", std::string("[SendThread] ") + e.what());
    result = NetResult::Failed;
  }
  if (result == NetResult::Ok) {
    InPacketList packets = PacketParser(std::move(text));
    if (request->receipt != 0) packets.push_back(std::make_unique<InSentPacket>(request->receipt));
    if (!packets.empty()) inQueue_.PushAll(std::move(packets));
    return;
  }
  inQueue_.Push(std::make_unique<InTimeoutPacket>(std::move(request), detail));
}

}  // namespace velquor
