#pragma once
// Streaming gzip decoder for reply bodies and downloads.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace velquor {

class GzipInflater {
 public:
  // A few kilobytes of gzip can hold gigabytes: Feed fails, and TooLarge() says why, as soon as the output
  // would pass `maxOutput` bytes; it is inflated a small slice at a time, so memory never holds much more.
  explicit GzipInflater(size_t maxOutput = SIZE_MAX);
  ~GzipInflater();
  GzipInflater(const GzipInflater&) = delete;
  GzipInflater& operator=(const GzipInflater&) = delete;

  // Appends the bytes inflated from `in` to `out`. False once the stream is found corrupt.
  bool Feed(std::string_view in, std::string& out);
  // True when the whole gzip stream (trailer included) has been seen and nothing was corrupt.
  bool Finished() const;
  // True when Feed failed because the output would have passed the limit.
  bool TooLarge() const;
  // The modification time recorded in the gzip header (seconds since 1970), 0 when none.
  uint32_t ModificationTime() const;

  // One-shot form: false when `in` is not one complete gzip stream.
  static bool Inflate(std::string_view in, std::string& out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velquor
