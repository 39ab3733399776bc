// A family-3 chip of 0x40000 bytes end to end, for both programs: write with
// verification across its two banks, read back with A2=1 (which family 3
// ignores for its memory), and load the read file back in-process: every
// step sees the same image.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "common/run_state.h"
#include "platform/console.h"
#include "platform/dos_file.h"
#include "tests/support/hex_fixtures.h"
#include "tests/support/program_texts.h"
#include "tests/veltar/veltar_run.h"
#include "veltar/bus_exchange.h"
#include "veltar/image_reader.h"
#include "veltar/run_settings.h"

namespace {

using hex_fixtures::DataRun;
using hex_fixtures::PatternByte;
using veltar_test::CountSent;
using veltar_test::HasLine;
using veltar_test::Program;
using veltar_test::Result;

constexpr uint32_t ChipSize = 0x40000;

// Pieces below and above each 64 KB line and across the bank line.
const std::vector<std::pair<uint32_t, uint32_t>> Pieces = {
    {0x00000, 0x100}, {0x0FFF0, 0x20}, {0x1FFE0, 0x40}, {0x2FFF0, 0x20}, {0x3FF00, 0x100}};

std::vector<std::string> FileOfPieces() {
  std::vector<std::string> lines;
  uint32_t segment = 0;
  for (auto [start, count] : Pieces) {
    for (uint32_t done = 0; done < count; done += 16) {
      const uint32_t address = start + done;
      if (address >> 16 != segment) {
        segment = address >> 16;
        // The usual extended linear address (upper half of the address).
        lines.push_back(hex_fixtures::Record(0, 4, {0x00, static_cast<uint8_t>(segment)}));
      }
      const std::vector<std::string> one =
          DataRun(static_cast<uint16_t>(address), 16, segment << 16);
      lines.insert(lines.end(), one.begin(), one.end());
    }
  }
  lines.push_back(hex_fixtures::EndRecord);
  return lines;
}

std::vector<uint8_t> ImageOfPieces() {
  std::vector<uint8_t> image(ChipSize, 0x00);
  for (auto [start, count] : Pieces) {
    for (uint32_t k = 0; k < count; ++k) image[start + k] = PatternByte(start + k);
  }
  return image;
}

std::vector<uint8_t> LoadInProcess(const std::string& path) {
  veltar::ResetRunSettings();
  StopFlag = false;
  AutoYes = true;
  DosTextFile file;
  EXPECT_TRUE(file.OpenForReading(path));
  testing::internal::CaptureStdout();
  veltar::LoadHexFile(file, ChipSize);
  platform::FlushConsole();
  testing::internal::GetCapturedStdout();
  file.Close();
  std::vector<uint8_t> image;
  for (const ImageBlock* block = veltar::BlockList; block != nullptr; block = block->Next) {
    image.insert(image.end(), block->Data, block->Data + block->Length);
  }
  EXPECT_FALSE(StopFlag);
  veltar::ResetRunSettings();
  AutoYes = false;
  return image;
}

class RoundTrip : public Program {};

TEST_P(RoundTrip, Family3WriteVerifyReadAndLoadGiveTheSameImage) {
  veltar_test::VeltarRun box = Box("AT17LV002");
  box.WriteHex("in.hex", FileOfPieces());
  const std::vector<uint8_t> image = ImageOfPieces();

  const Result write = box.Run({"AT17LV002", "W", "YES", "{dir}in.hex"});
  ASSERT_EQ(write.exitCode, 0) << write.out;
  EXPECT_TRUE(HasLine(write.out, program_texts::WriteDone));
  EXPECT_TRUE(HasLine(write.out, program_texts::VerifyDone));
  std::vector<uint8_t> onChip = box.Memory(ChipSize);
  for (uint8_t& value : onChip) value = veltar::BitReverse(value);
  EXPECT_EQ(onChip, image);
  // The upper bank's blocks go to 0xAE from chip address 0, read at 0xAF.
  // The lower bank's last page is committed with polls at the next byte's
  // place, which addresses it; then the block addresses itself.
  std::size_t upper = 0;
  while (upper < write.wire.size() &&
         !(write.wire[upper].sent == "G AE" && write.wire[upper].reply == "0D")) {
    ++upper;
  }
  const std::string firstByte = "C " + memory_run::HexByte(veltar::BitReverse(image[0x20000]));
  EXPECT_EQ(memory_run::Sent(write.wire, upper, upper + 10),
            (std::vector<std::string>{"G AE", "G AE", "C 00", "C 00", "C 00", "G AE", "C 00",
                                      "C 00", "C 00", firstByte}));
  EXPECT_EQ(CountSent(write, "G A7"), 4u);
  EXPECT_EQ(CountSent(write, "G AF"), 4u);
  EXPECT_EQ(CountSent(write, "H"), ChipSize / 128 + 8);
  // After the last page the chip is addressed at the image end, in the upper
  // bank, and the verification's addressing follows.
  const std::vector<std::string> beforeVerify =
      memory_run::Sent(write.wire, 0, memory_run::Find(write.wire, "G A7"));
  ASSERT_GE(beforeVerify.size(), 8u);
  EXPECT_EQ(
      std::vector<std::string>(beforeVerify.end() - 8, beforeVerify.end()),
      (std::vector<std::string>{"G AE", "C 02", "C 00", "C 00", "G A6", "C 00", "C 00", "C 00"}));

  const Result read = box.Run({"AT17LV002", "R", "A2=1", "YES", "{dir}read.hex"});
  ASSERT_EQ(read.exitCode, 0) << read.out;
  EXPECT_EQ(veltar_test::SentFrom(read, "G ", 6),
            (std::vector<std::string>{"G A6", "C 00", "C 00", "C 00", "G A7", "R"}));
  EXPECT_EQ(veltar_test::SentFrom(read, "G AE", 6),
            (std::vector<std::string>{"G AE", "C 00", "C 00", "C 00", "G AF", "R"}));
  EXPECT_EQ(CountSent(read, "R"), ChipSize);
  std::vector<std::string> lines;
  {
    std::istringstream in(testing_support::ReadFile(box.Path("read.hex")));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line.substr(0, line.size() - 1));
  }
  ASSERT_EQ(lines.size(), ChipSize / 16 + 3 + 1);
  for (uint32_t segment = 1; segment < 4; ++segment) {
    SCOPED_TRACE(segment);
    const std::size_t at = segment * 0x1000 + segment - 1;  // the line after FFF0
    EXPECT_EQ(lines[at - 1].substr(0, 7), ":10FFF0");
    EXPECT_EQ(lines[at], hex_fixtures::Record(0, 4, {static_cast<uint8_t>(segment), 0x00}));
    EXPECT_EQ(lines[at + 1].substr(0, 7), ":100000");
  }
  EXPECT_EQ(lines.back(), ":00000001FF");

  EXPECT_EQ(LoadInProcess(box.Path("read.hex")), image);
}

VELTAR_BOTH_PROGRAMS(RoundTrip);

}  // namespace
