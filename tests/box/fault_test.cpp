// Fault injection and the chip options, and what bad options do.
#include <gtest/gtest.h>

#include <algorithm>

#include "box/box_options.h"
#include "tests/box/box_link.h"

namespace box_test {
namespace {

// One row of the table below: the option string a box is built with, and the exchanges run on that
// box in order. Because a row's steps share one box, occurrence numbers count across them.
struct FaultCase {
  std::string options;
  std::vector<Step> steps;
};

TEST(Faults, InjectedRepliesSilenceAndChipOptions) {
  const std::string select = B({'T', 0x76});
  const FaultCase cases[] = {
      // Silent commands are taken with their arguments and not answered.
      {"model=avrisp,chip=ATMEGA8,silent=P", {{select, kCr}, {"P", ""}, {"P", ""}, {"v", "10"}}},
      {"model=avrisp,chip=ATMEGA8,silent=A#2",
       {{select + "P", kCr + kCr},
        {B({'A', 0, 0}), kCr},
        {B({'A', 0x41, 0x41}), ""},
        {B({'A', 0, 0}), kCr}}},
      {"model=avrisp,chip=ATMEGA8,reply=T:1B", {{select, kEsc}, {"P", kCr}}},
      {"model=avrisp,chip=ATMEGA8,reply=s#1:1E9307",
       {{select + "P", kCr + kCr}, {"s", B({0x1E, 0x93, 0x07})}, {"s", B({0x07, 0x93, 0x1E})}}},
      {"model=avrisp,chip=ATMEGA8,reply=::AA0D",
       {{select + "P", kCr + kCr}, {B({':', 0x30, 0, 0}), B({0xAA}) + kCr}}},
      {"model=avrisp,chip=ATMEGA16,signature=1E9307",
       {{B({'T', 0x74}) + "P", kCr + kCr}, {"s", B({0x07, 0x93, 0x1E})}}},
      {"model=avrisp,chip=ATMEGA8,cal=85",
       {{select + "P", kCr + kCr}, {B({':', 0x38, 0xFF, 0x00}), B({85}) + kCr}}},
      // A chip whose cells do not take programming.
      {"model=avrisp,chip=ATMEGA8,writefail",
       {{select + "P", kCr + kCr},
        {B({'A', 0, 0, 'c', 0, 'C', 0, 'A', 0, 0, 'm'}), std::string(5, '\r')},
        {B({'A', 0, 0, 'R'}), kCr + B({0xFF, 0xFF})},
        {B({'A', 0, 0, 'D', 0x00, 'A', 0, 0, 'd'}), kCr + kCr + kCr + B({0xFF})}}},
      // Unrequested bytes after the first reply, only once.
      {"model=tarvik,flood=3", {{"v", "10UUU"}, {"v", "10"}}},
      // After the reply to a chosen command, only once.
      {"model=tarvik,flood=2@v#2", {{"v", "10"}, {"v", "10UU"}, {"v", "10"}}},
      // Boxes of other makes: their own name, and "!" where no chip answers.
      {"model=avrisp,name=AVR-ISP", {{"S", "AVR-ISP"}, {"F", "?"}, {"V", "39"}}},
      {"model=tarvik-latin,name=Tarvik2", {{"F", "Tarvik21.79"}, {"S", "Tarvik2"}}},
      {"model=avrisp,nochip=21", {{select, kCr}, {"P", "!"}, {B({'T', 0x87}) + "P", kCr + "!"}}},
      {"model=avrisp,chip=ATMEGA8,nochip=21", {{select + "P", kCr + kCr}}},
      // A chip of another kind than the one selected does not answer either.
      {"model=avrisp,chip=AT89S53,nochip=21", {{select + "P", kCr + "!"}}},
      // Hung after F outside programming mode: nothing answers any more.
      {"model=avrisp,chip=ATMEGA8,hang=F", {{"S", "AVR ISP"}, {"F", ""}, {"S", ""}, {select, ""}}},
      // In programming mode F is an ordinary command; the second F outside
      // hangs the box.
      {"model=avrisp,chip=ATMEGA8,hang=F",
       {{select + "P", kCr + kCr}, {"F", "?"}, {"L", kCr}, {"F", ""}, {"v", ""}}},
      {"model=avrisp,hang=F#2", {{"F", "?"}, {"F", ""}, {"v", ""}}},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.options);
    BoxLink link(c.options);
    EXPECT_EQ(RunSteps(link, c.steps), "");
  }
}

TEST(Faults, LineErrorsMarkTheNthByteSentToThePc) {
  // Positions count from 1 over all reply bytes, not per reply. "AVR ISP" takes bytes 1 to 7, so
  // byte 9 is the second byte of the next reply, "10".
  BoxLink link("model=avrisp,lineerror=framing@2,lineerror=overrun@9");
  ASSERT_EQ(link.Talk("S"), "AVR ISP");
  // Finish with this before the next Talk, after which Received() describes the new reply.
  const std::vector<platform::LineByte>& first = link.Received();
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].framingError, i == 1) << i;
    EXPECT_FALSE(first[i].overrun) << i;
  }
  ASSERT_EQ(link.Talk("v"), "10");
  EXPECT_FALSE(link.Received()[0].overrun);
  EXPECT_TRUE(link.Received()[1].overrun);
}

TEST(Options, BadOptionsAreRefusedWithAReason) {
  const char* bad[] = {"model=foo",
                       "baud=9600",
                       "chip=ATMEGA88",
                       "cal=256",
                       "signature=1E93",
                       "silent=",
                       "silent=P#0",
                       "reply=P",
                       "reply=P:1",
                       "lineerror=parity@1",
                       "lineerror=framing@0",
                       "flood=x",
                       "bogus=1",
                       "busy=1",
                       "model",
                       "a2=2",
                       "writetime=-1",
                       "name=",
                       "name=12345678901234567",
                       "nochip=!",
                       "hang=",
                       "hang=F#x"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    std::string error;
    EXPECT_FALSE(box::ParseBoxOptions(text, error).has_value());
    EXPECT_NE(error.find(text), std::string::npos) << error;
  }
  std::string error;
  std::optional<box::BoxOptions> good = box::ParseBoxOptions(
      "model=zipper,chip=attiny12l,baud=19200,silent=:#3,reply=G:1B,poll=2,a2=1,busy", error);
  ASSERT_TRUE(good.has_value()) << error;
  EXPECT_EQ(good->chip, "ATTINY12");
  EXPECT_EQ(good->baud, 19200u);
  ASSERT_EQ(good->commandFaults.size(), 2u);
  EXPECT_EQ(good->commandFaults[0].letter, ':');
  EXPECT_EQ(good->commandFaults[0].occurrence, 3u);
  EXPECT_TRUE(good->chipOptions.neverReady);
}

TEST(Options, ABoxWithBadOptionsSaysWhyAndNeverAnswers) {
  // Capture has to start before the box is built, since the complaint is written during
  // construction.
  testing::internal::CaptureStderr();
  BoxLink link("model=tarvik,chip=NOSUCH");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("COM1"), std::string::npos) << err;
  EXPECT_NE(err.find("chip=NOSUCH"), std::string::npos) << err;
  // One newline means the whole complaint fits on a single line.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_EQ(link.Talk("F"), "");
  EXPECT_EQ(link.Talk("S"), "");
}

}  // namespace
}  // namespace box_test
