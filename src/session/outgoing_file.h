#pragma once
// Whether a local file can go to a visitor as it is: checked before anything is queued or recorded, so a
// paste or a drop of several files either sends each good one whole or says why one is refused.
#include <cstdint>
#include <string>

namespace velquor {

// The largest file the service takes in one upload.
inline constexpr std::uintmax_t kMaxSendFileBytes = 10u * 1024u * 1024u;

enum class OutgoingFileProblem { None, Missing, Folder, Unreadable, TooLarge, Empty };

OutgoingFileProblem CheckOutgoingFile(const std::string& path);

// The operator's tip for a refused file: the reason and the file's base name.
std::string OutgoingFileTip(OutgoingFileProblem problem, const std::string& path);

}  // namespace velquor
