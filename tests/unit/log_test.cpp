#include "app/log.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/text_utils.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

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
      {"user=op&password=hunter2&x=1", "user=op&password=***&x=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(Log::MaskSecrets(c.in), c.out) << c.in;
}

TEST(Log, SinkAndFileGetTheMaskedLine) {
  test::LogCapture capture;
  // The process id keeps test processes running at the same time from sharing one file.
  std::string path = TempDirectory() + "velquor_log_test_" + std::to_string(::getpid()) + ".dd";
  std::remove(path.c_str());
  ASSERT_TRUE(Log::SetFile(path));
  Log::Warning("Net", "[Net] GET /c/a.php?pass=pw");
  // Closing the file first makes sure the line has been written out before it is read back.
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

// Keeps only the permission bits. A file that cannot be examined gives 0, so a missing file fails
// a comparison with 0600.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(Log, KnownSecretsAreMaskedWhereverTheyAppear) {
  test::LogCapture capture;
  Log::AddSecret("9f3a61c2e0");
  Log::AddSecret("abc");  // too short to mask blindly
  Log::Info("Client", "page /x?sid=9f3a61c2e0 and again 9f3a61c2e0; abc stays");
  // The list outlives the test, so it is cleared here; the next line also proves that masking
  // stops with it.
  Log::ClearSecrets();
  Log::Info("Client", "after 9f3a61c2e0");
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "page /x?sid=*** and again ***; abc stays");
  EXPECT_EQ(lines[1].text, "after 9f3a61c2e0");
}

TEST(Log, FilesAreTheUsersAloneAndRotateBySize) {
  test::TempHome home;
  const std::string path = home.Root() + "/velquor.dd";
  const std::string previous = path + ".2";
  // Files of an older version were readable by everyone.
  test::WriteFile(path, "old run\n");
  test::WriteFile(previous, "run before\n");
  ::chmod(path.c_str(), 0644);
  // The current file replaces the previous one, so "run before" is lost, and the result must be
  // 0600 although its source was 0644.
  Log::RotateFiles(path, previous);
  EXPECT_EQ(test::ReadFile(previous), "old run\n");
  EXPECT_EQ(ModeOf(previous), 0600u);

  // Ten lines of at least 46 characters come to 460 or more, so a limit of 300 forces a rotation
  // while they are written.
  Log::SetRotateBytes(300);
  ASSERT_TRUE(Log::SetFile(path));
  EXPECT_EQ(ModeOf(path), 0600u);
  for (int i = 0; i < 10; ++i) Log::Info("Net", "line " + std::to_string(i) + std::string(40, '.'));
  Log::SetFile("");
  Log::SetRotateBytes(Log::kDefaultRotateBytes);

  const std::string current = test::ReadFile(path), last = test::ReadFile(previous);
  EXPECT_NE(current.find("line 9"), std::string::npos) << current;
  EXPECT_EQ(current.find("line 0."), std::string::npos);
  EXPECT_NE(last.find("Net: line"), std::string::npos) << last;
  // The earlier RotateFiles call left "old run" in this file, so its absence shows that rotation
  // by size overwrote it.
  EXPECT_EQ(last.find("old run"), std::string::npos);
  EXPECT_LT(current.size(), 400u);
  EXPECT_LT(last.size(), 400u);
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(ModeOf(previous), 0600u);
  // Two files in all means that rotation keeps a single previous file instead of adding new ones.
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(home.Root())) files += entry.is_regular_file();
  EXPECT_EQ(files, 2u);
}

}  // namespace
}  // namespace velquor
