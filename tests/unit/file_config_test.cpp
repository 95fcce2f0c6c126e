/*
 * Checks a settings store that parses INI text into ordered sections, reads and changes values by
 * "section/key" path, and writes the result back. The first tests work on text and values in
 * memory. The fixture tests then go through real files: filling in defaults, deciding when to
 * reload, and saving. Failed saves run in child processes, since they need a changed user or a
 * file size limit. A failed save must leave the old file intact and nothing beside it.
 */
#include "app/file_config.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <functional>

#include "app/text_resource.h"
#include "support/temp_home.h"

namespace velquor {
namespace {

// Parses and serialises in memory, with no file name set, so the cases show the text rules alone.
std::string RoundTrip(const std::string& text) {
  TFileConfig config;
  config.Parse(text);
  return config.Serialize();
}

TEST(FileConfigParse, RoundTrips) {
  // Comment lines belong to the header or key that follows them. They are lost when that one
  // repeats an earlier name, and also at the end of the text, where nothing follows. In the merge
  // case "# c" stays with [b], while "# lost" goes with the second [a] and z joins the first. Text
  // after ']' is ignored, which is why the CR-only file shrinks to its header.
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  } cases[] = {
      {"blanks around '=' added, LF becomes CR LF", "[a]\nk=v\n", "[a]\r\nk = v\r\n"},
      {"second '=' belongs to the value", "[a]\r\nk = v=w = x\r\n", "[a]\r\nk = v=w = x\r\n"},
      {"'#' inside a value is value text", "[a]\nk = v # not a comment\n",
       "[a]\r\nk = v # not a comment\r\n"},
      {"second header merges, its comment is lost", "[a]\nx=1\n# c\n[b]\ny=2\n# lost\n[a]\nz=3\n",
       "[a]\r\nx = 1\r\nz = 3\r\n# c\r\n[b]\r\ny = 2\r\n"},
      {"repeated key keeps the first value", "[a]\nk=1\n# gone\nk=2\nj=3\n", "[a]\r\nk = 1\r\nj = 3\r\n"},
      {"key lines before the first header become comments", "x=1\n  # hi  \n[a]\nk=v\n",
       "x=1\r\n# hi\r\n[a]\r\nk = v\r\n"},
      {"lines after the last key are dropped", "[a]\nk=v\n\n# tail\n", "[a]\r\nk = v\r\n"},
      {"blank line before a header comes back", "[a]\r\nk = v\r\n\r\n[b]\r\nj = w\r\n",
       "[a]\r\nk = v\r\n\r\n[b]\r\nj = w\r\n"},
      {"CR-only file is one line: first header only", "[a]\rk=v\rj=w\r", "[a]\r\n"},
      {"header without ']' is a comment", "[a]\n[broken\nk=v\n", "[a]\r\n[broken\r\nk = v\r\n"},
      {"blanks inside brackets belong to the name", "[ a b ]rest\nk=v\n", "[ a b ]\r\nk = v\r\n"},
      {"line without '=' is a comment", "[a]\nno equals\nk=v\n", "[a]\r\nno equals\r\nk = v\r\n"},
      {"empty key name is never written", "[a]\n= v\nk=w\n", "[a]\r\nk = w\r\n"},
      {"creation order, not name order", "[z]\nb=1\na=2\n[y]\nc=3\n",
       "[z]\r\nb = 1\r\na = 2\r\n[y]\r\nc = 3\r\n"},
      {"a leading LF joins the first line", "\n[a]\nk=v", "[a]\r\nk = v\r\n"},
      {"header without keys is kept", "[a]\n[b]\nk=v\n", "[a]\r\n[b]\r\nk = v\r\n"},
      {"bytes pass unchanged", "[\xB9\xFA]\n\xC3\xFB=\xD6\xD0\xCE\xC4\n",
       "[\xB9\xFA]\r\n\xC3\xFB = \xD6\xD0\xCE\xC4\r\n"},
      {"empty text", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RoundTrip(c.in), c.out) << c.what;
}

TEST(FileConfigValues, GetInt) {
  TFileConfig config;
  // GetInt takes an optional sign and the leading digits, so "12ab" gives 12 and "ab12" gives 0.
  // Values beyond 32 bits stop at the nearest limit: 99999999999 becomes INT32_MAX. A missing key
  // also gives 0, so the number alone can't tell the two apart.
  config.Parse("[a]\nnum=12ab\nalpha=ab12\nempty=\nneg=  -7\nplus=+5\nbig=99999999999\nsmall=-99999999999\n");
  struct Case {
    const char* path;
    int32_t value;
  } cases[] = {{"a/num", 12}, {"a/alpha", 0}, {"a/empty", 0},       {"a/missing", 0},      {"b/num", 0},
               {"a/neg", -7}, {"a/plus", 5},  {"a/big", INT32_MAX}, {"a/small", INT32_MIN}};
  for (const auto& c : cases) EXPECT_EQ(config.GetInt(c.path), c.value) << c.path;
}

TEST(FileConfigValues, SetRemoveAndOrder) {
  TFileConfig config;
  config.Parse("[s]\nb=1\nc=2\nd=3\n");
  EXPECT_EQ(config.GetString("s/missing"), "");
  EXPECT_FALSE(config.HasValue("s/missing"));

  config.SetInt("s/b", -42);
  EXPECT_EQ(config.GetString("s/b"), "-42");

  // Orders are never renumbered: "a" gets order 2 like "d", and ties keep name order.
  EXPECT_TRUE(config.RemoveValue("s/c"));
  // b, c and d had orders 0, 1 and 2. With c gone two keys remain, so a new key gets 2, the same
  // as d, and "a" is written first by name.
  config.SetString("s/a", "new");
  config.SetString("t/k", "v");
  EXPECT_EQ(config.Serialize(), "[s]\r\nb = -42\r\na = new\r\nd = 3\r\n[t]\r\nk = v\r\n");

  EXPECT_FALSE(config.RemoveValue("s/c"));
  EXPECT_FALSE(config.RemoveValue("none/k"));
  EXPECT_TRUE(config.RemoveValue("t/k"));
  // Removing the last key removes its section too, whereas a header parsed without keys is kept.
  EXPECT_EQ(config.Sections().count("t"), 0u);
  EXPECT_EQ(config.Serialize(), "[s]\r\nb = -42\r\na = new\r\nd = 3\r\n");

  // A path without '/' lives in the nameless section: readable, never written.
  config.SetString("loose", "x");
  EXPECT_EQ(config.GetString("loose"), "x");
  EXPECT_TRUE(config.HasValue("loose"));
  EXPECT_EQ(config.Serialize().find("loose"), std::string::npos);
}

// Members are initialised in the order they are declared, and dir and file are built from the ones
// above them, so that order must stay.
class FileConfigFile : public ::testing::Test {
 protected:
  test::TempHome home;
  std::string dir = home.Root() + "/cfg";
  std::string file = dir + "/velquor.ini";
  void SetUp() override { std::filesystem::create_directories(dir); }
};

TEST_F(FileConfigFile, DefaultsFillWhatTheFileLacksAfterItsOwnSections) {
  ASSERT_TRUE(test::WriteFile(file, "[general]\r\nAutoStart=0\r\nCustom=x\r\n[mine]\r\nk=v\r\n"));
  TFileConfig config;
  config.SetFileName(file);
  config.SetDefaultsResource(kDefaultSettingsResource);
  // The first argument forces a read and the second adds the defaults. Settings already in the
  // file keep their values.
  ASSERT_TRUE(config.Load(true, true));
  EXPECT_EQ(config.GetInt("general/AutoStart"), 0);  // the file wins
  EXPECT_EQ(config.GetInt("view/FontSize"), 1);
  // A file an administrator handed out readable by all becomes the user's alone at the first save.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  ASSERT_TRUE(config.Save());
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string saved = test::ReadFile(file);
  // RememberPass comes from the defaults and is added after the file's own keys in [general].
  // Sections found just in the defaults, such as [chat], follow the file's last section.
  EXPECT_EQ(saved.rfind("[general]\r\nAutoStart = 0\r\nCustom = x\r\nRememberPass = 1\r\n", 0), 0u) << saved;
  EXPECT_NE(saved.find("[mine]\r\nk = v\r\n\r\n[chat]\r\n"), std::string::npos) << saved;
  EXPECT_TRUE(saved.ends_with("ExeDownload = 0\r\n\r\n[view]\r\nFontSize = 1\r\n")) << saved;
}

TEST_F(FileConfigFile, LoadReloadsOnlyWhenForcedOrChanged) {
  ASSERT_TRUE(test::WriteFile(file, "[a]\nk=1\n"));
  TFileConfig config;
  config.SetFileName(file);
  ASSERT_TRUE(config.Load(false, false));
  EXPECT_NE(config.LastWriteTime(), 0);
  config.SetString("a/k", "memory");
  EXPECT_TRUE(config.Load(false, false));
  EXPECT_EQ(config.GetString("a/k"), "memory");  // unchanged file: memory kept

  ASSERT_TRUE(test::WriteFile(file, "[a]\nk=2\n"));
  // Sets a fixed modification time and leaves the access time alone. Two writes in quick
  // succession could otherwise carry the same time, and the change would go unnoticed.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  EXPECT_TRUE(config.Load(false, false));
  EXPECT_EQ(config.GetString("a/k"), "2");

  // A forced load discards the value in memory even though the file has not changed since the last
  // read.
  config.SetString("a/k", "memory");
  EXPECT_TRUE(config.Load(true, false));
  EXPECT_EQ(config.GetString("a/k"), "2");

  config.SetFileName(dir + "/missing.ini");
  EXPECT_FALSE(config.Load(false, false));
  // A failed load empties the store; the values of the previous file do not linger under the new
  // name.
  EXPECT_TRUE(config.Sections().empty());
}

TEST_F(FileConfigFile, LargeFileReadAcrossChunksAndSavedAsWritten) {
  std::string text;
  for (int s = 0; s < 40; ++s) {
    text += "[section" + std::to_string(s) + "]\r\n";
    for (int k = 0; k < 80; ++k)
      text += "key" + std::to_string(k) + " = value " + std::to_string(s * k) + "\r\n";
  }
  // Guards the test itself: the text must span more than three blocks of 16384 bytes, so that
  // lines cross block borders. The last value is 39 * 79 = 3081.
  ASSERT_GT(text.size(), 3u * 16384);
  ASSERT_TRUE(test::WriteFile(file, text));
  TFileConfig config;
  config.SetFileName(file);
  ASSERT_TRUE(config.Load(true, false));
  EXPECT_EQ(config.GetString("section39/key79"), "value 3081");
  ASSERT_TRUE(config.Save());
  // The text was built in the writer's own form, with CR LF and blanks around '=', so saving must
  // reproduce it byte for byte.
  EXPECT_EQ(test::ReadFile(file), text);
  // Nothing is left beside the file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
}

// Runs `body` in a child process (so limits and a changed user do not leak into the test) and returns its
// exit code; 99 when the child died.
int InChild(const std::function<int()>& body) {
  pid_t pid = ::fork();
  // _exit skips exit handlers and the destructors of the copied test objects, so the child can't
  // clean up the parent's temporary home.
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

TEST_F(FileConfigFile, FailedSaveLeavesTheOldFile) {
  const std::string old = "[a]\r\nk = old\r\n";
  ASSERT_TRUE(test::WriteFile(file, old));
  // The result tells the outcomes apart: 0 means Save reported failure, 1 that it claimed success,
  // 2 that the load failed, and 3, returned by the callers below, that the conditions could not be
  // set up. Just 0 passes.
  auto attemptSave = [this] {
    TFileConfig config;
    config.SetFileName(file);
    if (!config.Load(true, false)) return 2;
    config.SetString("a/k", std::string(100000, 'n'));
    return config.Save() ? 1 : 0;
  };

  // A read-only folder. Root ignores folder modes, so it tries as an ordinary user.
  ASSERT_EQ(::chmod(home.Root().c_str(), 0755), 0);
  // Without write permission no file can be created or replaced in the folder. The file stays
  // readable to others, so the ordinary user can still load it.
  ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  EXPECT_EQ(InChild([&] {
              // The group has to change first, because a process that has given up root may no
              // longer change it.
              if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 3;
              return attemptSave();
            }),
            0);
  EXPECT_EQ(test::ReadFile(file), old);
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);

  // A disk that fills up in the middle of the write.
  EXPECT_EQ(InChild([&] {
              ::signal(SIGXFSZ, SIG_IGN);
              // The value of 100000 bytes runs past 4096, so the write stops partway. With SIGXFSZ
              // ignored the write returns an error; otherwise the signal would kill the child.
              struct rlimit limit = {4096, 4096};
              if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
              return attemptSave();
            }),
            0);
  EXPECT_EQ(test::ReadFile(file), old);
  // One entry means that the partly written data was removed as well.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);

  // A folder that does not exist.
  TFileConfig config;
  // Save does not create missing parent folders; it reports failure.
  config.SetFileName(dir + "/no/such/velquor.ini");
  EXPECT_FALSE(config.Save());
}

}  // namespace
}  // namespace velquor
