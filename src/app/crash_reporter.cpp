/*
 * Writes a crash report and a copy of the log when the process gets a fatal signal or an uncaught
 * exception, then lets it die. Install fills a static state with paths and names ahead of time and
 * registers the handlers, so the signal path needs no allocation of its own to find them. OnSignal
 * and OnTerminate both capture the stack and pass it to WriteReport, which may suppress the
 * report. A shared atomic flag lets only the first failure report.
 */
#include "app/crash_reporter.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <typeinfo>

#include "app/log.h"

namespace velquor {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kMaxFrames = 64;

// Fixed arrays, because a signal handler cannot rely on the heap, which may be what broke. Texts
// must be copied in before the fault happens.
struct CrashState {
  bool installed = false;
  char reportPath[4096] = {};
  char logPath[4096] = {};
  char copyPath[4096] = {};
  char productWord[64] = {};
  char operatorLine[512] = {};
  char exeName[256] = {};
  struct sigaction previous[sizeof kSignals / sizeof kSignals[0]] = {};
  std::terminate_handler previousTerminate = nullptr;
  char altStack[64 * 1024] = {};
};

CrashState g_state;
// Set by the first failure. A second one, in another thread or inside the reporting itself, skips
// the report and goes straight to ending the process. Install clears it.
std::atomic<bool> g_reporting{false};

// Cuts a text that is too long and always terminates it: a 64-byte field keeps at most 63 bytes.
// size must be at least 1.
void CopyText(char* dest, size_t size, std::string_view text) {
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  memcpy(dest, text.data(), n);
  dest[n] = '\0';
}

// Async-signal-safe output helpers: write(2) and hand-made number formatting only.
void Put(int fd, const char* text) {
  size_t len = strlen(text);
  while (len > 0) {
    ssize_t n = write(fd, text, len);
    if (n <= 0) return;
    text += n;
    len -= static_cast<size_t>(n);
  }
}

// Digits are filled in from the end of the buffer. The loop body runs once even for 0, which
// prints "0"; the largest 64-bit value has 20 digits and fits in the 24 bytes.
void PutNumber(int fd, unsigned long value) {
  char buf[24];
  int i = sizeof buf - 1;
  buf[i] = '\0';
  do {
    buf[--i] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value && i > 0);
  Put(fd, buf + i);
}

char ToLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// An empty word matches any text, so with an empty product word no module is suppressed for its
// name.
bool ContainsNoCase(const char* text, const char* word) {
  size_t wl = strlen(word);
  if (wl == 0) return true;
  for (const char* p = text; *p; ++p) {
    size_t i = 0;
    while (i < wl && p[i] && ToLower(p[i]) == ToLower(word[i])) ++i;
    if (i == wl) return true;
  }
  return false;
}

const char* BaseName(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// The result points into the loader's data or into g_state, so it must not be freed. An address
// dladdr cannot place is put down to the executable.
const char* ModuleOf(void* address) {
  Dl_info info{};
  if (address && dladdr(address, &info) && info.dli_fname && *info.dli_fname) return BaseName(info.dli_fname);
  return g_state.exeName;
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    case SIGABRT:
      return "SIGABRT";
  }
  return "signal";
}

// The innermost frame with a known symbol decides alone; frames without a name are skipped and
// those further out are not looked at. ShouldSuppress applies the same rule to plain names, so
// change both together.
bool Suppressed(const char* module, void* const* frames, int count) {
  if (!ContainsNoCase(module, g_state.productWord)) return true;
  for (int i = 0; i < count; ++i) {
    Dl_info info{};
    if (dladdr(frames[i], &info) && info.dli_sname && *info.dli_sname) {
      const char* name = info.dli_sname;
      // Symbol names may be mangled, so the routine name is searched for inside the symbol instead
      // of compared as a whole.
      return strstr(name, "GetPropA") || strstr(name, "GetCursorPos") || strstr(name, "EditBrowserOnSend");
    }
  }
  return false;
}

void CopyLog() {
  if (!g_state.logPath[0] || !g_state.copyPath[0]) return;
  int in = open(g_state.logPath, O_RDONLY | O_CLOEXEC);
  if (in < 0) return;
  // O_NOFOLLOW makes the open fail if the copy's name is a symbolic link, so no other file is
  // truncated through it.
  int out = open(g_state.copyPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out >= 0) {
    // A copy left by an older version may have been readable by everyone; O_CREAT keeps a file's mode.
    fchmod(out, 0600);
    char buf[16384];
    ssize_t n;
    while ((n = read(in, buf, sizeof buf)) > 0) {
      if (write(out, buf, static_cast<size_t>(n)) != n) break;
    }
    close(out);
  }
  close(in);
}

// Writes the report for a fault at `pc` (may be null). `frames` is the captured stack, innermost first.
void WriteReport(const char* reason, const char* detail, void* pc, void* const* frames, int count) {
  // Start the stack at the faulting routine, not in this handler.
  int first = 0;
  // With frames {handler, trampoline, pc, caller}, first becomes 2 and two frames are reported. If
  // pc is not among the frames, first stays 0 and the whole stack is used.
  if (pc) {
    for (int i = 0; i < count; ++i) {
      if (frames[i] == pc) {
        first = i;
        break;
      }
    }
  }
  // Without a faulting address (an abort, an uncaught exception) the program itself failed; the innermost
  // frames then belong to this handler or to a runtime's unwinder and say nothing about the fault.
  const char* module = pc ? ModuleOf(pc) : g_state.exeName;
  // This comes before any file is opened, so a suppressed fault leaves an earlier report and log
  // copy untouched.
  if (Suppressed(module, frames + first, count - first)) return;

  int fd = open(g_state.reportPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  fchmod(fd, 0600);
  Put(fd, "velquor crash report\n");
  Put(fd, "reason: ");
  Put(fd, reason);
  if (detail && *detail) {
    Put(fd, ": ");
    Put(fd, detail);
  }
  Put(fd, "\npid: ");
  PutNumber(fd, static_cast<unsigned long>(getpid()));
  Put(fd, "\n\n");
  if (g_state.operatorLine[0]) {
    Put(fd, g_state.operatorLine);
    Put(fd, "\n");
  }
  Put(fd, "CurrentModuleOptions->ModuleName=");
  Put(fd, module);
  Put(fd, "\n\ncall stack:\n");
  // Writes straight to the descriptor; backtrace_symbols would call malloc, which may deadlock or
  // fail in a crashed process.
  backtrace_symbols_fd(frames + first, count - first, fd);
  Put(fd, "\nlog copy: ");
  Put(fd, g_state.copyPath);
  Put(fd, "\n");
  close(fd);
  // Comes last, so trouble while copying the log cannot cost the report, which is already written
  // and closed.
  CopyLog();
}

// Reads the interrupted instruction's address from the saved registers. On other processors it
// gives null, and WriteReport then blames the executable.
void* ProgramCounter(void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
  if (!uc) return nullptr;
#if defined(__x86_64__)
  return reinterpret_cast<void*>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return reinterpret_cast<void*>(uc->uc_mcontext.pc);
#else
  return nullptr;
#endif
}

void OnSignal(int sig, siginfo_t*, void* context) {
  if (!g_reporting.exchange(true)) {
    void* frames[kMaxFrames];
    int count = backtrace(frames, kMaxFrames);
    // An abort always stops inside the C library; what failed is the code that called it, so it is reported
    // against the program rather than judged by the library's name.
    void* pc = sig == SIGABRT ? nullptr : ProgramCounter(context);
    WriteReport(SignalName(sig), "", pc, frames, count);
  }
  // Die of the same signal, so that whoever started us sees what happened.
  signal(sig, SIG_DFL);
  // The signal is blocked while its handler runs, so in the normal case it stays pending and kills
  // the process as soon as OnSignal returns.
  raise(sig);
}

// Runs as an ordinary function, not in a signal handler, so it can use std::string. The current
// exception is rethrown to learn its type and text; one not derived from std::exception stays
// "unknown exception".
void OnTerminate() {
  if (!g_reporting.exchange(true)) {
    std::string what = "unknown exception";
    if (std::exception_ptr current = std::current_exception()) {
      try {
        std::rethrow_exception(current);
      } catch (const std::exception& e) {
        what = std::string(typeid(e).name()) + ": " + e.what();
      } catch (...) {
      }
    } else {
      what = "std::terminate without an exception";
    }
    void* frames[kMaxFrames];
    int count = backtrace(frames, kMaxFrames);
    // The thrower is our own code or a library we called; report it against the executable.
    WriteReport("uncaught exception", what.c_str(), nullptr, frames, count);
  }
  // The report is already done, so SIGABRT goes back to its default action and abort ends the
  // process without passing through OnSignal.
  signal(SIGABRT, SIG_DFL);
  std::abort();
}

}  // namespace

// May be called again to change paths or the product word. The handlers are registered only the
// first time; a second registration would save our own handlers as the previous ones, and
// Uninstall could not restore the real ones.
void CrashReporter::Install(const CrashReportFiles& files, std::string_view productWord) {
  CopyText(g_state.reportPath, sizeof g_state.reportPath, files.reportPath);
  CopyText(g_state.logPath, sizeof g_state.logPath, files.logPath);
  CopyText(g_state.copyPath, sizeof g_state.copyPath, files.copyPath);
  CopyText(g_state.productWord, sizeof g_state.productWord, productWord);
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  exe[n > 0 ? n : 0] = '\0';
  CopyText(g_state.exeName, sizeof g_state.exeName, BaseName(exe));
  g_reporting = false;
  if (g_state.installed) return;

  // backtrace() loads libgcc on first use; do that now rather than inside a signal handler.
  void* warm[2];
  backtrace(warm, 2);

  // A stack overflow leaves no room to run a handler, so OnSignal gets its own stack through
  // SA_ONSTACK. It must hold the 16 KB buffer of CopyLog besides the frames. sigaltstack applies
  // to the calling thread.
  stack_t ss{};
  ss.ss_sp = g_state.altStack;
  ss.ss_size = sizeof g_state.altStack;
  sigaltstack(&ss, nullptr);

  struct sigaction sa {};
  sa.sa_sigaction = OnSignal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
    sigaction(kSignals[i], &sa, &g_state.previous[i]);
  g_state.previousTerminate = std::set_terminate(OnTerminate);
  g_state.installed = true;
  Log::Info("Crash", "[CrashReporter::Install] report " + files.reportPath);
}

// Puts back the handlers saved by Install. The alternate stack stays registered, which is valid
// because g_state lives as long as the process.
void CrashReporter::Uninstall() {
  if (!g_state.installed) return;
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
    sigaction(kSignals[i], &g_state.previous[i], nullptr);
  std::set_terminate(g_state.previousTerminate);
  g_state.installed = false;
}

// The line is put together here so that a crash only has to write it out. An empty site removes
// it.
void CrashReporter::SetOperator(std::string_view site, std::string_view oplogin) {
  if (site.empty()) {
    g_state.operatorLine[0] = '\0';
    return;
  }
  std::string line = "asplogin=" + std::string(site) + "&userlogin=" + std::string(oplogin);
  CopyText(g_state.operatorLine, sizeof g_state.operatorLine, line);
}

// With the word "velquor", module "libc.so.6" is suppressed at once. For a matching module,
// routines {"", "main", "GetPropA"} give false, because "main" is the first name that is not empty
// and it decides.
bool CrashReporter::ShouldSuppress(std::string_view moduleName, const std::vector<std::string>& routines,
                                   std::string_view productWord) {
  std::string module(moduleName), word(productWord);
  if (!ContainsNoCase(module.c_str(), word.c_str())) return true;
  for (const std::string& name : routines) {
    if (name.empty()) continue;
    return name.find("GetPropA") != std::string::npos || name.find("GetCursorPos") != std::string::npos ||
           name.find("EditBrowserOnSend") != std::string::npos;
  }
  return false;
}

// Builds the same operator and module lines that WriteReport puts in the file; keep the two in
// step.
std::string CrashReporter::CustomData(std::string_view moduleName) {
  std::string out;
  if (g_state.operatorLine[0]) out += std::string(g_state.operatorLine) + "\n";
  out += "CurrentModuleOptions->ModuleName=" + std::string(moduleName) + "\n";
  return out;
}

}  // namespace velquor
