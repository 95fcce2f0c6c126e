#include "net/down_file_thread.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/log.h"
#include "app/private_files.h"
#include "net/gzip_inflater.h"
#include "protocol/in_packet.h"
#include "protocol/out_packet.h"

namespace velquor {

namespace {

constexpr int kDownloadAttempts = 3;

std::string HeaderLines(const std::vector<std::string>& headers) {
  std::string out;
  for (const std::string& h : headers) out += h + "\r\n";
  return out;
}

}  // namespace

DownFileThread::DownFileThread(CookieJar* jar, ExchangeTimeouts timeouts, OutQueue& downFileQueue,
                               InQueue& inQueue)
    : BaseNetThread("DownFileThread", jar, timeouts, 0), downFileQueue_(downFileQueue), inQueue_(inQueue) {
  extraHeaders_ = {"Accept-Encoding: gzip,deflate"};
}

DownFileThread::~DownFileThread() {
  // The thread must end while this class's members still exist, because Run uses its queue
  // references.
  StopAndJoin();
}

void DownFileThread::Run() {
  while (WaitForWork()) {
    std::vector<std::unique_ptr<OutPacket>> list;
    downFileQueue_.TakeAll(list);
    for (auto& request : list) {
      // Requests left in the batch at a stop get no answer in the in queue.
      if (StopRequested()) break;
      NetResult result = NetResult::Failed;
      std::string head;
      try {
        result = Download(*request);
        head = "----" + request->BuildUrl() + "  --------  \r\n" + request->localPath;
      } catch (const std::exception& e) {
        // When Download threw, result is still Failed, so the request is answered as a failure and
        // the loop goes on.
        Log::Exception("NetDF", std::string("[DownFileThread] ") + e.what());
      }
      bool ok = result == NetResult::Ok;
      if (ok)
        Log::Info("NetDF", head);
      else
        Log::Warning("NetDF", head + "<<<<<网络异常");
      // Done last, because ownership of the request passes to the answer and it can't be read here
      // afterwards.
      inQueue_.Push(std::make_unique<InDownFilePacket>(ok, std::move(request)));
    }
  }
}

NetResult DownFileThread::Download(const OutPacket& request) {
  std::string url = ServerUrl() + request.BuildUrl();
  NetResult result = NetResult::Failed;
  for (int made = 0; made < kDownloadAttempts;) {
    if (made > 0 && !SleepIgnoringPause(RetryWaitMs())) return NetResult::Stopped;
    ++made;
    bool tooLarge = false;
    result = Attempt(url, request.localPath, request.maxDownloadBytes, kDownloadAttempts - made, tooLarge);
    // Another attempt would only bring the same body again.
    if (result == NetResult::Ok || result == NetResult::Stopped || tooLarge) break;
  }
  return result;
}

NetResult DownFileThread::Attempt(const std::string& url, const std::string& path, size_t maxBytes,
                                  int attemptsLeft, bool& tooLarge) {
  long long start = TickMs();
  auto failLine = [&](const std::string& message) {
    return StripServerUrl("▼▼DF <-- " + std::to_string(TickMs() - start) + "ms " +
                          std::to_string(attemptsLeft) + "c - " + url + "    ---------    \r\n" + path +
                          "    ---------    \r\n" + message);
  };

  // The temporary file sits beside the target so that the final rename stays on one file system; it is
  // made 0600, which the rename keeps: a quick-reply copy is the operator's own.
  std::string temp;
  int fd = CreatePrivateFileBeside(path, temp);
  if (fd < 0) {
    Log::Warning("NetDF", failLine(std::string("Cannot create file: ") + std::strerror(errno)));
    return NetResult::Failed;
  }
  Log::Info("NetDF", StripServerUrl("▼▼DF --> " + url + "    ---------    \r\n" + path));

  // Whether the body is gzip is known only once the headers are in; decided at its first bytes.
  bool decided = false, gzip = false, writeFailed = false;
  // Both the bytes as they come and what they inflate to are held to the cap, before any is written.
  GzipInflater inflater(maxBytes);
  HttpRequest http;
  http.url = url;
  http.extraHeaders = extraHeaders_;
  http.maxBodyBytes = maxBytes;
  ApplyProxy(http);
  http.sink = [&](std::string_view data) {
    if (!decided) {
      decided = true;
      gzip = HeaderValue(Http().CurrentReplyHeaders(), "Content-Encoding").find("gzip") != std::string::npos;
    }
    if (!gzip) {
      if (!WriteAll(fd, data)) writeFailed = true;
      return !writeFailed;
    }
    std::string out;
    if (!inflater.Feed(data, out)) return false;
    if (!WriteAll(fd, out)) writeFailed = true;
    return !writeFailed;
  };
  HttpResponse r = Http().Perform(http);
  if (!decided && r.gotReply)
    gzip = HeaderValue(r.replyHeaders, "Content-Encoding").find("gzip") != std::string::npos;

  std::string message = r.message;
  HttpFailure failure = r.failure;
  tooLarge = failure == HttpFailure::TooLarge || inflater.TooLarge();
  if (tooLarge) {
    failure = HttpFailure::TooLarge;
    message = std::string("The download is larger than ") + std::to_string(maxBytes) + " bytes" +
              (inflater.TooLarge() ? " once inflated" : "") + "; the file is left as it was";
  } else if (failure == HttpFailure::LocalWrite && !writeFailed) {
    failure = HttpFailure::Other;
    message = "The download is not a valid gzip stream";
  } else if (writeFailed) {
    message = std::string("Cannot write file: ") + std::strerror(errno);
  }
  if ((failure == HttpFailure::None || failure == HttpFailure::ClosedGracefully) && gzip &&
      !inflater.Finished()) {
    failure = HttpFailure::Other;
    message = "The download is not a valid gzip stream";
  }
  if (failure == HttpFailure::None || failure == HttpFailure::ClosedGracefully) {
    if (gzip && inflater.ModificationTime() != 0) {
      timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(inflater.ModificationTime()), 0}};
      futimens(fd, times);
    }
    if (::close(fd) != 0 || std::rename(temp.c_str(), path.c_str()) != 0) {
      failure = HttpFailure::LocalWrite;
      message = std::string("Cannot store file: ") + std::strerror(errno);
      ::unlink(temp.c_str());
    } else {
      if (failure == HttpFailure::None) {
        std::string line = "▼▼DF <-- " + std::to_string(TickMs() - start) + "ms " +
                           std::to_string(attemptsLeft) + "c - " + url + ">>>>\r\n";
        if (r.connectionOpen)
          line += r.localIp + ":" + std::to_string(r.localPort) + "  -->  " + r.peerIp + ":" +
                  std::to_string(r.peerPort);
        line += ProxyText() + "\r\n" + HeaderLines(r.requestHeaders) + "<<<<\r\n" +
                HeaderLines(r.replyHeaders) + "\r\n" + path;
        Log::Info("NetDF", StripServerUrl(line));
      }
      return NetResult::Ok;
    }
  } else {
    ::close(fd);
    ::unlink(temp.c_str());
  }

  switch (failure) {
    case HttpFailure::Stopped:
      return NetResult::Stopped;
    case HttpFailure::ConnectTimeout:
      Log::Warning("NetDF", failLine(message));
      return NetResult::ConnectTimeout;
    case HttpFailure::ReadTimeout:
      Log::Warning("NetDF", failLine(message));
      return NetResult::ReadTimeout;
    case HttpFailure::ConnectFailed:
      Log::Warning("NetDF", failLine(message));
      return NetResult::ConnectFailed;
    case HttpFailure::DnsFailed:
      Log::Warning("NetDF", failLine(message));
      return NetResult::DnsFailed;
    case HttpFailure::LocalWrite:
    case HttpFailure::TooLarge:
      Log::Warning("NetDF", failLine(message));
      return NetResult::Failed;
    default:
      Log::Exception("NetDF", failLine(message));
      return NetResult::Failed;
  }
}

}  // namespace velquor
