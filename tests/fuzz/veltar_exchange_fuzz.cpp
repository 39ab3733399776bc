// veltar's exchange with the box fed an arbitrary reply stream (see
// fuzz::ReplyStream): detection, SendCommand, programming mode, and the job
// with its bus addressing and tries (SelectAddress, SelectRead, the page
// poll), on virtual time.
//
// Input: two settings bytes, the keys, then the reply stream.
//   byte 0, bits 0-1  the COM port the box is on (1..4)
//           bits 2-4  the port given on the command line (0 searches; 5..7 too)
//           bits 5-7  the chip (kChips)
//   byte 1, bit 0     YES
//           bit 1     switch 3.3
//           bit 2     A2=1; for the configuration write also the DCLK level
//           bit 3     WOV; for the configuration write the OE level
//           bits 4-5  the job: write, read, verify, configuration write
//           bits 6-7  number of keys that follow; ESC keys follow them, so
//                     every wait ends once the stream is used up
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "common/run_state.h"
#include "link/detect.h"
#include "link/serial_port.h"
#include "platform/memory_budget.h"
#include "platform/pc_hardware.h"
#include "platform/virtual_pc.h"
#include "tests/fuzz/fuzz_support.h"
#include "veltar/bus_exchange.h"
#include "veltar/image_reader.h"
#include "veltar/main_flow.h"
#include "veltar/run_settings.h"

namespace {

struct Chip {
  const char* name;
  veltar::VeltarChipRecord record;
};

// The shipped families, and small memories (sizes a page or a record does
// not divide) whose whole job a short stream can carry.
const Chip kChips[] = {
    {"AT17LV65", {0xC1, 1, 8192, 64}},     {"AT17LV512", {0xC4, 2, 65536, 128}},
    {"AT17LV002", {0xC6, 3, 262144, 128}}, {"AT17LV65", {0xC1, 1, 40, 16}},
    {"AT17LV512", {0xC4, 2, 72, 32}},      {"AT17LV002", {0xC6, 3, 24, 16}},
    {"AT17LV010", {0xC5, 2, 20, 7}},       {"AT17LV128", {0xC2, 1, 16, 16}},
};

const uint8_t kJobs[] = {veltar::OpWrite, veltar::OpRead, veltar::OpVerify, veltar::OpConfigWrite};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The read file: after a read that went through, records of good checksums
// one after the other from 0 and the end record last, the whole memory;
// after one that did not, no file at all (the run began without one). No
// temporary file is left beside it either way.
void CheckReadFile(const std::string& path, uint32_t memorySize, bool readWentThrough) {
  for (const auto& entry : std::filesystem::directory_iterator(fuzz::ScratchDir())) {
    const std::string name = entry.path().filename().string();
    FUZZ_CHECK(name == "READ.HEX" || name == "IN.HEX" || name == "FEATURE.CFG");
  }
  std::ifstream in(path, std::ios::binary);
  FUZZ_CHECK(in.good() == readWentThrough);
  if (!readWentThrough) return;
  std::string line;
  uint32_t dataBytes = 0;
  bool ended = false;
  while (std::getline(in, line)) {
    FUZZ_CHECK(!ended);
    FUZZ_CHECK(line.size() >= 12 && line.back() == '\r' && line[0] == ':');
    line.pop_back();
    uint8_t sum = 0;
    for (std::size_t k = 1; k + 1 < line.size(); k += 2) {
      const int high = HexDigit(line[k]), low = HexDigit(line[k + 1]);
      FUZZ_CHECK(high >= 0 && low >= 0);
      sum = static_cast<uint8_t>(sum + (high << 4 | low));
    }
    FUZZ_CHECK(sum == 0);
    if (line == ":00000001FF") {
      ended = true;
    } else if (line.substr(7, 2) == "00") {
      FUZZ_CHECK(std::stoul(line.substr(3, 4), nullptr, 16) == (dataBytes & 0xFFFF));
      dataBytes += static_cast<uint32_t>((line.size() - 11) / 2);
    }
  }
  FUZZ_CHECK(ended);
  FUZZ_CHECK(dataBytes >= memorySize && dataBytes < memorySize + 16);
}

void RunJob() {
  using namespace veltar;
  const std::string readFile = fuzz::ScratchDir() + "READ.HEX";
  if (Operation == OpRead) {
    std::remove(readFile.c_str());
    HexFileName = readFile;
  } else if (Operation != OpConfigWrite) {
    HexFileName = fuzz::WriteScratchFile("IN.HEX", ":00000001FF\r\n");
    OpenHexFile();
    FUZZ_CHECK(!StopFlag);
  }
  EnterProgMode();
  const bool entered = !StopFlag;
  bool wentThrough = false;
  if (entered) {
    RunJobInProgMode();
    wentThrough = !StopFlag;
    // A job that reports success had no fault on its way.
    if (wentThrough) FUZZ_CHECK(!LinkFault && !ChipFault);
  }
  if (Operation == OpRead && entered) {
    CheckReadFile(readFile, static_cast<uint32_t>(ChipRecord.MemorySize), wentThrough);
  }
  LeaveProgMode();
  FreeBlockList(BlockList);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::Initialise();
  if (size < 2) return 0;
  fuzz::ResetRun();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto [boxCom, portNumber] = fuzz::PortsOf(data[0]);
  const Chip& chip = kChips[(data[0] >> 5) % std::size(kChips)];
  const uint8_t flags = data[1];
  input.remove_prefix(2);
  fuzz::TakeKeys(input, flags >> 6, true);

  AutoYes = flags & 0x01;
  veltar::Supply33 = flags & 0x02;
  veltar::Operation = kJobs[(flags >> 4) & 0x03];
  veltar::RunMode =
      veltar::Operation == veltar::OpConfigWrite ? veltar::ModeConfigBits : veltar::ModeMemory;
  if (veltar::Operation == veltar::OpConfigWrite) {
    veltar::DclkLevel = (flags >> 2) & 0x01;
    veltar::OeLevel = (flags >> 3) & 0x01;
  } else {
    veltar::A2Bit = (flags & 0x04) ? 8 : 0;
    veltar::NoVerify = flags & 0x08;
  }
  veltar::ChipName = chip.name;
  veltar::ChipRecord = chip.record;
  SetMemoryBudget(uint32_t{64} << 20);
  auto stream = std::make_unique<fuzz::ReplyStream>(input);
  const fuzz::ReplyStream& box = *stream;
  platform::AttachLine(boxCom, std::move(stream));

  try {
    DetectProgrammer(portNumber);
    if (ProgrammerFound) {
      FUZZ_CHECK(LinkIsOpen());
      FUZZ_CHECK(fuzz::KnownModel(ProgrammerId));
      FUZZ_CHECK(FoundPortNumber == boxCom);
      // Detection's own probes are not the job's: the version query may
      // follow an identification that overflowed the ring.
      const std::size_t sentByDetection = box.SentAfterLinkFault();
      RunJob();
      // Once the box failed, the job gives up: only "L" follows.
      FUZZ_CHECK(box.SentAfterLinkFault() - sentByDetection <= 1);
      LinkClose(LinkPort.PortBase);
    } else {
      FUZZ_CHECK(FoundPortNumber == 0);
    }
  } catch (const fuzz::EndOfRun&) {
    // The platform closed the port on its way out.
  }
  FreeBlockList(veltar::BlockList);
  fuzz::CheckPortsRestored();
  return 0;
}
