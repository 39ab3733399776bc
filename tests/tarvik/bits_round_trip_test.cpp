// Bits written in one run and read in the next on the same emulated chip,
// through its state file and the shipped database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/memory_run.h"
#include "tests/tarvik/bit_run.h"

namespace {

using memory_run::HasLine;

const std::string P = " - установлен.";
const std::string U = " - сброшен.";

// Runs the steps in order on one chip; each must end with exit code 0.
void WriteRuns(const memory_run::BoxRun& box, const std::vector<std::vector<std::string>>& runs) {
  for (const std::vector<std::string>& args : runs) {
    const bit_run::Result run = bit_run::Run(box, args, "");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_TRUE(HasLine(run.out, " Успешно завершена.")) << run.out;
  }
}

TEST(BitsRoundTrip, WhatARunWritesTheNextReads) {
  struct Case {
    const char* box;
    std::vector<std::vector<std::string>> writes;
    std::string chip;
    std::vector<std::string> lines;  // in this order
  };
  const Case cases[] = {
      {"model=tarvik,chip=ATMEGA8",
       {{"ATMEGA8", "ON", "LB1", "W", "YES"},
        {"ATMEGA8", "ON", "BODEN", "CKSEL0", "BOOTRST", "WDTON", "SPIEN", "WF", "YES"}},
       "ATMEGA8",
       {" CKSEL0" + P,   " CKSEL1" + U, " CKSEL2" + U,   " CKSEL3" + U,  " SUT0" + U,
        " SUT1" + U,     " BODEN" + P,  " BODLEVEL" + U, " BOOTRST" + P, " BOOTSZ0" + U,
        " BOOTSZ1" + U,  " EESAVE" + U, " CKOPT" + U,    " SPIEN" + P,   " WDTON" + P,
        " RSTDISBL" + U, " LB1" + P,    " LB2" + U,      " BLB01" + U,   " BLB02" + U,
        " BLB11" + U,    " BLB12" + U}},
      {"model=tarvik,chip=ATTINY15",
       {{"ATTINY15L", "ON", "LB2", "W", "YES"},
        {"ATTINY15L", "ON", "SPIEN", "BODEN", "CKSEL1", "WF", "YES"}},
       "ATTINY15L",
       {" CKSEL0" + U, " CKSEL1" + P, " RSTDISBL" + U, " SPIEN" + P, " BODEN" + P, " BODLEVEL" + U,
        " LB1" + U, " LB2" + P}},
      // The boot lock layout on a chip of class 4, which reads its lock byte
      // as classes 3 and 4 do.
      {"model=tarvik-latin,chip=ATMEGA161",
       {{"ATMEGA161L", "ON", "LB2", "BLB11", "W", "YES"}},
       "ATMEGA161L",
       {" BOOTRST" + U, " LB1" + U, " LB2" + P, " BLB01" + U, " BLB02" + U, " BLB11" + P,
        " BLB12" + U}},
      {"model=tarvik-latin,chip=ATMEGA8",
       {{"ATMEGA8", "ON", "LB1", "BLB02", "W", "YES"}},
       "ATMEGA8",
       {" RSTDISBL" + U, " LB1" + P, " LB2" + U, " BLB01" + U, " BLB02" + P, " BLB11" + U,
        " BLB12" + U}},
      // The tiny has no boot lock bits: BLB12 reaches it and stays 1.
      {"model=tarvik,chip=ATTINY2313",
       {{"ATTINY2313", "ON", "LB1", "BLB12", "W", "YES"}},
       "ATTINY2313",
       {" LB1" + P, " LB2" + U, " BLB01" + U, " BLB02" + U, " BLB11" + U, " BLB12" + U}},
      // The byte-wide chips' lock bits are written but cannot be read.
      {"model=tarvik-latin,chip=AT89S53",
       {{"AT89S53", "ON", "LB1", "LB3", "W", "YES"}},
       "AT89S53",
       {" У данного типа - LOCK и FUSE биты не читаются."}},
      // FSTRT is programmed when the chip comes; the write unprograms it.
      {"model=avrisp,chip=AT90S2323",
       {{"AT90S2323", "WF", "YES"}, {"AT90S2323", "ON", "LB1", "W", "YES"}},
       "AT90S2323",
       {" FSTRT" + U, " SPIEN" + P, " LB2" + U, " LB1" + P}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    memory_run::BoxRun box(c.box);
    WriteRuns(box, c.writes);
    const bit_run::Result read = bit_run::Run(box, {c.chip, "R", "YES"}, "");
    EXPECT_EQ(read.exitCode, 0) << read.out;
    std::string report;
    for (const std::string& line : c.lines) report += (report.empty() ? "" : "\n") + line;
    EXPECT_TRUE(HasLine(read.out, report)) << read.out;
  }
}

// The ATtiny15's fuse byte is written whole: SPIEN left at OFF closes the
// serial interface once the warning is answered Y, as on a real chip.
TEST(BitsRoundTrip, Attiny15WithoutSpienIsLockedOutAfterTheWarning) {
  const std::string warning =
      " Согласно заданным параметрам биты SPIEN и/или RSTDIS будут установлены";
  memory_run::BoxRun box("model=tarvik,chip=ATTINY15");

  // SPIEN at ON and RSTDISBL left unprogrammed: no warning, still programmable.
  const bit_run::Result kept = bit_run::Run(box, {"ATTINY15L", "ON", "SPIEN", "WF", "YES"}, "");
  EXPECT_EQ(kept.exitCode, 0) << kept.out;
  EXPECT_EQ(kept.out.find(warning), std::string::npos);
  const bit_run::Result stillThere = bit_run::Run(box, {"ATTINY15L", "R", "YES"}, "");
  EXPECT_EQ(stillThere.exitCode, 0) << stillThere.out;
  EXPECT_TRUE(HasLine(stillThere.out, " SPIEN" + P)) << stillThere.out;

  // YES does not answer the warning: the key does.
  const bit_run::Result closed = bit_run::Run(box, {"ATTINY15L", "WF", "YES"}, "", "Y");
  EXPECT_EQ(closed.exitCode, 0) << closed.out;
  EXPECT_NE(closed.out.find(warning), std::string::npos);
  EXPECT_EQ(closed.bits, (std::vector<std::string>{"; AC BF FF FF"}));

  const bit_run::Result after = bit_run::Run(box, {"ATTINY15L", "R", "YES"}, "");
  EXPECT_EQ(after.exitCode & 32, 32) << after.out;
  EXPECT_TRUE(after.bits.empty());
  EXPECT_EQ(after.out.find(P), std::string::npos) << after.out;
  EXPECT_EQ(after.out.find(U), std::string::npos) << after.out;
  EXPECT_EQ(after.out.find(" Сигнатурные байты"), std::string::npos) << after.out;
}

}  // namespace
