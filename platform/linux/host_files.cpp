// The Linux side of the read files: lstat and readlink for links, mkstemp
// beside the target, fsync, and rename(2), which replaces the target in one
// step.
#include "platform/host_files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace platform::host {

namespace {

std::string DirectoryPart(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The mode a file created by fopen gets: 0666 less the umask.
mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

std::string FollowLinks(const std::string& path) {
  std::string at = path;
  // As many as the kernel follows; a longer chain (or a loop) is left for
  // the open to refuse.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat status {};
    if (lstat(at.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return at;
    std::vector<char> target(PATH_MAX);
    const ssize_t length = readlink(at.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return at;
    std::string next(target.data(), static_cast<std::size_t>(length));
    at = next.front() == '/' ? next : DirectoryPart(at).append(next);
  }
  return at;
}

TargetKind KindOf(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0)
    return errno == ENOENT ? TargetKind::Absent : TargetKind::Other;
  return S_ISREG(status.st_mode) ? TargetKind::Regular : TargetKind::Other;
}

std::FILE* CreateTempBeside(const std::string& target, std::string& tempPath,
                            const std::string& directory) {
  const std::string targetDirectory = DirectoryPart(target);
  // Hidden, named after its target, short enough for any file name limit.
  std::string name = target.substr(targetDirectory.size()).substr(0, 200);
  std::string pattern = (directory.empty() ? targetDirectory : directory) + "." + name + ".XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const int fd = mkostemp(buffer.data(), O_CLOEXEC);
  if (fd < 0) return nullptr;
  tempPath = buffer.data();
  struct stat status {};
  const bool existing = stat(target.c_str(), &status) == 0;
  // The replaced file keeps its owner where this run may give it (as root,
  // or a group the user is in); else the new file is the user's own.
  if (existing && fchown(fd, status.st_uid, status.st_gid) != 0) {
    if (fchown(fd, static_cast<uid_t>(-1), status.st_gid) != 0) errno = 0;
  }
  std::FILE* file = nullptr;
  if (fchmod(fd, existing ? (status.st_mode & 07777) : NewFileMode()) == 0) {
    file = fdopen(fd, "wb");
  }
  if (file == nullptr) {
    const int error = errno;
    close(fd);
    unlink(tempPath.c_str());
    errno = error;
  }
  return file;
}

std::string TemporaryDirectory() {
  const char* set = std::getenv("TMPDIR");
  std::string directory = set != nullptr && *set != '\0' ? set : "/tmp";
  if (directory.back() != '/') directory += '/';
  return directory;
}

bool SyncToDisk(std::FILE* file) {
  return fsync(fileno(file)) == 0;
}

bool ReplaceWith(const std::string& temp, const std::string& target) {
  if (rename(temp.c_str(), target.c_str()) != 0) return false;
  // The new name on the disk too. Some file systems cannot sync a
  // directory; the file's data is there already.
  const std::string directory = DirectoryPart(target);
  const int fd =
      open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
  return true;
}

void RemoveFile(const std::string& path) {
  unlink(path.c_str());
}

}  // namespace platform::host
