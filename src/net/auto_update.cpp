#include "net/auto_update.h"

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "app/app_config.h"
#include "app/code_page.h"
#include "app/file_config.h"
#include "app/log.h"
#include "app/main_thread_invoker.h"
#include "app/text_utils.h"
#include "net/http_download.h"
#include "net/update_signature.h"

namespace velquor {
namespace {

constexpr const char* kTag = "Update";
constexpr const char* kExeDownloadKey = "update/ExeDownload";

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

// -1 when the file cannot be opened.
long long FileSize(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long long>(st.st_size);
}

std::string SignaturePath(const std::string& installerPath) {
  return installerPath + ".sig";
}

}  // namespace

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
  // The installer is downloaded beside the program and deleted once handled, so a reply naming one of the
  // program's own files would overwrite and then remove it.
  for (std::string_view own : {"velquor.ini", "velquor.up.ini", "velquor.dd", "velquor.dd.2",
                               "velquor_copy.dd", "velquor_crash.txt"})
    if (name == own) return false;
  std::string exe = ExecutablePath();
  return exe.empty() || name != std::string_view(exe).substr(exe.find_last_of('/') + 1);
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
  enum class Step { Reply, Installer, Signature };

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
  std::shared_ptr<HttpDownload> download;
  ProxySettings proxy;

 private:
  void StartDownload(const std::string& url, const std::string& path, Step nextStep);
  void HttpDownOnComplete();
  void ReplyStored();
  void InstallerStored();
  void SignatureStored();
  void ResetUpdate();
  // Runs fn on the main thread unless the owner has gone.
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
  StartDownload(url, settings.replyPath, Step::Reply);
}

void AutoUpdate::Impl::StartDownload(const std::string& url, const std::string& path, Step nextStep) {
  auto next = HttpDownload::Create(url, path);
  {
    std::lock_guard<std::mutex> lock(mutex);
    next->SetProxy(proxy);
  }
  auto self = shared_from_this();
  next->OnComplete = [self] { self->HttpDownOnComplete(); };
  next->OnFailed = [self] { self->ResetUpdate(); };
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

void AutoUpdate::Impl::HttpDownOnComplete() {
  if (closed) return;
  Step current;
  {
    std::lock_guard<std::mutex> lock(mutex);
    current = step;
  }
  switch (current) {
    case Step::Reply:
      ReplyStored();
      break;
    case Step::Installer:
      InstallerStored();
      break;
    case Step::Signature:
      SignatureStored();
      break;
  }
}

void AutoUpdate::Impl::ReplyStored() {
  auto reply = UpdateReply::Read(settings.replyPath);
  if (!reply || !IsNewerRelease(*reply, settings.runningVersion)) {
    busy = false;
    return;
  }
  // The reply decides only what is fetched and under which plain name beside the program.
  if (!IsPlainFileName(reply->filename)) {
    Log::Error(kTag,
               "[AutoUpdate::httpDownOnComplete]升级文件名不可用，拒绝升级 filename=" + reply->filename);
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
  std::string path = settings.programFolder + "/" + reply->filename;
  stage = 2;
  {
    std::lock_guard<std::mutex> lock(mutex);
    downloadUrl = url;
    exePath = path;
  }
  StartDownload(url, path, Step::Installer);
}

void AutoUpdate::Impl::InstallerStored() {
  Log::Info(kTag, "[AutoUpdate::httpDownOnComplete]下载升级文件exe结束");
  std::string path, url;
  {
    std::lock_guard<std::mutex> lock(mutex);
    path = exePath;
    url = downloadUrl;
  }
  long long found = FileSize(path);
  auto reply = UpdateReply::Read(settings.replyPath);
  long long wanted = reply ? reply->filesize : 0;
  if (found != wanted) {
    Log::Error(kTag, "[AutoUpdate::httpDownOnComplete]失败，已下载filesize=" + std::to_string(found) +
                         "字节 ,但update.php中要求应下载" + std::to_string(wanted) + "字节");
    ResetUpdate();
    return;
  }
  StartDownload(url + ".sig", SignaturePath(path), Step::Signature);
}

void AutoUpdate::Impl::SignatureStored() {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(mutex);
    path = exePath;
  }
  auto reply = UpdateReply::Read(settings.replyPath);
  if (!reply || !settings.publicKey ||
      !VerifyInstallerSignature(path, SignaturePath(path), *settings.publicKey)) {
    Log::Warning(kTag, "[AutoUpdate::httpDownOnComplete]升级文件签名校验失败 " + path);
    ResetUpdate();
    return;
  }
  Log::Info(kTag, "[AutoUpdate::httpDownOnComplete]升级exe下载成功，写入ini标志重启程序后将自动更新");
  ready = true;
  busy = false;
  int noticetype = reply->noticetype;
  std::string version = reply->version;
  std::string description = DescriptionLines(reply->description);
  OnMainThread([this, noticetype, version, description] {
    settings.config->SetInt(kExeDownloadKey, 1);
    settings.config->Save();
    if (owner && owner->OnUpdateReady) {
      // The handler may destroy the owner (an immediate restart); Close must not wait for this thread then.
      inUpdateReady = true;
      UpdateReadyHandler handler = owner->OnUpdateReady;
      handler(noticetype, version, description);
      inUpdateReady = false;
    }
  });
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
  return invoker.RunAndWait([this, fn = std::move(fn)] {
    if (!closed && settings.config) fn();
  });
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
