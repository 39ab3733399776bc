// The command line and the device database, parsed in-process so that the
// bytes and modes it builds can be looked at directly.
#include "tarvik/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/run_state.h"
#include "tarvik/run_settings.h"
#include "tests/support/run_program.h"
#include "tests/tarvik/box_run.h"

namespace {

using namespace tarvik;

using testing_support::MakeTempDir;
using testing_support::WriteFile;

// Three entries laid out as an installation writes them, and a name that
// stands only on the last line.
const char* const TestDatabase =
    "; chips for the command-line tests\n"
    "DEVICE ATMEGA163L\n"
    "OWN CODE: 65\n"
    "STD CODE: $42\n"
    "FUSE CLASS: 4\n"
    "FLASH: 16384\n"
    "EEPROM: 512\n"
    "B ARGUMENT: 3\n"
    "WORD BITS:\t16\n"
    "PAGE MASK: 127\n"
    "PAGES\n"
    "SPIEN:5\n"
    "WDTON:14\n"
    "BOOTSZ1:12\n"
    "NOBIT:9\n"
    "SIGN 1E 94 02\n"
    "DEVICE AT90S8515\n"
    "OWN CODE: 1\n"
    "STD CODE: 2\n"
    "FUSE CLASS: 2\n"
    "FLASH: $2000\n"
    "EEPROM: $200\n"
    "B ARGUMENT: 0\n"
    "WORD BITS: 16\n"
    "PAGE MASK: 0\n"
    "PAGES\n"
    "CKSEL3:3\n"
    "LB1:7\n"
    "SIGN 1E 93 01\n"
    "DEVICE AT89S53\n"
    "OWN CODE: 7\n"
    "STD CODE: 8\n"
    "FUSE CLASS: 1\n"
    "FLASH: 12288\n"
    "EEPROM: 0\n"
    "B ARGUMENT: 0\n"
    "WORD BITS: 8\n"
    "PAGE MASK: 0\n"
    "SIGN\n"
    "DEVICE ONLYLAST\n";

void ResetRun(const std::string& dir) {
  ResetRunSettings();
  ResetRunState();
  DatabaseDir = dir;
}

class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir() + "/";
    WriteFile(dir_ + "FEATURE.CFG", TestDatabase);
    ResetRun(dir_);
  }
  void TearDown() override { ResetRun(""); }
  std::string dir_;
};

struct ParseCase {
  std::vector<std::string> args;
  uint8_t runMode;
  uint8_t operation;
  std::string memoryKind;
  std::string hexFileName;
  uint8_t port;
  uint8_t lock;
  uint8_t fuseLow;
  uint8_t fuseHigh;
  bool refused = false;  // a write with a word it did not understand
};

TEST_F(CommandLineTest, WordsGiveModesSwitchesAndBits) {
  // clang-format off
  const ParseCase cases[] = {
      {{"atmega163l"}, ModeBits, OpNone, "", "", 0, 0xFF, 0xFF, 0xFF},
      // ON is a switch, not also the end of WDTON.
      {{"ATMEGA163L", "ON", "SPIEN", "WF"}, ModeBits, OpFuseWrite, "", "", 0, 0xFF, 0xDF, 0xFF},
      {{"ATMEGA163L", "ON", "WDTON", "COM1"}, ModeBits, OpNone, "", "", 1, 0xFF, 0xFF, 0xEF},
      // The level was still OFF when SPIEN came (with WF the run is refused).
      {{"ATMEGA163L", "SPIEN", "ON", "R"}, ModeBits, OpRead, "", "", 0, 0xFF, 0xFF, 0xFF},
      {{"ATMEGA163L", "ON", "SPIEN", "OFF", "SPIEN"}, ModeBits, OpNone, "", "", 0, 0xFF, 0xFF, 0xFF},
      {{"ATMEGA163L", "on", "bootsz1", "spien"}, ModeBits, OpNone, "", "", 0, 0xFF, 0xDF, 0xFB},
      // Bit number 9 selects nothing; CKSEL3 belongs to the next entry.
      {{"ATMEGA163L", "ON", "NOBIT", "CKSEL3"}, ModeBits, OpNone, "", "", 0, 0xFF, 0xFF, 0xFF},
      // The six lock-bit names of the ATmega161L/163L.
      {{"ATMEGA163L", "ON", "BLB12", "LB2", "OFF", "LB1"}, ModeBits, OpNone, "", "", 0, 0xDD, 0xFF,
       0xFF},
      // A lock-bit name is not also looked up in the fuse list ("LB1:7").
      {{"AT90S8515", "ON", "LB1", "LB2", "LB3"}, ModeBits, OpNone, "", "", 0, 0xF9, 0xFF, 0xFF},
      {{"AT89S53", "ON", "LB1", "LB3"}, ModeBits, OpNone, "", "", 0, 0x5F, 0xFF, 0xFF},
      // W is a switch, so it is not also found in "OWN CODE: 7" as a fuse bit.
      {{"AT89S53", "ON", "LB2", "W"}, ModeBits, OpWrite, "", "", 0, 0xBF, 0xFF, 0xFF},
      // Any other word is looked up from the name line on: XY is in no line,
      // OWN is in "OWN CODE: 7".
      {{"AT89S53", "ON", "XY", "OWN"}, ModeBits, OpNone, "", "", 0, 0xFF, 0x7F, 0xFF},
      {{"AT90S8515", "W", "F", "Prog.hex"}, ModeMemory, OpWrite, "FLASH", "Prog.hex", 0, 0xFF, 0xFF,
       0xFF},
      // PROG.HEX is not the file name then, so the write is refused.
      {{"AT90S8515", "F", "PROG.HEX", "W"}, ModeMemory, OpWrite, "FLASH", "W", 0, 0xFF, 0xFF, 0xFF,
       true},
      {{"AT90S8515", "W", "F"}, ModeMemory, OpWrite, "FLASH", "", 0, 0xFF, 0xFF, 0xFF},
      {{"AT90S8515", "V"}, ModeBits, OpVerify, "", "", 0, 0xFF, 0xFF, 0xFF},
      {{"AT90S8515", "CAL", "F", "X.HEX"}, ModeMemory, OpVerify, "FLASH", "X.HEX", 0, 0xFF, 0xFF,
       0xFF},
      {{"AT90S8515", "R", "E", "COM4"}, ModeMemory, OpRead, "EEPROM", "COM4", 4, 0xFF, 0xFF, 0xFF},
      {{"AT90S8515", "ERASE"}, ModeErase, OpNone, "", "", 0, 0xFF, 0xFF, 0xFF},
      {{"AT90S8515", "ERASE", "E"}, ModeMemory, OpNone, "EEPROM", "", 0, 0xFF, 0xFF, 0xFF},
      {{"AT90S8515", "E", "ERASE"}, ModeMemory, OpNone, "EEPROM", "ERASE", 0, 0xFF, 0xFF, 0xFF},
      {{"AT90S8515", "com3"}, ModeBits, OpNone, "", "", 3, 0xFF, 0xFF, 0xFF},
      {{"rs232", "COM2", "ERASE"}, ModeLinkTest, OpNone, "", "", 0, 0xFF, 0xFF, 0xFF},
      {{"?", "AT90S8515"}, ModeHelp, OpNone, "", "", 0, 0xFF, 0xFF, 0xFF},
      {{""}, ModeHelp, OpNone, "", "", 0, 0xFF, 0xFF, 0xFF},
  };
  // clang-format on
  for (const ParseCase& c : cases) {
    ResetRun(dir_);
    ParseArguments(c.args);
    std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(RunMode, c.runMode) << label;
    EXPECT_EQ(Operation, c.operation) << label;
    EXPECT_EQ(MemoryKind, c.memoryKind) << label;
    EXPECT_EQ(HexFileName, c.hexFileName) << label;
    EXPECT_EQ(PortNumber, c.port) << label;
    EXPECT_EQ(LockByte, c.lock) << label;
    EXPECT_EQ(FuseLowByte, c.fuseLow) << label;
    EXPECT_EQ(FuseHighByte, c.fuseHigh) << label;
    EXPECT_EQ(StopFlag, c.refused) << label;
    EXPECT_EQ(ExitStatus, c.refused ? 128 : 0) << label;
    // Help and the link test never open the database.
    EXPECT_EQ(FeatureCfg.IsOpen(), c.runMode != ModeHelp && c.runMode != ModeLinkTest) << label;
  }
}

TEST_F(CommandLineTest, SwitchesOfTheWriteAreSet) {
  ParseArguments({"AT90S8515", "3.3", "wot", "WOV", "yes", "W", "F", "a.hex"});
  EXPECT_TRUE(Supply33);
  EXPECT_TRUE(NoWriteTest);
  EXPECT_TRUE(NoVerify);
  EXPECT_TRUE(AutoYes);
  EXPECT_EQ(ChipName, "AT90S8515");
}

TEST_F(CommandLineTest, EntryValuesFillTheChipRecord) {
  ParseArguments({"ATMEGA163L"});
  EXPECT_EQ(ChipRecord.OwnDeviceCode, 65);
  EXPECT_EQ(ChipRecord.StdDeviceCode, 0x42);
  EXPECT_EQ(ChipRecord.FuseClass, 4);
  EXPECT_EQ(ChipRecord.FlashSize, 16384u);
  EXPECT_EQ(ChipRecord.EepromSize, 512);
  EXPECT_EQ(ChipRecord.BArgument, 3);
  EXPECT_EQ(ChipRecord.ProgramWordBits, 16);
  EXPECT_EQ(ChipRecord.PageMask, 127);
  // The signature check reads on from the last value line.
  EXPECT_EQ(FeatureLine, "PAGE MASK: 127");

  ResetRun(dir_);
  ParseArguments({"AT90S8515"});
  EXPECT_EQ(ChipRecord.FlashSize, 8192u);
  EXPECT_EQ(ChipRecord.EepromSize, 512);
}

TEST_F(CommandLineTest, LookupLeavesTheFileAfterTheNameLine) {
  ParseArguments({"AT90S8515", "ON", "CKSEL3"});
  EXPECT_EQ(FuseLowByte, 0xF7);
  EXPECT_EQ(FeatureLine, "DEVICE AT90S8515");
  EXPECT_EQ(FeatureCfg.ReadLine(), "OWN CODE: 1");
}

TEST_F(CommandLineTest, DatabaseFailures) {
  ParseArguments({"ONLYLAST"});
  EXPECT_TRUE(StopFlag);
  EXPECT_EQ(ExitStatus, 128);

  ResetRun(dir_);
  ParseArguments({"NOSUCHCHIP", "W"});
  EXPECT_TRUE(StopFlag);
  EXPECT_EQ(ExitStatus, 128);

  ResetRun(MakeTempDir() + "/");
  ParseArguments({"AT90S8515"});
  EXPECT_TRUE(StopFlag);
  EXPECT_EQ(ExitStatus, 128);
  EXPECT_FALSE(FeatureCfg.IsOpen());
}

TEST(ConvertNumberTest, DecimalHexSignAndRange) {
  struct Case {
    const char* text;
    int32_t value;
    bool failed;
  };
  const Case cases[] = {
      {"8192", 8192, false},
      {"$2000", 8192, false},
      {"$ff", 255, false},
      {"$aB", 171, false},
      {"  12", 12, false},
      {"+7", 7, false},
      {"-5", -5, false},
      {"-$10", -16, false},
      {"2147483647", 2147483647, false},
      {"-2147483648", INT32_MIN, false},
      {"$7FFFFFFF", INT32_MAX, false},
      {"12K", 0, true},
      {"", 0, true},
      {"$", 0, true},
      {"-", 0, true},
      {"1 2", 0, true},
      {"$G1", 0, true},
      {"2147483648", 0, true},
      {"-2147483649", 0, true},
      {"$80000000", 0, true},
      {"99999999999999999999999", 0, true},
  };
  for (const Case& c : cases) {
    bool failed = !c.failed;
    EXPECT_EQ(ConvertNumber(c.text, failed), c.value) << c.text;
    EXPECT_EQ(failed, c.failed) << c.text;
  }
}

}  // namespace

// The same parts seen from outside: messages, exit codes and whether the run
// goes on to look for the box.
namespace {

using tarvik_test::CountOf;
using tarvik_test::RunTarvik;

const std::string WarningLines =
    "\n\n Согласно заданным параметрам биты SPIEN и/или RSTDIS будут установлены\n"
    " в состояние запрещающее дальнейшее программирование через интерфейс SPI!\n"
    " Продолжать? ( Y - да, любая клавиша - нет ). ";

TEST(CommandLineRun, SerialInterfaceWarningWaitsForAKeyEvenWithYes) {
  struct Case {
    std::vector<std::string> args;
    std::string keys;
    bool warned;
    bool goesOn;
  };
  const Case cases[] = {
      // SPIEN (bit 5) programmed, RSTDISBL (bit 4) not: safe.
      {{"ATTINY15L", "ON", "SPIEN", "WF", "YES"}, "", false, true},
      {{"ATTINY15L", "ON", "SPIEN", "RSTDISBL", "WF", "YES"}, "", true, false},
      {{"ATTINY15L", "ON", "SPIEN", "RSTDISBL", "WF", "YES"}, "y", true, true},
      // SPIEN left unprogrammed.
      {{"ATTINY15L", "WF"}, "Y", true, true},
      // Not a fuse write: no question.
      {{"ATTINY15L", "ON", "RSTDISBL", "YES"}, "", false, true},
  };
  for (const Case& c : cases) {
    auto run = RunTarvik(c.args, {{1, "model=tarvik,chip=ATTINY15"}}, c.keys);
    std::string label = ::testing::PrintToString(c.args) + " keys " + c.keys;
    EXPECT_EQ(CountOf(run.out, WarningLines + c.keys + "\n\n"), c.warned ? 1 : 0)
        << label << run.out;
    EXPECT_EQ(!run.wires[1].empty(), c.goesOn) << label;
    // Declining adds nothing.
    if (!c.goesOn) {
      EXPECT_EQ(run.exitCode, 0) << label;
    }
  }
}

TEST(CommandLineRun, DatabaseFailuresAreReported) {
  struct Case {
    std::vector<std::string> args;
    bool withDatabase;
    std::string message;
    int exitCode;
  };
  const Case cases[] = {
      {{"AT90S8515"}, false, " Потерян файл конфигурации.", 128},
      {{"ONLYLAST"}, true, " Нет такого кристалла в списке!", 128},
      {{"NOSUCH", "W"}, true, " Нет такого кристалла в списке!", 128},
      // Page mask 12K: reported once, counted once, over several arguments.
      {{"BADCHIP", "W", "F", "X.HEX"}, true, " Ошибка в данных файла конфигурации!", 128},
  };
  for (const Case& c : cases) {
    tarvik_test::TarvikRun run;
    run.args = c.args;
    run.boxes = {{1, "model=tarvik"}};
    if (!c.withDatabase) run.database = "<none>";
    auto result = RunTarvik(run);
    std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(result.exitCode, c.exitCode) << label << result.out;
    EXPECT_EQ(CountOf(result.out, c.message + "\n"), 1) << label << result.out;
    EXPECT_TRUE(result.wires[1].empty()) << label;
  }
}

}  // namespace
