/*
 * Checks what a dying process leaves behind and how a crash is classified. The fixture gives a
 * test its own folder and file paths; a death-test child installs the reporter and then faults,
 * throws or aborts, and the parent reads the files from those paths afterwards. The operator is
 * set through a static call, so the child's setting does not reach the parent. The last two tests
 * call the suppression rule and the custom data text directly, without a crash.
 */
#include "app/crash_reporter.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "app/log.h"

namespace velquor {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class CrashReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep parallel runs apart. Removing the folder first clears
    // leftovers from a run that had the same id.
    dir_ = fs::temp_directory_path() / ("velquor_crash_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    files_.reportPath = (dir_ / "velquor_crash.txt").string();
    files_.logPath = (dir_ / "velquor.dd").string();
    files_.copyPath = (dir_ / "velquor_copy.dd").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs in the death-test child: a log, an operator, then the fault.
  void PrepareChild(bool withOperator) {
    // The log needs its file and a line before the fault, as the parent looks for that line in the
    // copy. Without an operator, the report must lack the asplogin line.
    Log::SetFile(files_.logPath);
    Log::Info("Test", "before the fault");
    CrashReporter::Install(files_, "velquor");
    if (withOperator) CrashReporter::SetOperator("site7", "op3");
  }

  fs::path dir_;
  CrashReportFiles files_;
};

// Left alone by the sanitizers, so that it reaches the signal handler as in a release build.
[[gnu::noinline, gnu::no_sanitize("address", "undefined")]] void DeliberateFault() {
  // Pointer and target are volatile: otherwise the optimiser drops the store or turns it into a trap.
  volatile int* volatile p = nullptr;
  *p = 42;
}

TEST_F(CrashReporterTest, FaultWritesReportAndLogCopy) {
  // A copy an older version left readable by everyone.
  { std::ofstream(files_.copyPath) << "old copy"; }
  fs::permissions(files_.copyPath, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  // The child must end by the signal itself, so a handler that wrote the report and then exited
  // normally would fail here. The empty pattern accepts whatever goes to stderr.
  EXPECT_EXIT(
      {
        PrepareChild(true);
        DeliberateFault();
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  std::string report = ReadAll(files_.reportPath);
  EXPECT_NE(report.find("reason: SIGSEGV"), std::string::npos) << report;
  EXPECT_NE(report.find("asplogin=site7&userlogin=op3\n"), std::string::npos) << report;
  // The module comes from where the fault happened, which is this test program, and not from the
  // "velquor" name given to Install.
  EXPECT_NE(report.find("CurrentModuleOptions->ModuleName=velquor_unit_tests\n"), std::string::npos)
      << report;
  EXPECT_NE(report.find("call stack:\n"), std::string::npos);
  std::string copy = ReadAll(files_.copyPath);
  EXPECT_NE(copy.find("before the fault"), std::string::npos);
  for (const std::string& path : {files_.copyPath, files_.reportPath})
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write) << path;
}

TEST_F(CrashReporterTest, UncaughtExceptionWritesReportWithoutOperator) {
  // Nothing catches the exception inside the thread, so join() never returns and std::terminate
  // ends the process with SIGABRT. The report must still give the exception and its message as the
  // reason, not the signal.
  EXPECT_EXIT(
      {
        PrepareChild(false);
        // An exception escaping a worker thread reaches std::terminate.
        std::thread([] { throw std::runtime_error("boom in the handler"); }).join();
      },
      ::testing::KilledBySignal(SIGABRT), "");
  std::string report = ReadAll(files_.reportPath);
  EXPECT_NE(report.find("reason: uncaught exception"), std::string::npos) << report;
  EXPECT_NE(report.find("boom in the handler"), std::string::npos) << report;
  EXPECT_EQ(report.find("asplogin="), std::string::npos);
  EXPECT_TRUE(fs::exists(files_.copyPath));
}

// abort() raises its signal from inside the C library, so the innermost frame is not the
// program's. The report has to name the program all the same.
TEST_F(CrashReporterTest, AbortIsReportedAgainstTheProgram) {
  EXPECT_EXIT(
      {
        PrepareChild(true);
        std::abort();
      },
      ::testing::KilledBySignal(SIGABRT), "");
  std::string report = ReadAll(files_.reportPath);
  EXPECT_NE(report.find("reason: SIGABRT"), std::string::npos) << report;
  EXPECT_NE(report.find("CurrentModuleOptions->ModuleName=velquor_unit_tests\n"), std::string::npos)
      << report;
}

TEST(CrashReporterRule, Suppression) {
  struct Case {
    const char* module;
    std::vector<std::string> routines;
    bool suppressed;
  };
  // A module other than the program is suppressed, and the module name is compared without regard
  // to case. Within the program the routine decides: empty names are skipped, so {"",
  // "GetPropAWrapper", "main"} is judged by GetPropAWrapper and suppressed, while {"main",
  // "GetCursorPos"} is judged by main and reported.
  const Case cases[] = {
      {"velquor", {"", "velquor::TLoginForm::btn_loginClick"}, false},
      {"VELQUOR", {}, false},
      {"libQt6Widgets.so.6", {"QWidget::show"}, true},
      {"velquor", {"", "GetPropAWrapper", "main"}, true},
      {"velquor", {"XGetCursorPos"}, true},
      {"velquor", {"EditBrowserOnSend"}, true},
      // only the first named routine counts
      {"velquor", {"main", "GetCursorPos"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CrashReporter::ShouldSuppress(c.module, c.routines, "velquor"), c.suppressed) << c.module;
  }
}

TEST(CrashReporterRule, CustomDataLines) {
  CrashReporter::SetOperator("abc", "1001");
  EXPECT_EQ(CrashReporter::CustomData("velquor"),
            "asplogin=abc&userlogin=1001\nCurrentModuleOptions->ModuleName=velquor\n");
  // Empty strings clear the operator, which drops the whole asplogin line. This also keeps the
  // process-wide setting from leaking into later tests.
  CrashReporter::SetOperator("", "");
  EXPECT_EQ(CrashReporter::CustomData("velquor"), "CurrentModuleOptions->ModuleName=velquor\n");
}

}  // namespace
}  // namespace velquor
