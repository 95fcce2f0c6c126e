#include "net/auto_update.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "app/app_config.h"
#include "app/code_page.h"
#include "app/file_config.h"
#include "app/log.h"
#include "app/main_thread_invoker.h"
#include "app/text_utils.h"
#include "net/http_download.h"
#include "net/staged_file.h"

#ifndef VELQUOR_UPDATE_MAX_BYTES
#define VELQUOR_UPDATE_MAX_BYTES 268435456LL
#endif

namespace velquor {
namespace {

constexpr const char* kTag = "Update";
constexpr const char* kExeDownloadKey = "update/ExeDownload";
constexpr const char* kExeFileKey = "update/ExeFile";
constexpr const char* kExeSha256Key = "update/ExeSha256";

std::string SectionKey(std::string_view key) {
  return std::string(ProductWord()) + "/" + std::string(key);
}

// The service writes its texts in GB18030; a reply already in UTF-8 is taken as it is.
std::string ReplyText(std::string_view text) {
  return IsValidUtf8(text) ? std::string(text) : Gb18030ToUtf8(text);
}

std::array<int, 4> VersionNumbers(std::string_view text) {
  std::array<int, 4> numbers{0, 0, 0, 0};
  auto parts = Split(text, ".");
  for (size_t i = 0; i < parts.size() && i < numbers.size(); ++i)
    numbers[i] = static_cast<int>(std::atol(parts[i].c_str()));
  return numbers;
}

// Exactly four dot-separated decimal numbers; nothing else reads the same way twice.
std::optional<std::array<int, 4>> StrictVersionNumbers(std::string_view text) {
  auto parts = Split(text, ".");
  if (parts.size() != 4) return std::nullopt;
  std::array<int, 4> numbers{};
  for (size_t i = 0; i < 4; ++i) {
    const std::string& part = parts[i];
    if (part.empty() || part.size() > 9) return std::nullopt;
    for (char c : part)
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    numbers[i] = std::atoi(part.c_str());
  }
  return numbers;
}

}  // namespace

long long DefaultMaxInstallerBytes() {
  return VELQUOR_UPDATE_MAX_BYTES;
}

UpdateSettings UpdateSettings::FromApp() {
  UpdateSettings settings;
  settings.programFolder = AppDirectory();
  settings.replyPath = UpdateFileName();
  settings.workingFolder = ExecutableDirectory();
  settings.runningVersion = VersionText();
  settings.publicKey = UpdatePublicKey();
  settings.config = &GetAppConfig();
  return settings;
}

// ---- Reply and rules
// -----------------------------------------------------------------------------------------

std::optional<UpdateReply> UpdateReply::Read(const std::string& path) {
  TFileConfig ini;
  ini.SetFileName(path);
  if (!ini.Load(true, false)) return std::nullopt;
  UpdateReply reply;
  auto text = [&](std::string_view key, std::string& into) {
    if (ini.HasValue(SectionKey(key))) into = ini.GetString(SectionKey(key));
  };
  text("version", reply.version);
  reply.numbers = {ini.GetInt(SectionKey("major_version")), ini.GetInt(SectionKey("minor_version")),
                   ini.GetInt(SectionKey("release_version")), ini.GetInt(SectionKey("build_version"))};
  text("url_download", reply.urlDownload);
  text("filename", reply.filename);
  reply.filesize = std::atoll(ini.GetString(SectionKey("filesize")).c_str());
  reply.noticetype = ini.GetInt(SectionKey("noticetype"));
  text("description", reply.description);
  text("sha256", reply.sha256);
  text("signature", reply.signature);
  reply.description = ReplyText(reply.description);
  reply.version = ReplyText(reply.version);
  reply.filename = ReplyText(reply.filename);
  return reply;
}

bool IsNewerRelease(const UpdateReply& reply, std::string_view runningVersion) {
  if (reply.version == runningVersion) return false;
  auto running = VersionNumbers(runningVersion);
  for (size_t i = 0; i < running.size(); ++i)
    if (reply.numbers[i] != running[i]) return reply.numbers[i] > running[i];
  return false;
}

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.front() == '-') return false;
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
  // The installer is stored beside the program, so a reply naming one of the program's own files must not
  // get that file replaced or removed.
  for (std::string_view own : {"velquor.ini", "velquor.up.ini", "velquor.dd", "velquor.dd.2",
                               "velquor_copy.dd", "velquor_crash.txt"})
    if (name == own) return false;
  std::string exe = ExecutablePath();
  return exe.empty() || name != std::string_view(exe).substr(exe.find_last_of('/') + 1);
}

std::string InstallerFileName(std::string_view offered) {
  size_t cut = offered.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? offered : offered.substr(cut + 1));
}

std::optional<UpdateStatement> SignedInstaller(const UpdateReply& reply, const UpdateSettings& settings,
                                               std::string& why) {
  UpdateStatement statement;
  statement.filename = InstallerFileName(reply.filename);
  statement.version = reply.version;
  statement.size = reply.filesize;
  if (!IsPlainFileName(statement.filename)) {
    why = "升级文件名不可用，拒绝升级 filename=" + reply.filename;
    return std::nullopt;
  }
  // The signature covers the version text; the decision "newer" is made on the four numbers, so they must
  // say the same.
  auto numbers = StrictVersionNumbers(reply.version);
  if (!numbers || *numbers != reply.numbers) {
    why = "升级版本号不一致，拒绝升级 version=" + reply.version;
    return std::nullopt;
  }
  if (reply.filesize <= 0 || reply.filesize > settings.maxInstallerBytes) {
    why = "升级文件大小不可用，拒绝升级 filesize=" + std::to_string(reply.filesize) + " 上限" +
          std::to_string(settings.maxInstallerBytes);
    return std::nullopt;
  }
  auto digest = DecodeHex(reply.sha256, 32);
  auto signature = DecodeHex(reply.signature, 64);
  if (digest) statement.sha256 = *digest;
  if (!digest || !signature || !settings.publicKey ||
      !VerifyUpdateStatement(statement, *signature, *settings.publicKey)) {
    why = "升级文件签名校验失败，拒绝升级 " + statement.filename + " " + reply.version;
    return std::nullopt;
  }
  return statement;
}

bool IsHttpUrl(std::string_view url) {
  for (std::string_view scheme : {"http://", "https://"})
    if (url.size() > scheme.size() && EqualsIgnoreCase(url.substr(0, scheme.size()), scheme)) return true;
  return false;
}

std::string DescriptionLines(std::string_view description) {
  return ReplaceAll(description, "||", "\r\n");
}

// ---- AutoUpdate
// ----------------------------------------------------------------------------------------------

// Shared by the owner and the download threads, so that a thread finishing after its owner has gone (the
// owner may be destroyed from inside OnUpdateReady) still finds its state.
class AutoUpdate::Impl : public std::enable_shared_from_this<AutoUpdate::Impl> {
 public:
  enum class Step { Reply, Installer };

  Impl(MainThreadInvoker& invoker, UpdateSettings settings)
      : invoker(invoker), settings(std::move(settings)) {}

  void CheckUpdate(const std::string& url);
  void Close();

  MainThreadInvoker& invoker;
  const UpdateSettings settings;
  // Main thread only, cleared by Close.
  AutoUpdate* owner = nullptr;
  bool inUpdateReady = false;

  std::atomic<int> stage{1};
  std::atomic<bool> busy{false};
  std::atomic<bool> ready{false};
  std::atomic<bool> closed{false};

  mutable std::mutex mutex;
  std::condition_variable threadsDone;
  int runningThreads = 0;
  Step step = Step::Reply;
  std::string checkUrl;
  std::string iniPath;
  std::string downloadUrl;
  std::string exePath;
  // What the installer under way must turn out to be.
  UpdateStatement statement;
  std::shared_ptr<HttpDownload> download;
  ProxySettings proxy;

 private:
  void StartDownload(const std::string& url, const std::string& path, long long maxBytes, Step nextStep);
  void HttpDownOnComplete(StagedFile& file);
  void HttpDownOnFailed(const HttpDownload::Failure& failure);
  void ReplyStored(StagedFile& file);
  void InstallerStored(StagedFile& file);
  bool MayReplace(const std::string& path, const UpdateStatement& expected);
  void ResetUpdate();
  // Runs fn on the main thread unless the owner has gone; true when fn ran.
  bool OnMainThread(std::function<void()> fn);
};

void AutoUpdate::Impl::CheckUpdate(const std::string& url) {
  if (closed || busy || ready) return;
  stage = 1;
  {
    std::lock_guard<std::mutex> lock(mutex);
    checkUrl = url;
    iniPath = settings.replyPath;
  }
  StartDownload(url, settings.replyPath, kMaxUpdateReplyBytes, Step::Reply);
}

void AutoUpdate::Impl::StartDownload(const std::string& url, const std::string& path, long long maxBytes,
                                     Step nextStep) {
  auto next = HttpDownload::Create(url, path, maxBytes);
  {
    std::lock_guard<std::mutex> lock(mutex);
    next->SetProxy(proxy);
  }
  auto self = shared_from_this();
  next->OnComplete = [self](StagedFile& file) { self->HttpDownOnComplete(file); };
  next->OnFailed = [self](const HttpDownload::Failure& failure) { self->HttpDownOnFailed(failure); };
  next->OnExit = [self] {
    std::lock_guard<std::mutex> lock(self->mutex);
    if (--self->runningThreads == 0) self->threadsDone.notify_all();
  };
  {
    std::lock_guard<std::mutex> lock(mutex);
    step = nextStep;
    download = next;
    ++runningThreads;
  }
  busy = true;
  next->Start();
}

void AutoUpdate::Impl::HttpDownOnComplete(StagedFile& file) {
  if (closed) return;
  Step current;
  {
    std::lock_guard<std::mutex> lock(mutex);
    current = step;
  }
  if (current == Step::Reply)
    ReplyStored(file);
  else
    InstallerStored(file);
}

void AutoUpdate::Impl::HttpDownOnFailed(const HttpDownload::Failure& failure) {
  if (closed) return;
  Step current;
  long long wanted;
  {
    std::lock_guard<std::mutex> lock(mutex);
    current = step;
    wanted = statement.size;
  }
  if (failure.tooLarge && current == Step::Installer) {
    Log::Error(kTag,
               "[AutoUpdate::httpDownOnComplete]失败，已下载filesize=" + std::to_string(failure.received) +
                   "字节 ,但update.php中要求应下载" + std::to_string(wanted) + "字节");
  } else if (failure.tooLarge) {
    Log::Error(kTag, "[AutoUpdate::httpDownOnComplete]升级信息超过" + std::to_string(kMaxUpdateReplyBytes) +
                         "字节，已放弃");
  }
  ResetUpdate();
}

void AutoUpdate::Impl::ReplyStored(StagedFile& file) {
  std::string error;
  if (!file.Commit(StagedFile::Replace::Always, error)) {
    Log::Warning(kTag, "[HttpDownload::Execute]e=" + error);
    busy = false;
    return;
  }
  auto reply = UpdateReply::Read(settings.replyPath);
  if (!reply || !IsNewerRelease(*reply, settings.runningVersion)) {
    busy = false;
    return;
  }
  // The reply decides only what is fetched, and the signed statement what it must turn out to be; a forged
  // or replayed offer is refused before a byte of it is written.
  std::string why;
  auto signedInstaller = SignedInstaller(*reply, settings, why);
  if (!signedInstaller) {
    Log::Error(kTag, "[AutoUpdate::httpDownOnComplete]" + why);
    busy = false;
    return;
  }
  if (!IsHttpUrl(reply->urlDownload)) {
    Log::Error(kTag, "[AutoUpdate::httpDownOnComplete]升级地址不是http或https，拒绝升级 url_download=" +
                         reply->urlDownload);
    busy = false;
    return;
  }
  Log::Info(kTag, "[AutoUpdate::httpDownOnComplete]有更新程序需要下载");
  std::string url = reply->urlDownload;
  std::string path = settings.programFolder + "/" + signedInstaller->filename;
  stage = 2;
  {
    std::lock_guard<std::mutex> lock(mutex);
    downloadUrl = url;
    exePath = path;
    statement = *signedInstaller;
  }
  // Not a byte more than the statement names is taken.
  StartDownload(url, path, signedInstaller->size, Step::Installer);
}

// An existing file of the installer's name is replaced only when it is what this update downloaded: the same
// installer again, or the one it recorded last time. Anything else in the program's folder stays untouched.
bool AutoUpdate::Impl::MayReplace(const std::string& path, const UpdateStatement& expected) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return true;
  auto existing = DigestOfFile(path);
  if (!existing) return false;
  if (existing->sha256 == expected.sha256) return true;
  std::string recordedName, recordedDigest;
  OnMainThread([&] {
    recordedName = settings.config->GetString(kExeFileKey);
    recordedDigest = settings.config->GetString(kExeSha256Key);
  });
  auto recorded = DecodeHex(recordedDigest, 32);
  return recordedName == expected.filename && recorded && *recorded == existing->sha256;
}

void AutoUpdate::Impl::InstallerStored(StagedFile& file) {
  Log::Info(kTag, "[AutoUpdate::httpDownOnComplete]下载升级文件exe结束");
  std::string path;
  UpdateStatement expected;
  {
    std::lock_guard<std::mutex> lock(mutex);
    path = exePath;
    expected = statement;
  }
  if (file.Size() != expected.size) {
    Log::Error(kTag, "[AutoUpdate::httpDownOnComplete]失败，已下载filesize=" + std::to_string(file.Size()) +
                         "字节 ,但update.php中要求应下载" + std::to_string(expected.size) + "字节");
    ResetUpdate();
    return;
  }
  if (file.Sha256() != expected.sha256) {
    Log::Warning(kTag, "[AutoUpdate::httpDownOnComplete]升级文件签名校验失败 " + path);
    ResetUpdate();
    return;
  }
  std::string error;
  bool replace = MayReplace(path, expected);
  if (!replace) error = path + ": 已存在";
  if (!replace || !file.Commit(replace ? StagedFile::Replace::Always : StagedFile::Replace::Never, error)) {
    Log::Error(kTag, "[AutoUpdate::httpDownOnComplete]升级文件无法保存 " + error);
    ResetUpdate();
    return;
  }
  Log::Info(kTag, "[AutoUpdate::httpDownOnComplete]升级exe下载成功，写入ini标志重启程序后将自动更新");
  ready = true;
  int noticetype = 0;
  std::string version = expected.version, description;
  if (auto reply = UpdateReply::Read(settings.replyPath)) {
    noticetype = reply->noticetype;
    description = DescriptionLines(reply->description);
  }
  std::string digest = EncodeHex(expected.sha256);
  std::string name = expected.filename;
  bool recorded = false;
  OnMainThread([this, noticetype, version, description, digest, name, &recorded] {
    // The record is what lets the next start remove this file, and nothing else.
    settings.config->SetString(kExeFileKey, name);
    settings.config->SetString(kExeSha256Key, digest);
    settings.config->SetInt(kExeDownloadKey, 1);
    settings.config->Save();
    recorded = true;
    busy = false;
    if (owner && owner->OnUpdateReady) {
      // The handler may destroy the owner (an immediate restart); Close must not wait for this thread then.
      inUpdateReady = true;
      UpdateReadyHandler handler = owner->OnUpdateReady;
      handler(noticetype, version, description);
      inUpdateReady = false;
    }
  });
  // Closed before it could be recorded: an installer nobody knows of would stay for ever.
  if (!recorded) ::unlink(path.c_str());
  // Only now is the check over: whoever waits for it must find the download recorded in the settings.
  busy = false;
}

void AutoUpdate::Impl::ResetUpdate() {
  if (stage == 2) {
    stage = 1;
    OnMainThread([this] {
      settings.config->SetInt(kExeDownloadKey, 0);
      settings.config->Save();
    });
  }
  busy = false;
  ready = false;
}

bool AutoUpdate::Impl::OnMainThread(std::function<void()> fn) {
  if (closed) return false;
  bool ran = false;
  invoker.RunAndWait([this, &ran, fn = std::move(fn)] {
    if (!closed && settings.config) {
      fn();
      ran = true;
    }
  });
  return ran;
}

void AutoUpdate::Impl::Close() {
  owner = nullptr;
  closed = true;
  std::unique_lock<std::mutex> lock(mutex);
  if (download) download->Stop();
  download.reset();
  if (inUpdateReady) return;
  // A thread that is already inside a hand-over to this (main) thread can only end once this thread returns
  // to its loop; the bound keeps shutdown from hanging on it.
  threadsDone.wait_for(lock, std::chrono::seconds(5), [this] { return runningThreads == 0; });
}

AutoUpdate::AutoUpdate(MainThreadInvoker& invoker) : AutoUpdate(invoker, UpdateSettings::FromApp()) {}

AutoUpdate::AutoUpdate(MainThreadInvoker& invoker, UpdateSettings settings)
    : impl(std::make_shared<Impl>(invoker, std::move(settings))) {
  impl->owner = this;
}

AutoUpdate::~AutoUpdate() {
  impl->Close();
}

void AutoUpdate::CheckUpdate(const std::string& url) {
  impl->CheckUpdate(url);
}

void AutoUpdate::SetProxy(const ProxySettings& proxy) {
  std::lock_guard<std::mutex> lock(impl->mutex);
  impl->proxy = proxy;
}

int AutoUpdate::Stage() const {
  return impl->stage;
}
bool AutoUpdate::Busy() const {
  return impl->busy;
}
bool AutoUpdate::Ready() const {
  return impl->ready;
}
std::string AutoUpdate::CheckUrl() const {
  std::lock_guard<std::mutex> lock(impl->mutex);
  return impl->checkUrl;
}
std::string AutoUpdate::IniPath() const {
  std::lock_guard<std::mutex> lock(impl->mutex);
  return impl->iniPath;
}
std::string AutoUpdate::DownloadUrl() const {
  std::lock_guard<std::mutex> lock(impl->mutex);
  return impl->downloadUrl;
}
std::string AutoUpdate::ExePath() const {
  std::lock_guard<std::mutex> lock(impl->mutex);
  return impl->exePath;
}

}  // namespace velquor
