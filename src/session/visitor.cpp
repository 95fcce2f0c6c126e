#include "session/visitor.h"

#include <algorithm>
#include <iterator>

#include "session/transcript.h"

namespace velquor {

std::string Visitor::DisplayName() const {
  if (!guestname.empty()) return guestname + "[" + region + "]";
  return "访客[" + ip + "]";
}

void Visitor::AddPage(std::string title, std::string url, ServiceTime time) {
  pages.push_back(Page{std::move(title), std::move(url), time});
}

ChatSession& Visitor::AddChat(int kind) {
  chats_.push_back(std::make_unique<ChatSession>());
  currentChat_ = chats_.back().get();
  currentChat_->kind = kind;
  return *currentChat_;
}

void Visitor::AddVisitorMsg(std::string_view msg, std::string_view time, std::string_view serviceHost) {
  typingText.clear();
  // A message only reaches a visitor in a chat, which always has a chat record; should the service still
  // send one without it, keep the message in a record of its own rather than lose it.
  if (currentChat_ == nullptr) AddChat(2);
  currentChat_->lastMsg = std::string(msg);
  std::string now;
  if (time.empty()) {
    now = TranscriptTimeNow();
    time = now;
  }
  currentChat_->transcript.push_back(
      VisitorMsgEntry(DisplayName(), VisitorMessageHtml(msg, serviceHost), time));
  ++unreadCount;
}

void Visitor::AdoptChats(Visitor& earlier) {
  if (this == &earlier) return;
  ChatSession* oldCurrent = earlier.currentChat_;
  if (currentChat_ != nullptr && oldCurrent != nullptr && currentChat_->rid == oldCurrent->rid &&
      currentChat_->transcript.empty()) {
    currentChat_->transcript = std::move(oldCurrent->transcript);
    std::erase_if(earlier.chats_, [&](const auto& chat) { return chat.get() == oldCurrent; });
  }
  chats_.insert(chats_.begin(), std::make_move_iterator(earlier.chats_.begin()),
                std::make_move_iterator(earlier.chats_.end()));
  earlier.chats_.clear();
  earlier.currentChat_ = nullptr;
  if (currentChat_ == nullptr && !chats_.empty()) currentChat_ = chats_.back().get();
}

void Visitor::ReplaceTranscript(std::string_view text, std::string_view serviceHost) {
  if (currentChat_ == nullptr) AddChat(2);
  std::vector<std::string> entries = SplitServiceTranscript(text, serviceHost);
  std::vector<std::string>& held = currentChat_->transcript;
  // The service sends a colleague's chat whole at each of its messages: mostly what is held and one more.
  const bool extends = entries.size() >= held.size() && std::equal(held.begin(), held.end(), entries.begin());
  if (!extends) ++currentChat_->transcriptRewrites;
  held = std::move(entries);
}

}  // namespace velquor
