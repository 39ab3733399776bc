// veltar against an emulated box that fails: every command it sends left
// unanswered (ESC ends the wait), refused by the chip, or answered with a
// wrong byte; line errors and floods; a chip that stays busy on its page
// poll; read and input files that fail; databases without a usable entry.
// veltar-plain runs the same code: its own rows are the signal faults.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/faults/fault_run.h"
#include "tests/support/hex_fixtures.h"
#include "tests/support/program_texts.h"
#include "tests/support/terminal_run.h"

namespace {

using fault_run::Answer;
using fault_run::Bare;
using fault_run::Check;
using fault_run::ChipSummary;
using fault_run::FaultExpect;
using fault_run::FaultRun;
using fault_run::Job;
using fault_run::LinkSummary;
using fault_run::NoReply;
using fault_run::RunFault;

using program_texts::VerifyDone;
using program_texts::WriteDone;

// 32 bytes at 0; the image is the whole chip, zero beyond them.
const std::string Firmware = hex_fixtures::Text(
    {hex_fixtures::Record(0, 0, hex_fixtures::Pattern(0, 16)),
     hex_fixtures::Record(0x10, 0, hex_fixtures::Pattern(0x10, 16)), ":00000001FF"});

// The write verifies what it wrote.
const Job Write{"write", {"AT17LV65", "W", "YES", "{dir}fw.hex"}};
const Job Read{"read", {"AT17LV65", "R", "YES", "{dir}out.hex"}};
const Job Read33{"read at 3.3 V", {"AT17LV65", "R", "3.3", "YES", "{dir}out.hex"}};
const Job Config{"configuration write", {"AT17LV65", "WF", "ON", "OE", "YES"}};

FaultRun RunOf(const Job& job, const std::string& fault, const std::string& keys) {
  FaultRun run;
  run.program = "veltar";
  run.args = job.args;
  run.box = "model=tarvik,chip=AT17LV65" + (fault.empty() ? "" : "," + fault);
  run.keys = keys;
  run.files = {{"fw.hex", Firmware}};
  if (job.args[1] == "R") {
    // An earlier read, which a failed one leaves as it was.
    run.files["out.hex"] = Firmware;
    run.readFile = "out.hex";
  }
  return run;
}

struct Command {
  const Job* job;
  std::string letter;  // as the box's fault options name it, with #N
  // The success lines of the steps before it, which went through.
  std::vector<std::string> before = {};
  // After the failure only "L" goes to the box; nothing after "L" itself.
  std::string mayFollow = "L";
  // Sent without an argument byte, and neither "d" nor "H": the reply is
  // data, so ESC and a wrong byte are no faults.
  bool dataReply = false;
  // After the chip refused, the open transfer is still closed with "H".
  std::string refusedMayFollow = "L";
};

// Every command veltar sends to the box, at a place in a job. Family 1
// addresses with "G" and two "C" bytes; the write's data begin with "C" #3,
// its first page closes with "H" #1 and is polled with "G" #2.
const std::vector<Command> Commands = {
    {.job = &Write, .letter = "T#1"},
    {.job = &Write, .letter = "x", .dataReply = true},
    {.job = &Write, .letter = "P"},
    {.job = &Write, .letter = "G#1"},
    {.job = &Write, .letter = "C#1"},
    {.job = &Write, .letter = "C#3"},
    {.job = &Write, .letter = "H#1"},
    {.job = &Write, .letter = "G#2"},
    // The verification after the write.
    {.job = &Write, .letter = "R#1", .before = {WriteDone}, .dataReply = true},
    {.job = &Write, .letter = "d#1", .before = {WriteDone}, .refusedMayFollow = "HL"},
    {.job = &Write,
     .letter = "L",
     .before = {WriteDone, VerifyDone},
     .mayFollow = "",
     .dataReply = true},
    {.job = &Write,
     .letter = "y",
     .before = {WriteDone, VerifyDone},
     .mayFollow = "",
     .dataReply = true},
    {.job = &Read, .letter = "R#40", .dataReply = true},
    // The read's end, after every byte came.
    {.job = &Read, .letter = "d#1", .refusedMayFollow = "HL"},
    {.job = &Read, .letter = "H#1"},
    {.job = &Read33, .letter = "3", .dataReply = true},
    {.job = &Config, .letter = "G#1"},
    {.job = &Config, .letter = "C#3", .refusedMayFollow = "HL"},
    {.job = &Config, .letter = "H#1"},
};

// The box failed: the summary line, 64, and after the failure only the
// commands in mayFollow.
FaultExpect LinkFailure(const std::string& mayFollow, bool keptFile = false) {
  FaultExpect expect;
  expect.lines = {LinkSummary};
  expect.exitCode = 64;
  expect.mayFollow = mayFollow;
  expect.keptFile = keptFile;
  return expect;
}

bool IsRead(const Job& job) {
  return job.args[1] == "R";
}

// How a row shows in the test list: its job and its command.
void PrintTo(const Command& command, std::ostream* out) {
  *out << command.job->name << ", " << command.letter;
}

// Each command of the table left unanswered, one CTest case each.
class VeltarCommandUnanswered : public testing::TestWithParam<Command> {};

TEST_P(VeltarCommandUnanswered, EndsTheJobWithTheLinkSummary) {
  const Command& command = GetParam();
  FaultExpect expect;
  expect.lines = {NoReply(Bare(command.letter)), LinkSummary};
  expect.exitCode = 64;
  expect.mayFollow = command.mayFollow;
  expect.successes = command.before;
  expect.keptFile = IsRead(*command.job);
  Check(RunFault(RunOf(*command.job, "silent=" + command.letter, "\x1b")), expect);
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, VeltarCommandUnanswered, testing::ValuesIn(Commands),
                         fault_run::RowNames());

// Every command whose reply is a status, refused by the chip (ESC) or
// answered with what no command expects.
using AnsweredCommand = fault_run::AnsweredCommand<Command>;
const std::vector<AnsweredCommand> AnsweredCommands =
    fault_run::AnsweredCommands(Commands, [](const Command& command, const Answer& answer) {
      if (command.dataReply) return false;
      // A refused address is tried again (the next "G" of the page poll is
      // the same): AnAddressRefusedOnEveryTry refuses every one.
      return answer.value != 32 ||
             (command.letter != "G#1" && command.letter != "C#1" && command.letter != "G#2");
    });

class VeltarCommandAnswered : public testing::TestWithParam<AnsweredCommand> {};

TEST_P(VeltarCommandAnswered, RefusedOrWronglyEndsTheJobWithItsSummary) {
  const Command& command = *GetParam().command;
  const Answer& answer = GetParam().answer;
  const bool refused = answer.value == 32;
  FaultExpect expect;
  expect.lines = {*answer.summary};
  expect.exitCode = answer.value;
  expect.mayFollow = refused ? command.refusedMayFollow : command.mayFollow;
  expect.successes = command.before;
  expect.keptFile = IsRead(*command.job);
  expect.err = refused ? "" : fault_run::QuestionMarkExplained("veltar", Bare(command.letter));
  Check(RunFault(RunOf(*command.job, "reply=" + command.letter + ":" + answer.bytes, "")), expect);
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, VeltarCommandAnswered, testing::ValuesIn(AnsweredCommands),
                         fault_run::RowNames());

TEST(VeltarFaults, AnAddressRefusedOnEveryTry) {
  for (const char* letter : {"G", "C"}) {
    SCOPED_TRACE(letter);
    FaultExpect expect;
    expect.lines = {ChipSummary};
    expect.exitCode = 32;
    // The tries: "G" again, with "C" when it was the address byte that failed.
    expect.mayFollow = std::string("GL") + (letter[0] == 'C' ? "C" : "");
    const fault_run::FaultResult result =
        RunFault(RunOf(Write, std::string("reply=") + letter + ":1B", ""));
    Check(result, expect);
    EXPECT_EQ(memory_run::Count(memory_run::ReadTrace(result.dir + "wire.trace"), 'G'), 15u);
  }
}

// A box that answers "P" with "!" when no memory is there: a failed
// exchange, and the stderr line says what it means.
TEST(VeltarFaults, AnEmptySocketAnsweredWithBang) {
  FaultRun run = RunOf(Read, "nochip=21", "");
  run.box = "model=tarvik,chip=none,nochip=21";
  FaultExpect expect = LinkFailure("L", true);
  expect.err =
      "veltar: the box answered '!' on entering programming mode: no chip answers on its "
      "programming lines (socket, supply, the chip's clock)\n";
  Check(RunFault(run), expect);
}

TEST(VeltarFaults, DetectionFindsNoBoxThatFailsItsIdentification) {
  fault_run::CheckIdentificationFaults(
      [](const std::string& fault) { return RunOf(Write, fault, ""); });
}

TEST(VeltarFaults, LineErrorsAndFloods) {
  struct Case {
    const char* what;
    const Job* job;
    std::string fault;
    FaultExpect expect;
  };
  const Case cases[] = {
      // Byte 100 the box sends lies in the read's data.
      {"framing error in a read", &Read, "lineerror=framing@100", LinkFailure("L", true)},
      {"overrun in a write", &Write, "lineerror=overrun@45", LinkFailure("L")},
      // More than the ring holds, before programming mode: it does not begin.
      {"flood after the identification", &Write, "flood=100", LinkFailure("L")},
      // The reads take the flood for their data; the end of the read, out of
      // step, finds it.
      {"flood during a read", &Read, "flood=100@R#3", LinkFailure("RdL", true)},
      {"flood during a write", &Write, "flood=100@C#5", LinkFailure("CL")},
      // In the pause after the step's STOP: all was acknowledged, but the link
      // failed before the end.
      {"flood after a configuration step", &Config, "flood=100@H#1", LinkFailure("L")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fault_run::FaultResult result = RunFault(RunOf(*c.job, c.fault, ""));
    Check(result, c.expect);
    if (std::string(c.what) == "flood after the identification") {
      EXPECT_EQ(memory_run::Count(memory_run::ReadTrace(result.dir + "wire.trace"), 'T'), 0u);
    }
  }
}

// A chip that never takes its address again after the first page: the poll
// goes on until ESC, typed at the terminal, ends it.
TEST(VeltarFaults, AChipThatStaysBusyOnItsPagePoll) {
  const std::string dir = testing_support::MakeTempDir() + "/";
  testing_support::WriteFile(dir + "fw.hex", Firmware);
  testing_support::TerminalRun run;
  run.args = {"AT17LV65", "W", "YES", dir + "fw.hex"};
  run.env["TARVIK_COM1"] = "emu:model=tarvik,chip=AT17LV65,busy,trace=" + dir + "wire.trace";
  // The mark before byte 0x3F: the first page closes right after it, and the
  // polls have long begun when ESC comes.
  run.steps = {{.waitFor = " 0000003F", .keys = "\x1b", .delayMs = 300}};
  const testing_support::TerminalResult result = RunOnTerminal("veltar", run);
  // ESC ends the poll where it finds it: in the wait for a reply (that poll
  // counts as unanswered), or once a refusal has come (the chip's fault).
  if (result.exitCode == 64) {
    EXPECT_NE(result.screen.find(NoReply("G")), std::string::npos) << result.screen;
    EXPECT_NE(result.screen.find(LinkSummary), std::string::npos) << result.screen;
  } else {
    EXPECT_EQ(result.exitCode, 32) << result.screen;
    EXPECT_NE(result.screen.find(ChipSummary), std::string::npos) << result.screen;
  }
  EXPECT_EQ(result.screen.find(WriteDone), std::string::npos) << result.screen;
  EXPECT_EQ(result.after.c_lflag, result.before.c_lflag);
  EXPECT_EQ(result.after.c_iflag, result.before.c_iflag);
  // The polls were refused; after the last one only "L" went out.
  const auto wire = memory_run::ReadTrace(dir + "wire.trace");
  ASSERT_GE(wire.size(), 2u);
  EXPECT_EQ(wire.back().sent, "L");
  EXPECT_EQ(wire[wire.size() - 2].sent, "G A6");
  EXPECT_GT(memory_run::Count(wire, 'G'), 2u);
}

TEST(VeltarFaults, FilesThatFail) {
  // The read file on a full disk: the run ends at the first record.
  {
    FaultRun run = RunOf(Read, "", "");
    run.args = {"AT17LV65", "R", "YES", "/dev/full"};
    FaultExpect expect;
    expect.text = " Ошибка выполнения 28: No space left on device";
    expect.exitCode = 28;
    const fault_run::FaultResult result = RunFault(run);
    Check(result, expect);
    fault_run::ExpectEndedBeforeLeaving(result);
  }
  // An input file that is not there, or is a directory: found, then nothing.
  for (const char* file : {"{dir}vanished.hex", "{dir}"}) {
    SCOPED_TRACE(file);
    FaultRun run = RunOf(Write, "", "");
    run.args = {"AT17LV65", "W", "YES", file};
    FaultExpect expect;
    expect.lines = {" Ошибка при открытии файла!\a"};
    expect.exitCode = 128;
    expect.mayFollow = "";
    const fault_run::FaultResult result = RunFault(run);
    Check(result, expect);
    EXPECT_EQ(result.trace.size(), 1u);
  }
}

TEST(VeltarFaults, DatabasesThatHoldNoUsableEntry) {
  const std::string entry =
      "DEVICE AT17LV65\n"
      "  device code:         $C1\n"
      "  chip family:         1\n"
      "  memory bytes:        8192\n"
      "  page bytes:          64\n";
  const std::string badData = " Ошибка в данных файла конфигурации.";
  const std::string unknown = " Нет такого кристалла в списке!\a";
  struct Case {
    const char* what;
    std::string database;
    std::string message;
  };
  const Case cases[] = {
      {"missing", "<none>", " Потерян файл конфигурации."},
      {"empty", "\n", unknown},
      {"the name on the last line", "DEVICE AT17LV65", unknown},
      {"cut off in the middle of the entry", entry.substr(0, entry.find("  memory bytes")),
       badData},
      {"a value line over 255 bytes",
       "DEVICE AT17LV65\n  device code:" + std::string(300, ' ') + "$C1\n" +
           entry.substr(entry.find("  chip family")),
       badData},
      {"binary bytes in a value",
       "DEVICE AT17LV65\n  device code: $C\x01\xFF\n" + entry.substr(entry.find("  chip family")),
       badData},
      {"a memory the read file cannot address",
       entry.substr(0, entry.find("  memory bytes")) + "  memory bytes: 999999\n  page bytes: 64\n",
       badData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FaultRun run = RunOf(Read, "", "");
    run.database = c.database;
    FaultExpect expect;
    expect.lines = {c.message};
    expect.exitCode = 128;
    expect.boxUntouched = true;
    Check(RunFault(run), expect);
  }
}

}  // namespace
