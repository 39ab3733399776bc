// The run as a whole, for both programs: the paths through the main flow,
// the end summary, the bell and the key wait, and the exchange's faults as
// the wire and the console show them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/program_texts.h"
#include "tests/support/run_program.h"
#include "tests/veltar/veltar_run.h"

namespace {

using veltar_test::CountSent;
using veltar_test::HasLine;
using veltar_test::Program;
using veltar_test::Sent;

const std::string KeyWait = "\a\n Нажмите клавишу!\n";
const std::string LinkFaultLine = program_texts::LinkSummary;
const std::string ChipFaultLine = program_texts::ChipSummary;

struct PathCase {
  std::string name;
  std::vector<std::string> args;
  std::string absent;  // a line it must not print
  int exitCode;
  std::string line;  // a line the run prints
  bool keyWait;
  bool boxSpoken;  // anything beyond detection went to the box
};

class MainFlowPaths : public Program {};

// Every way through the main flow ends with the bell; the key wait is left
// out only with YES, and nothing reaches the chip after an early failure.
TEST_P(MainFlowPaths, EndWithTheBellAndTheKeyWaitOnEveryPath) {
  const std::vector<PathCase> cases = {
      {"help",
       {},
       "",
       0,
       " Управляющая программа \"Вельтаран\", версия 1.1, 01.2002.",
       true,
       false},
      {"question mark", {"?", "W", "nofile"}, "", 0, "", true, false},
      {"unknown chip",
       {"NOSUCH", "W", "{dir}a.hex"},
       "",
       128,
       " Нет такого кристалла в списке!\a",
       true,
       false},
      {"unknown chip with YES",
       {"NOSUCH", "YES"},
       "",
       128,
       " Нет такого кристалла в списке!\a",
       true,
       false},
      {"no programmer on the port named",
       {"AT17LV65", "COM3", "W", "{dir}missing.hex"},
       " Ошибка при открытии файла!\a",
       128,
       program_texts::NoBoxFound,
       true,
       false},
      {"file missing",
       {"AT17LV65", "W", "{dir}missing.hex"},
       "",
       128,
       " Ошибка при открытии файла!\a",
       true,
       false},
      {"write without a file name",
       {"at17lv65", "yes", "w"},
       "",
       128,
       " Ошибка при открытии файла!\a",
       false,
       false},
      {"configuration bits with YES",
       {"AT17LV65", "WF", "YES"},
       "",
       0,
       " Успешно завершена.",
       false,
       true},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.name);
    veltar_test::VeltarRun box = Box("AT17LV65");
    const veltar_test::Result result = box.Run(c.args);
    EXPECT_EQ(result.exitCode, c.exitCode);
    if (!c.line.empty()) {
      EXPECT_TRUE(HasLine(result.out, c.line)) << result.out;
    }
    if (!c.absent.empty()) {
      EXPECT_FALSE(HasLine(result.out, c.absent)) << result.out;
    }
    EXPECT_NE(result.out.find("\a\n"), std::string::npos);
    EXPECT_EQ(result.out.find(KeyWait) != std::string::npos, c.keyWait) << result.out;
    // Detection's "F" is the only command when nothing else was to be done.
    EXPECT_EQ(result.wire.size() > 1, c.boxSpoken);
  }
}

TEST_P(MainFlowPaths, AMissingDatabaseOrABadEntryEndsWith128BeforeDetection) {
  struct Case {
    std::string database;
    std::string chip;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"<none>", "AT17LV65", " Потерян файл конфигурации."},
      {"DEVICE X1\n code: $C1\n family: 1\n size: 8192\n page: 0\n", "X1",
       " Ошибка в данных файла конфигурации."},
      {"DEVICE X1\n code: C1\n family: 1\n size: 8192\n page: 64\n", "X1",
       " Ошибка в данных файла конфигурации."},
      {"DEVICE X1\n code: $C6\n family: 3\n size: $60000\n page: 64\n", "X1",
       " Ошибка в данных файла конфигурации."},
      {"DEVICE X1\n code: $C1\n family: 1\n size: 8192\n", "X1",
       " Ошибка в данных файла конфигурации."},
      {"; only the name\nDEVICE X1", "X1", " Нет такого кристалла в списке!\a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.database);
    veltar_test::VeltarRun box = Box("AT17LV65");
    if (c.database == "<none>") {
      std::remove(box.Path("FEATURE.CFG").c_str());
    } else {
      testing_support::WriteFile(box.Path("FEATURE.CFG"), c.database);
    }
    const veltar_test::Result result = box.Run({c.chip, "R", "YES"});
    EXPECT_EQ(result.exitCode, 128);
    EXPECT_TRUE(HasLine(result.out, c.line)) << result.out;
    EXPECT_TRUE(result.wire.empty()) << "no detection";
  }
}

// "T" refused: neither "x" nor "P"; "L" is still sent, "y" is not.
TEST_P(MainFlowPaths, ARefusedDeviceSelectionEndsWithTheChipFault) {
  veltar_test::VeltarRun box = Box("AT17LV65", "reply=T:1B");
  box.WriteHex("a.hex", {hex_fixtures::EndRecord});
  const veltar_test::Result result = box.Run({"AT17LV65", "V", "YES", "{dir}a.hex"});
  EXPECT_EQ(result.exitCode, 32);
  EXPECT_EQ(Sent(result), (std::vector<std::string>{"F", "T C1", "L"}));
  EXPECT_TRUE(HasLine(result.out, ChipFaultLine));
  EXPECT_FALSE(HasLine(result.out, LinkFaultLine));
}

// A reply that is neither CR nor ESC is a link fault for the rest of the
// run: the addressing is not tried again.
TEST_P(MainFlowPaths, AWrongReplyToABusByteEndsTheTries) {
  veltar_test::VeltarRun box = Box("AT17LV65", "reply=C:41");
  const veltar_test::Result result = box.Run({"AT17LV65", "R", "YES", "{dir}out.hex"});
  EXPECT_EQ(result.exitCode, 64);
  // The box answered wrongly: nothing but the end of programming mode follows.
  EXPECT_EQ(Sent(result),
            (std::vector<std::string>{"F", "T C1", "x", "P 02", "G A6", "C 00", "L"}));
  EXPECT_TRUE(HasLine(result.out, LinkFaultLine));
  EXPECT_FALSE(HasLine(result.out, program_texts::ReadDone));
  EXPECT_EQ(testing_support::ReadFile(box.Path("out.hex")), "");
}

// Both faults: both end lines, link first, and 64 + 32.
TEST_P(MainFlowPaths, ALinkFaultAndAChipFaultTogetherEndWith96) {
  veltar_test::VeltarRun box = Box("AT17LV65", "reply=G:1B,silent=L");
  const veltar_test::Result result = box.Run({"AT17LV65", "WF", "ON", "OE", "YES"}, "\x1b");
  EXPECT_EQ(result.exitCode, 96);
  EXPECT_EQ(CountSent(result, "G A6"), 15u);
  const std::size_t link = result.out.find(LinkFaultLine);
  const std::size_t chip = result.out.find(ChipFaultLine);
  ASSERT_NE(link, std::string::npos);
  ASSERT_NE(chip, std::string::npos);
  EXPECT_LT(link, chip);
  EXPECT_TRUE(HasLine(result.out, " Ошибка при выполнении команды \"L\""));
}

// Programming mode: the mode byte per family and operation, "3" with 3.3,
// and "y" only after a clean leave.
TEST_P(MainFlowPaths, ProgrammingModeBytesPerFamilyAndOperation) {
  struct Case {
    std::string chip;
    std::vector<std::string> args;
    std::vector<std::string> start;
  };
  const std::vector<Case> cases = {
      {"AT17LV65", {"R"}, {"F", "T C1", "x", "P 02", "G A6"}},
      {"AT17LV65", {"WF", "ON", "OE"}, {"F", "T C1", "x", "P 04", "G A6"}},
      {"AT17LV65", {"WF", "OE", "ON"}, {"F", "T C1", "x", "P 03", "G A6"}},
      {"AT17LV512", {"R", "3.3"}, {"F", "T C4", "x", "P 01", "3", "G A6"}},
      {"AT17LV002", {"WF"}, {"F", "T C6", "x", "P 02", "G A6"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip + " " + c.args[0]);
    veltar_test::VeltarRun box = Box(c.chip);
    std::vector<std::string> args = {c.chip, "YES"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const veltar_test::Result result = box.Run(args);
    const std::vector<std::string> sent = Sent(result);
    ASSERT_GE(sent.size(), c.start.size());
    EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + c.start.size()), c.start);
    EXPECT_EQ(std::vector<std::string>(sent.end() - 2, sent.end()),
              (std::vector<std::string>{"L", "y"}));
    EXPECT_EQ(result.exitCode, 0) << result.out;
  }
}

VELTAR_BOTH_PROGRAMS(MainFlowPaths);

// Each help page fits an 80x24 screen with the pager's prompt.
TEST(VeltarHelp, EveryPageFitsTheScreen) {
  const std::string text = testing_support::ReadFile(testing_support::DataDir() + "VELTAR.HLP");
  std::vector<std::vector<std::string>> pages(1);
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find("\r\n", from);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(from, end - from);
    from = end + 2;
    if (line == "\xFF") {
      pages.emplace_back();
    } else {
      pages.back().push_back(line);
    }
  }
  EXPECT_GE(pages.size(), 4u);
  for (std::size_t page = 0; page < pages.size(); ++page) {
    SCOPED_TRACE(page + 1);
    EXPECT_LE(pages[page].size(), 22u);
    for (const std::string& line : pages[page]) EXPECT_LE(line.size(), 79u) << line;
  }
}

}  // namespace
