#include "app/log.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "app/text_utils.h"
#include "support/log_capture.h"

namespace velquor {
namespace {

TEST(LogMasking, SecretsNeverReachALine) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Cookie: PHPSESSID=abc123; lang=zh\r\nHost: x", "Cookie: ***\r\nHost: x"},
      {"Set-Cookie: PHPSESSID=s3cr3t; path=/", "Set-Cookie: ***"},
      {"GET /setting/session.php?PHPSESSID=s3cr3t&go=1", "GET /setting/session.php?PHPSESSID=***&go=1"},
      {"http://h/sub.php?id=op_77_1&time=5", "http://h/sub.php?id=***&time=5"},
      {"/c/alogin.php?site=1&pass=hunter2&x=1", "/c/alogin.php?site=1&pass=***&x=1"},
      {"bypass=1 compass=2", "bypass=1 compass=2"},
      {"nothing secret", "nothing secret"},
      // Mixed case, several keys in a line, a key with nothing after it, a false start before a real one.
      {"pAsS=a&PASS=b", "pAsS=***&PASS=***"},
      {"x pass=", "x pass="},
      {"compass=1&pass=2", "compass=1&pass=***"},
      {"cookie:\t v\r\nphpsessid=q", "cookie:\t ***\r\nphpsessid=***"},
      {"ppass=1 pass=2", "ppass=1 pass=***"},
  };
  for (const auto& c : cases) EXPECT_EQ(Log::MaskSecrets(c.in), c.out) << c.in;
}

TEST(Log, SinkAndFileGetTheMaskedLine) {
  test::LogCapture capture;
  std::string path = TempDirectory() + "velquor_log_test_" + std::to_string(::getpid()) + ".dd";
  std::remove(path.c_str());
  ASSERT_TRUE(Log::SetFile(path));
  Log::Warning("Net", "[Net] GET /c/a.php?pass=pw");
  Log::SetFile("");
  EXPECT_TRUE(capture.Contains("Net", "pass=***"));
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  EXPECT_NE(ss.str().find("[warning] Net: [Net] GET /c/a.php?pass=***"), std::string::npos) << ss.str();
  EXPECT_EQ(ss.str().find("pw"), std::string::npos);
  std::remove(path.c_str());
  EXPECT_FALSE(Log::SetFile("/nonexistent-dir/x/y.dd"));
}

}  // namespace
}  // namespace velquor
