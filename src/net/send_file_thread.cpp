#include "net/send_file_thread.h"

#include <chrono>
#include <cstdio>

#include "app/log.h"
#include "app/opened_file.h"
#include "app/text_utils.h"
#include "protocol/in_packet.h"
#include "protocol/out_packet.h"
#include "protocol/packet_parser.h"

namespace velquor {

namespace {

// Splits at the first '=' only, so a value may contain more of them: "a=b=c" gives "a" and "b=c".
// Without '=' the whole line is the name and the value is empty.
std::pair<std::string, std::string> NameValue(const std::string& line) {
  size_t eq = line.find('=');
  if (eq == std::string::npos) return {line, ""};
  return {line.substr(0, eq), line.substr(eq + 1)};
}

std::string Lines(const std::vector<std::string>& list) {
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) out += (i ? "\r\n" : "") + list[i];
  return out;
}

// RFC 7578: a quote, CR or LF in a name would end the parameter or the header line early and let the rest
// of a file name write headers or parts of its own. Every other byte goes as it is.
std::string EscapeFormDataName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == '"')
      out += "%22";
    else if (c == '\r')
      out += "%0D";
    else if (c == '\n')
      out += "%0A";
    else
      out += c;
  }
  return out;
}

std::string HeaderLines(const std::vector<std::string>& headers) {
  std::string out;
  for (size_t i = 0; i < headers.size(); ++i) out += (i ? "\r\n" : "") + headers[i];
  return out;
}

// The multipart body as a sequence of memory pieces and opened files, read out in order while it is sent.
// A file is read through the descriptor its check opened, never again by name, and only up to the size
// that check found.
class MultipartBody {
 public:
  void AddText(std::string text) {
    size_ += static_cast<long long>(text.size());
    pieces_.push_back({std::move(text), nullptr});
  }
  void AddFile(std::shared_ptr<const OpenedFile> file) {
    size_ += static_cast<long long>(file->Size());
    pieces_.push_back({{}, std::move(file)});
  }
  long long Size() const { return size_; }
  // False when a file has lost some of its checked bytes since: nothing of it is sent then.
  bool FilesWhole() const {
    for (const Piece& p : pieces_)
      if (p.file && !p.file->StillWhole()) return false;
    return true;
  }
  bool Rewind() {
    index_ = 0;
    offset_ = 0;
    return true;
  }
  // Fills `buffer`; 0 at the end, -1 when a file no longer has the bytes it had when it was checked.
  long Read(char* buffer, size_t size) {
    size_t done = 0;
    while (done < size && index_ < pieces_.size()) {
      Piece& p = pieces_[index_];
      if (!p.file) {
        size_t n = std::min(size - done, p.text.size() - offset_);
        std::copy_n(p.text.data() + offset_, n, buffer + done);
        done += n;
        offset_ += n;
        if (offset_ >= p.text.size()) Next();
      } else {
        long got = p.file->ReadAt(offset_, buffer + done, size - done);
        if (got < 0) return -1;
        done += static_cast<size_t>(got);
        offset_ += static_cast<size_t>(got);
        if (offset_ >= p.file->Size()) Next();
      }
    }
    return static_cast<long>(done);
  }

 private:
  struct Piece {
    std::string text;
    std::shared_ptr<const OpenedFile> file;
  };
  void Next() {
    ++index_;
    offset_ = 0;
  }
  std::vector<Piece> pieces_;
  long long size_ = 0;
  size_t index_ = 0;
  size_t offset_ = 0;
};

}  // namespace

SendFileThread::SendFileThread(CookieJar* jar, ExchangeTimeouts timeouts, OutQueue& sendFileQueue,
                               InQueue& inQueue)
    : BaseNetThread("SendFileThread", jar, timeouts, 0), sendFileQueue_(sendFileQueue), inQueue_(inQueue) {}

SendFileThread::~SendFileThread() {
  // Joined here rather than left to the base class, because Run still uses this class's members.
  StopAndJoin();
}

// Gives 27 dashes and 15 digits of local time: month, day, two-digit year, hour, minute, second,
// milliseconds. At 14:07:09 and 42 ms the text ends in 140709042.
std::string SendFileThread::MakeBoundary(std::time_t seconds, int milliseconds) {
  std::tm tm{};
  localtime_r(&seconds, &tm);
  char text[32];
  std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02d%03d", tm.tm_mon + 1, tm.tm_mday,
                tm.tm_year % 100, tm.tm_hour, tm.tm_min, tm.tm_sec, milliseconds % 1000);
  return std::string(27, '-') + text;
}

void SendFileThread::Run() {
  while (WaitForWork()) {
    std::vector<std::unique_ptr<OutPacket>> list;
    sendFileQueue_.TakeAll(list);
    for (auto& request : list) {
      // A stop abandons the rest of the batch: those requests are destroyed with the list and no
      // notice is queued for them.
      if (StopRequested()) break;
      UploadOne(std::move(request));
    }
  }
}

void SendFileThread::UploadOne(std::unique_ptr<OutPacket> request) {
  std::vector<std::string> reply;
  NetResult result = NetResult::Failed;
  NetDetail detail = NetDetail::None;
  std::string head;
  try {
    result = Upload(*request, reply, detail);
    // Built while the request is still owned here, since the failure path moves it away. If Upload
    // throws, head stays empty.
    head = "----" + request->BuildUrl() + "  --------  \r\n" + Lines(request->GetParams()) + "\r\n" +
           Lines(request->GetFiles()) + "\r\n<<<<<";
  } catch (const std::exception& e) {
    Log::Exception("NetSF", std::string("[SendFileThread] ") + e.what());
    result = NetResult::Failed;
  }
  if (result == NetResult::Ok) {
    Log::Info("NetSF", head + "\r\n" + ReplyLinesForLog(reply));
    InPacketList packets = PacketParser(JoinReplyLines(reply));
    if (!packets.empty()) inQueue_.PushAll(std::move(packets));
    return;
  }
  Log::Warning("NetSF", head + "网络异常");
  // A stopped upload ends up here too, so its request is also handed back.
  inQueue_.Push(std::make_unique<InTimeoutPacket>(std::move(request), detail));
}

NetResult SendFileThread::Upload(const OutPacket& request, std::vector<std::string>& reply,
                                 NetDetail& detail) {
  std::string url = ServerUrl() + request.BuildUrl();
  long long start = TickMs();
  auto now = std::chrono::system_clock::now();
  int ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::string boundary = MakeBoundary(std::chrono::system_clock::to_time_t(now), ms);

  MultipartBody body;
  bool first = true;
  for (const std::string& line : request.GetParams()) {
    auto [name, value] = NameValue(line);
    body.AddText(std::string(first ? "" : "\r\n") + "--" + boundary + "\r\n" +
                 "Content-Disposition: form-data; name=\"" + EscapeFormDataName(name) + "\"\r\n\r\n" + value);
    first = false;
  }
  const std::vector<std::string>& files = request.GetFiles();
  for (size_t i = 0; i < files.size(); ++i) {
    auto [name, path] = NameValue(files[i]);
    // The visitor learns the file's name, not where it lay on the operator's disk.
    body.AddText("\r\n--" + boundary + "\r\n" + "Content-Disposition: form-data; name=\"" +
                 EscapeFormDataName(name) + "\"; filename=\"" + EscapeFormDataName(FileBaseName(path)) +
                 "\"\r\nContent-Type: \r\n\r\n");
    const std::shared_ptr<const OpenedFile> file =
        i < request.openedFiles.size() ? request.openedFiles[i] : nullptr;
    if (!file) {
      Log::Exception("NetSF", "▼▼SF <-- " + std::to_string(TickMs() - start) + "ms " + url +
                                  "    ---------    \r\nCannot open file \"" + path + "\"");
      return NetResult::Failed;
    }
    body.AddFile(file);
  }
  body.AddText("\r\n--" + boundary + "--\r\n");
  if (!body.FilesWhole()) {
    Log::Exception("NetSF", "▼▼SF <-- " + std::to_string(TickMs() - start) + "ms " + url +
                                "    ---------    \r\nA file has shrunk since it was checked");
    return NetResult::Failed;
  }

  Log::Info("NetSF", "▼▼SF --> " + url + "......");
  HttpRequest http;
  http.url = url;
  http.method = HttpRequest::Method::Post;
  http.http10 = true;
  http.closeAfter = true;
  http.bodySize = body.Size();
  http.bodySource = [&body](char* buffer, size_t size) { return body.Read(buffer, size); };
  http.bodyRewind = [&body] { return body.Rewind(); };
  http.extraHeaders = {"Content-Type: multipart/form-data; boundary=" + boundary};
  ApplyProxy(http);
  HttpResponse r = Http().Perform(http);
  detail = r.detail;

  std::string line = "▼▼SF <-- " + std::to_string(TickMs() - start) + "ms " + url + "    ---------    \r\n";
  switch (r.failure) {
    case HttpFailure::None: {
      std::string text = r.body;
      // Inside the program text is UTF-8; the reply is only brought into that code page, never inflated.
      reply = SplitReplyLines(ToProgramText(r.replyHeaders, std::move(text)));
      Log::Info("NetSF", line + HeaderLines(r.requestHeaders) + "\r\n<<<<\r\n" + HeaderLines(r.replyHeaders) +
                             "\r\n<<<<\r\n" + ReplyLinesForLog(reply));
      return NetResult::Ok;
    }
    case HttpFailure::ClosedGracefully:
      return NetResult::Ok;
    case HttpFailure::Stopped:
      return NetResult::Stopped;
    case HttpFailure::ConnectTimeout:
      Log::Warning("NetSF", line + r.message);
      return NetResult::ConnectTimeout;
    case HttpFailure::ReadTimeout:
      Log::Warning("NetSF", line + r.message);
      return NetResult::ReadTimeout;
    case HttpFailure::ConnectFailed:
      Log::Warning("NetSF", line + r.message);
      return NetResult::ConnectFailed;
    case HttpFailure::DnsFailed:
      Log::Warning("NetSF", line + r.message);
      return NetResult::DnsFailed;
    default:
      Log::Exception("NetSF", line + r.message);
      return NetResult::Failed;
  }
}

}  // namespace velquor
