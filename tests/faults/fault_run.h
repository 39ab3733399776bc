// One fault case run end to end: the program against the emulated box (or
// no box), and the checks every fault must pass: its message, its exit code,
// no success line, nothing sent to the chip after the box failed, and a read
// file that a failed read leaves as it was.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/memory_run.h"
#include "tests/support/program_texts.h"
#include "tests/support/read_target.h"
#include "tests/support/run_program.h"
#include "tests/support/wire_trace.h"

namespace fault_run {

// Lines that only a run that went through prints.
inline const std::vector<std::string> SuccessLines = {program_texts::WriteDone,
                                                      program_texts::VerifyDone,
                                                      program_texts::ReadDone,
                                                      " Готово.",
                                                      " Завершено.",
                                                      " Успешно завершена."};

// The success lines of the output, in order.
inline std::vector<std::string> SuccessesIn(const std::string& out) {
  std::vector<std::string> found;
  for (const std::string& line : memory_run::Lines(out)) {
    for (const std::string& success : SuccessLines) {
      if (line == success) found.push_back(line);
    }
  }
  return found;
}

// The closing lines of a job a fault ended: the box's side or the chip's.
using program_texts::ChipSummary;
using program_texts::LinkSummary;

// A table row's name for CTest, in letters, digits and underscores: the
// job's words and the command's letter with its count ("write flash", "T#1"
// gives WriteFlash_T_1), then what the box answered, if anything.
inline std::string CaseName(const std::string& job, const std::string& letter,
                            const std::string& answer = "") {
  std::string name;
  bool wordStart = true;
  for (char c : job) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      name += wordStart ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      wordStart = false;
    } else {
      wordStart = c == ' ';
    }
  }
  name += '_';
  for (char c : letter) {
    if (c == '#') {
      name += '_';
    } else if (c == ':') {
      name += "Colon";
    } else if (c == ';') {
      name += "Semicolon";
    } else if (c == '.') {
      name += "Dot";
    } else {
      name += c;
    }
  }
  if (!answer.empty()) name += "_" + answer;
  return name;
}

// The report of a command that the box did not answer as it should.
inline std::string NoReply(const std::string& letter) {
  return " Ошибка при выполнении команды \"" + letter + "\"";
}

// A job of the program: its name in the test list and its command line.
struct Job {
  const char* name;
  std::vector<std::string> args;
};

// A command's letter as the program's messages name it: without its count.
inline std::string Bare(const std::string& letter) {
  return letter.substr(0, letter.find('#'));
}

struct FaultRun {
  std::string program = "tarvik";
  std::vector<std::string> args;  // "{dir}" stands for the run's directory, with its slash
  std::string box;                // options of the emulated box on COM1; empty: nothing there
  std::string keys;
  std::map<std::string, std::string> files;  // written into the run's directory
  // FEATURE.CFG of the run; empty: the shipped one. "<none>": no file.
  std::string database;
  int signalNumber = 0;  // sent once the output holds signalAfter
  std::string signalAfter;
  long fileSizeLimit = 0;                  // see ProgramRun
  std::map<std::string, std::string> env;  // added to the run's environment
  // The read file of the run (in its directory) whose state before the run
  // the result keeps, for FaultExpect::keptFile.
  std::string readFile;
};

struct FaultExpect {
  std::vector<std::string> lines;  // each printed as a whole line
  int exitCode = 0;
  // Command letters the program may still send once the box has failed
  // (the address and the end of programming mode, none of them to the chip).
  std::string mayFollow = "AL";
  // The run's read file (FaultRun::readFile) stays as it was before the run.
  bool keptFile = false;
  // The success lines of the steps that went through before the fault.
  std::vector<std::string> successes;
  // The box never hears a command: the run ends before it looks for one.
  bool boxUntouched = false;
  // Printed somewhere, not necessarily on a line of its own.
  std::string text;
  // Standard error exactly, when given.
  std::optional<std::string> err;
};

struct FaultResult {
  int exitCode = -1;
  std::string out;
  std::string err;
  std::string dir;
  std::vector<wire_trace::WireCommand> trace;           // the wire trace, line by line
  std::optional<testing_support::ReadTarget> readFile;  // as it was before the run
};

inline std::string Expand(const std::string& text, const std::string& dir) {
  std::string out = text;
  for (std::size_t at = out.find("{dir}"); at != std::string::npos; at = out.find("{dir}"))
    out.replace(at, 5, dir);
  return out;
}

// prepare, when given, is called with the run's directory before the run.
inline FaultResult RunFault(const FaultRun& fault,
                            const std::function<void(const std::string&)>& prepare = {}) {
  FaultResult result;
  result.dir = testing_support::MakeTempDir() + "/";
  if (prepare) prepare(result.dir);
  testing_support::ProgramRun run;
  run.program = fault.program;
  for (const std::string& arg : fault.args) run.args.push_back(Expand(arg, result.dir));
  for (const auto& [name, contents] : fault.files)
    testing_support::WriteFile(result.dir + name, contents);
  if (!fault.database.empty()) {
    if (fault.database != "<none>")
      testing_support::WriteFile(result.dir + "FEATURE.CFG", fault.database);
    run.env["TARVIKDIR"] = result.dir;
  }
  const std::string trace = result.dir + "wire.trace";
  if (!fault.box.empty()) run.env["TARVIK_COM1"] = "emu:" + fault.box + ",trace=" + trace;
  run.keys = fault.keys;
  run.signalNumber = fault.signalNumber;
  run.signalAfter = fault.signalAfter;
  run.fileSizeLimit = fault.fileSizeLimit;
  for (const auto& [name, value] : fault.env) run.env[name] = Expand(value, result.dir);
  run.timeoutSeconds = 20;
  if (!fault.readFile.empty()) result.readFile.emplace(result.dir, fault.readFile);
  const testing_support::ProgramResult ran = testing_support::RunProgram(run);
  result.exitCode = ran.exitCode;
  result.out = ran.out;
  result.err = ran.err;
  result.trace = wire_trace::Read(trace);
  return result;
}

// The command letter of a trace line, 0 for a line of unrequested bytes.
inline char LetterOf(const wire_trace::WireCommand& command) {
  return command.sent.empty() ? 0 : static_cast<char>(command.sent[0]);
}

// Where the box failed: the first command it did not answer as it should,
// or the first byte it sent unrequested or with a line error.
inline std::size_t FaultLine(const std::vector<wire_trace::WireCommand>& trace) {
  for (std::size_t k = 0; k < trace.size(); ++k) {
    const std::string& note = trace[k].note;
    if (note.find("silent") != std::string::npos ||
        note.find("reply injected") != std::string::npos ||
        note.find("unrequested") != std::string::npos || note.rfind("hang", 0) == 0 ||
        trace[k].lineError) {
      return k;
    }
  }
  return trace.size();
}

// The run ended at the failure: the box heard commands, and no end of
// programming mode last.
inline void ExpectEndedBeforeLeaving(const FaultResult& result) {
  ASSERT_FALSE(result.trace.empty());
  EXPECT_NE(LetterOf(result.trace.back()), 'L') << wire_trace::Text(result.trace.back());
}

inline void Check(const FaultResult& result, const FaultExpect& expect) {
  EXPECT_EQ(result.exitCode, expect.exitCode) << result.out;
  for (const std::string& line : expect.lines)
    EXPECT_TRUE(memory_run::HasLine(result.out, line)) << "missing: " << line << "\n" << result.out;
  if (!expect.text.empty()) {
    EXPECT_NE(result.out.find(expect.text), std::string::npos) << result.out;
  }
  if (expect.err) {
    EXPECT_EQ(result.err, *expect.err) << result.out;
  }
  EXPECT_EQ(SuccessesIn(result.out), expect.successes) << result.out;
  if (expect.boxUntouched) {
    EXPECT_TRUE(result.trace.empty()) << wire_trace::Text(result.trace.front());
  }
  const std::size_t fault = FaultLine(result.trace);
  for (std::size_t k = fault + 1; k < result.trace.size(); ++k) {
    const char letter = LetterOf(result.trace[k]);
    if (letter == 0) continue;
    EXPECT_NE(expect.mayFollow.find(letter), std::string::npos)
        << "sent after the fault: " << wire_trace::Text(result.trace[k]);
  }
  if (expect.keptFile) {
    ASSERT_TRUE(result.readFile.has_value());
    result.readFile->ExpectUnchanged();
  }
}

// What the box answers in place of a status: the chip's refusal (ESC), or a
// byte no command expects; the summary line and the exit code each brings.
struct Answer {
  const char* bytes;
  const std::string* summary;
  int value;
};
inline const Answer Refused{"1B", &ChipSummary, 32};
inline const Answer Wrong{"3F", &LinkSummary, 64};

// The stderr line of a run whose first odd reply was "?" to letter.
inline std::string QuestionMarkExplained(const std::string& program, const std::string& letter) {
  return program + ": the box answered '?' to '" + letter +
         "': a status was expected, CR (done) or ESC (the chip refused)\n";
}

// The search's lines when only COM1 has something attached and it answered
// as report says.
inline std::string SearchReport(const std::string& program, const std::string& report) {
  std::string lines = program + ": COM1 (the emulated box): " + report + "\n";
  for (int com = 2; com <= 4; ++com) {
    lines += program + ": COM" + std::to_string(com) + " (none): nothing attached\n";
  }
  return lines;
}

// A row of a program's command table with one of the two answers.
template <class Command>
struct AnsweredCommand {
  const Command* command;
  Answer answer;
};

// Every row of the table with each answer, where keep(row, answer) holds.
template <class Command, class Keep>
std::vector<AnsweredCommand<Command>> AnsweredCommands(const std::vector<Command>& commands,
                                                       Keep keep) {
  std::vector<AnsweredCommand<Command>> cases;
  for (const Answer& answer : {Refused, Wrong}) {
    for (const Command& command : commands) {
      if (keep(command, answer)) cases.push_back({&command, answer});
    }
  }
  return cases;
}

// How an answered row shows in the test list; the row's own PrintTo names it.
template <class Command>
void PrintTo(const AnsweredCommand<Command>& row, std::ostream* out) {
  PrintTo(*row.command, out);
  *out << " answered " << row.answer.bytes;
}

// CTest names of the rows of a command table, answered or not.
template <class Command>
std::string RowName(const Command& command) {
  return CaseName(command.job->name, command.letter);
}
template <class Command>
std::string RowName(const AnsweredCommand<Command>& row) {
  return CaseName(row.command->job->name, row.command->letter, row.answer.bytes);
}
struct RowNames {
  template <class Row>
  std::string operator()(const testing::TestParamInfo<Row>& info) const {
    return RowName(info.param);
  }
};

// Detection finds no box whose identification goes unanswered or wrong;
// runOf gives the program's run with the box's fault option.
inline void CheckIdentificationFaults(const std::function<FaultRun(const std::string&)>& runOf) {
  struct Case {
    const char* fault;
    const char* report;  // what COM1 answered, at 115200 (the own box's rate) and 19200
  };
  for (const Case& c :
       {Case{"silent=F", "115200 baud: F no reply; 19200 baud: F no reply, S no reply"},
        Case{"reply=F:3F",
             "115200 baud: F '?' (a command it does not know); 19200 baud: F no "
             "reply, S no reply"}}) {
    SCOPED_TRACE(c.fault);
    const FaultRun run = runOf(c.fault);
    FaultExpect expect;
    expect.lines = {program_texts::NoBoxFound};
    expect.exitCode = 128;
    expect.mayFollow = "FSV";  // the other rates and models of the search
    expect.err = SearchReport(run.program, c.report);
    Check(RunFault(run), expect);
  }
}

}  // namespace fault_run
