#include "session/delivery_book.h"

#include <cstdio>

namespace velquor {

DeliveryBook::DeliveryBook(uint64_t salt) : salt_(salt) {}

Delivery& DeliveryBook::Add(std::string vid, std::string rid, std::string html, DeliveryState state) {
  if (book_.size() >= kKept) book_.pop_front();
  Delivery& d = book_.emplace_back();
  d.receipt = next_++;
  char mark[40];
  std::snprintf(mark, sizeof mark, "m%016llx%llu", static_cast<unsigned long long>(salt_),
                static_cast<unsigned long long>(d.receipt));
  d.mark = mark;
  d.vid = std::move(vid);
  d.rid = std::move(rid);
  d.html = std::move(html);
  d.state = state;
  return d;
}

Delivery* DeliveryBook::ByReceipt(uint64_t receipt) {
  // Receipts grow along the book, so the position is known without a search.
  if (book_.empty() || receipt < book_.front().receipt || receipt > book_.back().receipt) return nullptr;
  return &book_[receipt - book_.front().receipt];
}

Delivery* DeliveryBook::ByMark(std::string_view mark) {
  for (Delivery& d : book_)
    if (d.mark == mark) return &d;
  return nullptr;
}

const Delivery* DeliveryBook::LastFailed(std::string_view vid, std::string_view rid) const {
  for (auto it = book_.rbegin(); it != book_.rend(); ++it)
    if (it->state == DeliveryState::Failed && it->vid == vid && it->rid == rid) return &*it;
  return nullptr;
}

std::string_view DeliveryClass(DeliveryState state) {
  switch (state) {
    case DeliveryState::Sending:
    case DeliveryState::Held:
      return "sending";
    case DeliveryState::Failed:
    case DeliveryState::Resent:
      return "unsent";
    case DeliveryState::Delivered:
      break;
  }
  return {};
}

ResendRefusal CheckResend(const Delivery* delivery, bool chattingWithMe, std::string_view currentRid,
                          bool offline) {
  if (delivery == nullptr || delivery->state != DeliveryState::Failed) return ResendRefusal::Unknown;
  if (!chattingWithMe || currentRid != delivery->rid) return ResendRefusal::ChatEnded;
  if (offline) return ResendRefusal::Offline;
  return ResendRefusal::None;
}

}  // namespace velquor
