#pragma once
// Installers are accepted only with an Ed25519 detached signature (libsodium crypto_sign_detached over the
// whole file) made with the publisher's key. The signature sits beside the installer as "<installer>.sig":
// 64 raw bytes, or the same written as 128 hexadecimal digits.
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

// True only when the signature file holds a valid signature of the installer under the key.
bool VerifyInstallerSignature(const std::string& installerPath, const std::string& signaturePath,
                              std::string_view publicKey);

}  // namespace velquor
