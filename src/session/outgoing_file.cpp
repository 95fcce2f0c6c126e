#include "session/outgoing_file.h"

namespace velquor {

OutgoingFile CheckOutgoingFile(const std::string& path) {
  OutgoingFile out;
  out.path = path;
  out.file = OpenedFile::Open(path, kMaxSendFileBytes, out.problem);
  return out;
}

std::string OutgoingFileTip(OutgoingFileProblem problem, const std::string& path) {
  const std::string name = FileBaseName(path);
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
