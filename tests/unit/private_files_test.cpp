#include "app/private_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_home.h"

namespace velquor {
namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const std::string& path) {
  // lstat looks at the link itself and not at its target. A failure gives 0, which can't be
  // mistaken for 0600 or 0700.
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::string NoSlash(std::string path) {
  // With a trailing slash lstat would follow a link to the folder behind it. A lone "/" is kept.
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// A profile whose TMPDIR is its own, with no runtime folder unless a test sets one.
struct TempProfile {
  TempProfile() {
    home.SetEnv("XDG_RUNTIME_DIR", nullptr);
    home.SetEnv("TMPDIR", Tmp().c_str());
    fs::create_directories(Tmp());
  }
  // The destructor body runs before the member home is destroyed, so the folders go while their
  // parent still exists.
  ~TempProfile() { RemovePrivateTempDirectories(); }
  std::string Tmp() const { return home.Root() + "/tmp"; }
  test::TempHome home;
};

TEST(PrivateFiles, NewAndWiderFilesEndUp0600AndLinksAreRefused) {
  test::TempHome home;
  // With a mask of 0 the system removes no permission bits, so a result of 0600 must come from the
  // code itself. The mask belongs to the whole process and is put back as soon as the files are
  // written.
  const mode_t oldMask = ::umask(0);
  const std::string fresh = home.Root() + "/fresh";
  EXPECT_TRUE(WritePrivateFile(fresh, "one"));
  EXPECT_EQ(ModeOf(fresh), 0600u);

  const std::string wide = home.Root() + "/wide";
  // Longer than the new text on purpose: without truncation the file would read "new content that
  // is longer". Opening an existing file also leaves its mode alone, so 0644 has to be narrowed
  // separately.
  std::ofstream(wide) << "old content that is longer";
  ::chmod(wide.c_str(), 0644);
  EXPECT_TRUE(WritePrivateFile(wide, "new"));
  ::umask(oldMask);
  EXPECT_EQ(ModeOf(wide), 0600u);
  EXPECT_EQ(test::ReadFile(wide), "new");

  const std::string link = home.Root() + "/link";
  fs::create_symlink(wide, link);
  EXPECT_FALSE(WritePrivateFile(link, "through the link"));
  EXPECT_EQ(test::ReadFile(wide), "new");
  EXPECT_LT(OpenPrivateFile(home.Root() + "/missing/dir/file", 0), 0);
}

// Files written under a new name and renamed into place: each gets a hidden name of its own beside the
// target, private whatever the umask, and never one that is already taken.
TEST(PrivateFiles, FileBesideIsNewHiddenPrivateAndWrittenWhole) {
  test::TempHome home;
  const std::string target = home.Root() + "/velquor.desktop";
  std::ofstream(target) << "old";
  const mode_t oldMask = ::umask(0);
  std::string first, second;
  int a = CreatePrivateFileBeside(target, first);
  // The first file still exists here, so the second call has to find another name.
  int b = CreatePrivateFileBeside(target, second);
  ::umask(oldMask);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_NE(first, second);
  EXPECT_EQ(first.rfind(home.Root() + "/.velquor.desktop.part-", 0), 0u) << first;
  EXPECT_EQ(ModeOf(first), 0600u);
  // One mebibyte, since a single write call may take less than it is given and WriteAll has to go
  // on until everything is out.
  const std::string big(1 << 20, 'x');
  EXPECT_TRUE(WriteAll(a, big));
  ::close(a);
  ::close(b);
  EXPECT_EQ(test::ReadFile(first).size(), big.size());
  EXPECT_EQ(test::ReadFile(target), "old");

  std::string unset = "unchanged";
  EXPECT_LT(CreatePrivateFileBeside(home.Root() + "/missing/dir/file", unset), 0);
  // On failure the caller's string is left as it was, so it never names a file that doesn't exist.
  EXPECT_EQ(unset, "unchanged");
}

TEST(PrivateFiles, TempFolderIsPrivateFollowsTmpdirAndGoes) {
  TempProfile profile;
  const std::string folder = PrivateTempDirectory();
  ASSERT_EQ(folder.back(), '/');
  EXPECT_EQ(folder.rfind(profile.Tmp() + "/velquor-" + std::to_string(::getpid()) + "-", 0), 0u) << folder;
  EXPECT_EQ(ModeOf(NoSlash(folder)), 0700u);
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(PrivateTempDirectory(), folder);

  // A folder someone removed is made again rather than written into blindly.
  fs::remove_all(folder);
  const std::string again = PrivateTempDirectory();
  EXPECT_TRUE(fs::is_directory(again));

  const std::string otherTmp = profile.home.Root() + "/other";
  fs::create_directories(otherTmp);
  profile.home.SetEnv("TMPDIR", otherTmp.c_str());
  // A changed TMPDIR leads to a second folder while the first is still remembered; the removal
  // below has to take both, including the page inside this one.
  const std::string other = PrivateTempDirectory();
  EXPECT_EQ(other.rfind(otherTmp + "/velquor-", 0), 0u) << other;
  std::ofstream(other + "page.html") << "x";

  RemovePrivateTempDirectories();
  EXPECT_FALSE(fs::exists(again));
  EXPECT_FALSE(fs::exists(other));
}

TEST(PrivateFiles, RuntimeFolderComesFirstWhenUsable) {
  TempProfile profile;
  const std::string run = profile.home.Root() + "/run";
  fs::create_directories(run);
  ::chmod(run.c_str(), 0700);
  profile.home.SetEnv("XDG_RUNTIME_DIR", run.c_str());
  EXPECT_EQ(PrivateTempDirectory().rfind(run + "/velquor-", 0), 0u);

  profile.home.SetEnv("XDG_RUNTIME_DIR", (run + "/missing").c_str());
  EXPECT_EQ(PrivateTempDirectory().rfind(profile.Tmp() + "/velquor-", 0), 0u);

  // Nowhere to make one: no folder at all, rather than a name in a shared one that another user could
  // have made first.
  profile.home.SetEnv("TMPDIR", (profile.home.Root() + "/missing").c_str());
  EXPECT_EQ(PrivateTempDirectory(), "");
  // A name built on it anyway is refused rather than written into the current folder.
  EXPECT_FALSE(WritePrivateFile(PrivateTempDirectory() + "velquor_page_x.html", "a transcript"));
  EXPECT_FALSE(fs::exists("velquor_page_x.html"));
}

TEST(PrivateFiles, FoldersOfEndedConsolesAreSweptOthersKept) {
  TempProfile profile;
  pid_t child = ::fork();
  // _exit leaves without running the exit handlers copied from the test process. After waitpid the
  // child's id belongs to no process, which is what marks its folder as stale.
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  const std::string stale = profile.Tmp() + "/velquor-" + std::to_string(child) + "-abcdef";
  const std::string running = profile.Tmp() + "/velquor-" + std::to_string(::getppid()) + "-abcdef";
  // "update" stands where a process id would be, so the sweep has no owner to look up and must
  // leave the folder alone.
  const std::string notOurs = profile.Tmp() + "/velquor-update-abcdef";
  for (const std::string& dir : {stale, running, notOurs}) {
    fs::create_directories(dir);
    ::chmod(dir.c_str(), 0700);
  }
  std::ofstream(stale + "/old.html") << "a transcript";

  // Called for its side effect: making the folder also sweeps its neighbours. The stale one holds
  // a file, so the removal has to be recursive.
  PrivateTempDirectory();
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(running));
  EXPECT_TRUE(fs::exists(notOurs));
}

TEST(PrivateFiles, ExitRemovesTheFolderOfThatProcessOnly) {
  TempProfile profile;
  const std::string mine = PrivateTempDirectory();
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  pid_t child = ::fork();
  if (child == 0) {
    // The child inherits the parent's remembered folder through fork, but has to make one of its
    // own; otherwise its exit would delete the parent's.
    const std::string its = PrivateTempDirectory();
    std::ofstream(its + "vq_capture.jpeg") << "jpeg";
    ssize_t n = ::write(pipeFds[1], its.data(), its.size());
    // std::exit and not _exit, because the folder is removed by a handler that runs at normal
    // exit.
    std::exit(n == static_cast<ssize_t>(its.size()) ? 0 : 1);
  }
  ::close(pipeFds[1]);
  char buffer[4096];
  // The parent has closed its own write end, so a child that dies early gives 0 bytes here instead
  // of blocking the read for ever.
  ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_GT(n, 0);
  const std::string its(buffer, static_cast<size_t>(n));
  EXPECT_NE(its, mine);
  EXPECT_FALSE(fs::exists(its));
  EXPECT_TRUE(fs::is_directory(mine));
}

}  // namespace
}  // namespace velquor
