// The standalone box's command line: the host's port= items taken out of the
// option string before the box's own options are checked.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "box/box_server.h"
#include "tests/support/run_program.h"

namespace {

struct ArgumentsCase {
  std::string argument;
  bool takesPort;
  std::optional<int> code;  // nullopt: the box goes on
  std::string options;      // what is left for the box
  std::string port;
};

TEST(BoxArguments, PortItemsAreTheHostsAndTheRestIsChecked) {
  const std::vector<ArgumentsCase> cases = {
      {"port=COM5,model=avrisp,chip=ATMEGA8", true, std::nullopt, "model=avrisp,chip=ATMEGA8",
       "COM5"},
      {"model=tarvik,port=COM1,baud=19200,port=\\\\.\\COM12", true, std::nullopt,
       "model=tarvik,baud=19200", "\\\\.\\COM12"},
      {"chip=ATMEGA8,,port=COM3,", true, std::nullopt, "chip=ATMEGA8", "COM3"},
      {"model=avrisp", true, std::nullopt, "model=avrisp", ""},
      {"port=COM5,colour=red", true, 2, "", "COM5"},
      // Where the host has no port option, port= is an unknown key.
      {"port=COM5,model=avrisp", false, 2, "", ""},
  };
  for (const ArgumentsCase& c : cases) {
    SCOPED_TRACE(c.argument);
    std::string argument = c.argument;
    char program[] = "tarvik-box";
    char* argv[] = {program, argument.data()};
    std::string options;
    std::string port;
    const std::optional<int> code = box::ReadBoxArguments(2, argv, "help\n", "model=tarvik",
                                                          options, c.takesPort ? &port : nullptr);
    EXPECT_EQ(code, c.code);
    if (!c.code) {
      EXPECT_EQ(options, c.options);
    }
    EXPECT_EQ(port, c.port);
  }
}

// --version prints the package's version, as the manual pages carry it.
TEST(BoxArguments, VersionPrintsThePackageVersion) {
  char program[] = "tarvik-box";
  char version[] = "--version";
  char* argv[] = {program, version};
  std::string options;
  testing::internal::CaptureStdout();
  EXPECT_EQ(box::ReadBoxArguments(2, argv, "help\n", "model=tarvik", options), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string page =
      testing_support::ReadFile(testing_support::SourceDir() + "/man/en/tarvik-box.1");
  const std::size_t from = page.find("\"tarvik ");
  ASSERT_NE(from, std::string::npos);
  const std::string pageVersion = page.substr(from + 8, page.find('"', from + 1) - from - 8);
  EXPECT_EQ(out, "tarvik-box " + pageVersion + "\n");
}

TEST(BoxArguments, MoreThanOneArgumentIsRefused) {
  char program[] = "tarvik-box";
  char first[] = "model=tarvik";
  char second[] = "chip=ATMEGA8";
  char* argv[] = {program, first, second};
  std::string options;
  EXPECT_EQ(box::ReadBoxArguments(3, argv, "help\n", "model=tarvik", options), 2);
}

}  // namespace
