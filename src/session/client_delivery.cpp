// What the Client keeps so that nothing the operator wrote is lost: the delivery of each message, 重发, the
// state of the connection, and what a visitor list read after a re-login must not wipe out.
#include "app/log.h"
#include "protocol/out_packet.h"
#include "session/client.h"
#include "session/transcript.h"

namespace velquor {

namespace {

constexpr const char* kTag = "Client";

}  // namespace

std::string Client::SendOperatorMessage(const Visitor& visitor, const std::string& html) {
  Visitor* own = Own(&visitor);
  if (own == nullptr || own->CurrentChat() == nullptr) return {};
  // A message written while the connection is down would only wait behind the retries of the ones before
  // it and fail as they do: it waits here instead, and goes once the connection is back.
  Delivery& delivery =
      deliveries_.Add(own->vid, own->CurrentChat()->rid, html,
                      ConnectionInterrupted() ? DeliveryState::Held : DeliveryState::Sending);
  std::string entry = MarkedOperatorMsgEntry(user->opname, html, TranscriptTimeNow(), delivery.mark,
                                             DeliveryClass(delivery.state));
  own->CurrentChat()->transcript.push_back(entry);
  if (delivery.state == DeliveryState::Sending) SendDelivery(delivery);
  return entry;
}

void Client::SendDelivery(Delivery& delivery) {
  auto packet = std::make_unique<OutSendMsgPacket>(delivery.vid, delivery.rid, delivery.html);
  packet->receipt = delivery.receipt;
  Send(std::move(packet));
}

void Client::SetDeliveryState(Delivery& delivery, DeliveryState state) {
  const std::string_view from = DeliveryClass(delivery.state);
  const std::string_view to = DeliveryClass(state);
  delivery.state = state;
  Visitor* visitor = FindByVid(delivery.vid);
  if (visitor != nullptr && from != to) {
    // The entry is almost always among the last few of the current chat.
    for (const ChatSession& shown : visitor->Chats()) {
      auto& transcript = const_cast<ChatSession&>(shown).transcript;
      for (auto it = transcript.rbegin(); it != transcript.rend(); ++it)
        if (RemarkEntry(*it, delivery.mark, from, to)) break;
    }
  }
  Notify(MessageDeliveryEvent{
      .visitor = visitor, .mark = delivery.mark, .state = state, .cls = to, .previous = from});
}

void Client::Process_DOWN_REQUEST_SENT(InSentPacket& packet) {
  Delivery* delivery = deliveries_.ByReceipt(packet.receipt);
  if (delivery == nullptr || delivery->state != DeliveryState::Sending) return;
  SetDeliveryState(*delivery, DeliveryState::Delivered);
}

Client::ResendResult Client::Resend(std::string_view mark) {
  ResendResult result;
  Delivery* delivery = deliveries_.ByMark(mark);
  Visitor* visitor = delivery == nullptr
                         ? nullptr
                         : FindByVid(delivery->vid, [this](const Visitor& v) { return ChattingWithMe(v); });
  const std::string rid =
      visitor != nullptr && visitor->CurrentChat() != nullptr ? visitor->CurrentChat()->rid : std::string();
  result.refusal = CheckResend(delivery, visitor != nullptr, rid, mustRelogin);
  if (result.refusal != ResendRefusal::None) return result;
  Log::Info(kTag, "[Client::Resend] vid=" + delivery->vid);
  const std::string html = delivery->html;
  // The notice's link is spent: the stored notice says so too, so that a redrawn transcript agrees.
  const std::string link = " <a class='resend' id='r" + delivery->mark + "'";
  for (std::string& entry : visitor->CurrentChat()->transcript) {
    if (const size_t at = entry.find(link); at != std::string::npos) {
      entry.replace(at, link.size(), " <a class='resend done' id='r" + delivery->mark + "'");
      break;
    }
  }
  SetDeliveryState(*delivery, DeliveryState::Resent);
  result.visitor = visitor;
  result.entry = SendOperatorMessage(*visitor, html);
  return result;
}

std::string Client::LastFailedMark(const Visitor& visitor) const {
  if (visitor.CurrentChat() == nullptr) return {};
  const Delivery* failed = deliveries_.LastFailed(visitor.vid, visitor.CurrentChat()->rid);
  return failed != nullptr ? failed->mark : std::string();
}

int Client::OpenConversations() const {
  int open = WaitingCalls();
  for (const auto& visitor : visitors)
    if (ChattingWithMe(*visitor)) ++open;
  return open;
}

const std::string& Client::Draft(const Visitor& visitor) const {
  auto it = drafts_.find(visitor.vid);
  return it == drafts_.end() ? visitor.draftHtml : it->second;
}

// ---- the connection ------------------------------------------------------------------------------------

void Client::ConnectionLost() {
  if (interruptedSince_ != 0) return;
  interruptedSince_ = std::max<int64_t>(1, nowUtc_());
  reloggedInOutage_ = false;
  outageChats_.clear();
  for (const auto& visitor : visitors)
    if (ChattingWithMe(*visitor)) outageChats_.emplace_back(visitor->vid, visitor->DisplayName());
  Log::Info(kTag, "    [Client::ConnectionLost] chats=" + std::to_string(outageChats_.size()));
  Notify(ConnectionEvent{.interrupted = true, .since = interruptedSince_});
}

void Client::ConnectionBack() {
  if (interruptedSince_ == 0) return;
  const bool relogged = reloggedInOutage_;
  std::vector<std::string> ended;
  for (const auto& [vid, name] : outageChats_) {
    const Visitor* visitor = FindByVid(vid);
    if (visitor == nullptr || !ChattingWithMe(*visitor)) ended.push_back(name);
  }
  interruptedSince_ = 0;
  reloggedInOutage_ = false;
  outageChats_.clear();
  Log::Info(kTag, "    [Client::ConnectionBack] ended=" + std::to_string(ended.size()));
  Notify(ConnectionEvent{.interrupted = false, .since = 0});
  if (relogged) Notify(ReconnectedEvent{.endedChats = ended});
  // What was held goes out in the order it was written, to the chats that still go on.
  deliveries_.ForEachHeld([this](Delivery& delivery) {
    const Visitor* visitor = FindByVid(delivery.vid, [this](const Visitor& v) { return ChattingWithMe(v); });
    if (visitor != nullptr && visitor->CurrentChat()->rid == delivery.rid) {
      delivery.state = DeliveryState::Sending;
      SendDelivery(delivery);
    } else {
      SetDeliveryState(delivery, DeliveryState::Failed);
    }
  });
}

void Client::Process_DOWN_LINK(InLinkPacket& packet) {
  Log::Info(kTag, std::string("    Process_DOWN_LINK ") + (packet.up ? "up" : "down"));
  if (!packet.up) {
    ConnectionLost();
  } else if (!mustRelogin && !reloggedInOutage_) {
    // After a re-login the outage ends only with the fresh visitor list, which tells what ended meanwhile.
    ConnectionBack();
  }
}

void Client::CarryOver(VisitorOwners& old) {
  for (const auto& visitor : visitors) {
    if (auto it = drafts_.find(visitor->vid); it != drafts_.end()) visitor->draftHtml = it->second;
  }
  if (!reloggedInOutage_) return;
  // The list the service sends after a re-login knows nothing of the transcripts: the console keeps them,
  // and a chat of this operator that ended meanwhile stays in the list, where 我的历史对话 shows it.
  for (auto& older : old) {
    bool hasText = false;
    for (const ChatSession& chat : older->Chats()) hasText = hasText || !chat.transcript.empty();
    const bool wasMine = std::any_of(outageChats_.begin(), outageChats_.end(),
                                     [&](const auto& chat) { return chat.first == older->vid; });
    if (!hasText && !wasMine) continue;
    if (Visitor* now = FindByVid(older->vid)) {
      now->AdoptChats(*older);
      if (wasMine && !ChattingWithMe(*now)) now->isMine = true;
    } else if (wasMine) {
      older->isMine = true;
      older->typingText.clear();
      Visitor& kept = AppendVisitor(std::move(older));
      SetState(kept, VisitorChatEnded);
    }
  }
}

}  // namespace velquor
