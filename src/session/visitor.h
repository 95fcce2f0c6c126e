#pragma once
// A visitor of the site with the pages it has seen and its chats. The Client owns every Visitor; windows and
// the unread list only point at them.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/service_time.h"

namespace velquor {

// Visitor states as the service and the visitor list know them.
enum VisitorState : int {
  VisitorLeft = 0,
  VisitorBrowsing = 1,
  VisitorChatEnded = 2,
  VisitorChatOthers = 4,
  VisitorChatMine = 5,
  VisitorCalling = 7,
  VisitorInvited = 8,
};

struct Page {
  std::string title;
  std::string url;
  ServiceTime time;
};

// One chat, chat request or invitation of a visitor.
class ChatSession {
 public:
  // 1: made from a chat request; 2: made from a running chat; 0: an invitation was recorded in it.
  int kind = 0;
  // No packet fills it; typing requests send it empty.
  std::string sid;
  std::string sessionid;
  std::string rid;
  std::string callInfo;
  ServiceTime requestTime;
  ServiceTime chatStartTime;
  ServiceTime endTime;
  std::string opid;
  std::string oplogin;
  std::string opname;
  std::string lastMsg;
  // The invitation recorded here is one this console sent: the operator needs no alert of their own act.
  bool invitedHere = false;
  // One HTML fragment per entry, oldest first.
  std::vector<std::string> transcript;
  // Counts the changes to `transcript` that were not entries appended at its end, so that a view showing it
  // knows when appending the new entries is not enough.
  unsigned transcriptRewrites = 0;
};

class Visitor {
 public:
  Visitor() = default;
  Visitor(const Visitor&) = delete;
  Visitor& operator=(const Visitor&) = delete;

  // What most events read or write comes first, in as few cache lines as it takes: with tens of thousands
  // of visitors every other line an event touches is another wait on memory.
  int state = VisitorBrowsing;
  int unreadCount = 0;
  std::string vid;

 private:
  // One of `chats_`, or none. Kept in its place among the fields that events touch most.
  ChatSession* currentChat_ = nullptr;

 public:
  bool isMine = false;
  ServiceTime lastPageTime;
  std::vector<Page> pages;
  std::string typingText;
  ServiceTime leftTime;
  std::string pageUrl;
  std::string pageTitle;
  std::string guestid;
  std::string guestname;
  std::string ip;
  std::string region;
  std::string guestextra;
  std::string refer_url;
  std::string keyname;
  std::string keyvalue;
  ServiceTime firstSeen;
  std::string callNumber;
  std::string draftHtml;

  // The chats, oldest first, and the current one (none before the first). A visitor the windows are handed
  // is const, and so is every chat they reach through it.
  // (A hand-written range: clang's fuzz build cannot compile this standard library's range adaptors.)
  class ChatRange {
   public:
    using Owned = std::vector<std::unique_ptr<ChatSession>>;
    class Iterator {
     public:
      explicit Iterator(Owned::const_iterator at) : at_(at) {}
      const ChatSession& operator*() const { return **at_; }
      Iterator& operator++() {
        ++at_;
        return *this;
      }
      bool operator==(const Iterator& other) const { return at_ == other.at_; }

     private:
      Owned::const_iterator at_;
    };
    explicit ChatRange(const Owned& chats) : chats_(chats) {}
    Iterator begin() const { return Iterator(chats_.begin()); }
    Iterator end() const { return Iterator(chats_.end()); }
    size_t size() const { return chats_.size(); }
    bool empty() const { return chats_.empty(); }

   private:
    const Owned& chats_;
  };
  ChatRange Chats() const { return ChatRange(chats_); }
  const ChatSession* CurrentChat() const { return currentChat_; }
  ChatSession* CurrentChat() { return currentChat_; }

  // guestname[region], or 访客[ip] for a visitor without a name.
  std::string DisplayName() const;

  void AddPage(std::string title, std::string url, ServiceTime time);
  // Appends a new chat and makes it current.
  ChatSession& AddChat(int kind);
  // Appends the visitor's message to the current chat's transcript (made when there is none). `time` is the
  // entry's time text; empty means now. Pictures in a file offer may come from `serviceHost` besides data:
  // URLs.
  void AddVisitorMsg(std::string_view msg, std::string_view time = {}, std::string_view serviceHost = {});
  // Takes the chats of an earlier record of the same visitor, before its own; when both records' current
  // chat is the same chat and this one has no transcript yet, the earlier transcript fills it.
  void AdoptChats(Visitor& earlier);
  // Replaces the current chat's transcript by a transcript the service sent whole. One that only adds
  // entries to the end of the transcript held counts as appended.
  void ReplaceTranscript(std::string_view text, std::string_view serviceHost = {});

 private:
  std::vector<std::unique_ptr<ChatSession>> chats_;
};

}  // namespace velquor
