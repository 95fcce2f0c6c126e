#pragma once
// The HTTP proxy every exchange of the console goes through: the workers, the updater and the web views all
// take it from the same settings keys, so that no part of the program goes direct where the others go through
// the proxy. The password stays in its protected form here and is opened only for an exchange that needs it.
#include <string>

namespace velquor {

class TFileConfig;

struct ProxySettings {
  std::string host;  // empty: no proxy
  int port = 0;
  std::string user;  // empty: the proxy is not answered when it asks for a password
  std::string domain;
  // The password as the settings file keeps it (protected, or plain from an older file).
  std::string storedPass;

  bool Enabled() const { return !host.empty(); }
  bool HasCredentials() const { return Enabled() && !user.empty(); }
  // The plain password; empty when it cannot be opened. Callers wipe it when done.
  std::string PlainPassword() const;
  // The user name as libcurl and NTLM take it: "domain\user" when a domain is set.
  std::string LoginName() const;

  bool operator==(const ProxySettings&) const = default;
};

// The proxy of the settings: host and port of net/ProxyServer and net/ProxyPort with the credentials beside
// them. `portValid` is false when the port is not a plain decimal number in 1..65535 (the port then reads 0).
ProxySettings ProxySettingsFromConfig(const TFileConfig& config, bool* portValid = nullptr);

// Overwrites a secret in memory before its storage goes back to the allocator.
void WipeSecret(std::string& secret);

}  // namespace velquor
