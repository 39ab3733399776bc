// The temporary directories a test process made: removed with everything in
// them when it ends, by that process only (a forked child that exits must not
// take them away). For MakeTempDir on each host.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace testing_support {

inline int CurrentProcessId() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<int>(getpid());
#endif
}

inline void RemoveWhenTestsEnd(const std::string& path) {
  struct MadeDirs {
    int owner = CurrentProcessId();
    std::vector<std::string> paths;
    ~MadeDirs() {
      if (CurrentProcessId() != owner) return;
      std::error_code ignored;
      for (const auto& made : paths) std::filesystem::remove_all(made, ignored);
    }
  };
  static MadeDirs dirs;
  dirs.paths.push_back(path);
}

}  // namespace testing_support
