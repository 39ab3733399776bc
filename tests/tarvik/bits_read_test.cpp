// The bit report: which bytes each fuse class reads, how the lines of the
// entry's bit list are matched to them, and where a failed reading ends it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/memory_run.h"
#include "tests/support/program_texts.h"
#include "tests/support/run_program.h"
#include "tests/tarvik/bit_run.h"

namespace {

using memory_run::HasLine;
using Commands = std::vector<std::string>;

// A bit that reads as 0 is programmed. These endings also mark the report's lines when the test
// counts them.
const std::string Programmed = " - установлен.";
const std::string Unprogrammed = " - сброшен.";
const std::string ChipFailedLine = program_texts::ChipSummary;

// The typed chip names a database entry and can differ from the box's chip: NOPAGES runs against
// an AT90S2323. An empty state writes no state file, and the box then starts with the chip's own
// bits.
struct ReadCase {
  const char* what;
  std::string box;    // model, chip and faults
  std::string state;  // the chip's lock and fuse lines
  std::string chip;   // as typed
  Commands bits;
  std::vector<std::string> lines;  // the report, in this order
  int exitCode = 0;
  std::string keys = "";
};

// Makes one text of the expected lines, with no newline after the last, so that a single HasLine
// call checks their order too.
std::string Report(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

// Each case fixes the readings sent, the report and the exit code. The failures have codes of
// their own: 32 when the chip refuses a reading, 64 when a reply does not come, 128 for a list
// line without a number.
TEST(BitsRead, ReportsByFuseClass) {
  const std::string p = Programmed, u = Unprogrammed;
  // In the first class 5 case the fuse bytes are FE and D9. CKSEL0 is number 0, and bit 0 of FE is
  // 0: programmed. Numbers from 10 to 17 count from the high byte's bit 0, so SPIEN at 15 tests
  // bit 5 of D9, which is 0: programmed; WDTON at 16 tests bit 6, which is 1: unprogrammed. The
  // lock byte FC clears bits 0 and 1, hence LB1 and LB2.
  const ReadCase cases[] = {
      {"class 1 reads nothing",
       "model=tarvik,chip=AT90S8515",
       "",
       "AT90S8515",
       {},
       {"", " У данного типа - LOCK и FUSE биты не читаются."}},
      // Bits 8, 9 and 18 name no bit; bit 10 brings the high fuse byte in.
      {"class 5, low byte, then the high byte from bit number 10",
       "model=tarvik,chip=ATMEGA8",
       "lock FC\nfuses FE D9\n",
       "ATMEGA8",
       {": 50 00 FF", ": 58 08 FF", ": 58 F7 FF"},
       {" CKSEL0" + p, " BODEN" + u, " EIGHT" + p, " NINE" + p, " BOOTRST" + u, "  - установлен.",
        " SPIEN" + p, " WDTON" + u, " RSTDISBL" + u, " EIGHTEEN" + p, " LB1" + p, " LB2" + p,
        " BLB01" + u, " BLB02" + u, " BLB11" + u, " BLB12" + u}},
      {"class 5 without bit number 10 tests the low byte only",
       "model=avrisp,chip=ATMEGA16",
       "lock FF\nfuses FE 00\n",
       "ATMEGA16",
       {": 50 00 FF", ": 58 F7 FF"},
       {" CKSEL0" + p, " SPIEN" + u, " LB1" + u, " LB2" + u, " BLB01" + u, " BLB02" + u,
        " BLB11" + u, " BLB12" + u}},
      {"class 2, lock and fuse bits in one byte",
       "model=tarvik,chip=AT90S2323",
       "lock FD\nfuses DE\n",
       "AT90S2323",
       {": 58 FF FF"},
       {" FSTRT" + p, " SPIEN" + p, " LB2" + u, " LB1" + p, " EIGHT" + p}},
      {"class 4, two lock lines",
       "model=avrbrd,chip=ATTINY15",
       "lock FD\nfuses 5C\n",
       "ATTINY15L",
       {": 50 FF FF", ": 58 FF FF"},
       {" RSTDISBL" + u, " SPIEN" + p, " LB1" + p, " LB2" + u}},
      {"class 4 on an ATmega161L, six lock lines",
       "model=tarvik,chip=ATMEGA161",
       "lock FE\nfuses DA\n",
       "ATMEGA161L",
       {": 50 FF FF", ": 58 FF FF"},
       {" CKSEL0" + p, " SPIEN" + p, " LB1" + p, " LB2" + u, " BLB01" + u, " BLB02" + u,
        " BLB11" + u, " BLB12" + u}},
      {"an entry without PAGES reports the next entry's list",
       "model=tarvik,chip=AT90S2323",
       "",
       "NOPAGES",
       {": 58 FF FF"},
       {"", " NEXTLIST" + u}},
      // A list line without a number shows no state; a blank one is skipped.
      {"class 3 with a list line without a number",
       "model=tarvik,chip=AT90S4433",
       "lock FF\nfuses DA\n",
       "AT90S4433",
       {": 50 FF FF", ": 58 FF FF"},
       {" CKSEL0" + p, " Ошибка в данных файла конфигурации!", " SPIEN" + p, " LB1" + u,
        " LB2" + u},
       128},
      // A reading that fails ends the report: nothing from a byte never read.
      {"the high byte refused",
       "model=tarvik,chip=ATMEGA8,reply=:#2:001B",
       "lock FC\nfuses FE D9\n",
       "ATMEGA8",
       {": 50 00 FF", ": 58 08 FF"},
       {" CKSEL0" + p, " BODEN" + u, " EIGHT" + p, " NINE" + p, ChipFailedLine},
       32},
      {"the first reading refused",
       "model=tarvik,chip=AT90S2323,reply=:#1:001B",
       "",
       "AT90S2323",
       {": 58 FF FF"},
       {"", ChipFailedLine},
       32},
      {"the lock byte does not come",
       "model=tarvik,chip=ATTINY15,silent=:#2",
       "",
       "ATTINY15L",
       {": 50 FF FF", ": 58 FF FF"},
       {" RSTDISBL" + u, " SPIEN" + p, " Ошибка при выполнении команды \":\"",
        program_texts::LinkSummary},
       64,
       "\x1b"},
  };
  for (const ReadCase& c : cases) {
    memory_run::BoxRun box(c.box);
    if (!c.state.empty()) {
      // The state file names the chip the box emulates, not the one typed. From
      // "model=tarvik,chip=ATMEGA8,reply=:#2:001B" this leaves "ATMEGA8,reply=:#2:001B", and the
      // cut at the comma below leaves "ATMEGA8"; without a comma the rest is taken whole.
      const std::string chip = c.box.substr(c.box.find("chip=") + 5);
      testing_support::WriteFile(
          box.StatePath(),
          "tarvik-box state 1\nchip " + chip.substr(0, chip.find(',')) + "\n" + c.state);
    }
    // The state has to be on disk before this run, since the readings are answered from it. Only
    // the case with the missing reply passes a key, the ESC that ends the wait.
    const bit_run::Result run =
        bit_run::Run(box, {c.chip, "R", "YES"}, bit_run::BitDatabase, c.keys);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.what << "\n" << run.out;
    // The whole list is compared, so a reading too many fails as well: the ATMEGA16 case must not
    // fetch the high byte, as its list has no number 10.
    EXPECT_EQ(run.bits, c.bits) << c.what;
    EXPECT_TRUE(HasLine(run.out, Report(c.lines))) << c.what << "\n" << run.out;
    // No line of the report stands anywhere but in its place.
    std::size_t lineCount = 0;
    // HasLine proves that the report is there but not that it is alone; counting the state lines
    // of the whole output finds strays.
    for (const std::string& line : memory_run::Lines(run.out)) {
      if (line.ends_with(Programmed) || line.ends_with(Unprogrammed)) ++lineCount;
    }
    // Error lines and blank ones do not count. With the high byte refused, four are wanted:
    // CKSEL0, BODEN, EIGHT and NINE.
    std::size_t wanted = 0;
    for (const std::string& line : c.lines) {
      if (line.ends_with(Programmed) || line.ends_with(Unprogrammed)) ++wanted;
    }
    EXPECT_EQ(lineCount, wanted) << c.what << "\n" << run.out;
  }
}

}  // namespace
