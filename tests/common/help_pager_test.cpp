// The help pager as users meet it: both programs without arguments.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/run_program.h"

namespace {

using testing_support::ProgramResult;
using testing_support::ProgramRun;

// The break is a line of its own in the help file: one 0xFF byte, then CR LF. The build test below
// expects the same bytes where its source has a "~~~" line.
const std::string kPageBreak = "\xFF\r\n";
const std::string kIntro = " После просмотра страницы, нажать любую клавишу ( ESC - выход ).\n";
// Expected at the end of every run that finds its help file, whether ESC, the last page or an
// empty file ended it.
const std::string kEnd = "\n\r Конец!\n";

// Runs a program without arguments with its help file made of the given text.
ProgramResult RunWithHelp(const std::string& program, const std::string& helpFile,
                          const std::string& keys) {
  std::string dir = testing_support::MakeTempDir() + "/";
  // Each program looks for a help file of its own, so the text has to be stored under the name
  // that matches the program being run.
  std::string name = program == "tarvik" ? "TARVIK.HLP" : "VELTAR.HLP";
  testing_support::WriteFile(dir + name, helpFile);
  return testing_support::RunProgram({program, {}, {{"TARVIKDIR", dir}}, keys});
}

// What follows the pager's own two lines.
std::string Pages(const ProgramResult& result) {
  std::size_t at = result.out.find(kIntro);
  // Without the intro the result is a marker that equals no expected page text, so the comparison
  // fails and shows why. It also keeps npos out of the substr arithmetic.
  return at == std::string::npos ? "<no intro>" : result.out.substr(at + kIntro.size());
}

// Each case feeds its keys through standard input and compares everything printed after the intro.
// The pager waits once before the first page and once at each break, so the first key belongs to
// the intro: with "x\x1b", x shows page one and ESC ends the run at the break. The CR LF line ends
// of the file are expected as plain \n on the console.
TEST(HelpPagerTest, PagesFollowThePageBreaksAndTheKeys) {
  struct Case {
    const char* what;
    std::string file;
    std::string keys;
    std::string pages;
  };
  const std::string twoPages = "page one\r\n" + kPageBreak + "page two\r\n";
  for (const Case& c : {
           Case{"ESC first shows nothing", twoPages, "\x1b", kEnd},
           Case{"any key turns the page", twoPages, "xx", "page one\npage two\n" + kEnd},
           Case{"ESC at a page break ends", twoPages, "x\x1b", "page one\n" + kEnd},
           Case{"no page breaks: one run", "a\nb\nc\n", "x", "a\nb\nc\n" + kEnd},
           Case{"a break last waits once more", "a\n" + kPageBreak, "x\x1b", "a\n" + kEnd},
           Case{"an empty file", "", "x", kEnd},
           // Piped keys run out: every wait ends at once, nothing is echoed.
           Case{"end of input pages through", twoPages, "", "page one\npage two\n" + kEnd},
       }) {
    SCOPED_TRACE(c.what);
    ProgramResult result = RunWithHelp("tarvik", c.file, c.keys);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(Pages(result), c.pages);
  }
}

// No TARVIKDIR is passed here, so these runs read the help files that were built, not a text made
// by the test.
TEST(HelpPagerTest, BothProgramsShowTheInstalledHelpAndExitZero) {
  for (const char* program : {"tarvik", "veltar", "veltar-plain"}) {
    SCOPED_TRACE(program);
    ProgramResult result = testing_support::RunProgram({program, {}, {}, ""});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(result.out.find("СПРАВКА"), std::string::npos);
    EXPECT_NE(result.out.find("TARVIKDIR"), std::string::npos);
    EXPECT_NE(result.out.find(" Конец!\n"), std::string::npos);
    // "?" first is the same as no arguments.
    ProgramResult asked = testing_support::RunProgram({program, {"?", "W"}, {}, ""});
    EXPECT_EQ(asked.exitCode, 0);
    EXPECT_NE(asked.out.find(" Конец!\n"), std::string::npos);
  }
  // The prompt between pages, with its bell, is looked for in veltar's output only.
  ProgramResult veltar = testing_support::RunProgram({"veltar", {}, {}, ""});
  EXPECT_NE(veltar.out.find("\a\n Нажмите клавишу!\n"), std::string::npos);
}

// The directory exists but is empty. The message is expected on standard output, and the closing
// line must be absent, since the pager never starts.
TEST(HelpPagerTest, AMissingHelpFileGives128) {
  for (const char* program : {"tarvik", "veltar"}) {
    SCOPED_TRACE(program);
    std::string empty = testing_support::MakeTempDir() + "/";
    ProgramResult result = testing_support::RunProgram({program, {}, {{"TARVIKDIR", empty}}, ""});
    EXPECT_EQ(result.exitCode, 128);
    EXPECT_NE(result.out.find(" Файл справки потерян.\n"), std::string::npos);
    EXPECT_EQ(result.out.find("Конец"), std::string::npos);
  }
}

// The working directory belongs to the whole test process, and the program started here takes it
// over. It is therefore saved first and restored straight after the run, before the results are
// checked, so that later tests do not run from the temporary directory.
TEST(HelpPagerTest, WithoutTarvikdirTheCurrentDirectoryIsUsed) {
  std::string dir = testing_support::MakeTempDir();
  testing_support::WriteFile(dir + "/TARVIK.HLP", "from the current directory\n");
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  ProgramResult result =
      testing_support::RunProgram({"tarvik", {}, {{"TARVIKDIR", "<unset>"}}, "x"});
  ASSERT_EQ(chdir(saved), 0);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(Pages(result), "from the current directory\n" + kEnd);
}

// The build's help files come from make_help_file, which refuses a page that
// would not fit an 80x24 terminal with the pager's prompt.
TEST(HelpPagerTest, TheBuildRefusesPagesThatDoNotFitTheScreen) {
  // The line end is a parameter so that one helper builds both the source text, with \n, and the
  // expected help file, with \r\n.
  auto lines = [](int count, const std::string& text, const char* end = "\n") {
    std::string page;
    for (int i = 0; i < count; ++i) page += text + end;
    return page;
  };
  // In UTF-8 this letter takes two bytes, so the string is 158 bytes long but 79 characters wide.
  // It is accepted only if the width limit counts characters; one more letter makes 80 and is
  // refused.
  std::string cyrillic79;
  for (int i = 0; i < 79; ++i) cyrillic79 += "ж";
  struct Case {
    const char* what;
    std::string source;
    std::string error;  // empty: accepted, giving output
    std::string output = {};
  };
  for (const Case& c : {
           Case{"22 lines on each page", lines(22, "a") + "~~~\n" + lines(22, "b"), "",
                lines(22, "a", "\r\n") + kPageBreak + lines(22, "b", "\r\n")},
           Case{"79 letters of two bytes each", cyrillic79 + "\n", "",
                std::string(79, '\xA6') + "\r\n"},
           Case{"23 lines on the first page", lines(23, "a") + "~~~\n", ":23: page of line 1"},
           Case{"23 lines on the last page", "a\n~~~\n" + lines(23, "b"), ":25: page of line 3"},
           Case{"80 characters", cyrillic79 + "ж\n", ":1: line longer than 79"},
       }) {
    SCOPED_TRACE(c.what);
    std::string dir = testing_support::MakeTempDir();
    testing_support::WriteFile(dir + "/HELP.txt", c.source);
    ProgramResult result = testing_support::RunProgram(
        {"make_help_file", {dir + "/HELP.txt", dir + "/HELP.HLP"}, {}, ""});
    // Looked up right after the run, for the refused cases, where the output file must not exist.
    const bool written = access((dir + "/HELP.HLP").c_str(), F_OK) == 0;
    if (c.error.empty()) {
      EXPECT_EQ(result.exitCode, 0) << result.err;
      EXPECT_EQ(testing_support::ReadFile(dir + "/HELP.HLP"), c.output);
    } else {
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
      // A failed build step leaves nothing that looks up to date.
      EXPECT_FALSE(written);
    }
  }
}

}  // namespace
