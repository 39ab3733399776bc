// tarvik-box on a pseudo-terminal, driven by a small client of the standard
// protocol written here: identification, device codes, signature, and a
// small ATmega8 image written and read back byte by byte, on the real clock.
#include <gtest/gtest.h>
#include <termios.h>

#include <chrono>
#include <string>

#include "tests/box/box_link.h"
#include "tests/support/pty_box.h"
#include "tests/support/run_program.h"

namespace box_test {
namespace {

// tarvik-box with one options argument.
class BoxProcess : public testing_support::PtyBox {
 public:
  explicit BoxProcess(const std::string& options) : PtyBox("tarvik-box", {options}) {}
};

using Client = testing_support::PtyClient;

TEST(TarvikBoxProgram, StandardClientWritesAndReadsAnAtmega8) {
  const std::string state = testing_support::MakeTempDir() + "/m8.state";
  BoxProcess box("model=avrisp,baud=115200,chip=ATMEGA8,state=" + state);
  ASSERT_EQ(box.Path().rfind("/dev/pts/", 0), 0u) << box.Path();
  Client client(box.Path());
  ASSERT_TRUE(client.Ok());

  // A client at the wrong rate is not understood.
  client.SetBaud(B19200);
  client.Ask("S", 0);
  EXPECT_TRUE(client.Quiet(200));
  client.SetBaud(B115200);

  EXPECT_EQ(client.Ask("S", 7), "AVR ISP");
  EXPECT_EQ(client.Ask("V", 2), "39");
  EXPECT_EQ(client.Ask("v", 2), "10");
  EXPECT_EQ(client.Ask("p", 1), "S");
  EXPECT_EQ(client.Ask("a", 1), "Y");
  // The list of device codes ends with a zero byte.
  std::string codes = client.Ask("t", 1);
  while (!codes.empty() && codes.back() != '\0') {
    const std::string next = client.Ask("", 1);
    if (next.empty()) break;
    codes += next;
  }
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.back(), '\0');
  EXPECT_NE(codes.find('\x76'), std::string::npos);
  EXPECT_EQ(client.Ask(B({'T', 0x23}), 1), kEsc);  // not its code on this box
  EXPECT_EQ(client.Ask(B({'T', 0x76}), 1), kCr);
  EXPECT_EQ(client.Ask("P", 1), kCr);
  EXPECT_EQ(Hex(client.Ask("s", 3)), "07 93 1E");

  // A 64-byte page of flash and 8 EEPROM bytes, one command per byte.
  std::string flash, eeprom;
  for (int i = 0; i < 64; ++i) flash += static_cast<char>((i * 37 + 11) & 0xFF);
  for (int i = 0; i < 8; ++i) eeprom += static_cast<char>(0xE0 + i);
  EXPECT_EQ(client.Ask(B({'A', 0, 0}), 1), kCr);
  for (std::size_t i = 0; i < flash.size(); i += 2) {
    ASSERT_EQ(client.Ask(std::string("c") + flash[i], 1), kCr);
    ASSERT_EQ(client.Ask(std::string("C") + flash[i + 1], 1), kCr);
  }
  EXPECT_EQ(client.Ask(B({'A', 0, 0}), 1), kCr);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(client.Ask("m", 1), kCr);
  // The page write takes the chip's 4.5 ms before the box answers.
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::microseconds(4500));
  EXPECT_EQ(client.Ask(B({'A', 0, 0x10}), 1), kCr);
  for (char b : eeprom) ASSERT_EQ(client.Ask(std::string("D") + b, 1), kCr);

  EXPECT_EQ(client.Ask(B({'A', 0, 0}), 1), kCr);
  std::string flashBack;
  for (std::size_t i = 0; i < flash.size(); i += 2) {
    std::string word = client.Ask("R", 2);
    ASSERT_EQ(word.size(), 2u);
    flashBack += std::string{word[1], word[0]};  // high byte came first
  }
  EXPECT_EQ(Hex(flashBack), Hex(flash));
  EXPECT_EQ(client.Ask(B({'A', 0, 0x10}), 1), kCr);
  std::string eepromBack;
  for (std::size_t i = 0; i < eeprom.size(); ++i) eepromBack += client.Ask("d", 1);
  EXPECT_EQ(Hex(eepromBack), Hex(eeprom));
  EXPECT_EQ(client.Ask("L", 1), kCr);

  EXPECT_EQ(box.Stop(), 0);
  const std::string saved = testing_support::ReadFile(state);
  EXPECT_NE(saved.find("chip ATMEGA8\n"), std::string::npos);
  EXPECT_NE(saved.find("eeprom 000010 E0 E1 E2 E3 E4 E5 E6 E7 FF"), std::string::npos) << saved;
}

// A client that waits for a reply wakes once for it, as behind a USB
// adapter, not once per byte: the reply comes in one piece when its last
// byte has crossed the wire.
TEST(TarvikBoxProgram, EachReplyArrivesInOnePiece) {
  BoxProcess box("model=avrisp,baud=19200,chip=ATMEGA8");
  Client client(box.Path());
  ASSERT_TRUE(client.Ok());
  client.SetBaud(B19200);
  ASSERT_EQ(client.Ask(B({'T', 0x76}), 1), kCr);
  ASSERT_EQ(client.Ask("P", 1), kCr);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(client.FirstPiece("S"), "AVR ISP");
    // Not sooner than the wire takes: the command's byte and the reply's 7
    // bytes at 19200 baud.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::microseconds(8 * 572));
    EXPECT_EQ(Hex(client.FirstPiece("s")), "07 93 1E");
  }
  EXPECT_EQ(box.Stop(), 0);
}

// The box wakes for each reply when it is due, not up to the kernel's
// default slack (50 us) later: it serves with the least slack there is.
TEST(TarvikBoxProgram, ServesWithTheLeastTimerSlack) {
  BoxProcess box("chip=ATMEGA8");
  ASSERT_FALSE(box.Path().empty());
  const std::string slack =
      testing_support::ReadFile("/proc/" + std::to_string(box.Pid()) + "/timerslack_ns");
  if (slack.empty()) GTEST_SKIP() << "no /proc/PID/timerslack_ns on this kernel";
  EXPECT_EQ(slack, "1\n");
}

TEST(TarvikBoxProgram, RefusesBadOptions) {
  testing_support::ProgramRun run;
  run.program = "tarvik-box";
  run.args = {"chip=NOSUCH"};
  run.timeoutSeconds = 10;
  const testing_support::ProgramResult result = testing_support::RunProgram(run);
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_NE(result.err.find("chip=NOSUCH"), std::string::npos) << result.err;
  EXPECT_EQ(result.out, "");
}

}  // namespace
}  // namespace box_test
