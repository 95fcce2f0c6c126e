/*
 * Routes log output into a mutex-guarded list while the object lives, so lines may arrive from
 * other threads.
 */
#include "support/log_capture.h"

namespace velquor::test {

LogCapture::LogCapture() {
  Log::SetSink([this](LogKind kind, const std::string& tag, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back({kind, tag, text});
  });
}

LogCapture::~LogCapture() {
  // The sink's lambda holds `this`, so it is removed before the members go.
  Log::SetSink(nullptr);
}

std::vector<LogLine> LogCapture::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The copy is made under the lock.
  return lines_;
}

bool LogCapture::Contains(const std::string& tag, const std::string& fragment) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& l : lines_)
    if (l.tag == tag && l.text.find(fragment) != std::string::npos) return true;
  return false;
}

}  // namespace velquor::test
