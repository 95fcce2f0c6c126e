/*
 * Streams bytes into a temporary file, hashing and counting them on the way, and publishes the
 * result by rename. The calls run Create, Write as often as needed, Finish, then Commit, which
 * refuses a stage that Finish did not complete. fd_ tells whether the file is still open and
 * present_ whether the temporary name is still there to remove, so a second Discard does nothing.
 */
#include "net/staged_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/private_files.h"

namespace velquor {

std::unique_ptr<StagedFile> StagedFile::Create(const std::string& finalPath, std::string& error) {
  std::string temp;
  int fd = CreatePrivateFileBeside(finalPath, temp);
  if (fd < 0) {
    error = finalPath + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<StagedFile>(new StagedFile(finalPath, std::move(temp), fd));
}

StagedFile::StagedFile(std::string finalPath, std::string tempPath, int fd)
    : finalPath_(std::move(finalPath)), tempPath_(std::move(tempPath)), fd_(fd) {}

StagedFile::~StagedFile() {
  Discard();
}

void StagedFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (present_) ::unlink(tempPath_.c_str());
  present_ = false;
}

bool StagedFile::Write(std::string_view bytes) {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  // Digest and size count the bytes handed in, not those that reached the disk, so they describe
  // the file only while every Write has returned true.
  hash_.Add(bytes);
  size_ += static_cast<long long>(bytes.size());
  return WriteAll(fd_, bytes);
}

bool StagedFile::Finish() {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  bool ok = ::fsync(fd_) == 0;
  int savedErrno = errno;
  // close stands first in the expression so that it runs even when fsync has failed.
  ok = ::close(fd_) == 0 && ok;
  fd_ = -1;
  if (ok) sha256_ = hash_.Finish();
  errno = savedErrno;
  return ok;
}

bool StagedFile::Commit(Replace replace, std::string& error) {
  if (fd_ >= 0 || !present_ || sha256_.empty()) {
    error = tempPath_ + ": not finished";
    Discard();
    return false;
  }
  // With RENAME_NOREPLACE the kernel tests and moves in one step, leaving no gap in which another
  // file could take the name.
  int rc = replace == Replace::Always
               ? ::rename(tempPath_.c_str(), finalPath_.c_str())
               : ::renameat2(AT_FDCWD, tempPath_.c_str(), AT_FDCWD, finalPath_.c_str(), RENAME_NOREPLACE);
  if (rc != 0) {
    error = finalPath_ + ": " + std::strerror(errno);
    Discard();
    return false;
  }
  // The temporary name no longer exists, so the destructor must not unlink it.
  present_ = false;
  return true;
}

}  // namespace velquor
