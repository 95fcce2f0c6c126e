/*
 * Decides whether an update file is the one the publisher signed. UpdatePublicKey supplies the
 * key, VerifyUpdateStatement checks the signature over the text built from the statement's fields,
 * and FileMatchesStatement compares a file on disk with the size and digest in that statement. The
 * two checks are separate: a matching file proves nothing unless the statement was verified as
 * well. Digests, keys and signatures are handled as raw bytes, and hexadecimal appears only in
 * input and in the signed text.
 */
#include "net/update_signature.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "app/text_utils.h"

#ifndef VELQUOR_UPDATE_PUBKEY
#define VELQUOR_UPDATE_PUBKEY ""
#endif

namespace velquor {

std::optional<std::string> DecodeHex(std::string_view text, size_t bytes) {
  std::string hex = Trim(text);
  // For bytes = 32 exactly 64 characters must remain after trimming; 63 or 65 are refused before
  // any decoding.
  if (hex.size() != bytes * 2) return std::nullopt;
  std::string out(bytes, '\0');
  size_t binLen = 0;
  const char* end = nullptr;
  // Given an end pointer, sodium_hex2bin stops at the first character that is not a digit and may
  // still return 0, so the count and the end position are checked too.
  if (sodium_hex2bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), hex.data(), hex.size(),
                     nullptr, &binLen, &end) != 0 ||
      binLen != bytes || end != hex.data() + hex.size())
    return std::nullopt;
  return out;
}

std::string EncodeHex(std::string_view bytes) {
  // One byte beyond the digits holds the NUL that sodium_bin2hex writes; pop_back then drops it.
  // Two input bytes need a buffer of 5 and give 4 digits.
  std::string hex(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  hex.pop_back();
  return hex;
}

std::optional<std::string> ParseUpdatePublicKey(std::string_view text) {
  // The two forms cannot be confused: 32 bytes take 64 hexadecimal digits but 44 characters of
  // padded base64.
  if (auto key = DecodeHex(text, crypto_sign_PUBLICKEYBYTES)) return key;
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
  // A variable that is set but does not parse yields no key at all; the built-in key is not tried
  // in its place.
  if (const char* env = std::getenv("VELQUOR_UPDATE_PUBKEY"); env && *env) return ParseUpdatePublicKey(env);
  return ParseUpdatePublicKey(VELQUOR_UPDATE_PUBKEY);
}

std::string UpdateStatement::Text() const {
  // The signature covers these exact bytes, so a change to the order, a label or a line ending
  // invalidates every signature made over the old form.
  return "velquor-update-statement 1\nname=" + filename + "\nversion=" + version +
         "\nsize=" + std::to_string(size) + "\nsha256=" + EncodeHex(sha256) + "\n";
}

bool VerifyUpdateStatement(const UpdateStatement& statement, std::string_view signature,
                           std::string_view publicKey) {
  // crypto_sign_verify_detached gets the signature and key as bare pointers and reads fixed
  // lengths, so shorter ones would be read past their end.
  if (publicKey.size() != crypto_sign_PUBLICKEYBYTES || signature.size() != crypto_sign_BYTES ||
      statement.sha256.size() != crypto_hash_sha256_BYTES)
    return false;
  // A name or version with a line break could make two statements read alike.
  for (const std::string* field : {&statement.filename, &statement.version})
    if (field->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return false;
  if (sodium_init() < 0) return false;
  std::string text = statement.Text();
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                     reinterpret_cast<const unsigned char*>(publicKey.data())) == 0;
}

Sha256Stream::Sha256Stream() {
  crypto_hash_sha256_init(&state_);
}

void Sha256Stream::Add(std::string_view bytes) {
  crypto_hash_sha256_update(&state_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  size_ += static_cast<long long>(bytes.size());
}

std::string Sha256Stream::Finish() {
  std::string digest(crypto_hash_sha256_BYTES, '\0');
  // Finalising consumes the state, so Finish is called once, after the last Add.
  crypto_hash_sha256_final(&state_, reinterpret_cast<unsigned char*>(digest.data()));
  return digest;
}

std::optional<FileDigest> DigestOfFile(const std::string& path) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  // Tested on the open descriptor, not the path, so the file examined is the one read below.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  Sha256Stream stream;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A signal interrupted the read before any data came; it is simply repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    stream.Add(std::string_view(buffer, static_cast<size_t>(got)));
  }
  ::close(fd);
  FileDigest digest;
  // The size is the count of bytes read, not st_size, so size and digest describe the same bytes.
  digest.size = stream.Size();
  digest.sha256 = stream.Finish();
  return digest;
}

bool FileMatchesStatement(const std::string& path, const UpdateStatement& statement) {
  auto digest = DigestOfFile(path);
  return digest && digest->size == statement.size && digest->sha256 == statement.sha256;
}

}  // namespace velquor
