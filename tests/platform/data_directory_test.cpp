// Where the programs find their data with TARVIKDIR unset: the current
// directory when it holds the files, else the data directory of the tree the
// program was installed in, wherever that tree now is.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/support/run_program.h"

namespace {

using testing_support::ProgramResult;
using testing_support::ProgramRun;

#ifdef _WIN32
const std::string kExe = ".exe";
#else
const std::string kExe = "";
#endif

// An installed tree made by hand: PREFIX/bin/tarvik and its data directory.
struct InstalledTree {
  std::string prefix = testing_support::MakeTempDir();
  std::string program = prefix + "/bin/tarvik" + kExe;
  std::string data = prefix + "/bin/" TARVIK_DATA_FROM_BIN;
  std::string work = prefix + "/work";

  InstalledTree() {
    namespace fs = std::filesystem;
    fs::create_directories(prefix + "/bin");
    fs::create_directories(data);
    fs::create_directories(work);
    fs::copy_file(testing_support::BuildDir() + "/tarvik" + kExe, program);
    fs::copy_file(testing_support::DataDir() + "FEATURE.CFG", data + "FEATURE.CFG");
    testing_support::WriteFile(data + "TARVIK.HLP", "installed help\n");
  }

  ProgramResult Run(std::vector<std::string> args, std::string tarvikDir = "<unset>") const {
    ProgramRun run{"tarvik", std::move(args), {{"TARVIKDIR", tarvikDir}}, "x"};
    run.env["TARVIK_COM1"] = "emu:model=tarvik,chip=ATMEGA8";
    run.executable = program;
    run.workDir = work;
    return testing_support::RunProgram(run);
  }
};

TEST(DataDirectoryTest, HelpComesFromTheCurrentDirectoryElseFromTheInstalledTree) {
  InstalledTree tree;
  ProgramResult installed = tree.Run({});
  EXPECT_EQ(installed.exitCode, 0) << installed.out << installed.err;
  EXPECT_NE(installed.out.find("installed help\n"), std::string::npos) << installed.out;

  testing_support::WriteFile(tree.work + "/TARVIK.HLP", "own help\n");
  ProgramResult own = tree.Run({});
  EXPECT_NE(own.out.find("own help\n"), std::string::npos) << own.out;

  // TARVIKDIR, when set, is the prefix as it stands.
  std::string elsewhere = testing_support::MakeTempDir() + "/";
  testing_support::WriteFile(elsewhere + "TARVIK.HLP", "help from TARVIKDIR\n");
  ProgramResult named = tree.Run({}, elsewhere);
  EXPECT_NE(named.out.find("help from TARVIKDIR\n"), std::string::npos) << named.out;
}

TEST(DataDirectoryTest, AMovedTreeFindsItsDatabase) {
  InstalledTree tree;
  std::string moved = tree.prefix + "-moved";
  std::filesystem::rename(tree.prefix, moved);
  tree.program = moved + "/bin/tarvik" + kExe;
  tree.work = moved + "/work";
  ProgramResult result = tree.Run({"atmega8", "yes", "r", "e", "eeprom.hex"});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("успешно"), std::string::npos) << result.out;
  EXPECT_TRUE(std::filesystem::exists(tree.work + "/eeprom.hex"));
  std::filesystem::rename(moved, tree.prefix);
}

TEST(DataDirectoryTest, WithoutAnInstalledTreeTheCurrentDirectoryIsUsed) {
  InstalledTree tree;
#ifdef _WIN32
  // The data directory is the program's own folder, which is always there:
  // without the files in it, the message names the file where it was looked for.
  for (const char* name : {"FEATURE.CFG", "TARVIK.HLP"}) std::filesystem::remove(tree.data + name);
  ProgramResult result = tree.Run({});
  const std::string end = "; set TARVIKDIR)\n";
  EXPECT_EQ(result.err.rfind("tarvik: ", 0), 0u) << result.err;
  ASSERT_GE(result.err.size(), end.size());
  EXPECT_EQ(result.err.substr(result.err.size() - end.size()), end) << result.err;
  EXPECT_NE(result.err.find("\\TARVIK.HLP: No such file or directory (looked in the current "
                            "directory and "),
            std::string::npos)
      << result.err;
#else
  std::filesystem::remove_all(tree.data);
  ProgramResult result = tree.Run({});
  EXPECT_EQ(result.err,
            "tarvik: TARVIK.HLP: No such file or directory (looked in the current directory and " +
                std::filesystem::path(tree.data).lexically_normal().string() +
                "; set TARVIKDIR)\n");
#endif
  EXPECT_EQ(result.exitCode, 128);
  EXPECT_NE(result.out.find(" Файл справки потерян.\n"), std::string::npos) << result.out;
}

// A data file that is not found is named on stderr with where it was looked
// for and what to set, beside the console's own line.
TEST(DataDirectoryTest, AMissingDataFileSaysWhereItWasLookedForAndWhatToSet) {
  const std::string empty = testing_support::MakeTempDir();
  struct Case {
    const char* program;
    std::vector<std::string> args;
    std::string tarvikDir;
    std::string err;  // after "PROGRAM: "
  };
  for (const Case& c : {
           Case{"tarvik",
                {"?"},
                empty,
                empty + "TARVIK.HLP: No such file or directory (TARVIKDIR is a prefix: end it "
                        "with /)"},
           Case{"veltar",
                {"at17lv65"},
                empty,
                empty + "FEATURE.CFG: No such file or directory (TARVIKDIR is a prefix: end it "
                        "with /)"},
           Case{"tarvik",
                {"atmega8"},
                empty + "/",
                empty + "/FEATURE.CFG: No such file or directory (TARVIKDIR names the data "
                        "directory)"},
           Case{"veltar-plain",
                {"?"},
                empty + "/",
                empty + "/VELTAR.HLP: No such file or directory (TARVIKDIR names the data "
                        "directory)"},
           Case{"veltar",
                {"--list"},
                "",
                "FEATURE.CFG: No such file or directory (looked in the current directory, as "
                "TARVIKDIR is empty)"},
       }) {
    SCOPED_TRACE(std::string(c.program) + " TARVIKDIR=" + c.tarvikDir);
    ProgramRun run{c.program, c.args, {{"TARVIKDIR", c.tarvikDir}}, "x"};
    run.workDir = empty;
    const ProgramResult result = testing_support::RunProgram(run);
    EXPECT_EQ(result.err, std::string(c.program) + ": " + c.err + "\n");
    EXPECT_EQ(result.exitCode, 128);
  }

  // Unset, with an installed tree whose database is gone: the installed
  // directory was the one looked in.
  InstalledTree tree;
  std::filesystem::remove(tree.data + "FEATURE.CFG");
  const std::string data = std::filesystem::path(tree.data).lexically_normal().string();
  const ProgramResult result = tree.Run({"atmega8", "yes"});
  EXPECT_EQ(result.err, "tarvik: " + data +
                            "FEATURE.CFG: No such file or directory (looked in the current "
                            "directory and " +
                            data + "; set TARVIKDIR)\n");
  EXPECT_NE(result.out.find(" Потерян файл конфигурации.\n"), std::string::npos) << result.out;
}

}  // namespace
