// Checks velquor-sim from the outside, over plain HTTP, against a copy started on a free loopback port.
// Frames are cut here with a few lines of test code, not with the console's parser, so that the
// simulator is judged on its own.
#include <gtest/gtest.h>
#include <httplib.h>
#include <iconv.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

using nlohmann::json;

namespace velquor::test {
namespace {

// One packet cut from a reply body, laid out as 0x02, pcmd, 0x05, size, 0x05, a field that is not
// kept here, 0x05, content, 0x03. Content "a", 0x06, "b" becomes items {"a", "b"}.
struct Frame {
  int pcmd = 0;
  // Kept as the text that was sent, so a test can compare it even when it disagrees with the real
  // length of the content.
  std::string psize;
  std::vector<std::string> items;
};

// Converts the whole string in one iconv call; the target charset comes before the source, as in
// iconv_open. The buffer of four bytes for each input byte plus 16 is enough in both directions:
// "小李" is 6 bytes of UTF-8, gets 40, uses 4 in GB18030, and the final resize cuts the 36 left
// over.
std::string Gb(const std::string& in, const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  std::string out(in.size() * 4 + 16, '\0');
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char* dst = out.data();
  size_t dstLeft = out.size();
  size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  iconv_close(cd);
  // iconv reports an invalid or incomplete sequence this way. Throwing makes a reply in the wrong
  // charset fail the test instead of passing on half a text; the descriptor is already closed by
  // then.
  if (rc == static_cast<size_t>(-1)) throw std::runtime_error("iconv failed");
  out.resize(out.size() - dstLeft);
  return out;
}
std::string FromGb(const std::string& s) {
  return Gb(s, "UTF-8", "GB18030");
}
std::string ToGb(const std::string& s) {
  return Gb(s, "GB18030", "UTF-8");
}

// Finds frames by their control bytes and never looks at the size field, so a frame with a wrong
// size is still cut. A body without 0x02 gives an empty list. GB18030 does not use these control
// bytes inside a multi-byte character, so a raw body and a converted one split at the same places.
std::vector<Frame> Frames(const std::string& body) {
  std::vector<Frame> frames;
  size_t pos = 0;
  while ((pos = body.find('\x02', pos)) != std::string::npos) {
    size_t s1 = body.find('\x05', pos), s2 = body.find('\x05', s1 + 1), s3 = body.find('\x05', s2 + 1);
    size_t end = body.find('\x03', s3);
    Frame f;
    f.pcmd = std::atoi(body.substr(pos + 1, s1 - pos - 1).c_str());
    f.psize = body.substr(s1 + 1, s2 - s1 - 1);
    std::string content = body.substr(s3 + 1, end - s3 - 1);
    size_t start = 0;
    // Empty content gives no items, not one empty item. Otherwise a separator at the very end does
    // add an empty last item: "1", 0x06 becomes {"1", ""}. The loop ends through the break, since
    // content itself is not changed.
    while (!content.empty()) {
      size_t sep = content.find('\x06', start);
      f.items.push_back(content.substr(start, sep == std::string::npos ? std::string::npos : sep - start));
      if (sep == std::string::npos) break;
      start = sep + 1;
    }
    frames.push_back(f);
    // Goes on from the closing byte. When that byte was missing, pos becomes npos, the next find
    // fails and the loop ends.
    pos = end;
  }
  return frames;
}

// Percent-encodes a value that is already in the charset of the request; it converts nothing
// itself. "你" in GB18030 is the bytes C4 E3 and becomes "%C4%E3".
std::string Escape(const std::string& bytes) {
  std::string out;
  // The bytes must be unsigned: with a signed char, C4 would be negative, would miss the test
  // against 0x7F and would give a negative index into the hex digits.
  for (unsigned char ch : bytes) {
    if (ch > 0x7F || ch <= 0x20 || std::string("&<>%+=").find(static_cast<char>(ch)) != std::string::npos) {
      out += '%';
      out += "0123456789ABCDEF"[ch >> 4];
      out += "0123456789ABCDEF"[ch & 15];
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out;
}

// Copies the frames of one kind in the order they came. Tests use it where a reply may also carry
// frames they are not looking for.
std::vector<Frame> Only(const std::vector<Frame>& frames, int pcmd) {
  std::vector<Frame> out;
  for (const auto& f : frames)
    if (f.pcmd == pcmd) out.push_back(f);
  return out;
}

// Unpacks one gzip stream and hands back the file name stored in its header. A header without a
// name leaves *name empty, and *name is not touched when the data is refused.
std::string Gunzip(const std::string& data, std::string* name) {
  z_stream zs{};
  // 15 is the largest window and the added 16 makes zlib accept the gzip format alone, so plain or
  // zlib-wrapped data ends in the exception below.
  inflateInit2(&zs, 15 + 16);
  gz_header header{};
  char nameBuf[256] = {};
  header.name = reinterpret_cast<Bytef*>(nameBuf);
  // One byte less than the zero-filled buffer, so the name is terminated even when zlib has to cut
  // it short.
  header.name_max = sizeof nameBuf - 1;
  inflateGetHeader(&zs, &header);
  // The output is limited to 1 MiB. A longer text cannot reach Z_STREAM_END in the single inflate
  // call and is reported as "not gzip".
  std::string out(1 << 20, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("not gzip");
  *name = nameBuf;
  return out;
}

// One simulator process for one test, stopped by SIGTERM at the end.
class Sim {
 public:
  // Starts the process with its standard output on a pipe and returns once it has printed its
  // address, so requests can follow at once. Port 0 lets the system choose, which keeps parallel
  // runs apart. The arguments of a test come after the fixed ones.
  explicit Sim(std::vector<std::string> args = {}) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    args.insert(args.begin(), {VELQUOR_SIM_PATH, "--port", "0", "--push-hold", "2"});
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives a test that crashed
      dup2(out[1], 1);
      close(out[0]);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only when execv failed. _exit leaves the forked copy of the test program without
      // running its exit handlers or flushing its buffers a second time.
      _exit(127);
    }
    // The parent has to give up its write end: otherwise the pipe would stay open after the
    // child's death, and ReadLine would wait for its timeout instead of seeing the end.
    close(out[1]);
    fd_ = out[0];
    std::string line = ReadLine(10000);
    auto p = line.rfind(':');
    if (line.rfind("listening on http://127.0.0.1:", 0) != 0 || p == std::string::npos)
      throw std::runtime_error("simulator did not start: " + line);
    port = std::stoi(line.substr(p + 1));
    keyLine = ReadLine(5000);
  }
  // Skips the kill when Stop or Wait has already run, because the pid has then been collected and
  // may belong to another process.
  ~Sim() {
    if (pid_ > 0 && !stopped_) Stop();
    if (fd_ >= 0) close(fd_);
  }
  // Returns the exit status, or -1 when the process had to be killed.
  int Stop() {
    stopped_ = true;
    kill(pid_, SIGTERM);
    return Wait();
  }
  // Used directly when the process has been told to stop by other means than a signal. Looks 100
  // times at intervals of 100 ms, so about 10 seconds, before it resorts to SIGKILL. -2 stands for
  // a process ended by a signal. Call it once: afterwards the pid is no longer ours.
  int Wait() {
    stopped_ = true;
    for (int i = 0; i < 100; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    return -1;
  }
  // Reads byte by byte so that nothing of the following line is swallowed. The timeout applies to
  // each wait for a byte, not to the line. On timeout or end of output it returns what it has,
  // which the caller cannot tell from a complete line.
  std::string ReadLine(int timeoutMs) {
    std::string line;
    char c;
    while (true) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, timeoutMs) <= 0) return line;
      if (read(fd_, &c, 1) != 1 || c == '\n') return line;
      line.push_back(c);
    }
  }
  // Builds a new client for each call, so a thread can send a control request while another one is
  // held in a poll. The read timeout of 10 seconds must stay above the push hold, or an idle poll
  // would look like a lost connection.
  httplib::Client Client() const {
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(5);
    c.set_read_timeout(10);
    c.set_decompress(false);  // the bytes as sent are what is being checked
    return c;
  }
  // A null body means GET, so a POST without values must pass json::object(). An HTTP error does
  // not throw; it shows in *status, and its body still has to be JSON because it is parsed like
  // any other.
  json Control(const std::string& path, const json& body = nullptr, int* status = nullptr) const {
    auto c = Client();
    auto res = body.is_null() ? c.Get(("/_sim/" + path).c_str())
                              : c.Post(("/_sim/" + path).c_str(), body.dump(), "application/json");
    if (!res) throw std::runtime_error("control request failed");
    if (status) *status = res->status;
    return json::parse(res->body);
  }

  int port = 0;
  // The second line of output, kept whole; the update test looks for the public key in it.
  std::string keyLine;

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  bool stopped_ = false;
};

// A logged-in operator: its cookie and push position, as the console keeps them.
struct Operator {
  // A reference, so the Sim must outlive the operator.
  const Sim& sim;
  std::string session;
  // The position in the push stream, taken from the last poll's headers and sent back unchanged.
  // Tests copy the pair to replay a lost reply or to hand the position to another session.
  std::string time = "0", tag = "0";

  // Throws only when no reply came. A refused login sets no cookie and leaves session empty, which
  // the caller has to check where it matters.
  Operator(const Sim& s, const std::string& login, const std::string& pass = "demo123") : sim(s) {
    auto c = sim.Client();
    auto res =
        c.Post(("/c/alogin.php?action=login&site=demo&user=" + login + "&app=velquor&ver=1.0.0.1&hide=0&t=1")
                   .c_str(),
               "pass=" + pass, "application/x-www-form-urlencoded");
    if (!res) throw std::runtime_error("login failed");
    auto cookie = res->get_header_value("Set-Cookie");
    auto eq = cookie.find("PHPSESSID=");
    // "PHPSESSID=" is 10 characters long. In "PHPSESSID=abc; path=/" eq is 0 and the semicolon is
    // at 13, so 3 characters from position 10 are taken: "abc". Without a semicolon the rest of
    // the header is taken.
    if (eq != std::string::npos) session = cookie.substr(eq + 10, cookie.find(';') - eq - 10);
  }
  // Hands out the raw result, for tests that expect an error status, a cut connection or a body in
  // another charset.
  httplib::Result Get(const std::string& path) const {
    auto c = sim.Client();
    return c.Get(path.c_str(), {{"Cookie", "PHPSESSID=" + session}});
  }
  // For requests that must succeed: anything but a 200 throws. It converts from GB18030, so it
  // does not fit a simulator started with --utf8.
  std::vector<Frame> Request(const std::string& path) const {
    auto res = Get(path);
    if (!res || res->status != 200) throw std::runtime_error("request failed: " + path);
    return Frames(FromGb(res->body));
  }
  // One push poll; the position moves on only when the reply arrives, as in the console.
  std::vector<Frame> Poll(int* status = nullptr) {
    auto c = sim.Client();
    std::string enc;
    // The position is an HTTP date, and its spaces would break the request line.
    for (char ch : time) enc += ch == ' ' ? std::string("%20") : std::string(1, ch);
    auto res = c.Get(("/sub.php?id=op_" + session + "&time=" + enc + "&tag=" + tag + "&t=1").c_str());
    if (!res) throw std::runtime_error("poll failed");
    if (status) *status = res->status;
    // Done for a 304 as well, so an idle poll also sets the position. A reply without these
    // headers would empty it.
    time = res->get_header_value("Last-Modified");
    tag = res->get_header_value("Etag");
    return Frames(FromGb(res->body));
  }
};

TEST(SimTest, DiscoveryLoginAndSessionChecks) {
  Sim sim;
  auto c = sim.Client();
  auto found = Frames(c.Get("/c/alogin.php?action=loginserver&site=demo&t=1")->body);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].pcmd, 103);
  EXPECT_EQ(found[0].items.at(0), "http://127.0.0.1:" + std::to_string(sim.port));
  auto unknown = Frames(c.Get("/c/alogin.php?action=loginserver&site=nosuch&t=1")->body);
  EXPECT_EQ(unknown.at(0).items.at(0), "0");

  Operator op(sim, "1001");
  ASSERT_FALSE(op.session.empty());
  auto login =
      sim.Client().Post("/c/alogin.php?action=login&site=demo&user=1001&app=velquor&ver=1&hide=0&t=1",
                        "pass=demo123", "application/x-www-form-urlencoded");
  auto ok = Frames(FromGb(login->body));
  ASSERT_EQ(ok.at(0).pcmd, 104);
  // The checks below index up to item 13, so a shorter frame must end the test here.
  ASSERT_EQ(ok[0].items.size(), 14u);
  EXPECT_EQ(ok[0].items[0], "1");
  EXPECT_EQ(ok[0].items[6], "小李");
  EXPECT_EQ(ok[0].items[7], "1");
  EXPECT_EQ(ok[0].items[10], "1000");
  EXPECT_EQ(ok[0].items[12], "0");
  EXPECT_EQ(ok[0].items[13], "1");
  EXPECT_NE(login->get_header_value("Content-Type").find("GB18030"), std::string::npos);
  // The size field counts the GB18030 bytes actually sent.
  std::string raw = login->body;
  // The innermost find gives the first 0x05, the outermost the third, after which the content
  // starts. With s3 at 12 and 0x03 at 20 the size is 7. It is measured in the raw body because the
  // converted text has another length: "小李" is 4 bytes there and 6 in UTF-8.
  size_t s3 = raw.find('\x05', raw.find('\x05', raw.find('\x05') + 1) + 1);
  EXPECT_EQ(ok[0].psize, std::to_string(raw.find('\x03') - s3 - 1));

  auto bad = sim.Client().Post("/c/alogin.php?action=login&site=demo&user=1001&app=velquor&ver=1&hide=0&t=1",
                               "pass=wrong", "application/x-www-form-urlencoded");
  auto fail = Frames(FromGb(bad->body));
  ASSERT_EQ(fail.at(0).items.size(), 3u);
  EXPECT_EQ(fail[0].items[0], "0");
  EXPECT_FALSE(fail[0].items[1].empty());
  EXPECT_TRUE(bad->get_header_value("Set-Cookie").empty());

  // Every request with a session gets a non-empty reply; without one, the must-re-login packet.
  EXPECT_FALSE(op.Request("/c/a.php?t=1").empty());
  EXPECT_FALSE(op.Request("/c/asetstatus.php?action=away&t=1").empty());
  // This client sends no cookie, unlike the requests made through op.
  auto noSession = Frames(c.Get("/c/a.php?t=1")->body);
  ASSERT_EQ(noSession.size(), 1u);
  EXPECT_EQ(noSession[0].pcmd, 6);
  auto noPush = Frames(c.Get("/sub.php?id=op_nosuch&time=0&tag=0&t=1")->body);
  EXPECT_EQ(noPush.at(0).pcmd, 6);

  // The password never reaches the request log.
  auto log = sim.Control("requests?path=/c/alogin.php");
  // Searches the whole dump, since two of the logins above sent this password and it could turn up
  // in any field.
  EXPECT_EQ(log.dump().find("demo123"), std::string::npos);
  EXPECT_EQ(log["requests"].back()["form"]["pass"], "***");
}

TEST(SimTest, PushDeliversEveryEventOnceAcrossPollsAndReconnects) {
  Sim sim;
  Operator op(sim, "1001");
  int status = 0;
  auto first = op.Poll(&status);  // nothing yet: the hold runs out
  EXPECT_EQ(status, 304);
  EXPECT_TRUE(first.empty());
  EXPECT_FALSE(op.tag.empty());
  EXPECT_NE(op.time.find("GMT"), std::string::npos);

  std::vector<std::string> vids;
  // All three are created before the next poll, so a single reply has to carry them together and
  // in order.
  for (int i = 0; i < 3; ++i) vids.push_back(sim.Control("visitors", {{"region", "上海市"}})["vid"]);
  auto got = op.Poll(&status);
  EXPECT_EQ(status, 200);
  ASSERT_EQ(got.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(got[i].pcmd, 106);
    EXPECT_EQ(got[i].items.at(0), vids[i]);
    EXPECT_EQ(got[i].items.at(5), "上海市");
  }

  // A reply lost on the way: the console polls again with its old position and gets the same events.
  std::string oldTime = op.time, oldTag = op.tag;
  sim.Control("visitors/" + vids[0] + "/page", {{"url", "http://x/a.html"}, {"title", "A"}});
  auto lost = op.Poll();
  ASSERT_EQ(lost.size(), 1u);
  // Poll has already moved the position on, so putting the saved pair back is what makes the reply
  // count as lost.
  op.time = oldTime;
  op.tag = oldTag;
  auto again = op.Poll();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].pcmd, 107);
  EXPECT_EQ(again[0].items.at(2), "http://x/a.html");
  // And after that, nothing twice.
  auto none = op.Poll(&status);
  EXPECT_EQ(status, 304);
  EXPECT_TRUE(none.empty());

  // A poll that waits is woken by the event it waits for.
  std::thread later([&] {
    // Gives the main thread time to be waiting in its poll before the event happens.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sim.Control("visitors/" + vids[1] + "/leave", json::object());
  });
  auto start = std::chrono::steady_clock::now();
  auto left = op.Poll();
  // Joined before the assertions: ASSERT_EQ returns from the test on failure, and destroying a
  // thread that is still joinable ends the whole program.
  later.join();
  // 1800 ms lies below the push hold of 2 seconds set in Sim, so a reply that came only because
  // the hold ran out would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1800));
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].pcmd, 110);

  // A new login keeps the console's old position; the new session's events all come after it.
  Operator second(sim, "1001");
  second.time = op.time;
  second.tag = op.tag;
  sim.Control("visitors", json::object());
  auto fresh = second.Poll();
  // Exactly one frame: nothing that the first session had already received comes again.
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh[0].pcmd, 106);
}

TEST(SimTest, ChatFlowBetweenVisitorAndOperator) {
  Sim sim;
  Operator op(sim, "1001");
  Operator other(sim, "1002");
  std::string vid = sim.Control("visitors", {{"guestid", "g1"}, {"guestname", "老王"}})["vid"];
  auto call = sim.Control("visitors/" + vid + "/call", {{"question", "多少钱？"}});
  std::string rid = call["rid"], sessionid = call["sessionid"];
  auto frames = Only(op.Poll(), 108);
  ASSERT_EQ(frames.size(), 1u);
  // Item 6 is compared with itself because the test cannot predict its value. Comparing the whole
  // vector still fixes the number of items at nine.
  EXPECT_EQ(frames[0].items, (std::vector<std::string>{"1", "", vid, sessionid, "g1", rid, frames[0].items[6],
                                                       "老王", "多少钱？"}));

  op.Request("/c/arequest.php?action=accept&acc=acc_demo&rid=" + rid + "&oplogin=1001&opid=11&site=demo&t=1");
  auto chat = Only(op.Poll(), 109);
  ASSERT_EQ(chat.size(), 1u);
  EXPECT_EQ(chat[0].items.at(2), rid);
  EXPECT_EQ(chat[0].items.at(3), "11");
  EXPECT_EQ(chat[0].items.at(5), "小李");
  // The colleague sees the same chat start, with this operator's id.
  auto seen = Only(other.Poll(), 109);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].items.at(3), "11");
  // A second accept of a taken chat starts nothing.
  other.Request("/c/arequest.php?action=accept&acc=acc_demo&rid=" + rid +
                "&oplogin=1002&opid=12&site=demo&t=1");

  // Operator to visitor, GET and long POST, values in GB18030.
  std::string enc = Escape(ToGb("你好 & <b>"));
  // The value goes out as "%C4%E3%BA%C3%20%26%20%3Cb%3E". An unescaped & would end msg early and
  // start another parameter.
  op.Request("/c/asendmsg.php?vid=" + vid + "&rid=" + rid + "&msg=" + enc + "&t=1");
  auto c = sim.Client();
  std::string longMsg(2100, 'x');
  auto post = c.Post("/c/asendmsg.php?&t=1", {{"Cookie", "PHPSESSID=" + op.session}},
                     "vid=" + vid + "&rid=" + rid + "&msg=" + longMsg, "application/x-www-form-urlencoded");
  ASSERT_TRUE(post);
  EXPECT_FALSE(Frames(post->body).empty());
  op.Request("/c/atyping.php?sid=&sessionid=" + sessionid + "&istyping=1&t=1");
  auto inbox = sim.Control("visitors/" + vid + "/inbox");
  std::vector<std::string> types;
  for (const auto& e : inbox["events"]) types.push_back(e["type"]);
  // One "chat" event although two operators accepted: the second accept did not reach the visitor
  // either.
  EXPECT_EQ(types, (std::vector<std::string>{"chat", "msg", "msg", "typing"}));
  EXPECT_EQ(inbox["events"][1]["html"], "你好 & <b>");
  EXPECT_EQ(inbox["events"][2]["html"], longMsg);

  // Visitor to operator: preview and message only to the operator in the chat.
  sim.Control("visitors/" + vid + "/typing", {{"text", "我想"}});
  sim.Control("visitors/" + vid + "/message", {{"msg", "a<b"}});
  auto mine = op.Poll();
  ASSERT_EQ(mine.size(), 2u);
  EXPECT_EQ(mine[0].pcmd, 126);
  EXPECT_EQ(mine[0].items.at(2), "我想");
  EXPECT_EQ(mine[1].pcmd, 112);
  EXPECT_EQ(mine[1].items.at(2), "1");
  EXPECT_EQ(mine[1].items.at(3), "a<b");
  int status = 0;
  // Covers two things at once: the preview and the message stayed with the operator in the chat,
  // and the colleague's own accept brought no chat start.
  EXPECT_TRUE(other.Poll(&status).empty());

  // Guest name, close, block: a blocked visitor's next request is refused.
  op.Request("/c/asetguest.php?guestid=g1&name=VIP&t=1");
  op.Request("/c/aclose.php?vid=" + vid + "&rid=" + rid + "&t=1");
  auto closing = op.Poll();
  ASSERT_EQ(closing.size(), 2u);
  EXPECT_EQ(closing[0].pcmd, 127);
  EXPECT_EQ(closing[1].pcmd, 115);
  op.Request("/c/ablockip.php?block=1&ip=10.9.9.9&t=1");
  // Blocking does not stop the visitor from being created, as a vid still comes back; it is the
  // call that is refused.
  std::string blocked = sim.Control("visitors", {{"ip", "10.9.9.9"}})["vid"];
  int code = 0;
  auto refused = sim.Control("visitors/" + blocked + "/call", {{"question", "hi"}}, &code);
  EXPECT_EQ(refused["refused"], true);
  auto afterBlock = op.Poll();
  // Filtered, not checked for emptiness, because the poll may carry other frames about the blocked
  // visitor.
  EXPECT_TRUE(Only(afterBlock, 108).empty());

  // The full list carries the visitors still present, attributes in their fixed order.
  auto list = Only(op.Request("/c/avisitorlist.php?t=1"), 119);
  ASSERT_EQ(list.size(), 1u);
  const std::string& xml = list[0].items.at(0);
  EXPECT_NE(xml.find("<v vid=\"" + vid + "\" t=\""), std::string::npos);
  EXPECT_NE(xml.find("gname=\"VIP\""), std::string::npos);
}

TEST(SimTest, SecondLoginExpiryAndInjectedFrames) {
  Sim sim;
  Operator first(sim, "1001");
  Operator second(sim, "1001");
  auto notice = first.Poll();
  ASSERT_EQ(notice.size(), 1u);
  EXPECT_EQ(notice[0].pcmd, 125);
  EXPECT_EQ(notice[0].items.at(0), "11");
  EXPECT_EQ(notice[0].items.at(1), second.session);

  // The content "7" is one byte long, yet the size 999 must arrive as given. This is how a test
  // can produce frames that are wrong on purpose.
  sim.Control("frame", {{"login", "1001"}, {"pcmd", 132}, {"items", {"7"}}, {"psize", "999"}});
  auto injected = second.Poll();
  ASSERT_EQ(injected.size(), 1u);
  EXPECT_EQ(injected[0].pcmd, 132);
  EXPECT_EQ(injected[0].psize, "999");

  // A kick announces itself with the same 125 as a second login, while an expired session gets a 6
  // on both the request and the push path.
  sim.Control("sessions/kick", {{"session", second.session}});
  EXPECT_EQ(second.Poll().at(0).pcmd, 125);
  sim.Control("sessions/expire", {{"session", second.session}});
  EXPECT_EQ(second.Request("/c/a.php?t=1").at(0).pcmd, 6);
  EXPECT_EQ(second.Poll().at(0).pcmd, 6);
}

TEST(SimTest, FaultsApplyToTheNextRequestsOfAPath) {
  Sim sim;
  Operator op(sim, "1001");
  // With a count of 2 the first two requests fail and the third is served normally.
  sim.Control("faults", {{"path", "/c/a.php"}, {"count", 2}, {"status", 503}});
  EXPECT_EQ(op.Get("/c/a.php?t=1")->status, 503);
  EXPECT_EQ(op.Get("/c/a.php?t=2")->status, 503);
  EXPECT_EQ(op.Get("/c/a.php?t=3")->status, 200);

  sim.Control("faults", {{"path", "/c/a.php"}, {"empty", true}});
  auto empty = op.Get("/c/a.php?t=1");
  EXPECT_EQ(empty->status, 200);
  EXPECT_TRUE(empty->body.empty());

  sim.Control("faults", {{"path", "/c/a.php"}, {"close", true}});
  auto closed = op.Get("/c/a.php?t=1");
  // No reply arrived, so the result itself is empty. Get is needed here because Request would
  // throw.
  EXPECT_FALSE(closed);
  // The fault was set without a count and was used up by one request.
  EXPECT_TRUE(op.Get("/c/a.php?t=1"));

  sim.Control("faults", {{"path", "/c/avisitorlist.php"}, {"badGzip", true}});
  auto bad = op.Get("/c/avisitorlist.php?t=1");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->get_header_value("Content-Encoding"), "gzip");
  EXPECT_EQ(bad->body.find('\x02'), 0u);  // plain frames under a gzip label

  sim.Control("faults", {{"path", "/c/a.php"}, {"delayMs", 700}});
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(op.Get("/c/a.php?t=1")->status, 200);
  // Measured 50 ms below the requested delay, to leave room for timer differences.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(650));

  // Bad control input is refused with a message.
  int status = 0;
  auto c = sim.Client();
  // Sent by hand, since Control would always produce valid JSON.
  auto badJson = c.Post("/_sim/faults", "{not json", "application/json");
  EXPECT_EQ(badJson->status, 400);
  EXPECT_NE(badJson->body.find("bad JSON"), std::string::npos);
  sim.Control("visitors/nosuch/call", json::object(), &status);
  EXPECT_EQ(status, 400);
  sim.Control("faults", {{"count", 1}}, &status);
  EXPECT_EQ(status, 400);
}

TEST(SimTest, UploadsAreStoredAndQuickRepliesComeBackGzipped) {
  Sim sim;
  Operator op(sim, "1001");
  std::string vid = sim.Control("visitors", json::object())["vid"];
  auto call = sim.Control("visitors/" + vid + "/call", {{"question", "q"}});
  std::string rid = call["rid"];
  op.Request("/c/ainitialchat.php?vid=" + vid + "&t=1");  // open the chat unasked

  // The console's own multipart layout: fields first, the file part with the full local path and an
  // empty Content-Type, sent as HTTP/1.0.
  const std::string b = "---------------------------121426130405123";
  // The length is given because the data holds a zero byte, at which a plain literal would stop: 3
  // letters, 3 control bytes and " binary" make 13. The space also ends the \x02 escape, which
  // would otherwise take in the b.
  std::string file = std::string("PNG\0\x01\x02 binary", 13);
  std::string body = "--" + b + "\r\nContent-Disposition: form-data; name=\"vid\"\r\n\r\n" + vid + "\r\n--" +
                     b + "\r\nContent-Disposition: form-data; name=\"rid\"\r\n\r\n" + rid + "\r\n--" + b +
                     "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"/tmp/shots/截图.png\"\r\n"
                     "Content-Type: \r\n\r\n" +
                     file + "\r\n--" + b + "--\r\n";
  auto c = sim.Client();
  auto sent = c.Post("/c/asendfile.php?&t=1", {{"Cookie", "PHPSESSID=" + op.session}}, body,
                     ("multipart/form-data; boundary=" + b).c_str());
  ASSERT_TRUE(sent);
  EXPECT_EQ(Frames(sent->body).at(0).pcmd, 100);
  auto inbox = sim.Control("visitors/" + vid + "/inbox");
  const auto& offer = inbox["events"].back();
  ASSERT_EQ(offer["type"], "file");
  // The visitor sees the bare file name, while the request log checked below keeps the full path
  // as it was sent.
  EXPECT_EQ(offer["name"], "截图.png");
  auto fetched = c.Get(offer["url"].get<std::string>().c_str());
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->body, file);
  auto logged = sim.Control("requests?path=/c/asendfile.php")["requests"].back();
  // The parts are logged in the order of the body: vid, rid, file.
  EXPECT_EQ(logged["parts"][2]["filename"], "/tmp/shots/截图.png");
  EXPECT_EQ(logged["parts"][0]["text"], vid);

  // Quick replies: download with the name of the console's local copy in the gzip header.
  auto faqUrl = Only(op.Request("/c/afaqrefresh.php?t=1"), 122).at(0).items.at(0);
  auto gz = c.Get((faqUrl + "?t=1").c_str(),
                  {{"Cookie", "PHPSESSID=" + op.session}, {"Accept-Encoding", "gzip,deflate"}});
  ASSERT_EQ(gz->get_header_value("Content-Encoding"), "gzip");
  std::string name;
  std::string xml = FromGb(Gunzip(gz->body, &name));
  // The login, an underscore and the last part of the URL: "/x/abc.xml" would give "1001_abc.xml".
  EXPECT_EQ(name, "1001_" + faqUrl.substr(faqUrl.rfind('/') + 1));
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"gb2312\"?>", 0), 0u);
  EXPECT_NE(xml.find("<c n=\"常用语\">"), std::string::npos);
  auto plain = c.Get((faqUrl + "?t=1").c_str());
  EXPECT_TRUE(plain->get_header_value("Content-Encoding").empty());

  // Upload (file only: the body begins with CR LF) answers 123 and 122 with a new URL.
  std::string newXml = ToGb("<?xml version=\"1.0\" encoding=\"gb2312\"?><root><i n=\"新\">内容</i></root>");
  std::string up = "\r\n--" + b +
                   "\r\nContent-Disposition: form-data; name=\"faqfile\"; filename=\"/tmp/ife1.xml\"\r\n"
                   "Content-Type: \r\n\r\n" +
                   newXml + "\r\n--" + b + "--\r\n";
  auto upRes = c.Post("/c/acannedxml.php?action=save_canned&&t=1", {{"Cookie", "PHPSESSID=" + op.session}},
                      up, ("multipart/form-data; boundary=" + b).c_str());
  auto upFrames = Frames(upRes->body);
  ASSERT_EQ(upFrames.size(), 2u);
  EXPECT_EQ(upFrames[0].pcmd, 123);
  EXPECT_EQ(upFrames[1].pcmd, 122);
  EXPECT_NE(upFrames[1].items.at(0), faqUrl);
  // Compared without conversion: the upload must come back byte for byte, still in GB18030.
  EXPECT_EQ(c.Get((upFrames[1].items[0] + "?t=1").c_str())->body, newXml);
  // The old address stops working with the upload, so a client has to take the new one from frame
  // 122.
  EXPECT_EQ(c.Get((faqUrl + "?t=1").c_str())->status, 404);
}

TEST(SimTest, UpdateOfferIsSignedAndSized) {
  Sim sim;
  auto c = sim.Client();
  std::string none = FromGb(c.Get("/dl/update.php?app=velquor&ver=1.0.0.1&l=demo&t=1")->body);
  EXPECT_NE(none.find("[velquor]\r\nversion=0.0.0.0"), std::string::npos);

  auto offer =
      sim.Control("update", {{"version", "1.0.0.2"}, {"noticetype", 2}, {"description", "新功能||修复"}});
  std::string ini = FromGb(c.Get("/dl/update.php?app=velquor&ver=1.0.0.1&l=demo&t=1")->body);
  EXPECT_NE(ini.find("build_version=2\r\n"), std::string::npos);
  EXPECT_NE(ini.find("noticetype=2\r\n"), std::string::npos);
  EXPECT_NE(ini.find("description=新功能||修复\r\n"), std::string::npos);
  std::string url = offer["url"];
  EXPECT_NE(ini.find("url_download=" + url + "\r\n"), std::string::npos);
  std::string path = url.substr(url.find("/dl/"));
  std::string installer = c.Get(path.c_str())->body;
  EXPECT_NE(ini.find("filesize=" + std::to_string(installer.size()) + "\r\n"), std::string::npos);
  std::string key = offer["publicKey"];
  EXPECT_NE(sim.keyLine.find(key), std::string::npos);
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  size_t pkLen = 0;
  ASSERT_EQ(sodium_base642bin(pk, sizeof pk, key.data(), key.size(), nullptr, &pkLen, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  // The reply's sha256 and signature keys: the publisher's signature of the statement of name, version,
  // size and digest.
  auto value = [](const std::string& text, const std::string& name) {
    // The leading line break makes the name match at the start of a line, so "size" is not found
    // inside "filesize". It also means that a key on the very first line would be missed.
    size_t at = text.find("\r\n" + name + "=");
    if (at == std::string::npos) return std::string();
    // Skips the line break, the name and the equals sign: 2 + 6 + 1 = 9 characters for "sha256".
    at += name.size() + 3;
    return text.substr(at, text.find("\r\n", at) - at);
  };
  // The result tells about the signature alone; a wrong digest is reported as a test failure on
  // the spot, so the digest has to be right in the refused cases too. The statement is built from
  // the name and version the caller expects and the bytes actually fetched, not from what the
  // reply claims.
  auto verifies = [&](const std::string& reply, const std::string& bytes, const std::string& name,
                      const std::string& version) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char digestHex[sizeof digest * 2 + 1];
    sodium_bin2hex(digestHex, sizeof digestHex, digest, sizeof digest);
    EXPECT_EQ(value(reply, "sha256"), digestHex);
    std::string statement = "velquor-update-statement 1\nname=" + name + "\nversion=" + version +
                            "\nsize=" + std::to_string(bytes.size()) + "\nsha256=" + digestHex + "\n";
    std::string sigHex = value(reply, "signature");
    unsigned char sig[crypto_sign_BYTES];
    size_t sigLen = 0;
    // A missing signature decodes to zero bytes without an error, so the length has to be checked
    // as well before the buffer is used.
    if (sodium_hex2bin(sig, sizeof sig, sigHex.data(), sigHex.size(), nullptr, &sigLen, nullptr) != 0 ||
        sigLen != sizeof sig)
      return false;
    return crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(statement.data()),
                                       statement.size(), pk) == 0;
  };
  EXPECT_TRUE(verifies(ini, installer, "velquor-setup-1.0.0.2.run", "1.0.0.2"));

  sim.Control("update", {{"version", "1.0.0.3"}, {"badSignature", true}, {"sizeDelta", 1}});
  std::string bad = FromGb(c.Get("/dl/update.php?app=velquor&ver=1.0.0.1&l=demo&t=1")->body);
  installer = c.Get("/dl/velquor-setup-1.0.0.3.run")->body;
  EXPECT_NE(bad.find("filesize=" + std::to_string(installer.size() + 1) + "\r\n"), std::string::npos);
  EXPECT_FALSE(verifies(bad, installer, "velquor-setup-1.0.0.3.run", "1.0.0.3"));
  // An old release replayed under a new version: signed as what it was.
  sim.Control("update", {{"version", "1.0.0.4"}, {"signedVersion", "1.0.0.0"}});
  std::string replayed = FromGb(c.Get("/dl/update.php?app=velquor&ver=1.0.0.1&l=demo&t=1")->body);
  installer = c.Get("/dl/velquor-setup-1.0.0.4.run")->body;
  EXPECT_FALSE(verifies(replayed, installer, "velquor-setup-1.0.0.4.run", "1.0.0.4"));
  // Name, size and digest are the same as in the check before, so the version alone decides
  // between refusal and acceptance.
  EXPECT_TRUE(verifies(replayed, installer, "velquor-setup-1.0.0.4.run", "1.0.0.0"));
  EXPECT_EQ(c.Get("/dl/velquor-setup-1.0.0.4.run.sig")->status, 404);
}

TEST(SimTest, Utf8AccountsGetUtf8Replies) {
  Sim sim({"--utf8", "1"});
  Operator op(sim, "1001");
  // Get, not Request, which would convert the UTF-8 body as if it were GB18030.
  auto res = op.Get("/c/a.php?t=1");
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  sim.Control("visitors", {{"region", "北京市"}});
  // The UTF-8 body is read as it comes, without a conversion.
  auto c = sim.Client();
  // Time and tag are left empty here, where an Operator starts with "0"; the visitor's arrival is
  // delivered all the same.
  auto push = c.Get(("/sub.php?id=op_" + op.session + "&time=&tag=&t=1").c_str());
  auto frames = Frames(push->body);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].items.at(5), "北京市");
  // A request value in UTF-8 is understood as such.
  std::string vid = frames[0].items[0];
  // %E5%BC%A0 is "张" in UTF-8. The visitor was created without a guestid, and its vid serves as
  // one here.
  op.Get("/c/asetguest.php?guestid=" + vid + "&name=%E5%BC%A0&t=1");
  EXPECT_EQ(sim.Control("visitors/" + vid)["guestname"], "张");
}

TEST(SimTest, StopsCleanlyOnSignalAndControlRequest) {
  {
    Sim sim;
    Operator op(sim, "1001");
    // A held poll does not keep the process alive.
    std::thread poller([&] {
      // An exception that left the thread function would end the whole test program.
      try {
        op.Poll();
      } catch (const std::exception&) {
        // the connection may end with the process
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Zero means the process handled SIGTERM and exited by itself; death by the signal would give
    // -2.
    EXPECT_EQ(sim.Stop(), 0);
    poller.join();
  }
  {
    Sim sim;
    sim.Control("stop", json::object());
    // Wait, not Stop: no signal is sent, so the exit can be put down to the control request.
    EXPECT_EQ(sim.Wait(), 0);
  }
}

}  // namespace
}  // namespace velquor::test
