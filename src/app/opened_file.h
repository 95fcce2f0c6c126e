#pragma once
// A local file opened once and judged by its open descriptor, so that whatever is read later comes from the
// file that was checked, however its name changes meanwhile (renamed, replaced by a link or a pipe).
#include <cstdint>
#include <memory>
#include <string>

namespace velquor {

enum class FileProblem { None, Missing, Folder, Unreadable, TooLarge, Empty };

class OpenedFile {
 public:
  // Opens `path` for reading and keeps it when it is a regular file of 1 to maxBytes bytes. Nothing but a
  // regular file is opened, and the open never waits (a pipe swapped in at the last moment is refused, not
  // waited on). Nothing, with `problem` saying why, otherwise.
  static std::shared_ptr<const OpenedFile> Open(const std::string& path, uint64_t maxBytes,
                                                FileProblem& problem);
  ~OpenedFile();
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;

  // The name it was opened by: for messages and the log, never to open it again.
  const std::string& Path() const { return path_; }
  // The size found at the check; no byte past it is ever read.
  uint64_t Size() const { return size_; }
  // Copies min(size, Size() - offset) bytes from `offset` into `buffer` and returns their count (0 at
  // Size()). -1 with errno set on a read error, or with EIO when the file no longer holds its checked bytes.
  long ReadAt(uint64_t offset, char* buffer, size_t size) const;
  // False when the file has shrunk below its checked size since.
  bool StillWhole() const;
  // All Size() bytes; false (errno set) when they cannot be read.
  bool ReadAll(std::string& out) const;

 private:
  OpenedFile(std::string path, int fd, uint64_t size) : path_(std::move(path)), fd_(fd), size_(size) {}

  const std::string path_;
  const int fd_;
  const uint64_t size_;
};

// The part of a path after its last '/'.
std::string FileBaseName(const std::string& path);

}  // namespace velquor
