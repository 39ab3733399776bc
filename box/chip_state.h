// The chip in the socket and the file that keeps it between runs: the line
// "tarvik-box state 1", the line "chip NAME", then the chip's own lines.
// The emulated box and the simulated board keep their chips the same way.
#pragma once

#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

#include "box/chips.h"

namespace box {

using ChipModel = std::variant<std::monostate, AvrChip, Byte89Chip, BusMemory>;

// The chip of that database name; an empty socket for an empty or unknown name.
ChipModel MakeChip(std::string_view name, const ChipOptions& options);
// The facts of the chip in the socket; nullptr for an empty socket.
const ChipInfo* InfoOf(const ChipModel& chip);
void SaveChipLines(const ChipModel& chip, std::ostream& out);
bool LoadChipLine(ChipModel& chip, std::string_view key, std::istream& rest);

class ChipStateFile {
 public:
  using Warn = std::function<void(const std::string&)>;
  // An empty path or chip name: nothing is read or kept.
  ChipStateFile(std::string path, std::string chipName, Warn warn);

  // Reads the file, when there is one, through loadLine. A file that is not
  // this chip's state is someone's data: it is left as it stands, never
  // saved over, and false tells the caller to start with a blank chip.
  bool Load(const std::function<bool(std::string_view key, std::istream& rest)>& loadLine);
  // Writes the state through save into a new file that then replaces the old.
  void Save(const std::function<void(std::ostream& out)>& save) const;

 private:
  void Refuse(const std::string& why);

  std::string path_;
  std::string chipName_;
  Warn warn_;
  bool keepFile_ = false;
};

}  // namespace box
