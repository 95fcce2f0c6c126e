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

inline int ToInt(NetResult r) {
  return static_cast<int>(r);
}

}  // namespace velquor
