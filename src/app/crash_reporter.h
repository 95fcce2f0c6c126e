#pragma once
// Writes a crash report when the process dies of a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) or
// an uncaught exception, then lets the process end. The report goes beside the log and holds the custom data
// lines (the operator when one is logged in, the failing module), the call stack; the log itself is copied
// beside it. Everything the signal handler needs is prepared in fixed buffers beforehand, so the handler
// allocates nothing.
#include <string>
#include <string_view>
#include <vector>

namespace velquor {

struct CrashReportFiles {
  std::string reportPath;  // the report itself
  std::string logPath;     // the running log, copied at the crash
  std::string copyPath;    // where the copy goes ("velquor_copy.dd")
};

class CrashReporter {
 public:
  // Installs the handlers. `productWord` is what a module's name must contain for its crash to be reported.
  static void Install(const CrashReportFiles& files, std::string_view productWord);
  // Restores the handlers that were there before Install.
  static void Uninstall();

  // The logged-in operator for the "asplogin=" line; an empty site clears it.
  static void SetOperator(std::string_view site, std::string_view oplogin);

  // A report is not worth sending when the fault lies outside our own module, or when the first routine of
  // the stack that has a name is one of the known harmless faults of the platform.
  static bool ShouldSuppress(std::string_view moduleName, const std::vector<std::string>& routines,
                             std::string_view productWord);

  // The custom data lines, as the report writes them.
  static std::string CustomData(std::string_view moduleName);
};

}  // namespace velquor
