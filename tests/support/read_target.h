// The target of a read, seen before the run and checked after it: a read
// that did not complete leaves it exactly as it was (the same bytes, or
// still absent) and leaves no other file in its directory.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "tests/support/run_program.h"

namespace testing_support {

class ReadTarget {
 public:
  ReadTarget(std::string dir, std::string name)
      : dir_(std::move(dir)), path_(dir_ + "/" + std::move(name)), entries_(Entries()) {
    if (std::filesystem::exists(path_)) before_ = ReadFile(path_);
  }

  void ExpectUnchanged() const {
    if (before_) {
      EXPECT_EQ(ReadFile(path_), *before_) << path_;
    } else {
      EXPECT_FALSE(std::filesystem::exists(path_)) << path_;
    }
    EXPECT_EQ(Entries(), entries_) << "files left in " << dir_;
  }

 private:
  // The directory's names; the emulated box's own trace and chip state,
  // which every run writes, are not the read's.
  std::set<std::string> Entries() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name != "wire.trace" && name != "chip.state") names.insert(name);
    }
    return names;
  }

  std::string dir_;
  std::string path_;
  std::set<std::string> entries_;
  std::optional<std::string> before_;
};

}  // namespace testing_support
