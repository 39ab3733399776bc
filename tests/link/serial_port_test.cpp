// The serial driver against the UART model, a scripted line and a
// pseudo-terminal.
#include "link/serial_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "link/detect.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos_clock.h"
#include "platform/host_serial_line.h"
#include "platform/pc_hardware.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/virtual_pc.h"
#include "tests/support/run_program.h"

namespace {

// A line that hands over bytes queued by the test as soon as they are asked for.
class ScriptedLine : public platform::SerialLine {
 public:
  void Configure(const platform::LineSettings& settings) override {
    configured.push_back(settings);
  }
  void Release() override { ++releases; }
  void Transmit(uint8_t value, uint64_t) override { sent.push_back(value); }
  std::optional<platform::LineByte> Receive(uint64_t) override {
    if (incoming.empty()) return std::nullopt;
    platform::LineByte byte = incoming.front();
    incoming.pop_front();
    return byte;
  }
  std::optional<uint64_t> NextArrivalUs() const override {
    if (incoming.empty()) return std::nullopt;
    return platform::NowUs();
  }

  std::deque<platform::LineByte> incoming;
  std::vector<uint8_t> sent;
  std::vector<platform::LineSettings> configured;
  int releases = 0;
};

struct UartSnapshot {
  uint8_t dll, dlm, ier, lcr, mcr, scr, picMask;
  InterruptHandler vector;
  bool operator==(const UartSnapshot&) const = default;
};

UartSnapshot Snapshot(uint16_t base, uint8_t vector) {
  uint8_t lcr = PortIn(base + 3);
  PortOut(base + 3, lcr | 0x80);
  uint8_t dll = PortIn(base);
  uint8_t dlm = PortIn(base + 1);
  PortOut(base + 3, lcr);
  return {dll,
          dlm,
          PortIn(base + 1),
          lcr,
          PortIn(base + 4),
          PortIn(base + 7),
          PortIn(0x21),
          GetInterruptVector(vector)};
}

class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetLinkState();
    platform::ResetVirtualPc();
    for (int n = 1; n <= 4; ++n) {
      platform::SetUartHasFifo(n, true);
      platform::AttachLine(n, nullptr);
    }
  }
  void TearDown() override {
    if (LinkIsOpen()) LinkClose(LinkPort.PortBase);
    for (int n = 1; n <= 4; ++n) platform::AttachLine(n, nullptr);
  }

  ScriptedLine* AttachScripted(int com) {
    auto line = std::make_unique<ScriptedLine>();
    ScriptedLine* raw = line.get();
    platform::AttachLine(com, std::move(line));
    return raw;
  }

  void Open(uint16_t base, uint16_t divisor) {
    LinkPort.PortBase = base;
    LinkPort.Divisor = divisor;
    LinkOpen(base, divisor);
    RxRing.Head = 0;
    RxRing.Tail = 0;
  }

  std::vector<uint8_t> TakeRing() {
    std::vector<uint8_t> bytes;
    while (RxWaiting()) bytes.push_back(LinkReceive());
    return bytes;
  }
};

TEST_F(SerialPortTest, OpenAndCloseRestoreRegistersMaskAndVector) {
  struct Case {
    int com;
    uint16_t base;
    uint8_t vector;
    uint8_t maskBit;
  };
  for (Case c : {Case{1, 0x3F8, 0x0C, 0x10}, Case{2, 0x2F8, 0x0B, 0x08}, Case{3, 0x3E8, 0x0C, 0x10},
                 Case{4, 0x2E8, 0x0B, 0x08}}) {
    SCOPED_TRACE(c.base);
    AttachScripted(c.com);
    // Something else had the port before: odd settings to put back.
    PortOut(c.base + 3, 0x80);
    PortOut(c.base, 0x30);
    PortOut(c.base + 1, 0x01);
    PortOut(c.base + 3, 0x1B);
    PortOut(c.base + 4, 0x01);
    PortOut(c.base + 7, 0x5A);
    PortOut(0x21, 0xE3);
    UartSnapshot before = Snapshot(c.base, c.vector);

    Open(c.base, 1);
    EXPECT_EQ(GetInterruptVector(c.vector), &LinkIrqHandler);
    EXPECT_EQ(PortIn(0x21), 0xE3 & ~c.maskBit);
    EXPECT_EQ(PortIn(c.base + 3), 0x07);
    EXPECT_EQ(PortIn(c.base + 4), 0x0E);
    EXPECT_EQ(PortIn(c.base + 1), 0x01);
    LinkClose(c.base);

    EXPECT_EQ(Snapshot(c.base, c.vector), before);
    platform::AttachLine(c.com, nullptr);
  }
}

TEST_F(SerialPortTest, FifoRegisterIsTouchedAtClosingOnlyWhenAFifoWasFound) {
  for (bool hasFifo : {true, false}) {
    SCOPED_TRACE(hasFifo);
    platform::SetUartHasFifo(2, hasFifo);
    AttachScripted(2);
    Open(0x2F8, 1);
    EXPECT_EQ(LinkPort.FifoFound, hasFifo);
    platform::ResetUartWriteCounts();
    LinkClose(0x2F8);
    EXPECT_EQ(platform::UartWriteCount(2, 2), hasFifo ? 1u : 0u);
    EXPECT_FALSE(LinkPort.FifoFound);
  }
}

TEST_F(SerialPortTest, ReceivedBytesReachTheRingInOrderAndLineErrorsSetLinkFault) {
  ScriptedLine* line = AttachScripted(1);
  Open(0x3F8, 1);
  LinkSend('F');
  EXPECT_EQ(line->sent, std::vector<uint8_t>{'F'});
  ASSERT_FALSE(line->configured.empty());
  EXPECT_EQ(line->configured.back().baud, 115200u);
  EXPECT_EQ(line->configured.back().lineControl, 0x07);

  for (uint8_t b : {0x54, 0x61, 0x72}) line->incoming.push_back({b, false, false});
  platform::ServiceInterrupts();
  EXPECT_EQ(TakeRing(), (std::vector<uint8_t>{0x54, 0x61, 0x72}));
  EXPECT_FALSE(LinkFault);

  for (bool framing : {true, false}) {
    LinkFault = false;
    line->incoming.push_back({0x42, framing, !framing});
    platform::ServiceInterrupts();
    EXPECT_TRUE(LinkFault);
    EXPECT_EQ(TakeRing(), std::vector<uint8_t>{0x42});  // stored all the same
  }
}

TEST_F(SerialPortTest, AFullRingKeepsItsBytesAndDropsTheRest) {
  ScriptedLine* line = AttachScripted(1);
  Open(0x3F8, 1);
  for (int i = 0; i < 70; ++i) line->incoming.push_back({static_cast<uint8_t>(i), false, false});
  platform::ServiceInterrupts();
  EXPECT_TRUE(LinkFault);
  std::vector<uint8_t> got = TakeRing();
  ASSERT_EQ(got.size(), 63u);
  for (int i = 0; i < 63; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], i);
}

TEST_F(SerialPortTest, ClosingGivesTheLineBack) {
  ScriptedLine* line = AttachScripted(3);
  Open(0x3E8, 6);
  EXPECT_EQ(line->configured.back().baud, 19200u);
  EXPECT_TRUE(line->configured.back().rts);
  EXPECT_FALSE(line->configured.back().dtr);
  LinkClose(0x3E8);
  EXPECT_EQ(line->releases, 1);
}

uint32_t Hundredths(DosTime t) {
  return ((t.hours * 60u + t.minutes) * 60u + t.seconds) * 100u + t.hundredths;
}

TEST_F(SerialPortTest, WaitMsCountsInHundredthsOfTheDosClock) {
  // Real time: nothing that makes the clock virtual is attached.
  ASSERT_FALSE(platform::ClockIsVirtual());
  // The fastest of a few tries, so that a loaded machine does not count.
  auto fastest = std::chrono::steady_clock::duration::max();
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto start = std::chrono::steady_clock::now();
    WaitMs(9);
    fastest = std::min(fastest, std::chrono::steady_clock::now() - start);
  }
  EXPECT_LT(fastest, std::chrono::milliseconds(8));

  uint32_t before = Hundredths(GetTime());
  auto start = std::chrono::steady_clock::now();
  WaitMs(1000);
  uint32_t after = Hundredths(GetTime());
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(after - before, 100u);
  EXPECT_LE(after - before, 105u);
  EXPECT_GE(took, std::chrono::milliseconds(985));

  // Virtual time: the same wait costs no real time and moves the clock by 100.
  AttachScripted(4);
  ASSERT_TRUE(platform::ClockIsVirtual());
  before = Hundredths(GetTime());
  start = std::chrono::steady_clock::now();
  WaitMs(1000);
  after = Hundredths(GetTime());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_GE(after - before, 100u);
  EXPECT_LE(after - before, 102u);
}

TEST_F(SerialPortTest, WaitMsLastsItsTimeAcrossTheWrapOfItsCountAndMidnight) {
  AttachScripted(1);
  ASSERT_TRUE(platform::ClockIsVirtual());
  constexpr uint64_t kSecondUs = 1000000;
  struct Case {
    const char* what;
    uint64_t timeOfDayUs;
    uint16_t ms;
  };
  for (Case c : {Case{"just before the 16-bit count wraps", 655'300'000, 1000},
                 Case{"across the wrap by a whole wait", 655'355'000, 250},
                 Case{"just before midnight", 24 * 3600 * kSecondUs - 500'000, 1000},
                 Case{"at noon", 12 * 3600 * kSecondUs, 1000}}) {
    SCOPED_TRACE(c.what);
    platform::SetVirtualTimeOfDay(c.timeOfDayUs);
    uint64_t before = platform::NowUs();
    WaitMs(c.ms);
    uint64_t took = platform::NowUs() - before;
    // Whole hundredths, counted from the reading at the start: the wait ends
    // on the hundredth's edge, up to one hundredth short of ms.
    EXPECT_GT(took, c.ms * 1000u - 10000u);
    EXPECT_LE(took, c.ms * 1000u);
  }
  // Below 10 ms, no wait: the clock does not move.
  uint64_t before = platform::NowUs();
  WaitMs(9);
  EXPECT_EQ(platform::NowUs(), before);
}

TEST_F(SerialPortTest, TimeIsVirtualOnlyWhenNoPortNamesAnExistingHostDevice) {
  struct Case {
    const char* com2;  // beside an emulated line on COM1; nullptr: nothing
    bool isVirtual;
  };
  for (Case c : {Case{nullptr, true}, Case{"/nonexistent/ttyUSB9", true}, Case{"/dev/null", false},
                 Case{"/tmp", true}}) {
    SCOPED_TRACE(c.com2 ? c.com2 : "nothing");
    AttachScripted(1);
    platform::AttachLine(2, c.com2 ? platform::MakeHostSerialLine(c.com2, true) : nullptr);
    EXPECT_EQ(platform::ClockIsVirtual(), c.isVirtual);
  }
  // Only the name decides: nothing was opened, so nothing was said about it.
  EXPECT_EQ(platform::OpenFailureLine("tarvik", "/dev/ttyUSB0", ENOENT),
            "tarvik: /dev/ttyUSB0: No such file or directory");
}

// The group that ls -l shows for a file, read with stat(1) rather than with
// the code under test.
std::string GroupShownFor(const std::string& path) {
  std::string command = "stat -c %G '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  char name[256] = {};
  const bool read = pipe != nullptr && std::fgets(name, sizeof name, pipe) != nullptr;
  if (pipe != nullptr) pclose(pipe);
  std::string result = read ? name : "";
  if (!result.empty() && result.back() == '\n') result.pop_back();
  return result;
}

// A device refused with EACCES names who may open it: the group to join,
// with the command, when its group may read and write it.
TEST(OpenFailureLineTest, ARefusedDeviceNamesTheGroupThatMayOpenIt) {
  const std::string dir = testing_support::MakeTempDir();
  const std::string device = dir + "/ttyUSB0";
  testing_support::WriteFile(device, "");
  // A group of its own, not root's, as a serial device has.
  if (getuid() == 0) {
    ASSERT_EQ(chown(device.c_str(), static_cast<uid_t>(-1), 20), 0);
  }
  const std::string group = GroupShownFor(device);
  ASSERT_FALSE(group.empty());
  ASSERT_NE(group, "root");
  struct Case {
    const char* name;
    mode_t mode;
    int error;
    std::string hint;
  };
  for (const Case& c : {
           Case{"ttyUSB0", 0660, EACCES,
                " (the device belongs to the group " + group + ": sudo usermod -aG " + group +
                    " \"$USER\", then log in again)"},
           Case{"ttyUSB0", 0660, EPERM,
                " (the device belongs to the group " + group + ": sudo usermod -aG " + group +
                    " \"$USER\", then log in again)"},
           Case{"ttyUSB0", 0640, EACCES, " (only its owner may open it: ls -l " + device + ")"},
           Case{"ttyUSB0", 0600, EACCES, " (only its owner may open it: ls -l " + device + ")"},
           Case{"ttyUSB0", 0660, ENOENT, ""},
           Case{"gone", 0660, EACCES, " (ls -l " + dir + "/gone shows who may open it)"},
       }) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.mode) + " " + std::strerror(c.error));
    const std::string path = dir + "/" + c.name;
    if (c.name == std::string("ttyUSB0")) {
      ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    }
    EXPECT_EQ(platform::OpenFailureLine("tarvik", path, c.error),
              "tarvik: " + path + ": " + std::strerror(c.error) + c.hint);
  }
  // A device of root's group: joining that group is no advice to give.
  if (getuid() == 0) {
    ASSERT_EQ(chown(device.c_str(), static_cast<uid_t>(-1), 0), 0);
    ASSERT_EQ(chmod(device.c_str(), 0660), 0);
    EXPECT_EQ(platform::OpenFailureLine("tarvik", device, EACCES),
              "tarvik: " + device + ": " + std::strerror(EACCES) + " (its group is " +
                  GroupShownFor(device) + ", not one to join: ls -l " + device + ")");
  }
}

// Voluntary context switches of this thread: each is one wake-up from a wait.
long WakeUps() {
  std::ifstream status("/proc/thread-self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  }
  return -1;
}

void StartThenTakeSigterm() {
  char name[] = "tarvik";
  char* argv[] = {name, nullptr};
  platform::Start(1, argv, nullptr);
  platform::CheckPendingSignal();  // nothing pending: goes on
  raise(SIGTERM);
  platform::CheckPendingSignal();
  std::_Exit(0);
}

TEST_F(SerialPortTest, APendingSignalEndsTheRunAsTheSignalDoes) {
  EXPECT_EXIT(StartThenTakeSigterm(), testing::ExitedWithCode(128 + SIGTERM), "");
}

// A pseudo-terminal stands for a real serial device.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master);
    unlockpt(master);
    path = ptsname(master);
    // Keep the slave open so the settings persist between the driver's uses.
    watcher = open(path.c_str(), O_RDWR | O_NOCTTY);
  }
  ~PseudoTerminal() {
    close(watcher);
    close(master);
  }
  termios Settings() const {
    termios tio{};
    tcgetattr(watcher, &tio);
    return tio;
  }
  int master = -1;
  int watcher = -1;
  std::string path;
};

TEST_F(SerialPortTest, IdleWaitsOnAHostDeviceDoNotWake) {
  PseudoTerminal pty;
  platform::AttachLine(1, platform::MakeHostSerialLine(pty.path, true));
  Open(0x3F8, 1);
  WaitMs(10);  // settles what the open left to do

  long before = WakeUps();
  auto start = std::chrono::steady_clock::now();
  WaitMs(300);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(290));
  EXPECT_LE(WakeUps() - before, 3);

  // A reply wait blocks until the byte comes.
  std::thread far([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(write(pty.master, "\r", 1), 1);
  });
  before = WakeUps();
  start = std::chrono::steady_clock::now();
  LinkSend('x');
  auto deadline = start + std::chrono::seconds(5);
  while (!RxWaiting() && std::chrono::steady_clock::now() < deadline) KeyPressed();
  far.join();
  EXPECT_EQ(TakeRing(), std::vector<uint8_t>{'\r'});
  EXPECT_LE(WakeUps() - before, 4);
  LinkClose(0x3F8);
}

TEST_F(SerialPortTest, PseudoTerminalGetsBaudRateAndFormatAndItsSettingsBack) {
  PseudoTerminal pty;
  termios original = pty.Settings();
  for (auto [divisor, speed] : {std::pair<uint16_t, speed_t>{1, B115200}, {6, B19200}}) {
    SCOPED_TRACE(divisor);
    platform::AttachLine(2, platform::MakeHostSerialLine(pty.path, true));
    ASSERT_NE(platform::AttachedLine(2), nullptr);
    ASSERT_FALSE(platform::ClockIsVirtual());
    Open(0x2F8, divisor);
    termios during = pty.Settings();
    EXPECT_EQ(cfgetospeed(&during), speed);
    EXPECT_EQ(during.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_TRUE(during.c_cflag & CSTOPB);
    EXPECT_FALSE(during.c_cflag & PARENB);
    EXPECT_FALSE(during.c_lflag & ICANON);

    const char reply[] = "Tarvik 1.79";
    ASSERT_EQ(write(pty.master, reply, sizeof reply - 1), static_cast<ssize_t>(sizeof reply - 1));
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (got.size() < sizeof reply - 1 && std::chrono::steady_clock::now() < deadline) {
      WaitMs(10);
      while (RxWaiting()) got += static_cast<char>(LinkReceive());
    }
    EXPECT_EQ(got, "Tarvik 1.79");

    // The bytes of a command are gathered and leave together at the next
    // poll for input.
    LinkSend('S');
    LinkSend('T');
    char sent[4] = {};
    fcntl(pty.master, F_SETFL, fcntl(pty.master, F_GETFL) | O_NONBLOCK);
    EXPECT_EQ(read(pty.master, sent, sizeof sent), -1);
    WaitMs(10);
    ASSERT_EQ(read(pty.master, sent, sizeof sent), 2);
    EXPECT_EQ(std::string(sent, 2), "ST");
    fcntl(pty.master, F_SETFL, fcntl(pty.master, F_GETFL) & ~O_NONBLOCK);

    LinkClose(0x2F8);
    termios after = pty.Settings();
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&original));
    EXPECT_EQ(after.c_cflag, original.c_cflag);
    EXPECT_EQ(after.c_lflag, original.c_lflag);
    EXPECT_EQ(after.c_iflag, original.c_iflag);
    platform::AttachLine(2, nullptr);
  }
}

}  // namespace
