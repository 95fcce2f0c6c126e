#pragma once
// The one cookie store shared by the workers' HTTP clients. libcurl keeps the cookies in a share object;
// every access goes through the share's lock callbacks, so clients on different threads never race on it.
#include <mutex>
#include <string>
#include <vector>

typedef void CURLSH;

namespace velquor {

class CookieJar {
 public:
  CookieJar();
  ~CookieJar();
  CookieJar(const CookieJar&) = delete;
  CookieJar& operator=(const CookieJar&) = delete;

  // The libcurl share handle that clients attach with CURLOPT_SHARE.
  CURLSH* Share() const { return share_; }

  // Stores "name=value" (attributes after a ';' are ignored) for `host`, path "/", as a session cookie.
  void Add(const std::string& host, const std::string& cookieText);
  // Every stored cookie as "domain name=value", for tests and diagnostics.
  std::vector<std::string> List() const;

 private:
  CURLSH* share_ = nullptr;
  std::mutex locks_[8];
  friend struct CookieJarLocking;
};

}  // namespace velquor
