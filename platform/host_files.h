// What a read file needs from the host system to take the place of its
// target only when it is complete: where a name really leads, a temporary
// file beside it, data on the disk and the replacement itself. The rest of
// the file layer (dos_file.cpp) is the same on every host.
#pragma once

#include <cstdio>
#include <string>

namespace platform::host {

enum class TargetKind {
  Absent,   // nothing there yet
  Regular,  // a file that a complete read replaces
  Other,    // a FIFO, a terminal, a device: written directly
};

// path with its symbolic links followed to what they point at (which may
// not exist yet); path itself when it is no link.
std::string FollowLinks(const std::string& path);
// What path leads to, its links followed.
TargetKind KindOf(const std::string& path);
// A new, empty file in target's directory (or in directory when it is
// given), opened for binary writing, with the permissions a new target
// would get (on Linux an existing target's own mode). Its name goes to
// tempPath. nullptr, with errno set, when it cannot be made.
std::FILE* CreateTempBeside(const std::string& target, std::string& tempPath,
                            const std::string& directory = {});
// Where a temporary file goes that cannot go beside its target: $TMPDIR,
// else /tmp (Windows: the user's temporary folder), with its separator.
std::string TemporaryDirectory();
// The file's data (flushed from stdio already) on the disk; false with errno.
bool SyncToDisk(std::FILE* file);
// temp takes target's place (replacing it) and the change is on the disk;
// false with errno.
bool ReplaceWith(const std::string& temp, const std::string& target);
void RemoveFile(const std::string& path);

}  // namespace platform::host
