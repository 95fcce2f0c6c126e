#pragma once
// The session's own unit tests set up a Client's model directly (a visitor in a given state, a user already
// logged in, a flag) without feeding the packets that would lead there; UI tests feed packets
// (feed_client.h) and come here only for what no packet reaches, saying why. The windows cannot: the model
// is private to the Client, and only these helpers reach it. Visitors are planted through the Client's own
// list operations, so its vid index stays exact; a test must not change a planted visitor's vid.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "session/client.h"

namespace velquor {

struct ClientModelAccess {
  static Visitor& Plant(Client& client, std::unique_ptr<Visitor> visitor) {
    return client.AppendVisitor(std::move(visitor));
  }
  static Visitor& PlantFirst(Client& client, std::unique_ptr<Visitor> visitor) {
    return client.PrependVisitor(std::move(visitor));
  }
  static void Replace(Client& client, VisitorOwners list) { client.ReplaceVisitors(std::move(list)); }
  static void Erase(Client& client, const Visitor* visitor) {
    client.RemoveUnread(visitor);
    if (client.currentVisitor == visitor) client.currentVisitor = nullptr;
    client.EraseVisitor(visitor);
  }
  static Visitor& Edit(Client& client, const Visitor* visitor) { return *client.Own(visitor); }
  static void SetState(Client& client, const Visitor* visitor, int state) {
    client.SetState(*client.Own(visitor), state);
  }
  static User& EditUser(Client& client) { return *client.user; }
  static const std::vector<Visitor*>& Unread(const Client& client) { return client.unreadVisitors; }
  static void SetUnread(Client& client, std::vector<Visitor*> list) { client.SetUnreadList(std::move(list)); }
  static Visitor*& Current(Client& client) { return client.currentVisitor; }
  static bool& MustRelogin(Client& client) { return client.mustRelogin; }
  static bool& Utf8(Client& client) { return client.utf8; }
  template <class Event>
  static bool Notify(Client& client, const Event& event) {
    return client.Notify(event);
  }
};

namespace test {

// A visitor appended to the list, for the test to fill in.
inline Visitor& PlantVisitor(Client& client, const std::string& vid, int state = VisitorBrowsing) {
  auto visitor = std::make_unique<Visitor>();
  visitor->vid = vid;
  visitor->state = state;
  return ClientModelAccess::Plant(client, std::move(visitor));
}

inline Visitor& PlantVisitor(Client& client, std::unique_ptr<Visitor> visitor) {
  return ClientModelAccess::Plant(client, std::move(visitor));
}

// The Client's own record behind a pointer the windows were handed, to change what a packet would have.
inline Visitor& EditVisitor(Client& client, const Visitor* visitor) {
  return ClientModelAccess::Edit(client, visitor);
}

// Changes a listed visitor's state as a packet would (the Client files its visitors by state).
inline void SetVisitorState(Client& client, const Visitor* visitor, int state) {
  ClientModelAccess::SetState(client, visitor, state);
}

inline User& EditUser(Client& client) {
  return ClientModelAccess::EditUser(client);
}

// Sets the unread list as it would stand after the given visitors' messages came in.
inline void SetUnread(Client& client, const VisitorList& visitors) {
  std::vector<Visitor*> unread;
  for (const Visitor* v : visitors) unread.push_back(&ClientModelAccess::Edit(client, v));
  ClientModelAccess::SetUnread(client, std::move(unread));
}

// Sets the current visitor without the side effects of SetCurrentVisitor (its messages stay unread).
inline void SetCurrent(Client& client, const Visitor* visitor) {
  ClientModelAccess::Current(client) = visitor ? &ClientModelAccess::Edit(client, visitor) : nullptr;
}

inline void AddUnread(Client& client, const Visitor* visitor) {
  std::vector<Visitor*> unread = ClientModelAccess::Unread(client);
  unread.push_back(&ClientModelAccess::Edit(client, visitor));
  ClientModelAccess::SetUnread(client, std::move(unread));
}

inline void ClearVisitors(Client& client) {
  ClientModelAccess::SetUnread(client, {});
  ClientModelAccess::Current(client) = nullptr;
  ClientModelAccess::Replace(client, {});
}

inline void EraseVisitor(Client& client, const Visitor* visitor) {
  ClientModelAccess::Erase(client, visitor);
}

// Tells the windows of a change the test made to the model itself, as the Client would after a packet.
template <class Event>
bool Raise(Client& client, const Event& event) {
  return ClientModelAccess::Notify(client, event);
}

}  // namespace test
}  // namespace velquor
