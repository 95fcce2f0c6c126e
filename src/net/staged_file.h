#pragma once
// A download on its way to a name in the program's folder. It is written into a new private file beside that
// name (created exclusively, mode 0600), so that no existing file is ever opened for writing, and it reaches
// the name only by a rename once whoever fetched it has checked it. Until then, and whenever it is dropped,
// the temporary file is removed, and nothing else.
#include <memory>
#include <string>
#include <string_view>

#include "net/update_signature.h"

namespace velquor {

class StagedFile {
 public:
  // Nothing when the temporary file cannot be created; error then says why.
  static std::unique_ptr<StagedFile> Create(const std::string& finalPath, std::string& error);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // False on a write error (errno set).
  bool Write(std::string_view bytes);
  // Flushes the bytes to the disk and closes the file; false on an error (errno set).
  bool Finish();

  enum class Replace { Never, Always };
  // Moves the finished file to its final name. With Replace::Never an existing file of that name stays as it
  // is and the commit fails with EEXIST. The temporary file is gone afterwards, whatever the result.
  bool Commit(Replace replace, std::string& error);

  const std::string& FinalPath() const { return finalPath_; }
  const std::string& TempPath() const { return tempPath_; }
  long long Size() const { return size_; }
  // SHA-256 of everything written, once Finish has succeeded.
  const std::string& Sha256() const { return sha256_; }

 private:
  StagedFile(std::string finalPath, std::string tempPath, int fd);
  void Discard();

  const std::string finalPath_;
  const std::string tempPath_;
  int fd_;
  bool present_ = true;
  long long size_ = 0;
  Sha256Stream hash_;
  std::string sha256_;
};

}  // namespace velquor
