// Entering and leaving programming mode on each model, the re-selection
// retry, the signature check and a wait given up with ESC.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/program_texts.h"
#include "tests/tarvik/box_run.h"

namespace {

using tarvik_test::CountOf;
using tarvik_test::RunTarvik;
using Commands = std::vector<std::string>;

const std::string Mismatch = program_texts::SignatureMismatch;
const std::string GoOn = " Продолжать? ( Y - да, любая клавиша - нет ). ";

// Only the chip name: programming mode is entered and left, nothing else.
TEST(ProgMode, CommandsOfEachModel) {
  struct Case {
    std::string model;
    std::string chip;
    std::vector<std::string> extra;
    Commands commands;
  };
  const Case cases[] = {
      {"tarvik", "ATMEGA16", {}, {"F", "T 24", "x", "P", "s", "B 07", "L", "y"}},
      {"tarvik", "ATMEGA16", {"3.3"}, {"F", "T 24", "x", "P", "s", "3", "B 07", "L", "y"}},
      {"tarvik-ff", "ATMEGA16", {"3.3"}, {"F", "T 24", "x", "P", "s", "3", "L", "y"}},
      {"tarvik-latin",
       "ATMEGA16",
       {},
       {"F", "T 24", "x", "P", ": 30 FF 02", ": 30 FF 01", ": 30 FF 00", "L", "y"}},
      {"avrisp", "ATMEGA16", {"3.3"}, {"F", "S", "V", "T 74", "P", "s", "L"}},
      {"avrbrd", "ATMEGA16", {}, {"F", "S", "T 74", "P", "s", "L"}},
      {"zipper", "ATMEGA16", {"3.3"}, {"F", "S", "T 74", "P", "s", "L"}},
      // Byte-wide program memory: no signature.
      {"tarvik", "AT89S53", {}, {"F", "T 31", "x", "P", "B 02", "L", "y"}},
      {"avrisp", "AT89S53", {}, {"F", "S", "V", "T 87", "P", "L"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {c.chip, "YES"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    std::string baud = c.model.rfind("tarvik", 0) == 0 ? "" : ",baud=19200";
    auto run = RunTarvik(args, {{1, "model=" + c.model + baud + ",chip=" + c.chip}});
    std::string label = c.model + " " + c.chip;
    EXPECT_EQ(run.exitCode, 0) << label << run.out;
    EXPECT_EQ(run.Commands(1), c.commands) << label;
    EXPECT_NE(run.out.find("\r\n Кристалл " + c.chip + "\n"), std::string::npos) << label;
    if (c.chip == "ATMEGA16") {
      EXPECT_NE(run.out.find(" Сигнатурные байты: 1E 94 03\n\n"), std::string::npos) << label;
    } else {
      EXPECT_EQ(run.out.find("Сигнатурные"), std::string::npos) << label;
    }
    EXPECT_EQ(run.out.find("Ошибка"), std::string::npos) << label << run.out;
  }
}

TEST(ProgMode, ChipRefusingTheSelectionIsSelectedAgainOnClasses4And5) {
  // ATMEGA16 is of class 5: the retry clears the chip fault. The retry's
  // commands are answered CR here whatever the emulated chip makes of them.
  auto retried = RunTarvik({"ATMEGA16", "YES"},
                           {{1,
                             "model=tarvik,chip=ATMEGA16,reply=T#1:1B,reply=T#2:0D,reply=P#1:0D,"
                             "reply=s:03941E"}});
  EXPECT_EQ(retried.exitCode, 0) << retried.out;
  EXPECT_EQ(retried.Commands(1),
            (Commands{"F", "T 24", "T 38", "P", "T 24", "s", "B 07", "L", "y"}));
  EXPECT_NE(retried.out.find(" Сигнатурные байты: 1E 94 03"), std::string::npos);

  // Without the injected answers the own box does not know 0x38 (a standard
  // code) and refuses it; "P" without a selected device is then an unknown
  // command: a chip fault and a link fault.
  auto refusedTwice =
      RunTarvik({"ATMEGA16", "YES"}, {{1, "model=tarvik,chip=ATMEGA16,reply=T#1:1B"}});
  EXPECT_EQ(refusedTwice.exitCode, 96) << refusedTwice.out;
  EXPECT_EQ(refusedTwice.Commands(1), (Commands{"F", "T 24", "T 38", "P", "T 24", "L"}));

  // AT90S8515 is of class 1: no retry, the chip fault is reported.
  auto refused = RunTarvik({"AT90S8515", "YES"}, {{1, "model=tarvik,chip=AT90S8515,reply=T#1:1B"}});
  EXPECT_EQ(refused.exitCode, 32) << refused.out;
  EXPECT_EQ(refused.Commands(1), (Commands{"F", "T 08", "L"}));
  EXPECT_NE(refused.out.find(program_texts::ChipSummary), std::string::npos);
}

TEST(ProgMode, SignatureMismatch) {
  struct Case {
    std::string chip;
    std::string box;
    std::string extra;  // a switch, or empty
    std::string keys;
    Commands commands;
  };
  const Case cases[] = {
      // With YES the run goes on after message and prompt.
      {"ATMEGA16", "signature=1E9499", "YES", "", {"F", "T 24", "x", "P", "s", "B 07", "L", "y"}},
      // Declined: no "B", and "y" is not sent after "L".
      {"ATMEGA16", "signature=1E9499", "", "n", {"F", "T 24", "x", "P", "s", "L"}},
      {"ATMEGA16", "signature=1E9499", "", "Y", {"F", "T 24", "x", "P", "s", "B 07", "L", "y"}},
      // The entry writes its digits in lower case.
      {"ATMEGA32", "", "YES", "", {"F", "T 25", "x", "P", "s", "B 07", "L", "y"}},
      // Only one of the three bytes comes and a key is pressed: a failed reading.
      {"ATMEGA16", "reply=s:03", "", "\x1b", {"F", "T 24", "x", "P", "s", "L"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {c.chip};
    if (!c.extra.empty()) args.push_back(c.extra);
    std::string options = "model=tarvik,chip=" + c.chip + (c.box.empty() ? "" : "," + c.box);
    auto run = RunTarvik(args, {{1, options}}, c.keys);
    std::string label = c.chip + " " + c.box + " keys " + c.keys;
    EXPECT_EQ(run.exitCode, 4) << label << run.out;
    EXPECT_EQ(run.Commands(1), c.commands) << label;
    EXPECT_EQ(CountOf(run.out, Mismatch + "\n" + GoOn), 1) << label << run.out;
  }
}

// The write test cannot run on a wrong chip, so the write erases and enters
// programming mode a second time: the mismatch is shown twice, counted once.
TEST(ProgMode, SignatureMismatchCountsOncePerRun) {
  tarvik_test::TarvikRun run;
  run.args = {"ATMEGA16", "W", "F", "YES", "{dir}fw.hex"};
  run.boxes = {{1, "model=tarvik,chip=ATMEGA16,signature=1E9499"}};
  run.files = {{"fw.hex", ":020000000C945E\n:00000001FF\n"}};
  auto result = RunTarvik(run);
  EXPECT_EQ(CountOf(result.out, Mismatch + "\n" + GoOn), 2) << result.out;
  EXPECT_EQ(CountOf(result.out, program_texts::WriteDone), 1) << result.out;
  EXPECT_EQ(result.exitCode, 4) << result.out;
}

TEST(ProgMode, EscWhileAwaitingTheReplyToP) {
  auto run = RunTarvik({"AT90S8515", "YES"}, {{1, "model=tarvik,chip=AT90S8515,silent=P"}}, "\x1b");
  EXPECT_EQ(run.exitCode, 64) << run.out;
  EXPECT_NE(run.out.find("\n Ошибка при выполнении команды \"P\"\n"), std::string::npos) << run.out;
  // "L" is still sent and answered; "y" is not.
  EXPECT_EQ(run.Commands(1), (Commands{"F", "T 08", "x", "P", "L"}));
  EXPECT_EQ(run.wires[1].back().reply, std::vector<int>{0x0D});
  EXPECT_NE(run.out.find(program_texts::LinkSummary), std::string::npos);
}

TEST(ProgMode, EscWhileAwaitingTheSignature) {
  auto run = RunTarvik({"ATMEGA16", "YES"}, {{1, "model=tarvik,chip=ATMEGA16,silent=s"}}, "\x1b");
  // Not read: +4; the link fault then stops the run at its next exchange.
  EXPECT_EQ(run.exitCode, 4 + 64) << run.out;
  EXPECT_NE(run.out.find(" Сигнатурные байты: Ошибка при выполнении команды \"s\"\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(CountOf(run.out, Mismatch), 1);
  EXPECT_EQ(run.Commands(1), (Commands{"F", "T 24", "x", "P", "s", "B 07", "L"}));
}

}  // namespace
