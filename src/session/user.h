#pragma once
// The operator's account and session. The login dialog creates it; the Client owns it from SetUser on.
#include <string>

#include "app/service_time.h"

namespace velquor {

class User {
 public:
  User() = default;
  User(std::string site, std::string oplogin, std::string password)
      : site(std::move(site)), oplogin(std::move(oplogin)), password(std::move(password)) {}

  std::string sessionId;
  std::string accountRef;
  std::string site;
  std::string opid;
  std::string oplogin;
  // As typed; the login reply never replaces it.
  std::string password;
  std::string opname;
  std::string faqUrl;
  // Empty until the first quick-reply download is asked for.
  std::string faqLocalPath;
  bool isAdmin = false;
  // Read on the service's clock, so that it compares with the service's own login times in any zone.
  ServiceTime loginTime;
};

}  // namespace velquor
