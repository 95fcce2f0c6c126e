#include "app/opened_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace velquor {

std::shared_ptr<const OpenedFile> OpenedFile::Open(const std::string& path, uint64_t maxBytes,
                                                   FileProblem& problem) {
  struct stat st {};
  // A look by name first, so that a device or a pipe is never opened at all; the descriptor's own stat
  // below is what counts.
  if (path.empty() || ::stat(path.c_str(), &st) != 0) {
    problem = FileProblem::Missing;
    return nullptr;
  }
  if (S_ISDIR(st.st_mode)) {
    problem = FileProblem::Folder;
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    problem = FileProblem::Unreadable;
    return nullptr;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    problem = errno == ENOENT ? FileProblem::Missing : FileProblem::Unreadable;
    return nullptr;
  }
  problem = FileProblem::None;
  if (::fstat(fd, &st) != 0)
    problem = FileProblem::Unreadable;
  else if (S_ISDIR(st.st_mode))
    problem = FileProblem::Folder;
  else if (!S_ISREG(st.st_mode))
    problem = FileProblem::Unreadable;
  else if (static_cast<uint64_t>(st.st_size) > maxBytes)
    problem = FileProblem::TooLarge;
  else if (st.st_size == 0)
    problem = FileProblem::Empty;
  if (problem != FileProblem::None) {
    ::close(fd);
    return nullptr;
  }
  return std::shared_ptr<const OpenedFile>(new OpenedFile(path, fd, static_cast<uint64_t>(st.st_size)));
}

OpenedFile::~OpenedFile() {
  ::close(fd_);
}

long OpenedFile::ReadAt(uint64_t offset, char* buffer, size_t size) const {
  if (offset >= size_) return 0;
  if (size > size_ - offset) size = static_cast<size_t>(size_ - offset);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd_, buffer + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) {
      errno = EIO;
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<long>(done);
}

bool OpenedFile::StillWhole() const {
  struct stat st {};
  return ::fstat(fd_, &st) == 0 && static_cast<uint64_t>(st.st_size) >= size_;
}

bool OpenedFile::ReadAll(std::string& out) const {
  std::string bytes(static_cast<size_t>(size_), '\0');
  constexpr size_t kChunk = 1 << 20;
  for (uint64_t at = 0; at < size_;) {
    long n = ReadAt(at, bytes.data() + at, kChunk);
    if (n <= 0) return false;
    at += static_cast<uint64_t>(n);
  }
  out = std::move(bytes);
  return true;
}

std::string FileBaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace velquor
