#pragma once
// An installer is accepted only when the publisher has signed, with its Ed25519 key, a short statement naming
// what the installer is offered as: its file name, its version, its size and its SHA-256. Signing the
// statement rather than the installer's bytes binds the bytes to the name and version they come under (an old
// build cannot be offered again as a new one), and lets the installer be checked as it streams in.
//
// The statement is UTF-8 text, every line ending in "\n", exactly:
//
//   velquor-update-statement 1
//   name=<file name the installer is stored and run as>
//   version=<version text, four numbers a.b.c.d>
//   size=<installer size in bytes, decimal>
//   sha256=<SHA-256 of the installer, 64 lower-case hexadecimal digits>
//
// The update reply carries the digest (key sha256) and the Ed25519 signature of the statement (key signature,
// 128 hexadecimal digits); the name, version and size come from its other keys.
#include <sodium/crypto_hash_sha256.h>

#include <optional>
#include <string>
#include <string_view>

namespace velquor {

// The publisher's public key (32 raw bytes): VELQUOR_UPDATE_PUBKEY from the environment when set, else the
// key built in. Either is written as 64 hexadecimal digits or in standard base64. Nothing when neither holds
// a valid key, and then no installer is ever accepted.
std::optional<std::string> UpdatePublicKey();
// 64 hexadecimal digits or standard base64 of 32 bytes (blanks around them ignored); nothing otherwise.
std::optional<std::string> ParseUpdatePublicKey(std::string_view text);
// Exactly `bytes` bytes written as hexadecimal digits (either case, blanks around them ignored).
std::optional<std::string> DecodeHex(std::string_view text, size_t bytes);
std::string EncodeHex(std::string_view bytes);

struct UpdateStatement {
  std::string filename;
  std::string version;
  long long size = 0;
  std::string sha256;  // 32 raw bytes

  std::string Text() const;
};

// True only when signature (64 raw bytes) is the key's Ed25519 signature of the statement's text.
bool VerifyUpdateStatement(const UpdateStatement& statement, std::string_view signature,
                           std::string_view publicKey);

// SHA-256 of bytes given piece by piece, so that nothing needs the whole installer in memory.
class Sha256Stream {
 public:
  Sha256Stream();
  void Add(std::string_view bytes);
  long long Size() const { return size_; }
  // The 32-byte digest of everything added; the stream is spent afterwards.
  std::string Finish();

 private:
  crypto_hash_sha256_state state_;
  long long size_ = 0;
};

// Reads the regular file at path in small pieces. Nothing when it cannot be read.
struct FileDigest {
  long long size = 0;
  std::string sha256;
};
std::optional<FileDigest> DigestOfFile(const std::string& path);

// True when the file at path is exactly the installer the statement describes.
bool FileMatchesStatement(const std::string& path, const UpdateStatement& statement);

}  // namespace velquor
