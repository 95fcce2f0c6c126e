#pragma once
// Whether a local file can go to a visitor as it is: checked before anything is queued or recorded, so a
// paste or a drop of several files either sends each good one whole or says why one is refused. The check
// opens the file, and the upload reads that same open file: what was checked is what is sent.
#include <cstdint>
#include <memory>
#include <string>

#include "app/opened_file.h"

namespace velquor {

// The largest file the service takes in one upload.
inline constexpr std::uintmax_t kMaxSendFileBytes = 10u * 1024u * 1024u;

using OutgoingFileProblem = FileProblem;

struct OutgoingFile {
  std::string path;
  OutgoingFileProblem problem = OutgoingFileProblem::Missing;
  // Set when problem is None.
  std::shared_ptr<const OpenedFile> file;
};

OutgoingFile CheckOutgoingFile(const std::string& path);

// The operator's tip for a refused file: the reason and the file's base name.
std::string OutgoingFileTip(OutgoingFileProblem problem, const std::string& path);

}  // namespace velquor
