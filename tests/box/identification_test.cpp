// What each model answers before a chip is involved: identification, the
// standard protocol's queries, own-only commands, and device selection.
#include <gtest/gtest.h>

#include "tests/box/box_link.h"

namespace box_test {
namespace {

const std::string kTarvikName = "\x92\xA0\xE0\xA2\xA8\xAA ";

struct IdCase {
  std::string options;
  std::string f, s, v;
};

TEST(Identification, EachModelAnswersFSAndV) {
  const IdCase cases[] = {
      {"model=tarvik", kTarvikName + "1.79", kTarvikName, "17"},
      {"", kTarvikName + "1.79", kTarvikName, "17"},  // the default model
      {"model=tarvik-ff,version=2.01",
       "\x92\xA0\xE0\xA2\xA8\xAA\xFF"
       "2.01",
       "\x92\xA0\xE0\xA2\xA8\xAA\xFF", "20"},
      {"model=tarvik-latin", "Tarvik 1.79", "Tarvik ", "17"},
      {"model=avrbrd", "?", "AVR BRD", "39"},
      {"model=avrisp", "?", "AVR ISP", "39"},
      {"model=avrisp,version=40", "?", "AVR ISP", "40"},
      {"model=zipper", "?", "Zipper ", "39"},
  };
  for (const IdCase& c : cases) {
    SCOPED_TRACE(c.options);
    BoxLink link(c.options);
    EXPECT_EQ(Hex(link.Talk("F")), Hex(c.f));
    EXPECT_EQ(Hex(link.Talk("S")), Hex(c.s));
    EXPECT_EQ(Hex(link.Talk("V")), Hex(c.v));
  }
}

TEST(Identification, StandardQueriesAndUnknownCommands) {
  const Step common[] = {{"v", "10"}, {"p", "S"}, {"Z", "?"}, {"b", "?"}, {"\x1B", ""}};
  for (const char* options : {"model=tarvik", "model=avrisp"}) {
    SCOPED_TRACE(options);
    BoxLink link(options);
    EXPECT_EQ(RunSteps(link, std::vector<Step>(std::begin(common), std::end(common))), "");
  }
  BoxLink isp("model=avrisp");
  EXPECT_EQ(isp.Talk("a"), "Y");
  std::string codes = isp.Talk("t");
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.back(), '\0');
  EXPECT_NE(codes.find('\x76'), std::string::npos);  // ATmega8's standard code
  EXPECT_EQ(codes.find('\x23'), std::string::npos);  // and not its own one

  BoxLink own("model=tarvik");
  EXPECT_NE(own.Talk("t").find('\x23'), std::string::npos);
  BoxLink brd("model=avrbrd");
  EXPECT_EQ(brd.Talk("a"), "N");  // it does not advance its address itself
}

TEST(Identification, OwnOnlyCommandsAreUnknownToStandardModels) {
  const Step own[] = {
      {"2", kCr}, {"3", kCr}, {"B" + B({4}), kCr}, {";" + B({0xAC, 0x53, 0, 0}), "?"}};
  // ";" needs a selected device; without one the own box says so with '?'.
  for (const char* options : {"model=tarvik-latin", "model=avrisp,version=40"}) {
    SCOPED_TRACE(options);
    BoxLink link(options);
    EXPECT_EQ(RunSteps(link, std::vector<Step>(std::begin(own), std::end(own))), "");
  }

  const Step standard[] = {{"2", "?"}, {"3", "?"}, {"B", "?"}, {";", "?"}};
  for (const char* options : {"model=avrisp", "model=avrbrd", "model=zipper"}) {
    SCOPED_TRACE(options);
    BoxLink link(options);
    EXPECT_EQ(RunSteps(link, std::vector<Step>(std::begin(standard), std::end(standard))), "");
  }
}

struct SelectCase {
  std::string options;
  int code;
  std::string t, p;  // replies to "T" code and then "P"
};

TEST(Selection, TheBoxTakesEveryCodeItKnowsAndTheChipAnswersP) {
  // The box cannot see the chip: a known code is accepted, and a chip of
  // another kind than the selected device does not answer the programming
  // enable. "P" without a selection is an unknown command.
  const std::string kUnknown = "?";
  const SelectCase cases[] = {
      {"model=tarvik,chip=ATMEGA8", 0x23, kCr, kCr},        // own code
      {"model=tarvik,chip=ATMEGA8", 0x76, kEsc, kUnknown},  // standard code on an own box
      {"model=avrisp,chip=ATMEGA8", 0x76, kCr, kCr},
      {"model=zipper,chip=ATMEGA8", 0x23, kEsc, kUnknown},
      {"model=avrisp,chip=ATMEGA8", 0x38, kCr, kCr},   // another AVR: the signature tells
      {"model=avrisp,chip=ATMEGA8", 0x87, kCr, kEsc},  // an AT89 method on an AVR chip
      // "AVR ISP" with version 40 is the own firmware under the standard name.
      {"model=avrisp,version=40,chip=ATMEGA8", 0x23, kCr, kCr},
      {"model=avrisp,version=40,chip=ATMEGA8", 0x76, kEsc, kUnknown},
      {"model=avrisp,chip=ATMEGA8", 0x99, kEsc, kUnknown},  // unknown code
      {"model=tarvik,chip=none", 0x23, kCr, kEsc},          // known code, nothing in the socket
      {"model=avrisp,chip=AT89LS53", 0x87, kCr, kCr},
      {"model=tarvik,chip=AT89LS53", 0x31, kCr, kCr},  // the other AT89's own code
      {"model=avrisp,chip=AT17LV65", 0xC1, kCr, kCr},  // bus memories: one code for all
      {"model=tarvik,chip=AT17LV65", 0xC1, kCr, kCr},
  };
  for (const SelectCase& c : cases) {
    SCOPED_TRACE(c.options + " code " + std::to_string(c.code));
    BoxLink link(c.options);
    EXPECT_EQ(Hex(link.Talk("T" + B({c.code}))), Hex(c.t));
    // A bus memory's "P" carries the mode byte.
    EXPECT_EQ(Hex(link.Talk(c.code >= 0xC1 ? "P\x02" : "P")), Hex(c.p));
  }
}

TEST(Selection, ChipCommandsNeedASelectedDevice) {
  BoxLink link("model=avrisp,chip=ATMEGA8");
  EXPECT_EQ(link.Talk("P"), "?");
  EXPECT_EQ(link.Talk("s"), "?");
  EXPECT_EQ(link.Talk(B({'A', 0, 0})), "?");  // arguments are taken all the same
  EXPECT_EQ(link.Talk(B({'T', 0x76})), kCr);
  EXPECT_EQ(link.Talk(B({'A', 0, 0})), kCr);
}

}  // namespace
}  // namespace box_test
