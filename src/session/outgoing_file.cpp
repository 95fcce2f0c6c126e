/*
 * Decides from a file's metadata and a trial open whether it can be sent, and words the refusal
 * for the operator. The checks run in a fixed order and the first that fails names the problem;
 * the file's content is not read.
 */
#include "session/outgoing_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velquor {

OutgoingFileProblem CheckOutgoingFile(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return OutgoingFileProblem::Missing;
  if (S_ISDIR(st.st_mode)) return OutgoingFileProblem::Folder;
  // A device or a pipe would block the upload or never end.
  if (!S_ISREG(st.st_mode)) return OutgoingFileProblem::Unreadable;
  // The limit itself passes: 10485760 bytes are accepted, 10485761 are too large.
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxSendFileBytes) return OutgoingFileProblem::TooLarge;
  // The open only tests access; O_NONBLOCK keeps it from hanging if a pipe has taken the path
  // since the stat.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return OutgoingFileProblem::Unreadable;
  ::close(fd);
  if (st.st_size == 0) return OutgoingFileProblem::Empty;
  return OutgoingFileProblem::None;
}

std::string OutgoingFileTip(OutgoingFileProblem problem, const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  switch (problem) {
    case OutgoingFileProblem::None:
      return {};
    case OutgoingFileProblem::Missing:
      return "文件不存在，未发送：" + name;
    case OutgoingFileProblem::Folder:
      return "不能发送文件夹：" + name;
    case OutgoingFileProblem::Unreadable:
      return "文件无法读取，未发送：" + name;
    case OutgoingFileProblem::TooLarge:
      return "文件超过10MB，未发送：" + name;
    case OutgoingFileProblem::Empty:
      return "文件为空，未发送：" + name;
  }
  return {};
}

}  // namespace velquor
