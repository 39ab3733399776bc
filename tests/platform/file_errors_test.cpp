// Files the programs cannot open or read: the console message of the run,
// one stderr line "PROGRAM: PATH: reason", and the exit code; a signal ends a
// read that blocks or never ends as that signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

using testing_support::ProgramResult;
using testing_support::ProgramRun;

const std::string kBox = "emu:model=tarvik,chip=ATMEGA8";

TEST(FileErrorsTest, EachFileThatCannotBeOpenedIsNamedOnStderr) {
  const std::string dir = testing_support::MakeTempDir();
  const std::string empty = dir + "/";
  // The data files' lines also say where they were looked for.
  const std::string kFromTarvikDir = " (TARVIKDIR names the data directory)\n";
  struct Case {
    const char* what;
    std::string program;
    std::vector<std::string> args;
    std::string tarvikDir;
    std::string console;
    std::string stderrLine;
    int exitCode;
  };
  for (const Case& c : {
           Case{"help file",
                "tarvik",
                {},
                empty,
                " Файл справки потерян.\n",
                "tarvik: " + empty + "TARVIK.HLP: No such file or directory" + kFromTarvikDir,
                128},
           Case{"help file of the second build",
                "veltar-plain",
                {},
                empty,
                " Файл справки потерян.\n",
                "veltar-plain: " + empty + "VELTAR.HLP: No such file or directory" + kFromTarvikDir,
                128},
           Case{"database",
                "tarvik",
                {"atmega8", "r", "f", dir + "/out.hex"},
                empty,
                " Потерян файл конфигурации.\n",
                "tarvik: " + empty + "FEATURE.CFG: No such file or directory" + kFromTarvikDir,
                128},
           Case{"HEX file",
                "tarvik",
                {"atmega8", "yes", "w", "f", dir + "/none.hex"},
                testing_support::DataDir(),
                " Ошибка при открытии файла!\n",
                "tarvik: " + dir + "/none.hex: No such file or directory\n",
                128},
           // Opens on Linux but not on DOS: the open error, not a read error.
           Case{"HEX file that is a directory",
                "tarvik",
                {"atmega8", "yes", "w", "f", dir},
                testing_support::DataDir(),
                " Ошибка при открытии файла!\n",
                "tarvik: " + dir + ": Is a directory\n",
                128},
           Case{"read file",
                "tarvik",
                {"atmega8", "yes", "r", "e", dir + "/no/out.hex"},
                testing_support::DataDir(),
                " Ошибка выполнения 2: No such file or directory\n",
                "tarvik: " + dir + "/no/out.hex: No such file or directory\n",
                2},
           // Opens, and fails when the data reaches the disk.
           Case{"read file on a full disk",
                "tarvik",
                {"atmega8", "yes", "r", "e", "/dev/full"},
                testing_support::DataDir(),
                " Ошибка выполнения 28: No space left on device\n",
                "tarvik: /dev/full: No space left on device\n",
                28},
       }) {
    SCOPED_TRACE(c.what);
    ProgramResult result = testing_support::RunProgram(
        {c.program, c.args, {{"TARVIKDIR", c.tarvikDir}, {"TARVIK_COM1", kBox}}, ""});
    EXPECT_EQ(result.exitCode, c.exitCode) << result.out;
    EXPECT_NE(result.out.find(c.console), std::string::npos) << result.out;
    EXPECT_EQ(result.err, c.stderrLine);
    EXPECT_EQ(result.out.find("успешно"), std::string::npos) << result.out;
  }
}

// A run of tarvik ARGS that gets the signal once it is in a file operation:
// detection on the virtual clock takes no time, and its waits flushed the
// banner.
ProgramResult Interrupted(std::vector<std::string> args, int signalNumber) {
  ProgramRun run{"tarvik", std::move(args), {{"TARVIK_COM1", kBox}}, ""};
  run.signalNumber = signalNumber;
  run.signalAfter = " ESC - прерывание работы.";
  run.signalDelayMs = 300;
  run.timeoutSeconds = 20;
  return testing_support::RunProgram(run);
}

TEST(FileErrorsTest, ASignalEndsAReadThatNeverEnds) {
  // One endless line: cut to 255 bytes, and the rest skipped until the signal.
  ProgramResult result = Interrupted({"atmega8", "yes", "w", "f", "/dev/zero"}, SIGTERM);
  EXPECT_EQ(result.exitCode, 128 + SIGTERM) << result.out;
  EXPECT_NE(result.out.find(", подключен к СОМ1.\n"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("Ошибка"), std::string::npos) << result.out;
}

TEST(FileErrorsTest, ASignalThatInterruptsABlockedFileOperationEndsTheRunAsThatSignal) {
  const std::string dir = testing_support::MakeTempDir();
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  {
    SCOPED_TRACE("reading a FIFO whose writer never writes");
    int writer = open(fifo.c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    ProgramResult result = Interrupted({"atmega8", "yes", "w", "f", fifo}, SIGINT);
    close(writer);
    EXPECT_EQ(result.exitCode, 128 + SIGINT) << result.out;
    EXPECT_EQ(result.out.find("Ошибка выполнения"), std::string::npos) << result.out;
    // Nothing was written yet, and no read file was open.
    EXPECT_EQ(result.err, "tarvik: stopped by SIGINT\n");
  }
  {
    SCOPED_TRACE("creating the read file on a FIFO that nobody reads");
    ProgramResult result = Interrupted({"atmega8", "yes", "r", "e", fifo}, SIGTERM);
    EXPECT_EQ(result.exitCode, 128 + SIGTERM) << result.out;
    EXPECT_EQ(result.out.find("Ошибка выполнения"), std::string::npos) << result.out;
    EXPECT_EQ(result.err, "tarvik: stopped by SIGTERM\n");
  }
}

}  // namespace
