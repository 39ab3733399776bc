// tarvik against an emulated box that fails: every command the program sends
// left unanswered (ESC ends the wait), answered with ESC, or answered with a
// wrong byte; line errors, a flood of unrequested bytes, a chip that stays
// busy or does not take programming.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/faults/fault_run.h"
#include "tests/support/box_on_pty.h"
#include "tests/support/hex_fixtures.h"
#include "tests/support/program_texts.h"

namespace {

using fault_run::Answer;
using fault_run::Bare;
using fault_run::Check;
using fault_run::FaultExpect;
using fault_run::FaultRun;
using fault_run::Job;
using fault_run::LinkSummary;
using fault_run::NoReply;
using fault_run::RunFault;

// 16 bytes at 0: the write test reads 8 words ("R" #1 to #8), the write sends
// 8 words and one page, the verification reads "R" #9 to #16.
const std::string Firmware =
    hex_fixtures::Text({hex_fixtures::Record(0, 0, hex_fixtures::Pattern(0, 16)), ":00000001FF"});

const Job WriteFlash{"write flash", {"ATMEGA8", "W", "F", "YES", "{dir}fw.hex"}};
const Job WriteEeprom{"write EEPROM", {"ATMEGA8", "W", "E", "YES", "{dir}fw.hex"}};
const Job ReadFlash{"read flash", {"ATMEGA8", "R", "F", "YES", "{dir}out.hex"}};
const Job Erase{"erase", {"ATMEGA8", "ERASE", "YES"}};
const Job FuseWrite{"fuse write", {"ATMEGA8", "ON", "CKSEL0", "WF", "YES"}};
const Job Calibration{"calibration byte", {"ATMEGA8", "CAL", "YES"}};
const Job LowVoltage{"3.3 V", {"ATMEGA8", "3.3", "YES"}};
const Job LinkTest{"link test", {"RS232"}};

const std::string WriteTestDone = program_texts::VerifyDone;
using program_texts::WriteDone;
const std::string VerifyDone = WriteTestDone;

struct Command {
  const Job* job;
  std::string letter;  // as the box's fault options name it, with #N
  // The success lines of the steps before it, which went through.
  std::vector<std::string> before = {};
  int extra = 0;  // what the run adds besides the fault itself
  std::string mayFollow = "AL";
  bool dataReply = false;  // the reply is data: ESC and a wrong byte are not faults
  // A refusal while the chip is selected is followed by a second selection
  // ("T" 0x38, "P", "T"), which the box's own model answers ESC and "?".
  int refusedExtra = 0;
  std::string refusedMayFollow = "AL";
};

// Every command tarvik sends to the box's own model, at a place in a job.
const std::vector<Command> Commands = {
    {.job = &WriteFlash, .letter = "T#1", .refusedExtra = 64, .refusedMayFollow = "TPL"},
    {.job = &WriteFlash, .letter = "x", .refusedExtra = 64, .refusedMayFollow = "TPL"},
    {.job = &WriteFlash, .letter = "P", .refusedMayFollow = "TPL"},
    {.job = &WriteFlash, .letter = "B"},
    {.job = &WriteFlash, .letter = "A#1"},  // the write test's address
    {.job = &WriteFlash, .letter = "R#1", .dataReply = true},
    {.job = &WriteFlash, .letter = "A#2", .before = {WriteTestDone}},  // the write's address
    {.job = &WriteFlash, .letter = "c#3", .before = {WriteTestDone}},
    {.job = &WriteFlash, .letter = "C#3", .before = {WriteTestDone}},
    {.job = &WriteFlash, .letter = "m", .before = {WriteTestDone}},
    // The verification.
    {.job = &WriteFlash, .letter = "R#9", .before = {WriteTestDone, WriteDone}, .dataReply = true},
    {.job = &WriteFlash,
     .letter = "L",
     .before = {WriteTestDone, WriteDone, VerifyDone},
     .mayFollow = ""},
    {.job = &WriteFlash,
     .letter = "y",
     .before = {WriteTestDone, WriteDone, VerifyDone},
     .mayFollow = ""},
    {.job = &WriteEeprom, .letter = "D#2"},
    {.job = &WriteEeprom, .letter = "d#2", .before = {WriteDone}, .dataReply = true},
    {.job = &ReadFlash, .letter = "R#20", .dataReply = true},
    {.job = &Erase, .letter = "e"},
    {.job = &FuseWrite, .letter = ";#1"},
    {.job = &Calibration, .letter = ":"},
    {.job = &LowVoltage, .letter = "3"},
    {.job = &LinkTest, .letter = "2", .extra = 128, .mayFollow = ""},
};

// The file a read is to replace: an earlier read, which a failed one leaves
// as it was.
const std::string EarlierRead = hex_fixtures::Text(
    {hex_fixtures::Record(0, 0, hex_fixtures::Pattern(0x40, 16)), ":00000001FF"});

FaultRun RunOf(const Command& command, const std::string& fault, const std::string& keys) {
  FaultRun run;
  run.args = command.job->args;
  run.box = "model=tarvik,chip=ATMEGA8," + fault;
  run.keys = keys;
  run.files = {{"fw.hex", Firmware}};
  if (command.job == &ReadFlash) {
    run.files["out.hex"] = EarlierRead;
    run.readFile = "out.hex";
  }
  return run;
}

// How a row shows in the test list: its job and its command.
void PrintTo(const Command& command, std::ostream* out) {
  *out << command.job->name << ", " << command.letter;
}

// Each command of the table left unanswered, one CTest case each.
class TarvikCommandUnanswered : public testing::TestWithParam<Command> {};

TEST_P(TarvikCommandUnanswered, EndsTheJobWithTheLinkSummary) {
  const Command& command = GetParam();
  FaultExpect expect;
  expect.lines = {NoReply(Bare(command.letter)), LinkSummary};
  expect.exitCode = 64 + command.extra;
  expect.mayFollow = command.mayFollow;
  expect.successes = command.before;
  expect.keptFile = command.job == &ReadFlash;
  // ESC is the only way out of the wait; it is typed once the box is quiet.
  Check(RunFault(RunOf(command, "silent=" + command.letter, "\x1b")), expect);
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, TarvikCommandUnanswered, testing::ValuesIn(Commands),
                         fault_run::RowNames());

// The chip refuses (ESC), or the box answers what no command expects: every
// command whose reply is a status, with each of the two answers.
using AnsweredCommand = fault_run::AnsweredCommand<Command>;
const std::vector<AnsweredCommand> AnsweredCommands = fault_run::AnsweredCommands(
    Commands, [](const Command& command, const Answer&) { return !command.dataReply; });

class TarvikCommandAnswered : public testing::TestWithParam<AnsweredCommand> {};

TEST_P(TarvikCommandAnswered, RefusedOrWronglyEndsTheJobWithItsSummary) {
  const Command& command = *GetParam().command;
  const Answer& answer = GetParam().answer;
  // An instruction's answer is its data byte and then the status.
  const std::string reply =
      Bare(command.letter) == ":" ? std::string("00") + answer.bytes : answer.bytes;
  const bool refused = answer.value == 32;
  FaultExpect expect;
  expect.lines = {*answer.summary};
  expect.exitCode = answer.value + command.extra + (refused ? command.refusedExtra : 0);
  expect.mayFollow = refused ? command.refusedMayFollow : command.mayFollow;
  expect.successes = command.before;
  // The chip's refusal is no odd reply; the second selection's "P" is
  // answered "?" by a box that knows no device code 0x38.
  if (!refused) {
    expect.err = fault_run::QuestionMarkExplained("tarvik", Bare(command.letter));
  } else {
    expect.err = command.refusedExtra != 0 ? fault_run::QuestionMarkExplained("tarvik", "P") : "";
  }
  Check(RunFault(RunOf(command, "reply=" + command.letter + ":" + reply, "")), expect);
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, TarvikCommandAnswered, testing::ValuesIn(AnsweredCommands),
                         fault_run::RowNames());

TEST(ExchangeFaults, TheSignatureUnansweredOrWrong) {
  const std::string mismatch = program_texts::SignatureMismatch;
  FaultExpect silent;
  silent.lines = {" Сигнатурные байты: Ошибка при выполнении команды \"s\"", mismatch, LinkSummary};
  silent.exitCode = 4 + 64;
  // The next exchange after the fault is the box's timing setting.
  silent.mayFollow = "BL";
  Check(RunFault(RunOf(Commands[0], "silent=s", "\x1b")), silent);

  // A wrong chip: the write does not go on without its signature.
  FaultRun wrong = RunOf(Commands[0], "signature=1E9501", "");
  wrong.args = {"ATMEGA8", "W", "F", "{dir}fw.hex"};
  wrong.keys = "n";
  FaultExpect refused;
  refused.lines = {mismatch};
  refused.exitCode = 4;
  const fault_run::FaultResult result = RunFault(wrong);
  Check(result, refused);
  EXPECT_EQ(memory_run::Count(memory_run::ReadTrace(result.dir + "wire.trace"), 'c'), 0u);
}

TEST(ExchangeFaults, DetectionFindsNoBoxThatFailsItsIdentification) {
  fault_run::CheckIdentificationFaults(
      [](const std::string& fault) { return RunOf(Commands[0], fault, ""); });
}

TEST(ExchangeFaults, LineErrorsFloodsAndChipsThatDoNotWork) {
  struct Case {
    const char* what;
    const Job* job;
    std::string fault;
    std::string keys;
    FaultExpect expect;
  };
  const Case cases[] = {
      // Byte 100 the box sends lies in the read's third record.
      {"framing error in a read",
       &ReadFlash,
       "lineerror=framing@100",
       "",
       {{LinkSummary}, 64, "AL", true, {}, false, "", {}}},
      // Bytes 37 to 52 are the write's acknowledgements.
      {"overrun in a write",
       &WriteFlash,
       "lineerror=overrun@45",
       "",
       {{LinkSummary}, 64, "AL", false, {WriteTestDone}, false, "", {}}},
      // More than the ring holds. The command after it takes a flood byte
      // for its reply, which ends the job.
      {"flood after the identification",
       &WriteFlash,
       "flood=100",
       "",
       {{LinkSummary}, 64, "TL", false, {}, false, "", {}}},
      {"flood during a write",
       &WriteFlash,
       "flood=100@A#2",
       "",
       {{LinkSummary}, 64, "cAL", false, {WriteTestDone}, false, "", {}}},
      {"flood during a read",
       &ReadFlash,
       "flood=100@A#3",
       "",
       {{LinkSummary}, 64, "RAL", true, {}, false, "", {}}},
      // A chip that stays busy keeps the box from answering the page write.
      {"chip busy in its page write",
       &WriteFlash,
       "silent=m",
       "\x1b",
       {{NoReply("m"), LinkSummary}, 64, "AL", false, {WriteTestDone}, false, "", {}}},
      {"chip busy in its erase",
       &Erase,
       "silent=e",
       "\x1b",
       {{NoReply("e"), LinkSummary}, 64, "AL", false, {}, false, "", {}}},
      // A worn chip takes nothing: the verification stops at the first word.
      {"chip that does not take programming",
       &WriteFlash,
       "writefail",
       "",
       {{" Ошибка при сравнении по адресу:  00000000!"},
        8,
        "AL",
        false,
        {WriteTestDone, WriteDone},
        false,
        "",
        {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Command command{};
    command.job = c.job;
    Check(RunFault(RunOf(command, c.fault, c.keys)), c.expect);
  }
}

// Two odd replies in one run: the first is the one explained.
TEST(ExchangeFaults, OnlyTheFirstOddReplyIsExplained) {
  const fault_run::FaultResult result = RunFault(RunOf(Commands[1], "reply=x:55,reply=L:21", ""));
  FaultExpect expect;
  expect.lines = {LinkSummary};
  expect.exitCode = 64;
  expect.err =
      "tarvik: the box answered 'U' to 'x': a status was expected, CR (done) or ESC (the chip "
      "refused)\n";
  Check(result, expect);
  // The second came all the same.
  ASSERT_FALSE(result.trace.empty());
  EXPECT_EQ(wire_trace::Text(result.trace.back()), "> 4C < 21 # reply injected");
}

// Boxes of other makes as they are met: a name no model has, an F that
// hangs the box, no link test, "!" where no chip answers. Each ends as the
// programs end such a run, with a stderr line that says what happened.
TEST(ExchangeFaults, BoxesOfOtherMakes) {
  struct Case {
    const char* what;
    const Job* job;
    std::string box;
    std::map<std::string, std::string> env;
    FaultExpect expect;
  };
  FaultExpect otherName;
  otherName.lines = {program_texts::NoBoxFound};
  otherName.exitCode = 128;
  otherName.mayFollow = "FSV";
  otherName.err = fault_run::SearchReport(
      "tarvik",
      "115200 baud: F no reply; 19200 baud: F '?' (a command it does not know), S 'AVR-ISP' (not "
      "a model these programs drive)");

  FaultExpect hung = otherName;
  hung.mayFollow = "S";  // the search goes on; the box answers nothing more
  hung.err = fault_run::SearchReport("tarvik",
                                     "115200 baud: F no reply; 19200 baud: F no reply, S no reply");

  FaultExpect named;
  named.successes = {WriteTestDone, WriteDone, VerifyDone};
  named.err = "";

  FaultExpect noLinkTest;
  noLinkTest.lines = {" Нет ответа!", LinkSummary};
  noLinkTest.exitCode = 192;
  noLinkTest.err =
      "tarvik: the box answered '?' to the link test: a standard box does not have it (the own "
      "family does)\n";

  FaultExpect noChip;
  noChip.lines = {LinkSummary};
  noChip.exitCode = 64;
  noChip.err =
      "tarvik: the box answered '!' on entering programming mode: no chip answers on its "
      "programming lines (socket, supply, the chip's clock)\n";

  const std::string hangs = "model=avrisp,chip=ATMEGA8,hang=F";
  const Case cases[] = {
      {"a name no model has", &LinkTest, "model=avrisp,name=AVR-ISP", {}, otherName},
      {"F hangs the box", &WriteFlash, hangs, {}, hung},
      {"F hangs the box, which is named", &WriteFlash, hangs, {{"TARVIK_BOX1", "standard"}}, named},
      {"no link test", &LinkTest, "model=avrisp,chip=ATMEGA8", {}, noLinkTest},
      {"no chip answers", &Erase, "model=avrisp,chip=none,nochip=21", {}, noChip},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FaultRun run = RunOf(Commands[0], "", "");
    run.args = c.job->args;
    run.box = c.box;
    run.env = c.env;
    Check(RunFault(run), c.expect);
  }
}

// Port settings that are likely slips are said on stderr, one line, besides
// what the run makes of them: an empty TARVIK_COMn is no port, a box given no
// chip= has an empty socket (chip=none asks for one and is not said).
TEST(ExchangeFaults, PortSettingsThatAreLikelySlipsAreSaid) {
  const std::string questionMarkToP = fault_run::QuestionMarkExplained("tarvik", "P");
  struct Case {
    const char* what;
    const char* program;
    std::map<std::string, std::string> env;
    int exitCode;
    std::string err;
  };
  const Case cases[] = {
      {"TARVIK_COM1 empty",
       "tarvik",
       {{"TARVIK_COM1", ""}},
       128,
       // Then the search's report: nothing anywhere.
       "tarvik: TARVIK_COM1 is empty: COM1 is taken as absent\n"
       "tarvik: COM1 (TARVIK_COM1 empty): nothing attached\n"
       "tarvik: COM2 (none): nothing attached\n"
       "tarvik: COM3 (none): nothing attached\n"
       "tarvik: COM4 (none): nothing attached\n"},
      {"TARVIK_COM3 empty, the box on COM1",
       "veltar",
       {{"TARVIK_COM1", "emu:model=tarvik,chip=AT17LV65"}, {"TARVIK_COM3", ""}},
       0,
       "veltar: TARVIK_COM3 is empty: COM3 is taken as absent\n"},
      {"a box without chip=",
       "tarvik",
       {{"TARVIK_COM1", "emu:model=tarvik"}},
       96,
       // The box's own model answers the second selection's "P" with "?".
       "emulated box on COM1: no chip in the socket (add chip=NAME)\n" + questionMarkToP},
      {"veltar's box on COM2 without chip=",
       "veltar-plain",
       {{"TARVIK_COM2", "emu:model=tarvik,trace=/dev/null"}},
       32,
       "emulated box on COM2: no chip in the socket (add chip=NAME)\n"},
      {"an empty socket asked for",
       "tarvik",
       {{"TARVIK_COM1", "emu:model=tarvik,chip=none"}},
       96,
       questionMarkToP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = testing_support::MakeTempDir() + "/";
    const bool tarvik = std::string(c.program) == "tarvik";
    std::vector<std::string> args = tarvik ? std::vector<std::string>{"ATMEGA8", "R", "F", "YES"}
                                           : std::vector<std::string>{"AT17LV65", "R", "YES"};
    args.push_back(dir + "out.hex");
    const testing_support::ProgramResult result =
        testing_support::RunProgram({c.program, args, c.env, ""});
    EXPECT_EQ(result.exitCode, c.exitCode) << result.out;
    EXPECT_EQ(result.err, c.err);
  }
}

// A standard box that takes F for a command of its own and then waits for
// ever, on a real device: the first search leaves it hung, and the report
// says what to do; named "standard", a box fresh from its power switch is
// found and never sees an F.
TEST(ExchangeFaults, ABoxHungByFIsExplainedAndNamingItsKindKeepsFAway) {
  using testing_support::BoxOnPty;
  using testing_support::RunProgram;
  const std::string dir = testing_support::MakeTempDir() + "/";
  const std::string hungTrace = dir + "hung.trace";
  const std::map<std::string, std::string> standard = {{"TARVIK_BOX1", "standard"}};
  {
    BoxOnPty box("model=avrisp,chip=ATMEGA8,hang=F,trace=" + hungTrace);
    const auto first =
        RunProgram({"tarvik", {"ATMEGA8", "YES"}, {{"TARVIK_COM1", box.path()}}, ""});
    EXPECT_EQ(first.exitCode, 128) << first.out;
    const std::string none =
        "tarvik: COM2 (none): nothing attached\n"
        "tarvik: COM3 (none): nothing attached\n"
        "tarvik: COM4 (none): nothing attached\n";
    EXPECT_EQ(first.err, "tarvik: COM1 (" + box.path() +
                             "): 115200 baud: F no reply; 19200 baud: F no reply, S no reply (a "
                             "box that stopped answering after F may be a standard box that "
                             "takes F as a command: power it off and on, then name its kind, see "
                             "TARVIK_BOXn)\n" +
                             none);
    // Still hung: the kind alone does not mend it, and without F no hint.
    auto env = standard;
    env["TARVIK_COM1"] = box.path();
    const auto second = RunProgram({"tarvik", {"ATMEGA8", "YES"}, env, ""});
    EXPECT_EQ(second.exitCode, 128) << second.out;
    EXPECT_EQ(second.err, "tarvik: COM1 (" + box.path() + "): 19200 baud: S no reply\n" + none);
  }
  std::vector<std::string> notes;
  for (const auto& command : wire_trace::Read(hungTrace)) {
    notes.push_back(wire_trace::CommandText(command.sent) + " " + command.note.substr(0, 7));
  }
  EXPECT_EQ(notes, (std::vector<std::string>{"F dropped", "F hangs", "S hung", "S hung"}));

  const std::string freshTrace = dir + "fresh.trace";
  {
    BoxOnPty fresh("model=avrisp,chip=ATMEGA8,hang=F,trace=" + freshTrace);
    auto env = standard;
    env["TARVIK_COM1"] = fresh.path();
    const auto found = RunProgram({"tarvik", {"ATMEGA8", "YES"}, env, ""});
    EXPECT_EQ(found.exitCode, 0) << found.out << found.err;
    EXPECT_NE(found.out.find(" Программатор AVR ISP, версия , подключен к СОМ1.\n"),
              std::string::npos)
        << found.out;
    EXPECT_EQ(found.err, "");
  }
  std::vector<std::string> sent;
  for (const auto& command : wire_trace::Read(freshTrace)) {
    sent.push_back(wire_trace::CommandText(command.sent));
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"S", "V", "T 76", "P", "s", "L"}));
}

}  // namespace
