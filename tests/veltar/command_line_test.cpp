// veltar's command line and database lookup in-process, so that the
// settings it builds can be looked at directly.
#include "veltar/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/run_state.h"
#include "platform/console.h"
#include "tests/support/run_program.h"
#include "tests/veltar/veltar_run.h"
#include "veltar/run_settings.h"

namespace {

using namespace veltar;

// Runs veltar's argument parser in the test process and compares the global settings it leaves
// behind. The fixture puts a small database in a temporary directory. Parse then clears the
// globals, calls ParseArguments under a captured console and copies the run settings into one
// value that can be compared and printed whole. StopFlag, ExitStatus and ChipRecord are not part
// of that value, so the tests read them directly and must do so before the next Parse.
struct Settings {
  uint8_t runMode = ModeHelp;
  uint8_t operation = OpNone;
  uint8_t port = 0;
  std::string chip;
  std::string file;
  bool supply33 = false, noVerify = false, autoYes = false;
  uint8_t a2 = 0, oe = 0, dclk = 0;
  bool operator==(const Settings&) const = default;
};

// GoogleTest finds this by its name and argument type when a comparison fails. The uint8_t fields
// go through int{}, since a stream would print them as characters.
void PrintTo(const Settings& s, std::ostream* os) {
  *os << "{mode " << int{s.runMode} << ", op " << int{s.operation} << ", port " << int{s.port}
      << ", chip " << s.chip << ", file '" << s.file << "', 3.3 " << s.supply33 << ", wov "
      << s.noVerify << ", yes " << s.autoYes << ", a2 " << int{s.a2} << ", oe " << int{s.oe}
      << ", dclk " << int{s.dclk} << "}";
}

class CommandLine : public testing::Test {
 protected:
  void SetUp() override {
    // The slash belongs to the value, because file names are appended to DatabaseDir without a
    // separator.
    DatabaseDir = testing_support::MakeTempDir() + "/";
    testing_support::WriteFile(DatabaseDir + "FEATURE.CFG",
                               veltar_test::Database +
                                   "DEVICE MEM256 (ALSO SOLD AS MEM2560)\n"
                                   " code: $C7\n family: 1\n size: 16384\n page: 32\n");
  }
  // The settings are globals and outlive the fixture, so a later test in the same process would
  // inherit them.
  void TearDown() override { ResetRunSettings(); }

  Settings Parse(const std::vector<std::string>& args) {
    ResetRunSettings();
    StopFlag = false;
    AutoYes = false;
    ExitStatus = 0;
    testing::internal::CaptureStdout();
    ParseArguments(args);
    // Text still held by the console layer has to reach stdout before the capture ends, or it
    // would be missing from console_.
    platform::FlushConsole();
    console_ = testing::internal::GetCapturedStdout();
    // The values are matched to the fields of Settings by position. Many neighbours share a type,
    // so two swapped entries would still compile.
    return {RunMode,  Operation, PortNumber, ChipName, HexFileName, Supply33,
            NoVerify, AutoYes,   A2Bit,      OeLevel,  DclkLevel};
  }

  std::string console_;
};

TEST_F(CommandLine, SwitchesFileNameAndModes) {
  struct Case {
    std::vector<std::string> args;
    Settings expected;
    bool refused = false;  // a write with a word it did not understand
  };
  const std::vector<Case> cases = {
      {{"mem256", "com2", "v", "data.hex"},
       {ModeMemory, OpVerify, 2, "MEM256", "data.hex", false, false, false, 0, 0, 0}},
      {{"mem256"}, {ModeMemory, OpNone, 0, "MEM256", "", false, false, false, 0, 0, 0}},
      // Once WF is seen, the last word is no file name (so the write is refused).
      {{"MEM256", "WF", "x.hex"},
       {ModeConfigBits, OpConfigWrite, 0, "MEM256", "", false, false, false, 0, 0, 0},
       true},
      // A last word that is a switch is the switch.
      {{"MEM256", "x.hex", "R"},
       {ModeMemory, OpRead, 0, "MEM256", "", false, false, false, 0, 0, 0}},
      {{"MEM256", "W", "COM4"},
       {ModeMemory, OpWrite, 4, "MEM256", "", false, false, false, 0, 0, 0}},
      // The last of W, R, V, WF wins, as does the last port.
      {{"MEM256", "WF", "COM1", "R", "COM3", "3.3", "wov", "Yes", "a2=1", "Out.Hex"},
       {ModeMemory, OpRead, 3, "MEM256", "Out.Hex", true, true, true, 8, 0, 0}},
      {{"MEM256", "R", "WF", "on", "oe", "off", "dclk"},
       {ModeConfigBits, OpConfigWrite, 0, "MEM256", "", false, false, false, 0, 1, 0}},
      {{"MEM256", "WF", "OE", "ON", "DCLK"},
       {ModeConfigBits, OpConfigWrite, 0, "MEM256", "", false, false, false, 0, 0, 1}},
      {{"MEM256", "WF", "OE", "DCLK"},
       {ModeConfigBits, OpConfigWrite, 0, "MEM256", "", false, false, false, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(Parse(c.args), c.expected);
    EXPECT_EQ(StopFlag, c.refused) << console_;
    EXPECT_EQ(ExitStatus, c.refused ? 128 : 0);
  }
}

TEST_F(CommandLine, QuestionMarkShowsHelpWithoutTheDatabase) {
  // With the file gone, a lookup could not succeed, so a clear StopFlag shows that help does not
  // depend on it.
  std::remove((DatabaseDir + "FEATURE.CFG").c_str());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"?"}, {"?", "W", "x.hex"}, {""}}) {
    EXPECT_EQ(Parse(args).runMode, ModeHelp);
    EXPECT_FALSE(StopFlag);
    EXPECT_EQ(ExitStatus, 0);
  }
}

// The name is looked for as a part of each line: the first line holding it
// gives the entry, also when it is part of a longer name or other text.
TEST_F(CommandLine, TheFirstLineHoldingTheNameGivesTheFourValues) {
  struct Case {
    std::string name;
    VeltarChipRecord record;
  };
  // "256" also occurs in the MEM256 entry, but SetUp appends that one last, so the earlier LV256
  // values are expected. "MEM2560" is found through the text in brackets on the MEM256 line.
  const std::vector<Case> cases = {
      {"LV256", {0xC3, 1, 32768, 64}},
      {"256", {0xC3, 1, 32768, 64}},
      {"MEM2560", {0xC7, 1, 16384, 32}},
      {"AT17LV002", {0xC6, 3, 0x40000, 128}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parse({c.name});
    EXPECT_FALSE(StopFlag) << console_;
    EXPECT_EQ(ChipRecord.DeviceCode, c.record.DeviceCode);
    EXPECT_EQ(ChipRecord.ChipFamily, c.record.ChipFamily);
    EXPECT_EQ(ChipRecord.MemorySize, c.record.MemorySize);
    EXPECT_EQ(ChipRecord.PageSize, c.record.PageSize);
  }
}

}  // namespace
