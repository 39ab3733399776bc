// What the interop tests share: the field's tools, run through the shell,
// and the firmware they build (tests/tarvik/interop_firmware.sh).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/memory_run.h"

namespace interop {

inline bool ToolPresent(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

#define REQUIRE_TOOLS(...)                                                        \
  for (const char* tool : {__VA_ARGS__}) {                                        \
    if (!interop::ToolPresent(tool)) GTEST_SKIP() << tool << " is not installed"; \
  }

// The firmware's files: prepared, or built here by the tools.
#ifdef _WIN32
#define REQUIRE_FIRMWARE()                                                              \
  if (std::getenv("TARVIK_INTEROP_FILES") == nullptr) {                                 \
    GTEST_SKIP() << "TARVIK_INTEROP_FILES names no prepared firmware (test-windows.sh " \
                    "prepares it)";                                                     \
  }
#else
#define REQUIRE_FIRMWARE()                               \
  if (std::getenv("TARVIK_INTEROP_FILES") == nullptr) {  \
    REQUIRE_TOOLS("avr-gcc", "avr-objcopy", "srec_cat"); \
  }
#endif

inline void Shell(const std::string& command) {
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

inline std::vector<uint8_t> Bytes(const std::string& path) {
  const std::string text = testing_support::ReadFile(path);
  return std::vector<uint8_t>(text.begin(), text.end());
}

// The directory of the firmware files that interop_firmware.sh builds for
// mcu (atmega8 or atmega128). Where the tools do not run (the Windows build
// under Wine, whose std::system is cmd.exe), the test run names a directory
// of them prepared beforehand in TARVIK_INTEROP_FILES.
inline std::string FirmwareDir(const memory_run::BoxRun& box, const std::string& mcu) {
  if (const char* prepared = std::getenv("TARVIK_INTEROP_FILES")) {
    return std::string(prepared) + "/" + mcu;
  }
  Shell("bash " + testing_support::SourceDir() + "/tests/tarvik/interop_firmware.sh " +
        box.Path("firmware"));
  return box.Path("firmware/" + mcu);
}

}  // namespace interop
