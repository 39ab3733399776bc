// Finding the box: the order and cost of the attempts, the model tables and
// the report line.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "box/box_firmware.h"
#include "link/box_models.h"
#include "tests/support/program_texts.h"
#include "tests/tarvik/box_run.h"

namespace {

using tarvik_test::CountOf;
using tarvik_test::RunTarvik;
using tarvik_test::TarvikRun;

// The port number is preceded by the Cyrillic letters С, О, М.
const std::string ReportedOn = "подключен к СОМ";

TEST(Detect, SearchFindsTheBoxOnCom2AfterOneSecondOnCom1) {
  // COM1's box listens at 19200: it does not hear the first F.
  auto run = RunTarvik({"ATMEGA16", "YES"},
                       {{1, "model=avrisp,chip=ATMEGA16"}, {2, "model=tarvik,chip=ATMEGA16"}});
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_NE(run.out.find(" Программатор Тарвик , версия 1.79, " + ReportedOn + "2.\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("COM2"), std::string::npos);
  ASSERT_FALSE(run.wires[2].empty());
  const auto& probe = run.wires[2][0];
  EXPECT_EQ(probe.sent, std::vector<int>{'F'});
  // COM1 was given its full second first.
  EXPECT_GE(probe.sentSeconds, 1.0);
  EXPECT_LT(probe.sentSeconds, 1.5);
}

// Each standard box, as it comes (listening at 19200), is found by "S"; a
// wrong chip in its socket shows as a signature mismatch.
TEST(Detect, StandardBoxesWithTheirDefaultRateAreFound) {
  for (const char* model : {"avrisp", "avrbrd", "zipper"}) {
    SCOPED_TRACE(model);
    auto run =
        RunTarvik({"ATMEGA16", "YES"}, {{1, std::string("model=") + model + ",chip=ATMEGA8"}});
    EXPECT_EQ(run.exitCode, 4) << run.out;
    EXPECT_NE(run.out.find(ReportedOn + "1.\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" Сигнатурные байты: 1E 93 07"), std::string::npos) << run.out;
  }
}

// F at 115200 on COM1..4, F at 19200 on COM1..4, then S at 19200 until one
// port answers, then V on that port. An attempt that hears nothing costs its
// second; one that is answered ends once the reply is whole.
TEST(Detect, SearchOrderRatesAndTiming) {
  const std::string deaf = "model=avrisp,baud=19200,silent=S,chip=ATMEGA16";
  auto run =
      RunTarvik({"ATMEGA16", "YES"},
                {{1, deaf}, {2, deaf}, {3, "model=avrisp,baud=19200,chip=ATMEGA16"}, {4, deaf}});
  struct Attempt {
    double at;
    int com;
    char letter;
    bool heard;
  };
  std::vector<Attempt> attempts;
  for (const auto& [com, wire] : run.wires) {
    for (const auto& command : wire) {
      if (command.sent.empty()) continue;
      char letter = static_cast<char>(command.sent[0]);
      if (letter != 'F' && letter != 'S' && letter != 'V') continue;
      attempts.push_back({command.sentSeconds, com, letter, command.note.rfind("dropped", 0) != 0});
    }
  }
  std::sort(attempts.begin(), attempts.end(),
            [](const Attempt& a, const Attempt& b) { return a.at < b.at; });
  const Attempt expected[] = {
      {0, 1, 'F', false}, {0, 2, 'F', false}, {0, 3, 'F', false}, {0, 4, 'F', false},
      {0, 1, 'F', true},  {0, 2, 'F', true},  {0, 3, 'F', true},  {0, 4, 'F', true},
      {0, 1, 'S', true},  {0, 2, 'S', true},  {0, 3, 'S', true},  {0, 3, 'V', true},
  };
  ASSERT_EQ(attempts.size(), std::size(expected)) << run.out;
  for (std::size_t i = 0; i < attempts.size(); ++i) {
    EXPECT_EQ(attempts[i].com, expected[i].com) << i;
    EXPECT_EQ(attempts[i].letter, expected[i].letter) << i;
    EXPECT_EQ(attempts[i].heard, expected[i].heard) << i;
  }
  // Unheard, and the deaf boxes' S: the full second, then the next port's
  // opening (its 50 ms FIFO wait). Answered (F with "?", the S of COM3): the
  // quiet after the reply instead; V comes at once after it (the reply's
  // seven bytes at 19200 baud and its 50 ms of quiet after the S).
  const double gapAfter[] = {1.05, 1.05, 1.05, 1.05, 0.1, 0.1, 0.1, 0.1, 1.05, 1.05, 0.055};
  for (std::size_t i = 0; i + 1 < attempts.size(); ++i) {
    EXPECT_GT(attempts[i + 1].at - attempts[i].at, gapAfter[i] - 0.011) << i;
    EXPECT_LE(attempts[i + 1].at - attempts[i].at, gapAfter[i] + 0.002) << i;
  }
  EXPECT_NE(run.out.find(" Программатор AVR ISP, версия , " + ReportedOn + "3."), std::string::npos)
      << run.out;
}

// Row 5 is one of the own models: own device code, "x" and "y"; plain
// "AVR ISP" takes the standard code.
TEST(Detect, VersionQueryTellsOwnFirmwareBehindAvrIsp) {
  struct Case {
    std::string version;
    std::string reportedId;
    std::vector<std::string> commands;
    int exitCode;
  };
  const Case cases[] = {
      // 0xFF of the row name shows as a no-break space.
      {"40", "Тарвик\u00A0", {"F", "S", "V", "T 08", "x", "P", "s", "L", "y"}, 0},
      {"39", "AVR ISP", {"F", "S", "V", "T 38", "P", "s", "L"}, 0},
      {"41", "AVR ISP", {"F", "S", "V", "T 38", "P", "s", "L"}, 0},
      // Below "4" the second character does not count.
      {"30", "AVR ISP", {"F", "S", "V", "T 38", "P", "s", "L"}, 0},
  };
  for (const Case& c : cases) {
    auto run = RunTarvik({"AT90S8515", "COM1", "YES"},
                         {{1, "model=avrisp,baud=19200,chip=AT90S8515,version=" + c.version}});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out;
    EXPECT_NE(run.out.find(" Программатор " + c.reportedId + ", версия , " + ReportedOn + "1."),
              std::string::npos)
        << c.version << run.out;
    // The F at 19200 is heard (and answered "?"); the first at 115200 is not.
    EXPECT_EQ(run.Commands(1), c.commands) << c.version;
  }
}

TEST(Detect, IdentificationReplies) {
  struct Case {
    std::string replyHex;
    std::string report;
  };
  const Case cases[] = {
      // Exactly the seven characters: no version text.
      {"54 61 72 76 69 6B 20", " Программатор Tarvik , версия , " + ReportedOn + "1."},
      // A name after other characters; the version still starts at the 8th
      // character of the whole reply and is cut to 16 characters.
      {"5A 5A 92 A0 E0 A2 A8 AA 20 30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46 47",
       " Программатор Тарвик , версия к 0123456789ABCD, " + ReportedOn + "1."},
  };
  for (const Case& c : cases) {
    std::string hex;
    for (char ch : c.replyHex) {
      if (ch != ' ') hex += ch;
    }
    auto run = RunTarvik({"RS232"}, {{1, "model=tarvik,reply=F:" + hex}});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find(c.report + "\n"), std::string::npos) << run.out;
  }
}

TEST(Detect, NotFoundEndsTheRunWith128) {
  // Port 3 given, nothing on it: the boxes elsewhere are never asked.
  auto nothing = RunTarvik({"ATMEGA16", "COM3"},
                           {{1, "model=tarvik"}, {2, "model=tarvik"}, {4, "model=tarvik"}});
  EXPECT_EQ(nothing.exitCode, 128);
  EXPECT_NE(nothing.out.find(" Программатор не обнаружен...\n"), std::string::npos);
  EXPECT_EQ(nothing.out.find("Нажмите клавишу"), std::string::npos);
  EXPECT_EQ(nothing.out.find("Работа завершена"), std::string::npos);
  for (int com : {1, 2, 4}) EXPECT_TRUE(nothing.wires[com].empty()) << com;

  // Something on port 3 that never identifies itself: three attempts there.
  auto deaf = RunTarvik({"ATMEGA16", "COM3"},
                        {{1, "model=tarvik"}, {3, "model=avrisp,baud=19200,silent=S"}});
  EXPECT_EQ(deaf.exitCode, 128);
  ASSERT_EQ(deaf.wires[3].size(), 3u);
  EXPECT_EQ(deaf.wires[3][0].sent, std::vector<int>{'F'});
  EXPECT_EQ(deaf.wires[3][0].note.rfind("dropped", 0), 0u);
  EXPECT_EQ(deaf.Commands(3), (std::vector<std::string>{"F", "S"}));
  // The unheard F waits its second; the F answered with "?" only the quiet
  // after the reply; the silent S its second again.
  EXPECT_GE(deaf.wires[3][1].sentSeconds - deaf.wires[3][0].sentSeconds, 1.0);
  EXPECT_LT(deaf.wires[3][2].sentSeconds - deaf.wires[3][1].sentSeconds, 0.11);
  EXPECT_TRUE(deaf.wires[1].empty());
  EXPECT_EQ(CountOf(deaf.out, "Программатор"), 1);
}

// No box found: one stderr line per port in the search's order, with what
// was sent at which rate and what came back.
TEST(Detect, NotFoundSaysWhatEachPortAnswered) {
  TarvikRun search;
  search.args = {"ATMEGA16", "YES"};
  // COM1: a box of another make, at 19200. COM4: a reply that names no
  // model, longer than is shown, with bytes that are not printable.
  search.boxes = {{1, "model=avrisp,name=AVR-ISP"},
                  {4,
                   "model=tarvik,reply=F:41275C00924243444546474849"
                   "4A4B4C4D4E4F50"}};
  search.env = {{"TARVIK_COM2", "/nonexistent/tty-of-no-box"}, {"TARVIK_COM3", "none"}};
  auto run = RunTarvik(search);
  EXPECT_EQ(run.exitCode, 128) << run.out;
  EXPECT_NE(run.out.find(program_texts::NoBoxFound + "\n"), std::string::npos) << run.out;
  // Said when the search first opens the named device, in the host's words.
  const std::string openFailure = "tarvik: /nonexistent/tty-of-no-box: ";
  ASSERT_EQ(run.err.rfind(openFailure, 0), 0u) << run.err;
  const std::string afterOpenFailure = run.err.substr(run.err.find('\n') + 1);
  EXPECT_EQ(afterOpenFailure,
            "tarvik: COM1 (the emulated box): 115200 baud: F no reply; 19200 baud: F '?' (a "
            "command it does not know), S 'AVR-ISP' (not a model these programs drive)\n"
            "tarvik: COM2 (/nonexistent/tty-of-no-box): absent\n"
            "tarvik: COM3 (none): nothing attached\n"
            "tarvik: COM4 (the emulated box): 115200 baud: F 'A\\x27\\x5C\\x00\\x92BCDEFGHIJKL'... "
            "(not a model these programs drive); 19200 baud: F no reply, S no reply\n");

  // A port given: its line alone.
  search.args = {"ATMEGA16", "COM4", "YES"};
  run = RunTarvik(search);
  EXPECT_EQ(run.exitCode, 128) << run.out;
  EXPECT_EQ(run.err,
            "tarvik: COM4 (the emulated box): 115200 baud: F 'A\\x27\\x5C\\x00\\x92BCDEFGHIJKL'... "
            "(not a model these programs drive); 19200 baud: F no reply, S no reply\n");

  // Found: nothing on stderr.
  search.boxes[3] = "model=avrisp,chip=ATMEGA16";
  search.env.erase("TARVIK_COM3");
  search.args = {"ATMEGA16", "YES"};
  run = RunTarvik(search);
  EXPECT_NE(run.out.find(ReportedOn + "3.\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.err.rfind(openFailure, 0), 0u) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

// The programs' model table and the box's name the same models and agree on
// what the box does: a model added on one side only, or a column that
// disagrees with the box, shows here.
TEST(Detect, TheProgramsAndTheBoxKnowTheSameModels) {
  std::size_t rows = 0;
  for (const box::ModelInfo& boxModel : box::Models()) {
    SCOPED_TRACE(std::string(boxModel.option));
    const BoxModel& row = ModelNamed(boxModel.name);
    ASSERT_NE(&row, &UnknownModel);
    EXPECT_EQ(row.OwnFamily, boxModel.own);
    // The box answers the link test exactly on its own family's models.
    EXPECT_EQ(row.LinkTestCommand, boxModel.own);
    EXPECT_EQ(row.AddressEveryUnit, !boxModel.advancesAddress);
    EXPECT_EQ(row.InstructionWithoutStatus, !boxModel.instructionStatus);
    ++rows;
  }
  EXPECT_EQ(rows, std::size(IdTable));
}

}  // namespace
