#pragma once
// Files that hold what only the operator may read (transcripts, visitors' addresses, quick replies, captures,
// the log, the settings) are this user's alone, and the program's temporary files live in a folder of its own
// rather than among everyone's in TMPDIR.
#include <string>
#include <string_view>

namespace velquor {

// Opens the file for writing, creating it when missing, with mode 0600; a file that existed with wider rights
// is narrowed to 0600 too. A symbolic link at `path` is refused. `flags` adds to O_WRONLY | O_CREAT |
// O_CLOEXEC | O_NOFOLLOW (for instance O_TRUNC, O_APPEND or O_EXCL). A path without a folder is refused
// (EINVAL): it is what an empty PrivateTempDirectory() makes of a name. -1 with errno set on failure.
int OpenPrivateFile(const std::string& path, int flags);
// Replaces the file's content by `data` through OpenPrivateFile. False with errno set on failure.
bool WritePrivateFile(const std::string& path, std::string_view data);
// Creates a new empty file beside `finalPath` under a hidden name of its own (".<name>.part-XXXXXX"),
// exclusively and with mode 0600, so that nothing is ever written through a file or link that was there and
// a half-written file is not taken for the real one; `tempPath` gets that name. The descriptor, or -1 with
// errno set.
int CreatePrivateFileBeside(const std::string& finalPath, std::string& tempPath);
// Writes every byte of `data`, again after EINTR. False with errno set on failure.
bool WriteAll(int fd, std::string_view data);

// The program's private temporary folder, with a trailing '/': made with mkdtemp, mode 0700, under
// $XDG_RUNTIME_DIR when that is set and usable, else under TempDirectory(). Made on first use, and again when
// TMPDIR has changed or the folder is gone; removed with its content when the process exits. Folders that
// earlier consoles which did not end normally left behind are removed when a new one is made. When no
// folder can be made an empty text comes back (and the reason is logged): the caller then goes without its
// file and says so, since any name it could fall back on in a shared folder is one another user can take
// first.
std::string PrivateTempDirectory();
// Removes every private folder this process made (also done at exit).
void RemovePrivateTempDirectories();

}  // namespace velquor
