#include "platform/data_directory.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/host_process.h"

#ifndef TARVIK_DATA_FROM_BIN
#define TARVIK_DATA_FROM_BIN "../share/tarvik/"
#endif

namespace platform {

namespace {

const char* TarvikDir() {
  return std::getenv("TARVIKDIR");
}

bool IsFile(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

// The data directory of the tree the running program was installed in.
std::string InstalledDataDirectory() {
  std::error_code error;
  std::filesystem::path program = host::ProgramPath(error);
  if (error) return {};
  std::filesystem::path data = (program.parent_path() / TARVIK_DATA_FROM_BIN).lexically_normal();
  if (!std::filesystem::is_directory(data, error)) return {};
  std::string prefix = data.string();
  if (prefix.back() != '/' && prefix.back() != '\\') prefix += '/';
  return prefix;
}

}  // namespace

std::string DataDirectory() {
  if (const char* value = TarvikDir()) return value;
  for (const char* name : {"FEATURE.CFG", "TARVIK.HLP", "VELTAR.HLP"}) {
    if (IsFile(name)) return {};
  }
  return InstalledDataDirectory();
}

std::string ReadFileDirectory() {
  const char* value = TarvikDir();
  return value != nullptr ? value : "";
}

}  // namespace platform
