// tarvik's memory job in-process against the emulated box, on virtual time:
// a sparse file made from the input is written with verification, then the
// memory is read back. The chip must hold exactly the file's bytes (0xFF
// elsewhere, as erased) and the read file must say the same, on every box
// model, for paged, unpaged and byte-wide flash and for EEPROM.
//
// Input: one settings byte, then the choices the file is made from (see
// sparse_hex::MakeSparseFile; the input running out chooses 0 from there on).
//   settings % 6        the box model (kModels)
//   settings / 6 % 4    the chip and memory (kTargets)
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "box/emulated_box.h"
#include "common/run_state.h"
#include "link/detect.h"
#include "link/serial_port.h"
#include "platform/memory_budget.h"
#include "platform/virtual_pc.h"
#include "tarvik/command_line.h"
#include "tarvik/hex_reader.h"
#include "tarvik/memory_read.h"
#include "tarvik/memory_write.h"
#include "tarvik/prog_mode.h"
#include "tarvik/run_settings.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/sparse_hex.h"

using namespace tarvik;

namespace {

struct Target {
  const char* chip;
  const char* memory;
  const char* tag;  // of the box's state file
  uint32_t size;
};

const Target kTargets[] = {
    {"ATMEGA8", "F", "flash", 8192},
    {"AT90S8515", "F", "flash", 8192},
    {"AT89S53", "F", "flash", 12288},
    {"ATMEGA8", "E", "eeprom", 512},
};

const char* const kModels[] = {"tarvik", "tarvik-ff", "tarvik-latin", "avrbrd", "avrisp", "zipper"};

// The choices of MakeSparseFile from the input: one byte for small bounds,
// two for larger ones.
class InputPicks {
 public:
  explicit InputPicks(std::string_view input) : input_(input) {}
  uint32_t operator()(uint32_t bound) {
    if (bound == 0) return 0;
    uint32_t value = Next();
    if (bound > 256) value = value << 8 | Next();
    return value % bound;
  }

 private:
  uint32_t Next() {
    if (input_.empty()) return 0;
    const auto byte = static_cast<uint8_t>(input_.front());
    input_.remove_prefix(1);
    return byte;
  }
  std::string_view input_;
};

// One run of tarvik with the arguments, the box on COM1 keeping its chip in
// the state file; true when the job went through without a fault.
bool RunMemoryJob(const std::vector<std::string>& arguments, const std::string& boxOptions) {
  fuzz::ResetRun();
  fuzz::InstallShippedDatabase();
  // No question is expected; should one come, ESC answers it.
  fuzz::FeedKeys({}, true);
  SetMemoryBudget(uint32_t{64} << 20);
  ParseArguments(arguments);
  FUZZ_CHECK(!StopFlag && RunMode == ModeMemory);
  platform::AttachLine(1, CreateEmulatedBox(boxOptions, 1));
  DetectProgrammer(PortNumber);
  FUZZ_CHECK(ProgrammerFound);
  // The memory job of the main flow, whose size check the file passes.
  OpenHexFile();
  FUZZ_CHECK(!StopFlag);
  MemoryLimit = FlashMemory() ? ChipRecord.FlashSize : ChipRecord.EepromSize;
  EnterProgMode();
  FUZZ_CHECK(!StopFlag);
  if (Operation == OpWrite) {
    WriteMemory();
  } else {
    ReadMemoryToHex();
  }
  const bool wentThrough = !StopFlag && ExitStatus == 0 && !LinkFault && !ChipFault;
  LeaveProgMode();
  FreeBlockList(BlockList);
  LinkClose(LinkPort.PortBase);
  // The box saves its chip when its line goes.
  platform::AttachLine(1, nullptr);
  return wentThrough;
}

// The memory of the given tag in the box's state file ("TAG ADDR BYTES..."),
// 0xFF where it says nothing.
std::vector<uint8_t> StateMemory(const std::string& path, const std::string& tag,
                                 std::size_t size) {
  std::vector<uint8_t> memory(size, 0xFF);
  FILE* file = std::fopen(path.c_str(), "r");
  FUZZ_CHECK(file != nullptr);
  char line[512];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    std::string_view text(line);
    if (text.substr(0, tag.size() + 1) != tag + " ") continue;
    text.remove_prefix(tag.size() + 1);
    std::size_t at = std::stoul(std::string(text), nullptr, 16);
    text.remove_prefix(std::min(text.find(' '), text.size()));
    while (text.size() >= 3 && text[0] == ' ' && at < size) {
      memory[at++] = static_cast<uint8_t>(std::stoul(std::string(text.substr(1, 2)), nullptr, 16));
      text.remove_prefix(3);
    }
  }
  std::fclose(file);
  return memory;
}

std::string WholeFile(const std::string& path) {
  std::string text;
  FILE* file = std::fopen(path.c_str(), "rb");
  FUZZ_CHECK(file != nullptr);
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  std::fclose(file);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::Initialise();
  if (size < 1) return 0;
  const char* model = kModels[data[0] % std::size(kModels)];
  const Target& target = kTargets[data[0] / std::size(kModels) % std::size(kTargets)];
  std::string_view input(reinterpret_cast<const char*>(data), size);
  input.remove_prefix(1);
  InputPicks picks(input);
  const sparse_hex::SparseFile file =
      sparse_hex::MakeSparseFile([&picks](uint32_t bound) { return picks(bound); }, target.size);
  const std::vector<uint8_t> expected = sparse_hex::WrittenMemory(file, target.size);

  const std::string state = fuzz::ScratchDir() + "CHIP.STATE";
  const std::string readFile = fuzz::ScratchDir() + "READ.HEX";
  std::remove(state.c_str());
  std::remove(readFile.c_str());
  const std::string box =
      std::string("model=") + model + ",chip=" + target.chip + ",state=" + state;
  const std::string hexFile = fuzz::WriteScratchFile("IN.HEX", file.text);

  FUZZ_CHECK(RunMemoryJob({target.chip, "W", target.memory, "YES", hexFile}, box));
  FUZZ_CHECK(StateMemory(state, target.tag, target.size) == expected);
  FUZZ_CHECK(RunMemoryJob({target.chip, "R", target.memory, "YES", readFile}, box));
  std::vector<uint8_t> readBack;
  FUZZ_CHECK(sparse_hex::ReadFileMemory(WholeFile(readFile), target.size, readBack));
  FUZZ_CHECK(readBack == expected);
  std::remove(state.c_str());
  return 0;
}
