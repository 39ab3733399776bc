// The box search on the virtual clock: ports where nothing can answer cost
// nothing, a probe ends once its reply is whole, a silent probe waits its
// second, and what comes after the reply is never the next command's reply.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/box_commands.h"
#include "link/detect.h"
#include "link/reply_wait.h"
#include "link/serial_port.h"
#include "platform/clock.h"
#include "platform/dos_clock.h"
#include "platform/host_serial_line.h"
#include "platform/virtual_pc.h"

namespace {

constexpr uint64_t kMs = 1000;
constexpr uint64_t kNoonUs = 12ull * 3600 * 1000000;

// Answers the first byte it hears with pieces, each arriving whole a set time
// after that byte left the PC; later bytes get no answer.
class AnsweringLine : public platform::SerialLine {
 public:
  struct Piece {
    uint64_t afterUs;
    std::string bytes;
  };
  explicit AnsweringLine(std::vector<Piece> pieces) : pieces_(std::move(pieces)) {}

  void Configure(const platform::LineSettings&) override {}
  void Transmit(uint8_t, uint64_t nowUs) override {
    sentAtUs.push_back(nowUs);
    if (sentAtUs.size() > 1) return;
    for (const Piece& piece : pieces_) {
      for (char byte : piece.bytes) {
        pending_.push_back({nowUs + piece.afterUs, static_cast<uint8_t>(byte)});
      }
    }
  }
  std::optional<platform::LineByte> Receive(uint64_t nowUs) override {
    if (pending_.empty() || pending_.front().atUs > nowUs) return std::nullopt;
    platform::LineByte byte{pending_.front().value, false, false};
    pending_.pop_front();
    return byte;
  }
  std::optional<uint64_t> NextArrivalUs() const override {
    if (pending_.empty()) return std::nullopt;
    return pending_.front().atUs;
  }

  std::vector<uint64_t> sentAtUs;

 private:
  struct Arrival {
    uint64_t atUs;
    uint8_t value;
  };
  std::vector<Piece> pieces_;
  std::deque<Arrival> pending_;
};

// An own box behind a relay that cuts every reply into pieces a fixed gap
// apart, the first 1 ms after the command's letter, as a slow USB or radio
// link does. It answers "F" with its name and version and the link test
// with CR; more bytes may follow a reply after a pause (late bytes).
class RelayedBox : public platform::SerialLine {
 public:
  RelayedBox(int pieces, uint64_t gapUs, std::string late = "", uint64_t lateAfterUs = 0)
      : pieces_(pieces), gapUs_(gapUs), late_(std::move(late)), lateAfterUs_(lateAfterUs) {}

  void Configure(const platform::LineSettings&) override {}
  void Transmit(uint8_t letter, uint64_t nowUs) override {
    letters.push_back(letter);
    if (letter == BoxCommand::Identify) {
      lastPieceUs = Send("Tarvik 1.79", nowUs);
      for (char byte : late_) pending_.push_back({lastPieceUs + lateAfterUs_, byte});
    } else if (letter == BoxCommand::LinkTest) {
      Send("\r", nowUs);
    }
  }
  std::optional<platform::LineByte> Receive(uint64_t nowUs) override {
    if (pending_.empty() || pending_.front().atUs > nowUs) return std::nullopt;
    platform::LineByte byte{static_cast<uint8_t>(pending_.front().value), false, false};
    pending_.pop_front();
    return byte;
  }
  std::optional<uint64_t> NextArrivalUs() const override {
    if (pending_.empty()) return std::nullopt;
    return pending_.front().atUs;
  }

  std::string letters;
  uint64_t lastPieceUs = 0;  // when the last piece of the "F" reply arrived

 private:
  struct Arrival {
    uint64_t atUs;
    char value;
  };
  // The reply in as many pieces as it has bytes for, longer ones first; when
  // the last piece arrives.
  uint64_t Send(const std::string& reply, uint64_t nowUs) {
    const std::size_t count =
        std::min<std::size_t>(static_cast<std::size_t>(pieces_), reply.size());
    std::size_t at = 0;
    uint64_t arrives = nowUs;
    for (std::size_t piece = 0; piece < count; ++piece) {
      const std::size_t size = reply.size() / count + (piece < reply.size() % count ? 1 : 0);
      arrives = nowUs + kMsUs + piece * gapUs_;
      for (std::size_t k = 0; k < size; ++k) pending_.push_back({arrives, reply[at++]});
    }
    return arrives;
  }
  static constexpr uint64_t kMsUs = 1000;
  int pieces_;
  uint64_t gapUs_;
  std::string late_;
  uint64_t lateAfterUs_;
  std::deque<Arrival> pending_;
};

// How a port is attached in a case.
enum class Port { Absent, Unopenable, Silent, Box };

class DetectTiming : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }

  void Reset() {
    ResetLinkState();
    for (int n = 1; n <= 4; ++n) platform::AttachLine(n, nullptr);
    platform::ResetVirtualPc();
    platform::ResetUartWriteCounts();
    boxes_.clear();
  }

  // The own box's reply to "F", in one piece 1 ms after the letter.
  AnsweringLine* Attach(int com, Port port,
                        std::vector<AnsweringLine::Piece> reply = {{kMs, "Tarvik 1.79"}}) {
    switch (port) {
      case Port::Absent:
        platform::AttachLine(com, nullptr);
        return nullptr;
      case Port::Unopenable:
        platform::AttachLine(com, platform::MakeHostSerialLine("/nonexistent/ttyUSB9", false));
        return nullptr;
      case Port::Silent:
        reply.clear();
        break;
      case Port::Box:
        break;
    }
    auto line = std::make_unique<AnsweringLine>(std::move(reply));
    AnsweringLine* raw = line.get();
    platform::AttachLine(com, std::move(line));
    boxes_.push_back(raw);
    return raw;
  }

  // One probe with "F" at 115200 baud on COM1; its duration from the letter.
  uint64_t ProbeCom1(AnsweringLine* box) {
    LinkPort.PortBase = ComBase[0];
    LinkPort.Divisor = 1;
    Probe('F');
    EXPECT_EQ(box->sentAtUs.size(), 1u);
    return platform::NowUs() - box->sentAtUs.at(0);
  }

  std::vector<AnsweringLine*> boxes_;
};

TEST_F(DetectTiming, PortsWhereNothingCanAnswerGetNoProbeAndNoWait) {
  struct Case {
    const char* what;
    Port ports[4];
    int foundOn;
    // When the box heard its letter and when the search ended, at most.
    uint64_t letterByUs, endByUs;
  };
  const Case cases[] = {
      {"box on COM1, nothing on the others",
       {Port::Box, Port::Absent, Port::Absent, Port::Absent},
       1,
       50 * kMs,
       110 * kMs},
      {"box on COM4 behind absent and unopenable ports",
       {Port::Absent, Port::Unopenable, Port::Absent, Port::Box},
       4,
       50 * kMs,
       110 * kMs},
      // A port that is there but silent still gets its full second.
      {"box on COM3 behind a silent port",
       {Port::Unopenable, Port::Silent, Port::Box, Port::Absent},
       3,
       1100 * kMs,
       1160 * kMs},
  };
  // The phase of the clock within its hundredth at the start does not matter.
  for (uint64_t phaseUs : {uint64_t{0}, 3700 * kMs / 1000, 9999 * kMs / 1000}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", phase " + std::to_string(phaseUs) + " us");
      Reset();
      AnsweringLine* box = nullptr;
      for (int com = 1; com <= 4; ++com) {
        AnsweringLine* line = Attach(com, c.ports[com - 1]);
        if (c.ports[com - 1] == Port::Box) box = line;
      }
      ASSERT_TRUE(platform::ClockIsVirtual());
      platform::SetVirtualTimeOfDay(kNoonUs + phaseUs);
      const uint64_t start = platform::NowUs();
      DetectProgrammer(0);
      const uint64_t took = platform::NowUs() - start;
      EXPECT_TRUE(ProgrammerFound);
      EXPECT_EQ(FoundPortNumber, c.foundOn);
      ASSERT_EQ(box->sentAtUs.size(), 1u);
      EXPECT_LE(box->sentAtUs[0] - start, c.letterByUs);
      EXPECT_LE(took, c.endByUs);
      // The driver never touched the UART of a port with nothing attached.
      for (int com = 1; com <= 4; ++com) {
        if (c.ports[com - 1] != Port::Absent && c.ports[com - 1] != Port::Unopenable) continue;
        for (int offset = 0; offset < 8; ++offset) {
          EXPECT_EQ(platform::UartWriteCount(com, offset), 0u) << "COM" << com << " +" << offset;
        }
      }
    }
  }
}

// With nothing that could answer, the whole search (twelve attempts) takes no
// wait at all; the clock is the host's here.
TEST_F(DetectTiming, NothingAttachedAnywhereIsNotFoundAtOnce) {
  Attach(1, Port::Unopenable);
  Attach(2, Port::Absent);
  Attach(3, Port::Absent);
  Attach(4, Port::Unopenable);
  ASSERT_FALSE(platform::ClockIsVirtual());
  const uint64_t start = platform::NowUs();
  DetectProgrammer(0);
  EXPECT_FALSE(ProgrammerFound);
  EXPECT_LT(platform::NowUs() - start, 30 * kMs);
}

// The reply is whole once the line has been quiet for 50 ms, counted to the
// millisecond whatever the phase of the DOS clock's hundredths: pieces a slow
// link hands over up to 45 ms apart make one reply, and the link test that
// follows gets its own reply.
TEST_F(DetectTiming, ARelayedReplyInPiecesIsTakenWholeAndTheNextCommandGetsItsOwn) {
  for (uint64_t gapMs : {16u, 32u, 45u}) {
    for (int pieces = 2; pieces <= 7; ++pieces) {
      for (uint64_t phaseUs : {uint64_t{0}, 5 * kMs, 9 * kMs, uint64_t{9900}}) {
        SCOPED_TRACE(std::to_string(pieces) + " pieces " + std::to_string(gapMs) +
                     " ms apart, phase " + std::to_string(phaseUs) + " us");
        Reset();
        auto line = std::make_unique<RelayedBox>(pieces, gapMs * kMs);
        RelayedBox* box = line.get();
        platform::AttachLine(1, std::move(line));
        platform::SetVirtualTimeOfDay(kNoonUs + phaseUs);
        ::testing::internal::CaptureStderr();
        DetectProgrammer(1);
        const uint64_t probeEnd = platform::NowUs();
        ASSERT_TRUE(ProgrammerFound);
        EXPECT_EQ(ProgrammerVersion, "1.79");
        EXPECT_EQ(box->letters, "F");
        EXPECT_GE(probeEnd, box->lastPieceUs + 50 * kMs);
        EXPECT_LE(probeEnd, box->lastPieceUs + 51 * kMs);

        LinkSend(BoxCommand::LinkTest);
        ASSERT_TRUE(AwaitReply());
        EXPECT_EQ(LinkReceive(), BoxReply::Done);
        WaitMs(500);
        EXPECT_FALSE(RxWaiting());
        // Nothing was dropped, so nothing is said.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
      }
    }
  }
}

// Bytes after the probe's quiet time (the end of a reply on a link slower
// still, or a box answering its own reply that a line's echo sent back) are
// dropped before the next command and counted once on stderr.
TEST_F(DetectTiming, BytesAfterTheProbeAreDroppedBeforeTheNextCommand) {
  struct Case {
    const char* what;
    std::string late;
    uint64_t afterUs;
    const char* said;
  };
  const Case cases[] = {
      {"the version's end after 60 ms", ".79", 60 * kMs,
       "COM1: 3 stray bytes after the identification dropped\n"},
      {"a box's ? to its echoed reply", "?", 200 * kMs,
       "COM1: 1 stray byte after the identification dropped\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    auto line = std::make_unique<RelayedBox>(1, 0, c.late, c.afterUs);
    platform::AttachLine(1, std::move(line));
    ::testing::internal::CaptureStderr();
    DetectProgrammer(1);
    ASSERT_TRUE(ProgrammerFound);
    WaitMs(300);  // the job's own work before its first command
    LinkSend(BoxCommand::LinkTest);
    ASSERT_TRUE(AwaitReply());
    EXPECT_EQ(LinkReceive(), BoxReply::Done);
    EXPECT_FALSE(RxWaiting());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.said), std::string::npos) << err;
  }
}

TEST_F(DetectTiming, ASilentProbeWaitsItsSecond) {
  for (uint64_t phaseUs : {uint64_t{0}, 5 * kMs, 9 * kMs}) {
    SCOPED_TRACE(phaseUs);
    Reset();
    AnsweringLine* silent = Attach(1, Port::Silent);
    platform::SetVirtualTimeOfDay(kNoonUs + phaseUs);
    const uint64_t took = ProbeCom1(silent);
    EXPECT_FALSE(ProgrammerFound);
    EXPECT_FALSE(LinkIsOpen());
    EXPECT_GE(took, 1000 * kMs);
    EXPECT_LE(took, 1001 * kMs);
  }
}

// A reply that never falls quiet is cut at the probe's second, as before.
TEST_F(DetectTiming, AReplyThatGoesOnIsTakenAtTheSecond) {
  std::vector<AnsweringLine::Piece> chatter = {{kMs, "Tarvik 1.79"}};
  for (uint64_t at = 40 * kMs; at < 1500 * kMs; at += 40 * kMs) chatter.push_back({at, "."});
  AnsweringLine* box = Attach(1, Port::Box, chatter);
  const uint64_t took = ProbeCom1(box);
  EXPECT_TRUE(ProgrammerFound);
  EXPECT_GE(took, 1000 * kMs);
  EXPECT_LE(took, 1001 * kMs);
}

}  // namespace
