// tarvik with files that fail: a read file on a full disk or in a directory
// it may not write, an input file that is not there, and a device database
// that is missing, empty, cut off or holds what no line of it should.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <regex>
#include <string>
#include <vector>

#include "tests/faults/fault_run.h"

namespace {

using fault_run::Check;
using fault_run::FaultExpect;
using fault_run::FaultRun;
using fault_run::RunFault;

const std::string Box = "model=tarvik,chip=ATMEGA8";

TEST(FileFaults, ReadFilesThatCannotBeWritten) {
  // Root may write into a directory without write permission; sysfs refuses
  // everyone a new file.
  const std::string readOnly = geteuid() == 0 ? "/sys/" : "{dir}locked/";
  struct Case {
    const char* what;
    std::string file;
    FaultExpect expect;
  };
  Case cases[] = {
      // The file fills up in the middle of the flash read.
      {"disk full", "/dev/full", {}},
      {"read-only directory", readOnly + "READ.HEX", {}},
  };
  cases[0].expect.text = " Ошибка выполнения 28: No space left on device";
  cases[0].expect.exitCode = 28;
  cases[1].expect.text = " Ошибка выполнения 13: Permission denied";
  cases[1].expect.exitCode = 13;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FaultRun run;
    run.args = {"ATMEGA8", "R", "F", "YES", c.file};
    run.box = Box;
    const fault_run::FaultResult result =
        RunFault(run, [](const std::string& dir) { mkdir((dir + "locked").c_str(), 0555); });
    Check(result, c.expect);
    // The run ends at the failure: the box hears no end of programming mode.
    fault_run::ExpectEndedBeforeLeaving(result);
  }
}

// Both programs' reads of a whole 8 KB memory into out.hex.
struct ReadJob {
  const char* program;
  std::vector<std::string> args;  // the file name follows
  std::string box;
};
const ReadJob ReadJobs[] = {
    {"tarvik", {"ATMEGA8", "R", "F", "YES"}, "model=tarvik,chip=ATMEGA8"},
    {"veltar", {"AT17LV65", "R", "YES"}, "model=tarvik,chip=AT17LV65"},
};
const std::string EarlierRead = ":0100000055AA\r\n:00000001FF\r\n";

FaultRun ReadRun(const ReadJob& job, const std::string& file) {
  FaultRun run;
  run.program = job.program;
  run.args = job.args;
  run.args.push_back(file);
  run.box = job.box;
  return run;
}

// The disk fills in the middle of the read (a file size limit makes the
// write fail there, as a full disk does): the run ends with the error, and
// the file it was to replace is as it was, or still not there.
TEST(FileFaults, AReadThatFillsTheDiskLeavesItsTargetAsItWas) {
  for (const ReadJob& job : ReadJobs) {
    for (const bool existing : {true, false}) {
      SCOPED_TRACE(std::string(job.program) + (existing ? ", over an earlier read" : ", no file"));
      FaultRun run = ReadRun(job, "{dir}out.hex");
      if (existing) run.files["out.hex"] = EarlierRead;
      run.readFile = "out.hex";
      run.fileSizeLimit = 4096;
      FaultExpect expect;
      expect.text = " Ошибка выполнения 27: File too large";
      expect.exitCode = 27;
      expect.keptFile = true;
      const fault_run::FaultResult result = RunFault(run);
      Check(result, expect);
      EXPECT_NE(result.err.find(": File too large"), std::string::npos) << result.err;
      fault_run::ExpectEndedBeforeLeaving(result);
    }
  }
}

// Runs a command of the system's; true when it went through.
bool Shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The files in a directory.
std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

const std::size_t kWholeRead = 8192u / 16 * 45 + 13;

// A target that may be written but not replaced by a rename (its directory
// takes no new file, or it is a bind mount): the read goes to a temporary
// file (elsewhere, or beside it) and is copied over it once complete. A read
// that fails leaves it byte for byte as it was, and no temporary file stays.
TEST(FileFaults, ATargetThatNoRenameMayReplaceIsWholeOrUntouched) {
  struct Way {
    const char* what;
    std::function<bool(const std::string& dir)> set;  // false: not on this host
    std::function<void(const std::string& dir)> undo;
  };
  const bool root = geteuid() == 0;
  const Way ways[] = {
      // Root may create files in any directory but an immutable one.
      {"a directory that takes no new file",
       [root](const std::string& dir) {
         return root ? Shell("chattr +i " + dir + "locked")
                     : chmod((dir + "locked").c_str(), 0555) == 0;
       },
       [root](const std::string& dir) {
         if (root) Shell("chattr -i " + dir + "locked");
         chmod((dir + "locked").c_str(), 0755);
       }},
      {"a bind mount",
       [root](const std::string& dir) {
         testing_support::WriteFile(dir + "mounted.hex", EarlierRead);
         return root && Shell("mount --bind " + dir + "mounted.hex " + dir + "locked/out.hex");
       },
       [](const std::string& dir) { Shell("umount " + dir + "locked/out.hex"); }},
  };
  for (const Way& way : ways) {
    for (const ReadJob& job : ReadJobs) {
      for (const bool fails : {false, true}) {
        SCOPED_TRACE(std::string(way.what) + ", " + job.program + (fails ? ", failed read" : ""));
        FaultRun run = ReadRun(job, "{dir}locked/out.hex");
        run.env["TMPDIR"] = "{dir}tmp";
        if (fails) {
          run.box += ",silent=R#40";
          run.keys = "\x1b";
        }
        bool set = false;
        const fault_run::FaultResult result = RunFault(run, [&](const std::string& dir) {
          mkdir((dir + "locked").c_str(), 0755);
          mkdir((dir + "tmp").c_str(), 0755);
          testing_support::WriteFile(dir + "locked/out.hex", EarlierRead);
          set = way.set(dir);
        });
        const std::string target = testing_support::ReadFile(result.dir + "locked/out.hex");
        const std::vector<std::string> beside = FilesIn(result.dir + "locked");
        way.undo(result.dir);
        if (!set) continue;  // not to be made on this host (a mount needs root)
        EXPECT_EQ(result.exitCode, fails ? 64 : 0) << result.out << result.err;
        if (fails) {
          EXPECT_EQ(target, EarlierRead);
        } else {
          EXPECT_EQ(target.size(), kWholeRead);
          EXPECT_EQ(target.substr(target.size() - 13), ":00000001FF\r\n");
        }
        EXPECT_EQ(result.err.find("incomplete"), std::string::npos) << result.err;
        EXPECT_EQ(beside, std::vector<std::string>{"out.hex"});
        EXPECT_EQ(FilesIn(result.dir + "tmp"), std::vector<std::string>{});
      }
    }
  }
}

// The copy over a target that no rename may replace fails half way (the bind
// mount's file system is full): the target holds part of the read, stderr
// says so and where the whole read is, and that file stays.
TEST(FileFaults, ACopyOverTheTargetThatFailsSaysWhereTheWholeReadIs) {
  if (geteuid() != 0) GTEST_SKIP() << "needs a mount";
  FaultRun run = ReadRun(ReadJobs[0], "{dir}out.hex");
  bool mounted = false;
  const fault_run::FaultResult result = RunFault(run, [&](const std::string& dir) {
    mkdir((dir + "small").c_str(), 0755);
    testing_support::WriteFile(dir + "out.hex", EarlierRead);
    mounted = Shell("mount -t tmpfs -o size=8k tmpfs " + dir + "small") &&
              Shell("cp " + dir + "out.hex " + dir + "small/out.hex") &&
              Shell("mount --bind " + dir + "small/out.hex " + dir + "out.hex");
  });
  Shell("umount " + result.dir + "out.hex");
  Shell("umount " + result.dir + "small");
  if (!mounted) GTEST_SKIP() << "no tmpfs to mount here";
  EXPECT_EQ(result.exitCode, 28) << result.out << result.err;
  const std::regex said(result.dir + "out.hex holds an incomplete copy of the read; the whole " +
                        "read is in (" + result.dir + "\\.out\\.hex\\.[A-Za-z0-9]+)\n");
  std::smatch where;
  ASSERT_TRUE(std::regex_search(result.err, where, said)) << result.err;
  const std::string whole = testing_support::ReadFile(where[1].str());
  EXPECT_EQ(whole.size(), kWholeRead);
  EXPECT_EQ(whole.substr(whole.size() - 13), ":00000001FF\r\n");
}

// A target written directly (a FIFO) that a failed read has given some of
// its lines says so on stderr.
TEST(FileFaults, ATargetWrittenDirectlyThatTookPartOfAFailedReadSaysSo) {
  for (const ReadJob& job : ReadJobs) {
    SCOPED_TRACE(job.program);
    FaultRun run = ReadRun(job, "{dir}pipe");
    run.box += ",silent=R#40";
    run.keys = "\x1b";
    std::future<std::string> reader;
    const fault_run::FaultResult result = RunFault(run, [&](const std::string& dir) {
      ASSERT_EQ(mkfifo((dir + "pipe").c_str(), 0644), 0);
      reader = std::async(std::launch::async,
                          [path = dir + "pipe"] { return testing_support::ReadFile(path); });
    });
    EXPECT_EQ(result.exitCode, 64) << result.out;
    EXPECT_EQ(result.err,
              std::string(job.program) + ": " + result.dir + "pipe holds an incomplete read\n");
    EXPECT_FALSE(reader.get().empty());
  }
}

// A target that is a symbolic link is written where the link points, and
// the link stays; a read that fails leaves the file behind the link as it
// was.
TEST(FileFaults, AReadThroughASymbolicLink) {
  for (const ReadJob& job : ReadJobs) {
    for (const bool fails : {false, true}) {
      SCOPED_TRACE(std::string(job.program) + (fails ? ", failed read" : ""));
      FaultRun run = ReadRun(job, "{dir}link.hex");
      run.files["real.hex"] = EarlierRead;
      if (fails) {
        run.box += ",silent=R#40";
        run.keys = "\x1b";
      }
      run.readFile = "real.hex";
      const fault_run::FaultResult result = RunFault(run, [](const std::string& dir) {
        ASSERT_EQ(symlink("real.hex", (dir + "link.hex").c_str()), 0);
      });
      EXPECT_EQ(result.exitCode, fails ? 64 : 0) << result.out;
      struct stat status {};
      ASSERT_EQ(lstat((result.dir + "link.hex").c_str(), &status), 0);
      EXPECT_TRUE(S_ISLNK(status.st_mode));
      if (fails) {
        result.readFile->ExpectUnchanged();
      } else {
        const std::string read = testing_support::ReadFile(result.dir + "real.hex");
        EXPECT_EQ(read.size(), 8192u / 16 * 45 + 13);
        EXPECT_EQ(read.substr(read.size() - 13), ":00000001FF\r\n");
      }
    }
  }
}

// A target that is no regular file is written directly, as it goes: the
// records of a read to /dev/stdout arrive with the console text.
TEST(FileFaults, AReadToStandardOutput) {
  for (const ReadJob& job : ReadJobs) {
    SCOPED_TRACE(job.program);
    const fault_run::FaultResult result = RunFault(ReadRun(job, "/dev/stdout"));
    EXPECT_EQ(result.exitCode, 0) << result.out;
    EXPECT_NE(result.out.find(":10000000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00\r\n"),
              std::string::npos);
    EXPECT_NE(result.out.find(":101FF000"), std::string::npos);
    EXPECT_NE(result.out.find(":00000001FF\r\n"), std::string::npos);
  }
}

TEST(FileFaults, InputFilesThatCannotBeRead) {
  for (const char* file : {"{dir}missing.hex", "{dir}"}) {
    SCOPED_TRACE(file);
    FaultRun run;
    run.args = {"ATMEGA8", "W", "F", "YES", file};
    run.box = Box;
    FaultExpect expect;
    expect.lines = {" Ошибка при открытии файла!"};
    expect.exitCode = 128;
    // Found, then nothing: the file is opened before programming mode.
    expect.mayFollow = "";
    const fault_run::FaultResult result = RunFault(run);
    Check(result, expect);
    EXPECT_EQ(result.trace.size(), 1u);
  }
}

TEST(FileFaults, DatabasesThatHoldNoUsableEntry) {
  const std::string entry =
      "DEVICE ATMEGA8\n"
      "  own code:            $23\n"
      "  standard code:       $76\n"
      "  fuse class:          5\n"
      "  flash bytes:         8192\n"
      "  eeprom bytes:        512\n"
      "  b argument:          1\n"
      "  program word bits:   16\n"
      "  page mask:           63\n"
      "SIGN 1E 93 07\n";
  const std::string badData = " Ошибка в данных файла конфигурации!";
  struct Case {
    const char* what;
    std::string database;
    std::string message;
    bool nameOnly = false;  // the chip's name is the only argument
  };
  const Case cases[] = {
      {"missing", "<none>", " Потерян файл конфигурации."},
      {"empty", "\n", " Нет такого кристалла в списке!"},
      {"only other chips", "DEVICE ATMEGA16\n  own code: $24\n", " Нет такого кристалла в списке!"},
      {"cut off in the middle of the entry", entry.substr(0, entry.find("  fuse class")), badData},
      {"cut off, the name alone", entry.substr(0, entry.find("  fuse class")), badData, true},
      // The value lies past the 255 bytes a line keeps.
      {"a value line over 255 bytes",
       "DEVICE ATMEGA8\n  own code:" + std::string(300, ' ') + "$23\n" +
           entry.substr(entry.find("  standard code")),
       badData},
      {"binary bytes in a value",
       "DEVICE ATMEGA8\n  own code: $2\x01\xFF\n" + entry.substr(entry.find("  standard code")),
       badData},
      {"NUL bytes in a value",
       "DEVICE ATMEGA8\n  own code: " + std::string("\0\0", 2) + "\n" +
           entry.substr(entry.find("  standard code")),
       badData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FaultRun run;
    run.args = {"ATMEGA8", "R", "F", "YES", "{dir}out.hex"};
    if (c.nameOnly) run.args = {"ATMEGA8"};
    run.box = Box;
    run.database = c.database;
    FaultExpect expect;
    expect.lines = {c.message};
    expect.exitCode = 128;
    expect.boxUntouched = true;
    Check(RunFault(run), expect);
  }
}

}  // namespace
