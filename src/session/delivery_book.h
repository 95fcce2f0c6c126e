#pragma once
// What became of each message the operator wrote: under way until the service answers its request, then
// delivered; failed after the worker's retries; held while the connection is down, to go out in order once
// it is back. The book also says whether a failed message may be sent again (重发): once, and only to the
// chat it was written in.
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace velquor {

enum class DeliveryState {
  Sending,    // handed to the network; the service has not answered yet
  Held,       // kept back while the connection is down; goes out when it is back
  Delivered,  // the service answered the request
  Failed,     // no answer after the retries; the failure notice offers 重发
  Resent,     // failed, and sent again as a new message (which has its own entry)
};

struct Delivery {
  uint64_t receipt = 0;
  // The id of the transcript entry and of the notice's link: unguessable, so that no markup a visitor
  // manages to get into the transcript can address it.
  std::string mark;
  std::string vid;
  std::string rid;
  std::string html;
  DeliveryState state = DeliveryState::Sending;
};

class DeliveryBook {
 public:
  // `salt` makes the marks of one run unlike those of any other.
  explicit DeliveryBook(uint64_t salt);

  Delivery& Add(std::string vid, std::string rid, std::string html, DeliveryState state);
  Delivery* ByReceipt(uint64_t receipt);
  Delivery* ByMark(std::string_view mark);
  // The newest failed message of this chat (vid and rid) not yet sent again, or none.
  const Delivery* LastFailed(std::string_view vid, std::string_view rid) const;
  // Held messages, oldest first.
  template <class F>
  void ForEachHeld(F&& f) {
    for (Delivery& d : book_)
      if (d.state == DeliveryState::Held) f(d);
  }

 private:
  // Old deliveries are forgotten: a day of busy chats stays far below this.
  static constexpr size_t kKept = 4096;
  uint64_t salt_;
  uint64_t next_ = 1;
  std::deque<Delivery> book_;
};

// The class an operator's entry carries in each state; none once delivered.
std::string_view DeliveryClass(DeliveryState state);

// Why a 重发 does nothing.
enum class ResendRefusal {
  None,
  Unknown,    // no such failed message (a second click, a forged link)
  ChatEnded,  // the visitor's chat with this operator is over, or it is another chat now
  Offline,    // the session is being logged in again
};

// The rule: a failed message goes again only once, only while the same chat goes on with this operator and
// the session is up.
ResendRefusal CheckResend(const Delivery* delivery, bool chattingWithMe, std::string_view currentRid,
                          bool offline);

}  // namespace velquor
