// The box search on the virtual clock: ports where nothing can answer cost
// nothing, a probe ends once its reply is whole, a silent probe waits its
// second.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/detect.h"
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
       100 * kMs},
      {"box on COM4 behind absent and unopenable ports",
       {Port::Absent, Port::Unopenable, Port::Absent, Port::Box},
       4,
       50 * kMs,
       100 * kMs},
      // A port that is there but silent still gets its full second.
      {"box on COM3 behind a silent port",
       {Port::Unopenable, Port::Silent, Port::Box, Port::Absent},
       3,
       1100 * kMs,
       1150 * kMs},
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

// The reply is whole once the line has been quiet for five hundredths of the
// DOS clock (40 to 50 ms, as the clock counts): pieces that a USB adapter
// hands over 16 ms apart make one reply, a piece after the quiet is not part
// of it.
TEST_F(DetectTiming, AProbeEndsOnceTheLineIsQuietAfterItsReply) {
  struct Case {
    const char* what;
    std::vector<AnsweringLine::Piece> reply;
    const char* version;
    uint64_t lastPieceUs;  // of the pieces taken
  };
  const Case cases[] = {
      {"in one piece", {{kMs, "Tarvik 1.79"}}, "1.79", kMs},
      {"in pieces 16 ms apart",
       {{kMs, "Tar"}, {17 * kMs, "vik 1"}, {33 * kMs, ".79"}},
       "1.79",
       33 * kMs},
      {"a piece after 60 ms of quiet", {{kMs, "Tarvik "}, {61 * kMs, "1.79"}}, "", kMs},
  };
  for (uint64_t phaseUs : {uint64_t{0}, 5 * kMs, 9 * kMs}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", phase " + std::to_string(phaseUs / kMs) + " ms");
      Reset();
      AnsweringLine* box = Attach(1, Port::Box, c.reply);
      platform::SetVirtualTimeOfDay(kNoonUs + phaseUs);
      const uint64_t took = ProbeCom1(box);
      EXPECT_TRUE(ProgrammerFound);
      EXPECT_EQ(ProgrammerVersion, c.version);
      EXPECT_GT(took, c.lastPieceUs + 40 * kMs);
      EXPECT_LE(took, c.lastPieceUs + 50 * kMs);
    }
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
    // A hundred hundredths of the DOS clock.
    EXPECT_GT(took, 990 * kMs);
    EXPECT_LE(took, 1000 * kMs);
  }
}

// A reply that never falls quiet is cut at the probe's second, as before.
TEST_F(DetectTiming, AReplyThatGoesOnIsTakenAtTheSecond) {
  std::vector<AnsweringLine::Piece> chatter = {{kMs, "Tarvik 1.79"}};
  for (uint64_t at = 40 * kMs; at < 1500 * kMs; at += 40 * kMs) chatter.push_back({at, "."});
  AnsweringLine* box = Attach(1, Port::Box, chatter);
  const uint64_t took = ProbeCom1(box);
  EXPECT_TRUE(ProgrammerFound);
  EXPECT_GT(took, 990 * kMs);
  EXPECT_LE(took, 1000 * kMs);
}

}  // namespace
