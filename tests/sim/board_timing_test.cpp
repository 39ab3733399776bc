// The board's serial line and SPI on the board's own clock, with a small
// firmware that echoes what it receives and clocks bytes out on the SPI:
// received bytes come one byte time apart, a sent byte reaches the client
// when its stop bit ends, an SPI byte takes eight SCK periods at the
// firmware's divider.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/board.h"

namespace {

struct HandOver {
  uint64_t us;
  std::string bytes;
};

class ProbeBoard {
 public:
  explicit ProbeBoard(const char* chip = "", uint32_t clientBaud = 115200)
      : chip_(box::MakeChip(chip, {})) {
    std::string error;
    board_ = sim::Board::Load(SIM_PROBE_ELF, chip_, {}, error);
    if (!board_) return;
    platform::LineSettings line;
    line.baud = clientBaud;
    line.lineControl = 0x07;  // 8N2, as the programs send
    board_->SetClientLine(line);
    RunTo(1000);  // the firmware sets itself up
  }
  bool Loaded() const { return board_ != nullptr; }
  void Send(const std::string& bytes, uint64_t atUs) {
    for (char c : bytes) board_->ClientSends(static_cast<uint8_t>(c), atUs);
  }
  // Runs to us, taking each hand-over at its time.
  void RunTo(uint64_t us) {
    for (uint64_t t = board_->NowUs(); t < us; t += 2) {
      board_->RunUntil(t + 2);
      while (const std::optional<uint64_t> due = board_->NextHandOverUs()) {
        handed_.push_back({*due, board_->TakeSent(*due)});
      }
    }
  }
  std::vector<HandOver> TakeHanded() { return std::exchange(handed_, {}); }
  const sim::Board& Board() const { return *board_; }

 private:
  box::ChipModel chip_;
  std::unique_ptr<sim::Board> board_;
  std::vector<HandOver> handed_;
};

#define REQUIRE_PROBE(board)                    \
  if (std::string(SIM_PROBE_ELF).empty()) {     \
    GTEST_SKIP() << "avr-gcc is not installed"; \
  }                                             \
  ASSERT_TRUE((board).Loaded())

// At 115200 baud: the client's 8N2 byte takes 11 bit times, 95.5 us; the
// board's 8N1 byte at its 117647 baud 10, 85 us.
constexpr double kClientByteUs = 11e6 / 115200;
constexpr double kBoardByteUs = 10 * 136 / 16.0;

TEST(BoardTiming, ReceivedBytesComeOneByteTimeApartAndEchoesLeaveAtTheirStopBit) {
  ProbeBoard board;
  REQUIRE_PROBE(board);
  board.Send("ABCDEFGH", 1000);
  board.RunTo(3000);
  const std::vector<HandOver> handed = board.TakeHanded();
  ASSERT_EQ(handed.size(), 8u);
  // The first echo: the byte's wire time, a few cycles of the firmware, the
  // echo's wire time.
  const double expected = 1000 + kClientByteUs + kBoardByteUs;
  EXPECT_GE(handed[0].us, expected - 1);
  EXPECT_LE(handed[0].us, expected + 6);
  for (std::size_t k = 0; k < handed.size(); ++k) {
    EXPECT_EQ(handed[k].bytes, std::string(1, static_cast<char>('A' + k)));
    if (k > 0) {
      EXPECT_NEAR(static_cast<double>(handed[k].us - handed[k - 1].us), kClientByteUs, 1.0);
    }
  }
}

TEST(BoardTiming, AClientAtAnotherRateIsNotUnderstood) {
  // The firmware listens at 115200: bytes at 19200 are noise to it.
  ProbeBoard board("", 19200);
  REQUIRE_PROBE(board);
  board.Send("ABC", 1000);
  board.RunTo(10000);
  EXPECT_TRUE(board.TakeHanded().empty());
  EXPECT_EQ(board.Board().BytesLostToRate(), 3u);
}

TEST(BoardTiming, AReplyWhoseBytesFollowEachOtherReachesTheClientInOnePiece) {
  // The transmitter takes the next byte while one shifts: five bytes back to
  // back, handed over when the last stop bit ends.
  ProbeBoard board;
  REQUIRE_PROBE(board);
  board.Send("b", 1000);
  board.RunTo(3000);
  const std::vector<HandOver> handed = board.TakeHanded();
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].bytes, "burst");
  EXPECT_GE(handed[0].us, 1000 + kClientByteUs + 5 * kBoardByteUs - 1);
  EXPECT_LE(handed[0].us, 1000 + kClientByteUs + 5 * kBoardByteUs + 6);
}

TEST(BoardTiming, AnSpiByteTakesEightClockPeriodsAtTheFirmwaresDivider) {
  ProbeBoard board;
  REQUIRE_PROBE(board);
  // From "s" and its byte on the wire to the answer: the same but for the
  // SPI byte, 8 x 0.25 us at fosc/4 and 8 x 8 us at fosc/128.
  uint64_t replyUs[2] = {};
  const char dividers[2] = {0, 3};
  for (int k = 0; k < 2; ++k) {
    const uint64_t start = 5000 + 5000 * static_cast<uint64_t>(k);
    board.Send(std::string("k") + dividers[k], start);
    board.RunTo(start + 1000);
    board.TakeHanded();
    board.Send("s\x5A", start + 1000);
    board.RunTo(start + 2000);
    const std::vector<HandOver> handed = board.TakeHanded();
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].bytes, "\xFF");  // an empty socket: MISO stays high
    replyUs[k] = handed[0].us - (start + 1000);
  }
  EXPECT_NEAR(static_cast<double>(replyUs[1] - replyUs[0]), 64.0 - 2.0, 1.0);
}

TEST(BoardTiming, TheSocketIsOnTheBoardsSpiPinsAndReset) {
  // PB2 low holds an ATmega8 at its programming level: the programming
  // enable's second byte comes back while the third is clocked.
  ProbeBoard board("ATMEGA8");
  REQUIRE_PROBE(board);
  std::string answers;
  uint64_t t = 2000;
  for (const char* step : {"s\xAC", "s\x53", "s\x00", "s\x00"}) {
    board.Send(std::string(step, 2), t);
    board.RunTo(t + 1000);
    for (const HandOver& h : board.TakeHanded()) answers += h.bytes;
    t += 1000;
  }
  EXPECT_EQ(answers, std::string("\xFF\xFF\x53\xFF", 4));
}

}  // namespace
