// The Windows side of the read files: a new file beside the target made with
// CREATE_NEW, FlushFileBuffers through the C runtime's _commit, and
// MoveFileExW, which replaces the target and returns once the move is on
// the disk. Names are the C runtime's (the ANSI code page), as fopen takes
// them.
#include "platform/host_files.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <string>

namespace platform::host {

namespace {

std::string DirectoryPart(const std::string& path) {
  const std::size_t cut = path.find_last_of("/\\:");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::wstring Wide(const std::string& path) {
  const int length = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
  std::wstring wide(length > 0 ? static_cast<std::size_t>(length) : 1, L'\0');
  if (length > 0) MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), length);
  return wide;
}

int ErrnoFor(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    default:
      return EIO;
  }
}

}  // namespace

// Links on Windows are followed by the system itself when the file is
// opened; the replacement of a link replaces the link.
std::string FollowLinks(const std::string& path) {
  return path;
}

TargetKind KindOf(const std::string& path) {
  HANDLE handle =
      CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? TargetKind::Absent : TargetKind::Other;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  const bool regular = GetFileType(handle) == FILE_TYPE_DISK &&
                       GetFileInformationByHandle(handle, &information) &&
                       (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  CloseHandle(handle);
  return regular ? TargetKind::Regular : TargetKind::Other;
}

std::FILE* CreateTempBeside(const std::string& target, std::string& tempPath,
                            const std::string& elsewhere) {
  const std::string targetDirectory = DirectoryPart(target);
  const std::string directory = elsewhere.empty() ? targetDirectory : elsewhere;
  const std::string name = target.substr(targetDirectory.size()).substr(0, 200);
  const DWORD process = GetCurrentProcessId();
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = directory + "." + name + "." + std::to_string(process) + "-" +
                                  std::to_string(GetTickCount() + attempt) + ".tmp";
    HANDLE handle = CreateFileW(Wide(candidate).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      errno = ErrnoFor(error);
      return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    std::FILE* file = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
    if (file == nullptr) {
      if (fd >= 0) {
        _close(fd);
      } else {
        CloseHandle(handle);
      }
      DeleteFileW(Wide(candidate).c_str());
      errno = EIO;
      return nullptr;
    }
    tempPath = candidate;
    return file;
  }
  errno = EEXIST;
  return nullptr;
}

std::string TemporaryDirectory() {
  char path[MAX_PATH + 1];
  const DWORD length = GetTempPathA(sizeof path, path);
  if (length == 0 || length > MAX_PATH) return ".\\";
  return std::string(path, length);
}

bool SyncToDisk(std::FILE* file) {
  return _commit(_fileno(file)) == 0;
}

bool ReplaceWith(const std::string& temp, const std::string& target) {
  if (MoveFileExW(Wide(temp).c_str(), Wide(target).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  errno = ErrnoFor(GetLastError());
  return false;
}

void RemoveFile(const std::string& path) {
  DeleteFileW(Wide(path).c_str());
}

}  // namespace platform::host
