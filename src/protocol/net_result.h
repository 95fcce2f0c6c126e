#pragma once
// The outcome of every HTTP exchange. The numbers are compared by callers and appear in the log, so they are
// fixed; 3 and 7 are never produced.
namespace velquor {

enum class NetResult : int {
  Ok = 0,
  ConnectTimeout = 1,
  ConnectFailed = 2,
  ReadTimeout = 4,
  DnsFailed = 5,
  Failed = 6,
  Stopped = 8,
};

// Why an exchange failed, where the result number alone would mislead the operator: a proxy that refuses the
// password looks like any other failure to the callers of the numbers above.
enum class NetDetail : int {
  None = 0,
  ProxyAuthRefused,  // the proxy answered 407: no user, or a wrong user or password
  ProxyUnreachable,  // the proxy could not be resolved or connected to
  ProxyBadReply,     // something answered at the proxy's address, but not as an HTTP proxy
};

inline int ToInt(NetResult r) {
  return static_cast<int>(r);
}

}  // namespace velquor
