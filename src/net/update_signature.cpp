#include "net/update_signature.h"

#include <sodium.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "app/text_utils.h"

#ifndef VELQUOR_UPDATE_PUBKEY
#define VELQUOR_UPDATE_PUBKEY ""
#endif

namespace velquor {
namespace {

std::optional<std::string> HexToBytes(std::string_view text, size_t bytes) {
  std::string hex = Trim(text);
  if (hex.size() != bytes * 2) return std::nullopt;
  std::string out(bytes, '\0');
  size_t binLen = 0;
  if (sodium_hex2bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), hex.data(), hex.size(),
                     nullptr, &binLen, nullptr) != 0 ||
      binLen != bytes)
    return std::nullopt;
  return out;
}

std::optional<std::string> ReadSmallFile(const std::string& path, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data;
  char buffer[4096];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    data.append(buffer, static_cast<size_t>(in.gcount()));
    if (data.size() > limit) return std::nullopt;
  }
  if (in.bad()) return std::nullopt;
  return data;
}

}  // namespace

std::optional<std::string> ParseUpdatePublicKey(std::string_view text) {
  if (auto key = HexToBytes(text, crypto_sign_PUBLICKEYBYTES)) return key;
  std::string b64 = Trim(text);
  std::string out(crypto_sign_PUBLICKEYBYTES, '\0');
  size_t binLen = 0;
  const char* end = nullptr;
  if (sodium_init() < 0 ||
      sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), b64.data(), b64.size(),
                        nullptr, &binLen, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      binLen != out.size() || end != b64.data() + b64.size())
    return std::nullopt;
  return out;
}

std::optional<std::string> UpdatePublicKey() {
  if (const char* env = std::getenv("VELQUOR_UPDATE_PUBKEY"); env && *env) return ParseUpdatePublicKey(env);
  return ParseUpdatePublicKey(VELQUOR_UPDATE_PUBKEY);
}

bool VerifyInstallerSignature(const std::string& installerPath, const std::string& signaturePath,
                              std::string_view publicKey) {
  if (publicKey.size() != crypto_sign_PUBLICKEYBYTES) return false;
  if (sodium_init() < 0) return false;
  auto sigText = ReadSmallFile(signaturePath, 1024);
  if (!sigText) return false;
  std::string signature;
  if (sigText->size() == crypto_sign_BYTES) {
    signature = *sigText;
  } else if (auto fromHex = HexToBytes(*sigText, crypto_sign_BYTES)) {
    signature = *fromHex;
  } else {
    return false;
  }
  // Plain Ed25519 signs the message as a whole, so the installer is read whole; installers are a few MB.
  std::ifstream in(installerPath, std::ios::binary);
  if (!in) return false;
  std::string installer((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return false;
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(installer.data()),
                                     installer.size(),
                                     reinterpret_cast<const unsigned char*>(publicKey.data())) == 0;
}

}  // namespace velquor
