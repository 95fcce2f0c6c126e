/*
 * Keeps cookies in one libcurl share object and reaches them through short-lived easy handles
 * attached to it. libcurl calls the lock callbacks around its own access to the store, so the
 * methods take no mutex themselves.
 */
#include "net/cookie_jar.h"

#include <curl/curl.h>

#include "app/text_utils.h"
#include "net/curl_global.h"

namespace velquor {

struct CookieJarLocking {
  static std::mutex& For(void* userptr, curl_lock_data data) {
    auto* jar = static_cast<CookieJar*>(userptr);
    size_t i = static_cast<size_t>(data);
    // An id past the array falls back to lock 0 in Lock and Unlock alike, so each pair meets the
    // same mutex.
    if (i >= std::size(jar->locks_)) i = 0;
    return jar->locks_[i];
  }
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* userptr) { For(userptr, data).lock(); }
  static void Unlock(CURL*, curl_lock_data data, void* userptr) { For(userptr, data).unlock(); }
};

CookieJar::CookieJar() {
  EnsureCurlGlobalInit();
  share_ = curl_share_init();
  curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CookieJarLocking::Lock);
  curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CookieJarLocking::Unlock);
  curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
}

CookieJar::~CookieJar() {
  // libcurl refuses to free a share that a handle still uses, so attached clients must be gone
  // before the jar.
  curl_share_cleanup(share_);
}

void CookieJar::Add(const std::string& host, const std::string& cookieText) {
  // "a=1; Path=/" is cut to "a=1"; without a '=' the whole text becomes the name and the value is
  // empty.
  std::string pair = Trim(cookieText.substr(0, cookieText.find(';')));
  size_t eq = pair.find('=');
  std::string name = Trim(pair.substr(0, eq));
  std::string value = eq == std::string::npos ? std::string() : Trim(pair.substr(eq + 1));
  if (name.empty() || host.empty()) return;
  // Tabs or line breaks would split the Netscape line into other fields.
  for (const std::string* s : std::initializer_list<const std::string*>{&host, &name, &value})
    if (s->find_first_of("\t\r\n") != std::string::npos) return;
  CURL* easy = curl_easy_init();
  if (!easy) return;
  curl_easy_setopt(easy, CURLOPT_SHARE, share_);
  curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
  // Netscape fields in order: host, no subdomains, path, not limited to HTTPS, expiry 0 for a
  // session cookie, name, value.
  std::string line = host + "\tFALSE\t/\tFALSE\t0\t" + name + "\t" + value;
  curl_easy_setopt(easy, CURLOPT_COOKIELIST, line.c_str());
  curl_easy_cleanup(easy);
}

std::vector<std::string> CookieJar::List() const {
  std::vector<std::string> out;
  CURL* easy = curl_easy_init();
  if (!easy) return out;
  curl_easy_setopt(easy, CURLOPT_SHARE, share_);
  curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
  curl_slist* list = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_COOKIELIST, &list) == CURLE_OK) {
    for (curl_slist* it = list; it; it = it->next) {
      std::vector<std::string> f = Split(it->data, "\t");
      // Fields 0, 5 and 6 are domain, name and value; shorter lines are dropped so that the
      // indexes stay in range.
      if (f.size() >= 7) out.push_back(f[0] + " " + f[5] + "=" + f[6]);
    }
    curl_slist_free_all(list);
  }
  curl_easy_cleanup(easy);
  return out;
}

}  // namespace velquor
