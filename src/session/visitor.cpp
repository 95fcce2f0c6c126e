#include "session/visitor.h"

#include <algorithm>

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
  chats.push_back(std::make_unique<ChatSession>());
  currentChat = chats.back().get();
  currentChat->kind = kind;
  return *currentChat;
}

void Visitor::AddVisitorMsg(std::string_view msg, std::string_view time) {
  typingText.clear();
  // A message only reaches a visitor in a chat, which always has a chat record; should the service still
  // send one without it, keep the message in a record of its own rather than lose it.
  if (currentChat == nullptr) AddChat(2);
  currentChat->lastMsg = std::string(msg);
  std::string now;
  if (time.empty()) {
    now = TranscriptTimeNow();
    time = now;
  }
  currentChat->transcript.push_back(VisitorMsgEntry(DisplayName(), VisitorMessageHtml(msg), time));
  ++unreadCount;
}

void Visitor::ReplaceTranscript(std::string_view text) {
  if (currentChat == nullptr) AddChat(2);
  std::vector<std::string> entries = SplitServiceTranscript(text);
  std::vector<std::string>& held = currentChat->transcript;
  // The service sends a colleague's chat whole at each of its messages: mostly what is held and one more.
  const bool extends = entries.size() >= held.size() && std::equal(held.begin(), held.end(), entries.begin());
  if (!extends) ++currentChat->transcriptRewrites;
  held = std::move(entries);
}

}  // namespace velquor
