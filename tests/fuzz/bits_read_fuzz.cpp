// tarvik's report of the fuse and lock bits: the bit list of the chip's entry
// in a database from the input, and the ':' reads against a reply stream from
// the input (see fuzz::ReplyStream).
//
// Input: one settings byte, the database up to the first NUL byte, then the
// reply stream.
//   bits 0-2  the fuse class (0..7; only 1..5 read anything)
//   bits 3-5  the chip's name (kNames)
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "common/run_state.h"
#include "link/serial_port.h"
#include "tarvik/bits_read.h"
#include "tarvik/run_settings.h"
#include "tests/fuzz/fuzz_support.h"

using namespace tarvik;

namespace {

// Names of the shipped database; one is a part of another, and ATMEGA161L
// has the six lock bits.
const char* const kNames[] = {"ATMEGA8",   "ATMEGA16",  "ATMEGA161L", "ATMEGA163L",
                              "ATTINY15L", "AT90S8515", "ATMEGA128",  "AT89S53"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::Initialise();
  if (size < 1) return 0;
  fuzz::ResetRun();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const uint8_t settings = data[0];
  input.remove_prefix(1);
  const std::size_t split = std::min(input.find('\0'), input.size());
  fuzz::WriteScratchFile("FEATURE.CFG", input.substr(0, split));
  input.remove_prefix(std::min(split + 1, input.size()));
  fuzz::FeedKeys({}, true);

  ChipName = kNames[(settings >> 3) % std::size(kNames)];
  ChipRecord.FuseClass = settings & 0x07;
  FUZZ_CHECK(FeatureCfg.OpenForReading(DatabaseDir + "FEATURE.CFG"));
  auto stream = std::make_unique<fuzz::ReplyStream>(input);
  const fuzz::ReplyStream& box = *stream;
  fuzz::OpenLinkOnCom1(std::move(stream));
  try {
    ReadLockFuseBits();
  } catch (const fuzz::EndOfRun&) {
    FUZZ_CHECK(!"a bit report ends the process");
  }
  // Only whole ':' reads go out, and none after one that failed.
  FUZZ_CHECK(box.SentCount() % 4 == 0);
  FUZZ_CHECK(box.SentAfterLinkFault() == 0);
  // A broken bit list counts once.
  FUZZ_CHECK(ExitStatus == 0 || ExitStatus == 128);
  LinkClose(LinkPort.PortBase);
  FeatureCfg.Close();
  return 0;
}
