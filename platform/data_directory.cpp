/*
 * Turns TARVIKDIR, the current directory and the program's own location into a prefix for data
 * file names, an empty one meaning the current directory. The environment is read again on each
 * call, so nothing is cached between lookups. The lookup and the failure hint build the installed
 * path the same way, but the hint names it even when no such directory exists.
 */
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

// A prefix that names a directory, on either host's separators.
bool EndsInSeparator(const std::string& prefix) {
  return !prefix.empty() && (prefix.back() == '/' || prefix.back() == '\\');
}

// Where the data directory of the tree the running program was installed in
// is, whether it is there or not; empty when the program's file is unknown.
std::string InstalledDataPath() {
  std::error_code error;
  std::filesystem::path program = host::ProgramPath(error);
  if (error) return {};
  // With the default, /opt/t/bin/prog gives /opt/t/share/tarvik/; an absolute TARVIK_DATA_FROM_BIN
  // replaces the program's directory entirely.
  std::string prefix = (program.parent_path() / TARVIK_DATA_FROM_BIN).lexically_normal().string();
  if (!EndsInSeparator(prefix)) prefix += '/';
  return prefix;
}

std::string InstalledDataDirectory() {
  std::string prefix = InstalledDataPath();
  std::error_code error;
  // The error_code overload makes a failed check count as absent instead of throwing.
  if (prefix.empty() || !std::filesystem::is_directory(prefix, error)) return {};
  return prefix;
}

}  // namespace

std::string DataDirectory() {
  // Set but empty still wins: the search below is skipped.
  if (const char* value = TarvikDir()) return value;
  for (const char* name : {"FEATURE.CFG", "TARVIK.HLP", "VELTAR.HLP"}) {
    if (IsFile(name)) return {};
  }
  return InstalledDataDirectory();
}

std::string DataFileHint() {
  if (const char* value = TarvikDir()) {
    const std::string prefix = value;
    if (prefix.empty()) return " (looked in the current directory, as TARVIKDIR is empty)";
    // Glued as it stands, /data and TARVIK.HLP would make /dataTARVIK.HLP.
    if (!EndsInSeparator(prefix)) return " (TARVIKDIR is a prefix: end it with /)";
    return " (TARVIKDIR names the data directory)";
  }
  const std::string installed = InstalledDataPath();
  return " (looked in the current directory and " +
         (installed.empty() ? std::string("the installed data directory") : installed) +
         "; set TARVIKDIR)";
}

std::string ReadFileDirectory() {
  const char* value = TarvikDir();
  return value != nullptr ? value : "";
}

}  // namespace platform
