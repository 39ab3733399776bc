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

// An installed tree made by hand: PREFIX/bin/tarvik and its data directory.
struct InstalledTree {
  std::string prefix = testing_support::MakeTempDir();
  std::string program = prefix + "/bin/tarvik";
  std::string data = prefix + "/bin/" TARVIK_DATA_FROM_BIN;
  std::string work = prefix + "/work";

  InstalledTree() {
    namespace fs = std::filesystem;
    fs::create_directories(prefix + "/bin");
    fs::create_directories(data);
    fs::create_directories(work);
    fs::copy_file(testing_support::BuildDir() + "/tarvik", program);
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
  tree.program = moved + "/bin/tarvik";
  tree.work = moved + "/work";
  ProgramResult result = tree.Run({"atmega8", "yes", "r", "e", "eeprom.hex"});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("успешно"), std::string::npos) << result.out;
  EXPECT_TRUE(std::filesystem::exists(tree.work + "/eeprom.hex"));
  std::filesystem::rename(moved, tree.prefix);
}

TEST(DataDirectoryTest, WithoutAnInstalledTreeTheCurrentDirectoryIsUsed) {
  InstalledTree tree;
  std::filesystem::remove_all(tree.data);
  ProgramResult result = tree.Run({});
  EXPECT_EQ(result.exitCode, 128);
  EXPECT_NE(result.out.find(" Файл справки потерян.\n"), std::string::npos) << result.out;
  EXPECT_EQ(result.err, "tarvik: TARVIK.HLP: No such file or directory\n");
}

}  // namespace
