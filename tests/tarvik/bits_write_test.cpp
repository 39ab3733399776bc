// Writing lock and fuse bits: the instruction each chip, fuse class and
// programmer gets, the result line and the power-cycle notice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/memory_run.h"
#include "tests/support/program_texts.h"
#include "tests/tarvik/bit_run.h"

namespace {

using memory_run::HasLine;
using Commands = std::vector<std::string>;

// Without a newline at the end; the check that uses it adds the one that must follow.
const std::string Notice =
    " Что-бы изменения дали эффект необходимо выключить/включить\n"
    " питание программирумого контроллера.";
// This and the two results below all end in " завершена.", which the check for the notice relies
// on to fit whichever result was printed.
const std::string Done = " Успешно завершена.";
const std::string Failed = " безуспешно завершена.";
const std::string Refused = " На данном программаторе недоступна, и безуспешно завершена.";
const std::string ChipFailed = program_texts::ChipSummary;

// An empty bits list means that no bit instruction may be sent, even where a heading and a result
// line are printed.
struct WriteCase {
  const char* what;
  std::string box;  // model and chip
  std::vector<std::string> args;
  Commands bits;
  std::string lines;  // printed one after the other; empty: no heading at all
  int exitCode = 0;
  std::string keys = "";
};

TEST(BitsWrite, InstructionsAndResultLines) {
  const std::string locks = " Запись битов защиты...\n";
  const std::string fuses = " Запись битов конфигурации...\n";
  const WriteCase cases[] = {
      {"no lock bit at ON",
       "model=tarvik,chip=AT90S8515",
       {"AT90S8515", "OFF", "LB1", "W"},
       {},
       ""},
      {"byte-wide chip, Latin box",
       "model=tarvik-latin,chip=AT89S53",
       {"AT89S53", "ON", "LB1", "LB3", "W"},
       {"; AC 00 5F FF"},
       locks + Done},
      {"word chip, standard box",
       "model=avrisp,chip=AT90S8515",
       {"AT90S8515", "ON", "LB1", "W"},
       {"l FD"},
       locks + Done},
      {"word chip, Latin box",
       "model=tarvik-latin,chip=AT90S8515",
       {"AT90S8515", "ON", "LB1", "WL"},
       {"; AC FD FF FF"},
       locks + Done},
      {"word chip, Cyrillic box takes l",
       "model=tarvik,chip=AT90S8515",
       {"AT90S8515", "ON", "LB2", "W"},
       {"l FB"},
       locks + Done},
      {"boot lock bits, own box",
       "model=tarvik,chip=ATMEGA16",
       {"ATMEGA16", "ON", "BLB12", "LB1", "W"},
       {"; AC FF FF DE"},
       locks + Done},
      {"boot lock bits, standard box",
       "model=avrisp,chip=ATMEGA16",
       {"ATMEGA16", "ON", "LB1", "W"},
       {},
       locks + Refused,
       16},
      {"class 2, own box",
       "model=tarvik,chip=AT90S2323",
       {"AT90S2323", "WF"},
       {"; AC BF FF FF"},
       fuses + Done},
      {"class 2, standard box",
       "model=avrisp,chip=AT90S2323",
       {"AT90S2323", "ON", "FSTRT", "WF"},
       {": AC BE FF"},
       fuses + Done},
      {"class 3, own box",
       "model=tarvik,chip=AT90S4433",
       {"AT90S4433", "ON", "CKSEL0", "WF"},
       {"; AC BE FF FF"},
       fuses + Done},
      // At 0 the top bits would turn the fuse write into a chip erase.
      {"class 3 with SPIEN at ON",
       "model=tarvik,chip=AT90S4433",
       {"AT90S4433", "ON", "SPIEN", "CKSEL0", "WF"},
       {"; AC BE FF FF"},
       fuses + Done},
      {"class 2 with SPIEN at ON, standard box",
       "model=avrisp,chip=AT90S2323",
       {"AT90S2323", "ON", "SPIEN", "WF"},
       {": AC BF FF"},
       fuses + Done},
      {"class 4, own box",
       "model=tarvik,chip=ATMEGA161L",
       {"ATMEGA161L", "ON", "CKSEL0", "WF"},
       {"; AC BF FF FE"},
       fuses + Done},
      {"class 4, standard box",
       "model=avrisp,chip=ATMEGA161L",
       {"ATMEGA161L", "WF"},
       {},
       fuses + Refused,
       16},
      {"class 5, own box",
       "model=tarvik,chip=ATMEGA8",
       {"ATMEGA8", "ON", "BODEN", "SPIEN", "WF"},
       {"; AC A0 FF BF", "; AC A8 FF DF"},
       fuses + Done},
      {"class 5, standard box",
       "model=zipper,chip=ATMEGA8",
       {"ATMEGA8", "WF"},
       {},
       fuses + Refused,
       16},
      {"class 1",
       "model=tarvik,chip=AT90S8515",
       {"AT90S8515", "WF"},
       {},
       fuses + " У данного кристалла невозможна, и\n" + Failed,
       16},
      {"class 0", "model=tarvik,chip=AT90S8515", {"CLASSNONE", "WF"}, {}, fuses + Done},
      {"class 6", "model=avrisp,chip=AT90S8515", {"CLASSSIX", "WF"}, {}, fuses + Done},
      // Once the low byte failed, the high byte is not sent.
      {"a chip that answers ESC",
       "model=tarvik,chip=ATMEGA8,reply=;#1:1B",
       {"ATMEGA8", "ON", "SPIEN", "WF"},
       {"; AC A0 FF FF"},
       fuses + Failed,
       32},
      {"a lock write the chip refuses",
       "model=avrisp,chip=AT90S8515,reply=l:1B",
       {"AT90S8515", "ON", "LB1", "W"},
       {"l FD"},
       locks + Failed,
       32},
      {"a reply that does not come, ended by ESC",
       "model=tarvik,chip=AT90S2323,silent=;",
       {"AT90S2323", "WF"},
       {"; AC BF FF FF"},
       fuses + " Ошибка при выполнении команды \";\"\n" + Failed,
       64,
       "\x1b"},
  };
  for (const WriteCase& c : cases) {
    memory_run::BoxRun box(c.box);
    std::vector<std::string> args = c.args;
    args.push_back("YES");
    const bit_run::Result run = bit_run::Run(box, args, bit_run::BitDatabase, c.keys);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.what << "\n" << run.out;
    EXPECT_EQ(run.bits, c.bits) << c.what;
    if (c.lines.empty()) {
      EXPECT_EQ(run.out.find(" Запись битов"), std::string::npos) << c.what << "\n" << run.out;
      EXPECT_EQ(run.out.find("завершена."), std::string::npos) << c.what;
    } else {
      EXPECT_TRUE(HasLine(run.out, c.lines)) << c.what << "\n" << run.out;
    }
    // Every fuse write ends with an empty line and the notice, whatever came of it.
    const bool fuseWrite = c.args.back() == "WF";
    std::string out = run.out;
    std::erase(out, '\r');
    EXPECT_EQ(out.find(" завершена.\n\n" + Notice + "\n") != std::string::npos, fuseWrite)
        << c.what << "\n"
        << run.out;
    EXPECT_EQ(run.out.find(ChipFailed) != std::string::npos, c.exitCode == 32) << c.what;
  }
}

}  // namespace
