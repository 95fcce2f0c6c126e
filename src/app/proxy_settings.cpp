/*
 * Builds proxy settings from the configuration and derives the login name and password on demand.
 * The password stays as the configuration holds it until PlainPassword converts it.
 */
#include "app/proxy_settings.h"

#include <sodium.h>

#include <charconv>

#include "app/app_config.h"

namespace velquor {

std::string ProxySettings::PlainPassword() const {
  return UnprotectValue(storedPass);
}

std::string ProxySettings::LoginName() const {
  return domain.empty() ? user : domain + "\\" + user;
}

ProxySettings ProxySettingsFromConfig(const TFileConfig& config, bool* portValid) {
  ProxySettings p;
  p.host = config.GetString(keys::kProxyServer);
  const std::string& portText = config.GetString(keys::kProxyPort);
  int port = 0;
  auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  // The whole text must be a number in range: "8080" passes, while "", "8080x" and "70000" leave
  // port 0 and report false.
  bool valid = !portText.empty() && ec == std::errc() && end == portText.data() + portText.size() &&
               port > 0 && port <= 65535;
  p.port = valid ? port : 0;
  if (portValid) *portValid = valid;
  p.user = config.GetString(keys::kProxyUser);
  p.domain = config.GetString(keys::kProxyDomain);
  p.storedPass = config.GetString(keys::kProxyPass);
  return p;
}

void WipeSecret(std::string& secret) {
  // Must precede clear(), which resets the length without erasing the bytes; sodium_memzero is not
  // optimized away.
  if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
  secret.clear();
}

}  // namespace velquor
