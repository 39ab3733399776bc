#include "box/chip_state.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace box {
namespace {

constexpr std::string_view kStateHeader = "tarvik-box state 1";

}  // namespace

ChipModel MakeChip(std::string_view name, const ChipOptions& options) {
  const ChipInfo* info = name.empty() ? nullptr : FindChip(name);
  if (!info) return std::monostate{};
  switch (info->kind) {
    case ChipKind::AvrWord:
      return AvrChip(*info, options);
    case ChipKind::ByteWide89:
      return Byte89Chip(*info, options);
    case ChipKind::ConfigMemory:
      return BusMemory(*info, options);
  }
  return std::monostate{};
}

const ChipInfo* InfoOf(const ChipModel& chip) {
  return std::visit(
      [](const auto& c) -> const ChipInfo* {
        if constexpr (std::is_same_v<std::decay_t<decltype(c)>, std::monostate>) {
          return nullptr;
        } else {
          return &c.Info();
        }
      },
      chip);
}

void SaveChipLines(const ChipModel& chip, std::ostream& out) {
  std::visit(
      [&out](const auto& c) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(c)>, std::monostate>) c.Save(out);
      },
      chip);
}

bool LoadChipLine(ChipModel& chip, std::string_view key, std::istream& rest) {
  return std::visit(
      [&](auto& c) {
        if constexpr (std::is_same_v<std::decay_t<decltype(c)>, std::monostate>) {
          return false;
        } else {
          return c.LoadLine(key, rest);
        }
      },
      chip);
}

ChipStateFile::ChipStateFile(std::string path, std::string chipName, Warn warn)
    : path_(std::move(path)), chipName_(std::move(chipName)), warn_(std::move(warn)) {}

void ChipStateFile::Refuse(const std::string& why) {
  warn_(path_ + why + "; starting with a blank chip, the file is left as it is");
  keepFile_ = true;
}

bool ChipStateFile::Load(
    const std::function<bool(std::string_view key, std::istream& rest)>& loadLine) {
  if (path_.empty() || chipName_.empty()) return true;
  std::ifstream in(path_);
  if (!in) return true;  // a fresh chip: the file appears at the end of the run
  std::string line;
  std::getline(in, line);
  if (line != kStateHeader) {
    Refuse(" is not a box state file");
    return false;
  }
  std::getline(in, line);
  if (line != "chip " + chipName_) {
    Refuse(" holds another chip (" + line + ")");
    return false;
  }
  for (int number = 3; std::getline(in, line); ++number) {
    std::istringstream rest(line);
    std::string key;
    if (!(rest >> key) || key[0] == '#') continue;
    if (!loadLine(key, rest)) {
      Refuse(" line " + std::to_string(number) + " is not understood");
      return false;
    }
  }
  return true;
}

void ChipStateFile::Save(const std::function<void(std::ostream& out)>& save) const {
  if (path_.empty() || chipName_.empty() || keepFile_) return;
  const std::string temporary = path_ + ".new";
  {
    // The same bytes on every system: lines end with LF.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << kStateHeader << "\nchip " << chipName_ << '\n';
    save(out);
    if (!out.flush()) {
      warn_("cannot write the state file " + temporary);
      return;
    }
  }
  // Replace the old state only once the new one is complete (filesystem's
  // rename replaces an existing file on Windows too, unlike std::rename).
  std::error_code failed;
  std::filesystem::rename(temporary, path_, failed);
  if (failed) warn_("cannot replace the state file " + path_);
}

}  // namespace box
