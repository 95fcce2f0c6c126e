#include "net/http_download.h"

#include <curl/curl.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "app/log.h"
#include "net/curl_global.h"
#include "net/http_client.h"

namespace velquor {
namespace {

constexpr const char* kTag = "Update";

struct Transfer {
  std::FILE* file = nullptr;
  bool writeFailed = false;
  int writeErrno = 0;
  const std::atomic<bool>* stopped = nullptr;
};

size_t WriteToFile(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t bytes = size * count;
  if (bytes == 0) return 0;
  if (std::fwrite(data, 1, bytes, t->file) != bytes) {
    t->writeFailed = true;
    t->writeErrno = errno;
    return 0;
  }
  return bytes;
}

int CheckStop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->stopped->load() ? 1 : 0;
}

}  // namespace

std::shared_ptr<HttpDownload> HttpDownload::Create(std::string url, std::string localFilePath) {
  return std::shared_ptr<HttpDownload>(new HttpDownload(std::move(url), std::move(localFilePath)));
}

HttpDownload::HttpDownload(std::string url, std::string localFilePath)
    : url(std::move(url)), localFilePath(std::move(localFilePath)) {
  EnsureCurlGlobalInit();
}

void HttpDownload::Start() {
  std::thread([self = shared_from_this()] { self->Execute(); }).detach();
}

void HttpDownload::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  wake_.notify_all();
}

bool HttpDownload::Pause(int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopped_.load(); });
  return !stopped_.load();
}

void HttpDownload::Execute() {
  CURL* curl = curl_easy_init();
  bool completed = false;
  bool giveUp = false;
  try {
    if (!curl) {
      Log::Exception(kTag, "[HttpDownload::Execute]e=curl_easy_init failed\r\nurl=" + url +
                               "\r\nlocalFilePath=" + localFilePath);
      giveUp = true;
    }
    // A file error ends the download at once unless an earlier attempt had already failed on the network.
    bool earlierFailed = false;
    for (int attempt = 1; curl && attempt <= kAttempts && !completed && !giveUp; ++attempt) {
      if (attempt > 1 && !Pause(kRetryPauseMs)) break;
      if (stopped_) break;
      Log::Info(kTag, "[HttpDownload::Execute]url=" + url + "\r\nlocalFilePath=" + localFilePath);
      std::string error;
      switch (Attempt(curl, error)) {
        case Outcome::Ok:
          completed = true;
          break;
        case Outcome::FileError:
          Log::Warning(kTag, "[HttpDownload::Execute]e=" + error);
          if (!earlierFailed) giveUp = true;
          break;
        case Outcome::NetError:
          Log::Exception(kTag, "[HttpDownload::Execute]e=" + error + "\r\nurl=" + url +
                                   "\r\nlocalFilePath=" + localFilePath);
          earlierFailed = true;
          break;
        case Outcome::Stopped:
          break;
      }
    }
  } catch (const std::exception& e) {
    Log::Exception(kTag, std::string("[HttpDownload::Execute]e=") + e.what());
  }
  if (curl) curl_easy_cleanup(curl);

  try {
    if (!stopped_) {
      if (completed) {
        if (OnComplete) OnComplete();
      } else if (OnFailed) {
        OnFailed();
      }
    }
  } catch (const std::exception& e) {
    Log::Exception(kTag, std::string("[HttpDownload::Execute]e=") + e.what());
  } catch (...) {
    Log::Exception(kTag, "[HttpDownload::Execute]e=unknown exception");
  }
  if (OnExit) OnExit();
}

HttpDownload::Outcome HttpDownload::Attempt(void* handle, std::string& error) {
  CURL* curl = static_cast<CURL*>(handle);
  Transfer transfer;
  transfer.stopped = &stopped_;
  transfer.file = std::fopen(localFilePath.c_str(), "wb");
  if (!transfer.file) {
    error = localFilePath + ": " + std::strerror(errno);
    return Outcome::FileError;
  }

  char errorBuffer[CURL_ERROR_SIZE] = {0};
  curl_easy_reset(curl);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  ApplyCurlProxy(curl, proxy_);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
  curl_slist* headers = curl_slist_append(nullptr, "Accept: */*");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kTimeoutMs);
  // A read time-out: give up when nothing arrives for that long.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kTimeoutMs / 1000);
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToFile);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, CheckStop);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);

  CURLcode rc = curl_easy_perform(curl);
  ForgetCurlProxyPassword(curl);
  curl_slist_free_all(headers);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  bool closeFailed = std::fclose(transfer.file) != 0;
  int closeErrno = errno;

  if (stopped_) return Outcome::Stopped;
  if (transfer.writeFailed) {
    error = localFilePath + ": " + std::strerror(transfer.writeErrno);
    return Outcome::FileError;
  }
  if (rc != CURLE_OK) {
    error = errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc);
    return Outcome::NetError;
  }
  if (closeFailed) {
    error = localFilePath + ": " + std::strerror(closeErrno);
    return Outcome::FileError;
  }
  return Outcome::Ok;
}

}  // namespace velquor
