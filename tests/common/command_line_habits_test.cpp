// The Unix command-line habits of the programs: --help and -h, --version,
// tarvik-box --help, and the closest chip names after an unknown one.
#include "common/command_line_habits.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

using testing_support::ProgramResult;
using testing_support::RunProgram;

const std::vector<std::string> kNames = {
    "ATMEGA8",   "ATMEGA88", "ATMEGA8515", "ATMEGA16",  "ATMEGA162", "ATTINY12L",
    "ATTINY12V", "ATTINY26", "AT90S2313",  "AT90S2323", "AT17LV010", "AT17LV002",
};

TEST(ClosestChipNames, TheNearestNamesComeFirst) {
  struct Case {
    const char* typed;
    std::vector<std::string> closest;
  };
  for (const Case& c : {
           // One letter off, and the names that share its longest beginning.
           Case{"ATMEGA8L", {"ATMEGA8", "ATMEGA88", "ATMEGA8515"}},
           Case{"AT90S2312", {"AT90S2313"}},
           Case{"AT17LV040", {"AT17LV010", "AT17LV002"}},
           // Letters missing in front: only the edit distance finds it.
           Case{"ATINY26", {"ATTINY26"}},
           // Several at the same distance: at most four, the longer shared
           // beginning first, then the database's order.
           Case{"ATTINY13", {"ATTINY12L", "ATTINY12V", "ATTINY26"}},
           Case{"ATMEGA", {"ATMEGA8", "ATMEGA88", "ATMEGA16", "ATMEGA162"}},
           // A long variant of a name.
           Case{"ATMEGA16-16PU", {"ATMEGA16", "ATMEGA162"}},
           // Nothing near: no names at all rather than arbitrary ones.
           Case{"FOO", {}},
           Case{"PIC16F84", {}},
           Case{"", {}},
       }) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(ClosestChipNames(kNames, c.typed), c.closest);
  }
  EXPECT_EQ(ClosestChipNames({}, "ATMEGA8"), std::vector<std::string>{});
}

TEST(ClosestChipNames, NamesAreTheWordsOfTheDeviceLines) {
  const std::string dir = testing_support::MakeTempDir() + "/";
  testing_support::WriteFile(dir + "FEATURE.CFG",
                             "; every device line names a chip\n"
                             "DEVICE ATMEGA8\r\n"
                             "  own code: $21\n"
                             "DEVICE\tATTINY12L  ATTINY12V\n"
                             "DEVICE ATMEGA8\n");
  EXPECT_EQ(DatabaseChipNames(dir + "FEATURE.CFG"),
            (std::vector<std::string>{"ATMEGA8", "ATTINY12L", "ATTINY12V"}));
  EXPECT_EQ(DatabaseChipNames(dir + "MISSING.CFG"), std::vector<std::string>{});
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
  const std::string dir = testing_support::MakeTempDir() + "/";
  testing_support::WriteFile(dir + "FEATURE.CFG",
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
