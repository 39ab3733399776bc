// Lock bits by chip and box model, with the shipped database: the bytes each
// lock form gets on the wire, the lock byte the emulated chip is left with,
// and what a chip that was locked gives back.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "box/chip_catalog.h"
#include "common/device_database.h"
#include "common/run_state.h"
#include "tarvik/command_line.h"
#include "tarvik/run_settings.h"
#include "tests/support/memory_run.h"
#include "tests/support/run_program.h"
#include "tests/tarvik/bit_run.h"

namespace {

using memory_run::HasLine;

// The lock byte of the chip's state file, -1 when it has none.
int StateLock(const memory_run::BoxRun& box) {
  std::istringstream in(testing_support::ReadFile(box.StatePath()));
  for (std::string key, value; in >> key;) {
    if (key == "lock" && in >> value) return std::stoi(value, nullptr, 16);
    std::getline(in, value);
  }
  return -1;
}

std::string Hex2(int value) {
  return memory_run::HexByte(static_cast<unsigned>(value));
}

enum class Form { Classic, ByteWide, BootLock };

struct ChipRow {
  const char* entry;    // name in FEATURE.CFG
  const char* boxChip;  // name in the box's catalogue
  Form form;
  // For ON LB1, ON LB2, ON LB1 LB2 and ON BLB11: the lock byte built (0xFF:
  // the name is not one of the chip's lock bits) and the chip's lock byte
  // afterwards on a box that writes it.
  std::array<int, 4> built;
  std::array<int, 4> left;
};

// The command an own or standard box gets for a lock byte; empty when the
// write is refused.
std::string Expected(Form form, const std::string& model, int lock) {
  const bool own = model == "tarvik" || model == "tarvik-ff" || model == "tarvik-latin";
  const bool latin = model == "tarvik-latin";
  switch (form) {
    case Form::Classic:
      return latin ? "; AC " + Hex2(lock) + " FF FF" : "l " + Hex2(lock);
    case Form::ByteWide:
      return latin ? "; AC 00 " + Hex2(lock) + " FF" : "l " + Hex2(lock);
    case Form::BootLock:
      return own ? "; AC FF FF " + Hex2(lock) : "";
  }
  return "?";
}

TEST(LockForms, BytesOnTheWireAndTheLockLeftByChipAndModel) {
  const std::vector<std::vector<std::string>> bitSets = {
      {"LB1"}, {"LB2"}, {"LB1", "LB2"}, {"BLB11"}};
  const ChipRow chips[] = {
      {"AT90S8515", "AT90S8515", Form::Classic, {0xFD, 0xFB, 0xF9, 0xFF}, {0xFD, 0xFB, 0xF9, 0xFF}},
      {"ATTINY15L", "ATTINY15", Form::Classic, {0xFD, 0xFB, 0xF9, 0xFF}, {0xFD, 0xFB, 0xF9, 0xFF}},
      {"AT89S53", "AT89S53", Form::ByteWide, {0x7F, 0xBF, 0x3F, 0xFF}, {0x7F, 0xBF, 0x3F, 0xFF}},
      {"ATMEGA8", "ATMEGA8", Form::BootLock, {0xFE, 0xFD, 0xFC, 0xEF}, {0xFE, 0xFD, 0xFC, 0xEF}},
      {"ATMEGA161L",
       "ATMEGA161",
       Form::BootLock,
       {0xFE, 0xFD, 0xFC, 0xEF},
       {0xFE, 0xFD, 0xFC, 0xEF}},
      // The chip has no boot lock bits: BLB11 reaches it and changes nothing.
      {"ATTINY2313",
       "ATTINY2313",
       Form::BootLock,
       {0xFE, 0xFD, 0xFC, 0xEF},
       {0xFE, 0xFD, 0xFC, 0xFF}},
  };
  const char* const models[] = {"tarvik", "tarvik-ff", "tarvik-latin",
                                "avrbrd", "avrisp",    "zipper"};
  const std::string heading = " Запись битов защиты...";
  for (const ChipRow& chip : chips) {
    for (const char* model : models) {
      for (std::size_t k = 0; k < bitSets.size(); ++k) {
        std::vector<std::string> args = {chip.entry, "ON"};
        args.insert(args.end(), bitSets[k].begin(), bitSets[k].end());
        args.insert(args.end(), {"W", "YES"});
        SCOPED_TRACE(std::string(model) + ": " + ::testing::PrintToString(args));
        memory_run::BoxRun box(std::string("model=") + model + ",chip=" + chip.boxChip);
        const bit_run::Result run = bit_run::Run(box, args, "");
        const int built = chip.built[k];
        if (built == 0xFF) {
          // Not a lock bit of this chip: the writing job is refused before
          // the box is asked.
          EXPECT_EQ(run.exitCode, 128) << run.out;
          EXPECT_TRUE(run.wire.empty());
          EXPECT_EQ(run.out.find(heading), std::string::npos) << run.out;
          continue;
        }
        const std::string command = Expected(chip.form, model, built);
        if (command.empty()) {
          EXPECT_EQ(run.exitCode, 16) << run.out;
          EXPECT_TRUE(run.bits.empty());
          EXPECT_TRUE(HasLine(
              run.out, heading + "\n На данном программаторе недоступна, и безуспешно завершена."))
              << run.out;
          EXPECT_EQ(StateLock(box), 0xFF);
        } else {
          EXPECT_EQ(run.exitCode, 0) << run.out;
          EXPECT_EQ(run.bits, std::vector<std::string>{command});
          EXPECT_TRUE(HasLine(run.out, heading + "\n Успешно завершена.")) << run.out;
          EXPECT_EQ(Hex2(StateLock(box)), Hex2(chip.left[k]));
        }
      }
    }
  }
}

// LB1 and LB2 on an ATmega8 close its flash to reading: the read gives what
// the locked chip gives, not the program, and verifying the program fails.
TEST(LockForms, ALockedAtmega8KeepsItsProgram) {
  memory_run::BoxRun box("model=tarvik-latin,chip=ATMEGA8");
  const std::vector<uint8_t> program = {0x0C, 0x94, 0x2A, 0x00};
  memory_run::WriteState(box.StatePath(), "ATMEGA8", {{"flash", {{0x10, program}}}});
  box.WriteHex("PROG.HEX", hex_fixtures::Ended({hex_fixtures::Record(0x10, 0, program)}));

  const memory_run::Result open = box.Run({"ATMEGA8", "V", "F", "YES", box.Path("PROG.HEX")});
  EXPECT_EQ(open.exitCode, 0) << open.out;

  const bit_run::Result lock = bit_run::Run(box, {"ATMEGA8", "ON", "LB1", "LB2", "W", "YES"}, "");
  EXPECT_EQ(lock.exitCode, 0) << lock.out;
  EXPECT_EQ(StateLock(box), 0xFC);

  const memory_run::Result read = box.Run({"ATMEGA8", "R", "F", "YES", box.Path("OUT.HEX")});
  EXPECT_EQ(read.exitCode, 0) << read.out;
  EXPECT_EQ(read.wire[memory_run::Find(read.wire, "A 00 08") + 1].reply, "FF FF");
  const std::string file = testing_support::ReadFile(box.Path("OUT.HEX"));
  EXPECT_NE(file.find(":10001000FFFFFFFF"), std::string::npos) << file.substr(0, 200);
  EXPECT_EQ(file.find("0C942A00"), std::string::npos);

  const memory_run::Result verify = box.Run({"ATMEGA8", "V", "F", "YES", box.Path("PROG.HEX")});
  EXPECT_EQ(verify.exitCode, 8) << verify.out;
  // The program is still in the chip, behind the lock.
  const std::vector<uint8_t> flash = memory_run::StateMemory(box.StatePath(), "flash", 0x14);
  EXPECT_EQ(std::vector<uint8_t>(flash.begin() + 0x10, flash.end()), program);
}

// Which chips take their lock bits in the fourth byte comes from the
// database (fuse class 5, and the ATmega161L/163L by name); the emulated
// chips have it from their data sheets. Both must agree on every entry.
TEST(LockForms, TheDatabaseAndTheChipsAgreeOnEveryLockForm) {
  const std::string dir = testing_support::SourceDir() + "/data/";
  const std::optional<DeviceDatabase> database = ReadDeviceDatabase(dir + "FEATURE.CFG");
  ASSERT_TRUE(database.has_value());
  int checked = 0;
  for (const std::string& name : DatabaseChipNames(*database)) {
    const box::ChipInfo* chip = box::FindChip(name);
    ASSERT_NE(chip, nullptr) << name;
    if (chip->kind != box::ChipKind::AvrWord) continue;
    tarvik::ResetRunSettings();
    ResetRunState();
    DatabaseDir = dir;
    tarvik::ParseArguments({name});
    EXPECT_EQ(tarvik::SixLockBitChip(), box::LockInFourthByte(chip->lockForm)) << name;
    ++checked;
  }
  tarvik::ResetRunSettings();
  ResetRunState();
  DatabaseDir.clear();
  EXPECT_GT(checked, 0);
}

}  // namespace
