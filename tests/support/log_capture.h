#pragma once
// Collects diagnostic lines for the lifetime of the object.
#include <mutex>
#include <string>
#include <vector>

#include "app/log.h"

namespace velquor::test {

struct LogLine {
  LogKind kind;
  std::string tag;
  std::string text;
};

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<LogLine> Lines() const;
  // True when some line has this tag and contains the fragment.
  bool Contains(const std::string& tag, const std::string& fragment) const;

 private:
  mutable std::mutex mutex_;
  std::vector<LogLine> lines_;
};

// The log's trace (whole reply bodies) on for the lifetime of the object.
class ScopedTrace {
 public:
  ScopedTrace() { Log::SetTrace(true); }
  ~ScopedTrace() { Log::SetTrace(false); }
  ScopedTrace(const ScopedTrace&) = delete;
  ScopedTrace& operator=(const ScopedTrace&) = delete;
};

}  // namespace velquor::test
