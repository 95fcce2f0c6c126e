/*
 * Downloads one URL on a detached thread, trying again after network failures, and reports through
 * callbacks that run on that thread. Execute drives the attempts over one curl handle; each
 * Attempt streams the body into a fresh staged file, and a Transfer record links the libcurl
 * callbacks with the verdict afterwards. Stop cuts short a pause or a running transfer, and a stop
 * seen before the result is reported leaves only OnExit to run. The callbacks are read without a
 * lock, so they must be in place before Start.
 */
#include "net/http_download.h"

#include <curl/curl.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "app/log.h"
#include "net/curl_global.h"
#include "net/http_client.h"
#include "net/staged_file.h"

namespace velquor {
namespace {

constexpr const char* kTag = "Update";

struct Transfer {
  StagedFile* file = nullptr;
  long long maxBytes = 0;
  long long received = 0;
  bool tooLarge = false;
  bool writeFailed = false;
  int writeErrno = 0;
  const std::atomic<bool>* stopped = nullptr;
};

size_t WriteToFile(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t bytes = size * count;
  if (bytes == 0) return 0;
  // Checked before a byte is written, so that a body without a length cannot fill the disk.
  if (static_cast<long long>(bytes) > t->maxBytes - t->received) {
    // With a limit of 1000 and 900 received, a block of 200 exceeds the 100 left: nothing is
    // written, but received becomes 1100, so the count includes the refused block. Returning fewer
    // bytes than were offered makes libcurl end the transfer.
    t->received += static_cast<long long>(bytes);
    t->tooLarge = true;
    return 0;
  }
  t->received += static_cast<long long>(bytes);
  if (!t->file->Write(std::string_view(data, bytes))) {
    t->writeFailed = true;
    t->writeErrno = errno;
    return 0;
  }
  return bytes;
}

// A non-zero result makes libcurl abort the transfer. It also calls this while no data flows, so a
// stalled download can be stopped too.
int CheckStop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->stopped->load() ? 1 : 0;
}

}  // namespace

std::shared_ptr<HttpDownload> HttpDownload::Create(std::string url, std::string localFilePath,
                                                   long long maxBytes) {
  return std::shared_ptr<HttpDownload>(new HttpDownload(std::move(url), std::move(localFilePath), maxBytes));
}

// A negative limit becomes 0, with which WriteToFile refuses the first byte of a body.
HttpDownload::HttpDownload(std::string url, std::string localFilePath, long long maxBytes)
    : url(std::move(url)), localFilePath(std::move(localFilePath)), maxBytes(maxBytes < 0 ? 0 : maxBytes) {
  EnsureCurlGlobalInit();
}

void HttpDownload::Start() {
  // The captured pointer keeps the object alive until Execute returns, even if the caller drops
  // its own. It requires that a shared_ptr already owns the object, as Create ensures.
  std::thread([self = shared_from_this()] { self->Execute(); }).detach();
}

void HttpDownload::Stop() {
  {
    // Set under the lock, or the change could fall between Pause testing the flag and going to
    // sleep, and the wake-up would be lost.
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
  std::unique_ptr<StagedFile> file;
  Failure failure;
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
      // Each attempt overwrites failure.received, so OnFailed learns the count of the last
      // attempt, not a sum.
      switch (Attempt(curl, file, failure.received, error)) {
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
        case Outcome::TooLarge:
          // Another attempt would bring the same body again.
          Log::Warning(kTag, "[HttpDownload::Execute]e=" + error + "\r\nurl=" + url);
          failure.tooLarge = true;
          giveUp = true;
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
    // A stop suppresses the result even when the file arrived whole. An exception caught above
    // leaves completed false and is therefore reported as a failure.
    if (!stopped_) {
      if (completed) {
        if (OnComplete) OnComplete(*file);
      } else if (OnFailed) {
        OnFailed(failure);
      }
    }
  } catch (const std::exception& e) {
    Log::Exception(kTag, std::string("[HttpDownload::Execute]e=") + e.what());
  } catch (...) {
    Log::Exception(kTag, "[HttpDownload::Execute]e=unknown exception");
  }
  // OnComplete only borrows the staged file: it is destroyed here, before OnExit runs.
  file.reset();
  if (OnExit) OnExit();
}

void HttpDownload::Configure(void* handle, void* headers, char* errorBuffer, void* transfer) const {
  CURL* curl = static_cast<CURL*>(handle);
  // The reset clears the options of the previous attempt but keeps open connections for reuse.
  // Everything has to be set again each time, including the proxy password that Attempt drops
  // after the transfer.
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
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(headers));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kTimeoutMs);
  // A read time-out: give up when nothing arrives for that long.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // libcurl counts this in whole seconds, so 30000 ms would become 30.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kTimeoutMs / 1000);
  // A status of 400 or above becomes a libcurl error, so that an error page is not stored as the
  // file. Attempt reports it as NetError, which is retried.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  // A body announced as too large is refused before it starts; one without a length is cut in WriteToFile.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes));
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToFile);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, transfer);
  // Without this libcurl never calls CheckStop.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, CheckStop);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, transfer);
}

HttpDownload::Outcome HttpDownload::Attempt(void* handle, std::unique_ptr<StagedFile>& file,
                                            long long& received, std::string& error) {
  CURL* curl = static_cast<CURL*>(handle);
  received = 0;
  // Every attempt starts a new file; what an earlier one wrote is removed with it.
  file = StagedFile::Create(localFilePath, error);
  if (!file) return Outcome::FileError;

  Transfer transfer;
  transfer.file = file.get();
  transfer.maxBytes = maxBytes;
  transfer.stopped = &stopped_;
  char errorBuffer[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = curl_slist_append(nullptr, "Accept: */*");
  Configure(curl, headers, errorBuffer, &transfer);
  CURLcode rc = curl_easy_perform(curl);
  ForgetCurlProxyPassword(curl);
  curl_slist_free_all(headers);
  // The buffer is local to this call while the handle lives on into the next attempt.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  received = transfer.received;

  Outcome outcome = Outcome::Ok;
  // The order matters: a stop, an oversized body and a failed write all surface as libcurl errors
  // too. Testing rc first would turn them into NetError and have the download retried.
  if (stopped_) {
    outcome = Outcome::Stopped;
  } else if (transfer.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
    error = "more than " + std::to_string(maxBytes) + " bytes";
    outcome = Outcome::TooLarge;
  } else if (transfer.writeFailed) {
    error = file->TempPath() + ": " + std::strerror(transfer.writeErrno);
    outcome = Outcome::FileError;
  } else if (rc != CURLE_OK) {
    error = errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc);
    outcome = Outcome::NetError;
  } else if (!file->Finish()) {
    error = file->TempPath() + ": " + std::strerror(errno);
    outcome = Outcome::FileError;
  }
  // Dropping the file here leaves the caller's pointer null on failure; after Ok it holds the
  // finished file for OnComplete.
  if (outcome != Outcome::Ok) file.reset();
  return outcome;
}

}  // namespace velquor
