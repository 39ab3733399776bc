// The Unix command-line habits of the programs: --help and -h, --version,
// --list, tarvik-box --help, and the stderr lines that say what a command
// line did not do as typed.
#include "common/command_line_habits.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/text.h"
#include "tests/support/run_program.h"

namespace {

using testing_support::ProgramResult;
using testing_support::RunProgram;

// A data directory, with its slash, that holds only this database.
std::string DataDirWith(const std::string& database) {
  const std::string dir = testing_support::MakeTempDir() + "/";
  testing_support::WriteFile(dir + "FEATURE.CFG", database);
  return dir;
}

// Help words behave as "?": the same help pages, the same end, exit 0.
TEST(CommandLineHabits, HelpSwitchesPageTheHelp) {
  for (const char* program : {"tarvik", "veltar", "veltar-plain"}) {
    const ProgramResult asked = RunProgram({program, {"?"}, {}, ""});
    ASSERT_EQ(asked.exitCode, 0);
    ASSERT_NE(asked.out.find("СПРАВКА"), std::string::npos);
    for (const char* word : {"--help", "-h", "-H", "--HELP"}) {
      SCOPED_TRACE(std::string(program) + " " + word);
      const ProgramResult result = RunProgram({program, {word, "w"}, {}, ""});
      EXPECT_EQ(result.exitCode, 0);
      EXPECT_EQ(result.out, asked.out);
      EXPECT_EQ(result.err, "");
    }
  }
}

TEST(CommandLineHabits, VersionPrintsTheBannerLineAndEndsWithZero) {
  struct Case {
    const char* program;
    const char* banner;
  };
  for (const Case& c : {
           Case{"tarvik", " Управляющая программа \"Тарвик\", версия 1.79, 01.2002.\n"},
           Case{"veltar", " Управляющая программа \"Вельтаран\", версия 1.1, 01.2002.\n"},
           Case{"veltar-plain", " Управляющая программа \"Вельтаран\", версия 1.1, 01.2002.\n"},
       }) {
    SCOPED_TRACE(c.program);
    // No database, help file or port is needed for it.
    const ProgramResult result =
        RunProgram({c.program, {"--version"}, {{"TARVIKDIR", "/nonexistent/"}}, ""});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, c.banner);
  }
}

TEST(CommandLineHabits, UnknownChipNamesTheClosestOnStderr) {
  const std::string dir = DataDirWith(
      "DEVICE ATMEGA8\n1\n2\n3\n4\n5\n6\n16\n0\n"
      "DEVICE ATMEGA88\n1\n2\n3\n4\n5\n6\n16\n0\n"
      "DEVICE AT17LV010\n1\n2\n3\n4\n");
  for (const char* program : {"tarvik", "veltar", "veltar-plain"}) {
    SCOPED_TRACE(program);
    const ProgramResult near = RunProgram({program, {"atmega8l", "yes"}, {{"TARVIKDIR", dir}}, ""});
    EXPECT_NE(near.out.find(" Нет такого кристалла в списке!"), std::string::npos) << near.out;
    EXPECT_EQ(near.err,
              std::string(program) + ": closest names in FEATURE.CFG: ATMEGA8, ATMEGA88\n");
    const ProgramResult far = RunProgram({program, {"pic16f84", "yes"}, {{"TARVIKDIR", dir}}, ""});
    EXPECT_NE(far.out.find(" Нет такого кристалла в списке!"), std::string::npos) << far.out;
    EXPECT_EQ(far.err, "");
  }
}

// A word the run took no notice of, a chip found inside a longer name and a
// file name that is also a switch each get one stderr line, while the
// console and the exit code stay those of the same run without that word
// (the baseline), which has no stderr line.
TEST(CommandLineHabits, WhatTheCommandLineDidNotDoIsSaidOnStderr) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> baseline;
    std::vector<std::string> err;  // the stderr lines, each after "PROGRAM: "
  };
  struct Program {
    const char* name;
    const char* chip;  // the emulated box's chip on COM1
    std::vector<Case> cases;
  };
  const std::vector<Program> programs = {
      {"tarvik",
       "ATMEGA8",
       {
           // A job that only reads or shows runs on: its stray word costs nothing.
           {{"atmega8", "yes", "r", "fw.hex"},
            {"atmega8", "yes", "r"},
            {"'fw.hex' is neither a switch nor a lock or fuse bit name of ATMEGA8: ignored"}},
           {{"atmega8", "yes", "spien", "on", "r"},
            {"atmega8", "yes", "on", "r"},
            {"'spien' comes before any ON or OFF and changes nothing: ignored (ON goes before "
             "the bits it programs)"}},
           {{"atmega", "yes", "r"},
            {"atmega8", "yes", "r"},
            {"'ATMEGA' is taken as ATMEGA8 (the first entry whose line contains it)"}},
           // The file is named yes, and YES holds too.
           {{"atmega8", "yes", "r", "e", "out.hex", "yes"},
            {"atmega8", "yes", "r", "e", "out.hex"},
            {"the file name 'yes' is also a switch word",
             "'out.hex' is not the file name (the last word after F or E is): ignored"}},
           {{"rs232", "com2"}, {"rs232"}, {"RS232 takes no further word: 'com2' is ignored"}},
           // Control characters typed reach the terminal visible.
           {{"atmega8", "yes", "r", "x\x1b"},
            {"atmega8", "yes", "r"},
            {"'x\u241B' is neither a switch nor a lock or fuse bit name of ATMEGA8: ignored"}},
       }},
      {"veltar",
       "AT17LV65",
       {
           {{"at17lv65", "yes", "wov2", "r", "out.hex"},
            {"at17lv65", "yes", "r", "out.hex"},
            {"'wov2' is not a switch (only the last word is the file name): ignored"}},
           {{"at17lv6", "yes", "r", "out.hex"},
            {"at17lv65", "yes", "r", "out.hex"},
            {"'AT17LV6' is taken as AT17LV65 (the first entry whose line contains it)"}},
       }},
      {"veltar-plain",
       "AT17LV65",
       {
           {{"at17lv65", "yes", "r", "x", "out.hex"},
            {"at17lv65", "yes", "r", "out.hex"},
            {"'x' is not a switch (only the last word is the file name): ignored"}},
       }},
  };
  for (const Program& program : programs) {
    for (const Case& c : program.cases) {
      SCOPED_TRACE(std::string(program.name) + " " + testing::PrintToString(c.args));
      auto run = [&](const std::vector<std::string>& args) {
        testing_support::ProgramRun job{program.name, args, {}, ""};
        job.env["TARVIK_COM1"] = std::string("emu:model=tarvik,chip=") + program.chip;
        job.workDir = testing_support::MakeTempDir();
        return RunProgram(job);
      };
      const ProgramResult typed = run(c.args);
      ProgramResult baseline = run(c.baseline);
      std::string err;
      for (const std::string& line : c.err) err += std::string(program.name) + ": " + line + "\n";
      EXPECT_EQ(typed.err, err);
      // Nothing is said about a command line that does what it says.
      EXPECT_EQ(baseline.err, "");
      // The console shows the chip's name as typed.
      const std::string typedName = UpperCase(c.args[0]), fullName = UpperCase(c.baseline[0]);
      for (std::size_t at = 0;
           typedName != fullName && (at = baseline.out.find(fullName, at)) != std::string::npos;) {
        baseline.out.replace(at, fullName.size(), typedName);
        at += typedName.size();
      }
      EXPECT_EQ(typed.out, baseline.out);
      EXPECT_EQ(typed.exitCode, baseline.exitCode);
    }
  }
}

// A run with the emulated box and this chip on COM1, in a directory of its
// own; commands gets the lines of the box's trace that are commands sent.
ProgramResult RunOnBox(const std::string& program, const std::string& chip,
                       const std::vector<std::string>& args, std::string& commands) {
  const std::string dir = testing_support::MakeTempDir();
  testing_support::ProgramRun job{program, args, {}, ""};
  job.env["TARVIK_COM1"] = "emu:model=tarvik,chip=" + chip + ",trace=" + dir + "/trace";
  job.workDir = dir;
  const ProgramResult result = RunProgram(job);
  std::istringstream trace(testing_support::ReadFile(dir + "/trace"));
  for (std::string line; std::getline(trace, line);) {
    if (!line.empty() && line[0] != '#') commands += line + "\n";
  }
  return result;
}

// A job that writes (W, WL, WF, ERASE) and has a word it did not understand
// is refused before the box is asked anything: the word's stderr line, then
// "nothing was done", exit 128. The same line without the word does reach the
// box, so an empty trace means the refusal, not a box that was never there.
TEST(CommandLineHabits, AWritingJobWithAWordNotUnderstoodIsRefused) {
  struct Case {
    const char* program;
    const char* chip;  // the emulated box's chip on COM1
    std::vector<std::string> args;
    std::vector<std::string> baseline;
    std::vector<std::string> err;  // the stderr lines before "nothing was done"
  };
  const std::string neither =
      " is neither a switch nor a lock or fuse bit name of ATMEGA8: ignored";
  const std::string beforeLevel =
      " comes before any ON or OFF and changes nothing: ignored (ON goes before the bits it "
      "programs)";
  for (const Case& c : {
           // F forgotten: a lock-bit write of nothing that would end 0.
           Case{"tarvik",
                "ATMEGA8",
                {"atmega8", "yes", "w", "fw.hex"},
                {"atmega8", "yes", "w"},
                {"'fw.hex'" + neither}},
           Case{"tarvik",
                "ATMEGA8",
                {"atmega8", "yes", "on", "spien", "bodne", "wf"},
                {"atmega8", "yes", "on", "spien", "wf"},
                {"'bodne'" + neither}},
           // The level comes after the bit: a fuse bit, then a lock bit.
           Case{"tarvik",
                "ATMEGA8",
                {"atmega8", "yes", "spien", "on", "boden", "wf"},
                {"atmega8", "yes", "on", "boden", "wf"},
                {"'spien'" + beforeLevel}},
           Case{"tarvik",
                "ATMEGA8",
                {"atmega8", "lb1", "yes", "on", "lb2", "w"},
                {"atmega8", "yes", "on", "lb2", "w"},
                {"'lb1'" + beforeLevel}},
           Case{"tarvik",
                "ATMEGA8",
                {"atmega8", "yes", "on", "lb3", "w"},
                {"atmega8", "yes", "on", "w"},
                {"'lb3'" + neither}},
           Case{"tarvik",
                "ATMEGA8",
                {"atmega8", "yes", "erase", "on", "spien"},
                {"atmega8", "yes", "erase"},
                {"'spien' is not a switch, and no bit names are looked up after ERASE: ignored"}},
           Case{"tarvik",
                "ATMEGA8",
                {"atmega8", "yes", "w", "f", "fw.hex", "out.hex"},
                {"atmega8", "yes", "w", "f", "out.hex"},
                {"'fw.hex' is not the file name (the last word after F or E is): ignored"}},
           Case{"veltar",
                "AT17LV65",
                {"at17lv65", "yes", "wov2", "w", "in.hex"},
                {"at17lv65", "yes", "w", "in.hex"},
                {"'wov2' is not a switch (only the last word is the file name): ignored"}},
           Case{"veltar-plain",
                "AT17LV65",
                {"at17lv65", "yes", "on", "oe", "wf", "conf.hex"},
                {"at17lv65", "yes", "on", "oe", "wf"},
                {"'conf.hex' is not a switch, and WF takes no file: ignored"}},
       }) {
    SCOPED_TRACE(std::string(c.program) + " " + testing::PrintToString(c.args));
    std::string sent, baselineSent;
    const ProgramResult refused = RunOnBox(c.program, c.chip, c.args, sent);
    std::string err;
    for (const std::string& line : c.err) err += std::string(c.program) + ": " + line + "\n";
    EXPECT_EQ(refused.err, err + c.program + ": nothing was done\n");
    EXPECT_EQ(refused.exitCode, 128);
    EXPECT_EQ(sent, "");
    EXPECT_EQ(refused.out.find("Программатор"), std::string::npos) << refused.out;
    const ProgramResult baseline = RunOnBox(c.program, c.chip, c.baseline, baselineSent);
    EXPECT_NE(baselineSent, "") << baseline.out;
  }
}

// The usual mistakes of a command line get a line that says what to do. Those
// that leave no job to do end before any port is opened; a missing file name
// is found where the file would be opened, after the box was found.
TEST(CommandLineHabits, TheUsualMistakesSayWhatToDo) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    std::string err;      // the stderr line after "PROGRAM: ", or none
    const char* console;  // a line the console holds; nullptr: the console is empty
    bool boxReached;
  };
  const char* const unknownChip = " Нет такого кристалла в списке!";
  const char* const unopened = " Ошибка при открытии файла!";
  const std::string tarvikFirst =
      " is a switch, not a chip name: the chip comes first (tarvik "
      "CHIP [switches] [FILE])";
  const std::string veltarFirst =
      " is a switch, not a chip name: the chip comes first (veltar "
      "CHIP [switches] [FILE])";
  for (const Case& c : {
           // The words in the wrong order, or no chip at all.
           Case{"tarvik", {"w", "f", "fw.hex", "atmega8"}, "'W'" + tarvikFirst, unknownChip, false},
           Case{"tarvik", {"w"}, "'W'" + tarvikFirst, unknownChip, false},
           Case{"tarvik", {"yes"}, "'YES'" + tarvikFirst, unknownChip, false},
           Case{"tarvik", {"e"}, "'E'" + tarvikFirst, unknownChip, false},
           Case{"tarvik", {"com2", "atmega8", "r"}, "'COM2'" + tarvikFirst, unknownChip, false},
           Case{"veltar", {"w", "prog.hex"}, "'W'" + veltarFirst, unknownChip, false},
           Case{"veltar", {"a2=1", "at17lv65"}, "'A2=1'" + veltarFirst, unknownChip, false},
           // A letter or two, though many lines hold it, is no part of a name.
           Case{"tarvik", {"at", "yes", "r"}, "", unknownChip, false},
           Case{"veltar-plain", {"17", "yes", "r"}, "", unknownChip, false},
           // The short names of other tools name the entry they stand for.
           Case{"tarvik",
                {"m8", "yes", "r"},
                "closest names in FEATURE.CFG: ATMEGA8",
                unknownChip,
                false},
           Case{
               "tarvik", {"T2313"}, "closest names in FEATURE.CFG: ATTINY2313", unknownChip, false},
           Case{"tarvik",
                {"m328p", "w", "f", "fw.hex"},
                "closest names in FEATURE.CFG: ATMEGA32, ATMEGA128",
                unknownChip,
                false},
           // Options that are none of the programs' own.
           Case{"tarvik",
                {"--versoin"},
                "unknown option '--versoin' (did you mean --version?)",
                nullptr,
                false},
           Case{"tarvik",
                {"--lsit"},
                "unknown option '--lsit' (did you mean --list?)",
                nullptr,
                false},
           Case{"veltar",
                {"-list"},
                "unknown option '-list' (did you mean --list?)",
                nullptr,
                false},
           Case{"veltar-plain", {"-x", "at17lv65"}, "unknown option '-x'", nullptr, false},
           // F or E last, a write or verification with no file.
           Case{"tarvik",
                {"atmega8", "yes", "w", "f"},
                "F needs a file name after it",
                unopened,
                true},
           Case{"tarvik",
                {"atmega8", "yes", "v", "e"},
                "E needs a file name after it",
                unopened,
                true},
           Case{"veltar",
                {"at17lv65", "yes", "w"},
                "W needs a file name as the last word",
                unopened,
                true},
           // The last word is a switch, so there is no file name.
           Case{"veltar-plain",
                {"at17lv65", "v", "yes"},
                "V needs a file name as the last word",
                unopened,
                true},
       }) {
    SCOPED_TRACE(std::string(c.program) + " " + testing::PrintToString(c.args));
    const bool memory = std::string(c.program) != "tarvik";
    std::string sent;
    const ProgramResult result = RunOnBox(c.program, memory ? "AT17LV65" : "ATMEGA8", c.args, sent);
    EXPECT_EQ(result.err, c.err.empty() ? "" : std::string(c.program) + ": " + c.err + "\n");
    EXPECT_EQ(result.exitCode, 128);
    if (c.console == nullptr) {
      EXPECT_EQ(result.out, "");
    } else {
      EXPECT_NE(result.out.find(c.console), std::string::npos) << result.out;
    }
    EXPECT_EQ(sent.empty(), !c.boxReached) << sent;
  }
}

// --list: the chips each program works on, one a line with their sizes.
TEST(CommandLineHabits, ListShowsTheChipsOfEachProgramWithTheirSizes) {
  const std::string dir = DataDirWith(
      "; two names on one device line, a memory, a byte-wide chip\n"
      "DEVICE ATTINY12L ATTINY12V\n"
      "$11\n$55\n4\n1024\n64\n4\n16\n0\n"
      "PAGES: 9\nCKSEL0: 0\nSIGN 1E 90 05\n"
      "DEVICE AT17LV65\n"
      "  device code: $C1\n  chip family: 1\n  memory bytes: 8192\n"
      "  page bytes: 64\n"
      "DEVICE AT89S53\n"
      "7\n8\n1\n$3000\n0\n0\n8\n0\nPAGES: 9\nSIGN\n");
  struct Case {
    const char* program;
    const char* word;
    const char* out;
  };
  for (const Case& c : {
           Case{"tarvik", "--list",
                "ATTINY12L    flash   1024 bytes, EEPROM   64 bytes\n"
                "ATTINY12V    flash   1024 bytes, EEPROM   64 bytes\n"
                "AT89S53      flash  12288 bytes, EEPROM    0 bytes\n"},
           Case{"veltar", "--LIST", "AT17LV65        8192 bytes\n"},
           Case{"veltar-plain", "--list", "AT17LV65        8192 bytes\n"},
       }) {
    SCOPED_TRACE(c.program);
    const ProgramResult listed = RunProgram({c.program, {c.word}, {{"TARVIKDIR", dir}}, ""});
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_EQ(listed.out, c.out);
    EXPECT_EQ(listed.err, "");
    const ProgramResult lost =
        RunProgram({c.program, {c.word}, {{"TARVIKDIR", "/nonexistent/"}}, ""});
    EXPECT_EQ(lost.exitCode, 128);
    EXPECT_EQ(lost.out, "");
    EXPECT_EQ(lost.err, std::string(c.program) +
                            ": /nonexistent/FEATURE.CFG: No such file or directory (TARVIKDIR "
                            "names the data directory)\n");
  }
  // The shipped database: every chip name is in one program's list, once.
  std::string both;
  for (const char* program : {"tarvik", "veltar"}) {
    const ProgramResult listed = RunProgram({program, {"--list"}, {}, ""});
    EXPECT_EQ(listed.exitCode, 0);
    both += listed.out;
  }
  std::string names;
  for (std::size_t at = 0; at < both.size(); at = both.find('\n', at) + 1) {
    names += both.substr(at, both.find(' ', at) - at) + " ";
  }
  std::string expected;
  for (const std::string& name :
       DatabaseChipNames(*ReadDeviceDatabase(testing_support::DataDir() + "FEATURE.CFG"))) {
    expected += name + " ";
  }
  EXPECT_EQ(names, expected);
}

#ifndef _WIN32  // the Windows build has no tarvik-box: emu: runs the box there
// Every option that box/README.md documents is in tarvik-box --help.
TEST(CommandLineHabits, BoxHelpListsTheDocumentedOptions) {
  for (const char* word : {"--help", "-h"}) {
    SCOPED_TRACE(word);
    const ProgramResult help = RunProgram({"tarvik-box", {word}, {}, ""});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("usage: tarvik-box [OPTIONS]"), std::string::npos) << help.out;
    const std::string readme =
        testing_support::ReadFile(testing_support::SourceDir() + "/box/README.md");
    const std::size_t from = readme.find("\n## Options");
    ASSERT_NE(from, std::string::npos);
    const std::string options = readme.substr(from, readme.find("\n## ", from + 1) - from);
    const std::regex option(R"(\n\| `([a-z0-9]+)[=`])");
    int documented = 0;
    for (std::sregex_iterator it(options.begin(), options.end(), option), end; it != end; ++it) {
      ++documented;
      const std::string key = (*it)[1];
      EXPECT_TRUE(std::regex_search(help.out, std::regex("\n  " + key + "[= ]"))) << key;
    }
    EXPECT_GT(documented, 10);
  }
}
#endif

}  // namespace
