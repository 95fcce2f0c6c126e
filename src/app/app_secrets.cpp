// Protected values of the settings file: libsodium secretbox under a random per-user key.
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "app/app_config.h"
#include "app/config_files.h"
#include "app/log.h"
#include "app/private_files.h"
#include "app/text_utils.h"

namespace velquor {
namespace {

constexpr char kTag[] = "Config";

// The keys ProtectPlainValues goes through. A new key of type ProtectedText must be added here
// too, or a plain value of it from an older file stays plain.
constexpr const char* kProtectedKeys[] = {keys::kAutoLoginPass, keys::kProxyPass};

// ---- The per-user key ----

using SecretKey = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

// Fills key only when the file holds exactly one key. The buffer has one spare byte to expose a
// longer file: with a 32-byte key, a 40-byte file gives got = 33 and is refused, as is a short
// one.
bool ReadKey(const std::string& path, SecretKey& key) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char buffer[crypto_secretbox_KEYBYTES + 1];
  size_t got = 0;
  while (got < sizeof buffer) {
    ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  bool ok = got == key.size();
  if (ok) std::memcpy(key.data(), buffer, key.size());
  // Wipes the stack copy on success and on failure; the plain memset could be optimised away here.
  sodium_memzero(buffer, sizeof buffer);
  if (!ok) Log::Error(kTag, "[SecretKey] " + path + " does not hold a key");
  return ok;
}

// Creates the key file unless it exists. The key is written to a private temporary file that is then linked
// into place, so a second process starting at the same moment reads either no key or the whole one.
bool CreateKey(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || !config_files::MakeDirectories(path.substr(0, slash))) return false;
  std::string temp;
  int fd = CreatePrivateFileBeside(path, temp);
  if (fd < 0) return false;
  SecretKey key;
  crypto_secretbox_keygen(key.data());
  // The key is synced before it gets its final name, because values encrypted under a key lost in
  // a crash could not be read again.
  bool ok = WriteAll(fd, std::string_view(reinterpret_cast<const char*>(key.data()), key.size())) &&
            ::fsync(fd) == 0;
  sodium_memzero(key.data(), key.size());
  ok = ::close(fd) == 0 && ok;
  // link, unlike rename, never replaces an existing file. EEXIST means another process created its
  // key first; that key stays, and LoadKey goes on to read it instead of the one made here.
  if (ok && ::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) ok = false;
  ::unlink(temp.c_str());
  return ok;
}

// Gives the caller a copy of the key, creating the file on first use. The caller wipes that copy
// when done. sodium_init returns 1 when the library is already running, so only a negative result
// is a failure.
bool LoadKey(SecretKey& key) {
  if (sodium_init() < 0) {
    Log::Error(kTag, "[SecretKey] libsodium cannot start");
    return false;
  }
  std::string path = SecretKeyFileName();
  if (path.empty()) {
    Log::Error(kTag, "[SecretKey] neither XDG_DATA_HOME nor HOME is set");
    return false;
  }
  // Only a missing file leads to a new key. A file of the wrong size makes ReadKey fail and is
  // left in place, not overwritten.
  if (::access(path.c_str(), F_OK) != 0 && !CreateKey(path)) {
    Log::Error(kTag, "[SecretKey] cannot create " + path + ": " + std::strerror(errno));
    return false;
  }
  return ReadKey(path, key);
}

// The box is nonce, authentication tag and ciphertext in one run. An 8-byte password gives 24 + 16
// + 8 = 48 bytes, which is 64 base64 characters, or 69 with the marker. Decrypt relies on this
// layout.
std::optional<std::string> Encrypt(std::string_view plain) {
  SecretKey key;
  if (!LoadKey(key)) return std::nullopt;
  std::string box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(box.data());
  // All values share one key, so each encryption needs a fresh nonce. The same password therefore
  // gives a different stored text each time.
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                        key.data());
  sodium_memzero(key.data(), key.size());
  std::string encoded(sodium_base64_encoded_len(box.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(box.data()),
                    box.size(), sodium_base64_VARIANT_ORIGINAL);
  // The encoded length includes the terminating NUL, 65 for the 48-byte box above, so the string
  // is trimmed to its real 64 characters.
  encoded.resize(std::strlen(encoded.c_str()));
  return std::string(kProtectedMarker) + encoded;
}

// The caller must have checked the marker with IsProtected; substr throws for a text shorter than
// the marker.
std::optional<std::string> Decrypt(std::string_view stored) {
  std::string box = Base64Decode(stored.substr(kProtectedMarker.size()));
  // This check also keeps the size subtraction below from wrapping around. A box of exactly 40
  // bytes is valid and holds an empty text.
  if (box.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
  SecretKey key;
  if (!LoadKey(key)) return std::nullopt;
  const auto* nonce = reinterpret_cast<const unsigned char*>(box.data());
  std::string plain(box.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  // Opening checks the tag first, so a changed value or one made under another key gives a nonzero
  // result instead of garbled text.
  int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                      nonce + crypto_secretbox_NONCEBYTES,
                                      box.size() - crypto_secretbox_NONCEBYTES, nonce, key.data());
  sodium_memzero(key.data(), key.size());
  if (rc != 0) return std::nullopt;
  return plain;
}

bool IsProtected(std::string_view stored) {
  return stored.substr(0, kProtectedMarker.size()) == kProtectedMarker;
}

}  // namespace

// ---- Protected values ----

std::string SecretKeyFileName() {
  std::string data = config_files::XdgDirectory("XDG_DATA_HOME", "/.local/share");
  return data.empty() ? std::string() : data + "/velquor/secret.key";
}

std::string GetProtectedValue(const TFileConfig& config, std::string_view path) {
  const std::string& stored = config.GetString(path);
  if (!IsProtected(stored)) return stored;
  if (auto plain = Decrypt(stored)) return *plain;
  Log::Warning(kTag, "[GetProtectedValue] " + std::string(path) + " cannot be decrypted; read as empty");
  return std::string();
}

std::string UnprotectValue(std::string_view stored) {
  if (!IsProtected(stored)) return std::string(stored);
  if (auto plain = Decrypt(stored)) return *plain;
  Log::Warning(kTag, "[UnprotectValue] a protected value cannot be decrypted; read as empty");
  return std::string();
}

// An empty text needs no key, so a password can be cleared even when the key file cannot be read
// or created.
bool SetProtectedValue(TFileConfig& config, std::string_view path, std::string_view plain) {
  if (plain.empty()) {
    config.SetString(path, "");
    return true;
  }
  auto stored = Encrypt(plain);
  config.SetString(path, stored ? *stored : std::string());
  if (!stored) Log::Error(kTag, "[SetProtectedValue] " + std::string(path) + " not stored: no key");
  return stored.has_value();
}

// Absent, empty and already marked values are skipped, so repeated calls do not encrypt twice. A
// failure on one key does not stop the work on the next.
bool ProtectPlainValues(TFileConfig& config) {
  bool ok = true;
  for (const char* path : kProtectedKeys) {
    if (!config.HasValue(path)) continue;
    std::string stored = config.GetString(path);
    if (stored.empty() || IsProtected(stored)) continue;
    // Keep the plain value when it cannot be protected: it is already on disk, and losing it helps no one.
    auto protectedText = Encrypt(stored);
    if (protectedText)
      config.SetString(path, *protectedText);
    else
      ok = false;
    sodium_memzero(stored.data(), stored.size());
  }
  return ok;
}

}  // namespace velquor
