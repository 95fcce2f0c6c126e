// Where the service's state comes from: accounts, quick-reply files and the update signing key from the data
// folder (or the built-in demo defaults), and the update offer a test publishes.
#include <sodium.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim_service.h"
#include "sim_service_detail.h"

namespace velquor::sim {

using nlohmann::json;
using namespace detail;

namespace {

// Returns nullopt both without a data folder and when the file cannot be opened, and callers then
// use their defaults. An empty file gives an empty string instead, so it counts as present and
// must pass the caller's parsing.
std::optional<std::string> ReadDataFile(const std::string& dataDir, const std::string& name) {
  if (dataDir.empty()) return std::nullopt;
  std::ifstream in(std::filesystem::path(dataDir) / name, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

// Accounts come first because the quick replies are loaded once per account. Errors in the data
// files are thrown to the caller.
void SimService::LoadData() {
  LoadAccounts();
  for (const auto& account : accounts_) LoadFaq(*account);
  LoadSigningKey();
}

void SimService::LoadAccounts() {
  json data;
  if (auto text = ReadDataFile(options_.dataDir, "accounts.json")) {
    try {
      data = json::parse(*text);
    } catch (const std::exception& e) {
      // Rethrown with the file name in front, since the parser's own message does not say which
      // file was read.
      throw std::runtime_error(std::string("accounts.json: ") + e.what());
    }
  }
  // Still null when there was no file, and also when the file holds just the JSON value null; both
  // get the demo accounts.
  if (data.is_null()) {
    data = json::parse(R"({"accounts": [
      {"site": "demo", "login": "1001", "name": "小李", "password": "demo123", "opid": "11", "admin": true},
      {"site": "demo", "login": "1002", "name": "小王", "password": "demo123", "opid": "12", "admin": false}
    ]})");
  }
  int n = 0;
  // at() throws when the "accounts" key is missing, so a file without it stops loading.
  for (const auto& a : data.at("accounts")) {
    auto account = std::make_unique<Account>();
    // Site and login are kept in lower case because the control handlers lower the request's
    // values before comparing.
    account->site = LowerAscii(Str(a, "site"));
    account->login = LowerAscii(Str(a, "login"));
    account->name = Str(a, "name", account->login);
    account->password = Str(a, "password");
    // The default follows the position in the list: 11 for the first account, 12 for the second.
    // Accounts with an opid of their own count too, so a third entry without one gets 13.
    account->opid = Str(a, "opid", std::to_string(11 + n));
    account->admin = Bool(a, "admin", false);
    account->utf8 = Bool(a, "utf8", options_.utf8);
    if (account->site.empty() || account->login.empty())
      throw std::runtime_error("account without site or login");
    ++n;
    accounts_.push_back(std::move(account));
  }
}

// Registers the account's quick replies under three linked entries: version and current URL by
// "site/login", and the content by URL. Account demo/1001 reads faq_demo_1001.xml and is served as
// /faq/demo_1001_1.xml.
void SimService::LoadFaq(const Account& account) {
  std::string faqPath;
  if (!options_.dataDir.empty()) {
    auto p = std::filesystem::path(options_.dataDir) / ("faq_" + account.site + "_" + account.login + ".xml");
    if (std::filesystem::exists(p)) faqPath = p.string();
  }
  if (faqPath.empty()) {
    MakeDefaultFaq(account);
    return;
  }
  std::ifstream in(faqPath, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string key = account.site + "/" + account.login;
  std::string url = "/faq/" + account.site + "_" + account.login + "_1.xml";
  // Has to agree with the "_1" at the end of the URL.
  faqVersion_[key] = 1;
  faqCurrent_[key] = url;
  // The bytes are stored as read, without conversion, so the file must already be in GB18030,
  // which CtlFaq decodes from.
  faqFiles_[url] = {key, bytes};
}

// The update signing key: a 32-byte seed in base64 from the data folder, or a fresh one per run.
void SimService::LoadSigningKey() {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  std::optional<std::string> seed;
  // A seed file gives the same key pair on every run. Without it the public key changes each time,
  // and a test has to read it from the update or state reply.
  if (auto text = ReadDataFile(options_.dataDir, "update_sign.key")) {
    seed = Base64Decode(*text);
    // The length must match exactly, because crypto_sign_seed_keypair reads a fixed number of
    // bytes from the pointer.
    if (!seed || seed->size() != crypto_sign_SEEDBYTES)
      throw std::runtime_error("update_sign.key must hold a base64 32-byte seed");
  }
  if (seed)
    crypto_sign_seed_keypair(pk, sk, reinterpret_cast<const unsigned char*>(seed->data()));
  else
    crypto_sign_keypair(pk, sk);
  // Assigned with an explicit size, since key bytes may contain zeros that would end a C string
  // early.
  publicKey_.assign(reinterpret_cast<char*>(pk), sizeof pk);
  secretKey_.assign(reinterpret_cast<char*>(sk), sizeof sk);
  // Wipes the stack copy with a call the compiler will not optimise away. secretKey_ keeps the
  // key, because MakeOfferLocked signs with it.
  sodium_memzero(sk, sizeof sk);
}

void SimService::MakeDefaultFaq(const Account& account) {
  // Written the way the console writes its uploads: GB2312 prologue, one line, nested categories.
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"gb2312\"?><!DOCTYPE content [<!ENTITY nbsp \"&#160;\">]><root>"
      "<c n=\"常用语\"><i n=\"问候\">您好，很高兴为您服务！请问有什么可以帮您？</i>"
      "<i n=\"稍等\">请稍等，我帮您查询一下。</i>"
      "<c n=\"结束语\"><i n=\"再见\">感谢您的咨询，祝您生活愉快！</i><i n=\"Bye\">Thank you for "
      "visiting, have a nice day!</i></c></c>"
      "<c n=\"English\"><i n=\"Hello\">Hello! How can I help you today?</i>"
      "<i n=\"Price\">Our prices are listed at &lt;a "
      "href=&quot;/products.html&quot;&gt;products&lt;/a&gt;.</i></c>"
      "<c n=\"空分类\"></c>"
      "<i n=\"联系方式\">客服热线：400-000-0000&amp;工作日 9:00-18:00</i>"
      "</root>";
  std::string key = account.site + "/" + account.login;
  std::string url = "/faq/" + account.site + "_" + account.login + "_1.xml";
  faqVersion_[key] = 1;
  faqCurrent_[key] = url;
  // The literal is UTF-8, while stored files are GB18030 like those read from disk. GB18030
  // extends GB2312, so the prologue still fits this text.
  faqFiles_[url] = {key, Utf8ToGb18030(xml)};
}

// ---------------------------------------------------------------- update

std::string SimService::UpdateIni() {
  std::lock_guard lock(mu_);
  std::string version = "0.0.0.0";
  int nums[4] = {0, 0, 0, 0};
  std::string url, filename, description;
  long long size = 0;
  int notice = 0;
  if (offer_) {
    version = offer_->version;
    std::sscanf(version.c_str(), "%d.%d.%d.%d", &nums[0], &nums[1], &nums[2], &nums[3]);
    filename = offer_->filename;
    url = baseUrl_ + "/dl/" + filename;
    size = offer_->announcedSize;
    notice = offer_->noticetype;
    description = offer_->description;
  }
  std::ostringstream ini;
  ini << "[velquor]\r\nversion=" << version << "\r\nmajor_version=" << nums[0]
      << "\r\nminor_version=" << nums[1] << "\r\nrelease_version=" << nums[2]
      << "\r\nbuild_version=" << nums[3] << "\r\nurl_download=" << url << "\r\nfilename=" << filename
      << "\r\nfilesize=" << size << "\r\nnoticetype=" << notice << "\r\ndescription=" << description
      << "\r\n";
  // Left out altogether without an offer, rather than written with empty values.
  if (offer_) ini << "sha256=" << offer_->sha256Hex << "\r\nsignature=" << offer_->signatureHex << "\r\n";
  return ini.str();
}

std::optional<std::string> SimService::Download(const std::string& name) {
  std::lock_guard lock(mu_);
  if (!offer_) return std::nullopt;
  // The name is only compared with the current offer and never used to open a file. The installer
  // is returned as a copy made under the lock.
  if (name == offer_->filename) return offer_->installer;
  return std::nullopt;
}

void SimService::MakeOfferLocked(const json& body) {
  // "clear" takes precedence: the other fields of the request are then not looked at.
  if (Bool(body, "clear", false)) {
    offer_.reset();
    return;
  }
  // Built as a local and moved into offer_ at the very end, so a request that fails a check leaves
  // the previous offer in place.
  UpdateOffer offer;
  offer.version = Str(body, "version");
  int a, b, c, d;
  char tail;
  if (std::sscanf(offer.version.c_str(), "%d.%d.%d.%d%c", &a, &b, &c, &d, &tail) != 4)
    throw ControlError("version must look like 1.2.3.4");
  offer.noticetype = static_cast<int>(Int(body, "noticetype", 1));
  offer.description = Str(body, "description", "修复若干问题||提升稳定性");
  offer.filename = Str(body, "filename", "velquor-setup-" + offer.version + ".run");
  if (offer.filename.find_first_of("/\\") != std::string::npos || offer.filename.empty() ||
      offer.filename[0] == '.')
    throw ControlError("filename must be a plain file name");
  // Base64 lets a test publish arbitrary bytes, which a JSON string cannot carry.
  if (body.contains("contentBase64")) {
    auto bytes = Base64Decode(Str(body, "contentBase64"));
    if (!bytes) throw ControlError("contentBase64 is not base64");
    offer.installer = *bytes;
  } else {
    offer.installer = Str(body, "content", "#!/bin/sh\necho \"velquor " + offer.version + " installer\"\n");
  }
  // The publisher signs a statement of what it releases: name, version, size and SHA-256 of the installer.
  // signedVersion / signedFilename sign another version or name than the one offered (a replayed release).
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(offer.installer.data()),
                     offer.installer.size());
  // Two hex digits per byte and a closing zero: 32 bytes need 65 characters.
  char digestHex[sizeof digest * 2 + 1];
  sodium_bin2hex(digestHex, sizeof digestHex, digest, sizeof digest);
  offer.sha256Hex = digestHex;
  // The signature covers these exact bytes, so a verifier must rebuild the same order, labels and
  // line ends. The size is the installer's real one, not the announced one.
  std::string statement = "velquor-update-statement 1\nname=" + Str(body, "signedFilename", offer.filename) +
                          "\nversion=" + Str(body, "signedVersion", offer.version) +
                          "\nsize=" + std::to_string(offer.installer.size()) + "\nsha256=" + offer.sha256Hex +
                          "\n";
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(statement.data()),
                       statement.size(), reinterpret_cast<const unsigned char*>(secretKey_.data()));
  // Flips one bit after signing, so the signature no longer verifies while the hash and all other
  // fields stay right.
  if (Bool(body, "badSignature", false)) sig[0] ^= 1;
  char sigHex[sizeof sig * 2 + 1];
  sodium_bin2hex(sigHex, sizeof sigHex, sig, sizeof sig);
  offer.signatureHex = sigHex;
  // Changes only what is announced: 100 bytes with a sizeDelta of -10 are announced as 90, while
  // the signed statement still says 100.
  offer.announcedSize = static_cast<long long>(offer.installer.size()) + Int(body, "sizeDelta", 0);
  offer_ = std::move(offer);
}

}  // namespace velquor::sim
