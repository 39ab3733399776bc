// The FEATURE.CFG lookups of tarvik on a database from the input: the entry
// lookup, the value lines, the named fuse bits, and the signature line that
// programming mode compares with the chip's signature.
//
// Input: the three signature bytes the chip gives, then one line of
// blank-separated arguments (chip name first), then the database.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/run_state.h"
#include "link/detect.h"
#include "link/serial_port.h"
#include "platform/virtual_pc.h"
#include "tarvik/command_line.h"
#include "tarvik/prog_mode.h"
#include "tarvik/run_settings.h"
#include "tests/fuzz/fuzz_support.h"

using namespace tarvik;

namespace {

// A box that does everything asked: CR after each command ("T" and "B" take
// one argument byte), and for "s" the chip's signature, byte 2 first.
class WillingBox : public platform::SerialLine {
 public:
  explicit WillingBox(const uint8_t signature[3])
      : signature_{signature[0], signature[1], signature[2]} {}
  void Configure(const platform::LineSettings&) override {}
  void Transmit(uint8_t value, uint64_t nowUs) override {
    if (argumentsDue_ > 0) {
      if (--argumentsDue_ == 0) Reply('\r', nowUs);
      return;
    }
    if (value == 'T' || value == 'B') {
      argumentsDue_ = 1;
    } else if (value == 's') {
      for (int k = 2; k >= 0; --k) Reply(signature_[k], nowUs);
    } else {
      Reply('\r', nowUs);
    }
  }
  std::optional<platform::LineByte> Receive(uint64_t nowUs) override {
    if (replies_.empty() || replies_.front().first > nowUs) return std::nullopt;
    platform::LineByte byte;
    byte.value = replies_.front().second;
    replies_.pop_front();
    return byte;
  }
  std::optional<uint64_t> NextArrivalUs() const override {
    if (replies_.empty()) return std::nullopt;
    return replies_.front().first;
  }

 private:
  void Reply(uint8_t value, uint64_t nowUs) {
    last_ = std::max(last_, nowUs) + 100;
    replies_.emplace_back(last_, value);
  }
  uint8_t signature_[3];
  int argumentsDue_ = 0;
  uint64_t last_ = 0;
  std::deque<std::pair<uint64_t, uint8_t>> replies_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::Initialise();
  if (size < 4) return 0;
  fuzz::ResetRun();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const uint8_t* signature = data;
  input.remove_prefix(3);
  const std::vector<std::string> arguments = fuzz::TakeWordLine(input);
  fuzz::WriteScratchFile("FEATURE.CFG", input);
  // The mismatch question and the SPIEN warning get no keys: "no".
  fuzz::FeedKeys({}, false);

  ParseArguments(arguments);
  // A database error counts once however many words hit it.
  FUZZ_CHECK(ExitStatus == 0 || ExitStatus == 128);
  if (StopFlag || RunMode == ModeHelp || RunMode == ModeLinkTest) return 0;
  FUZZ_CHECK(FeatureCfg.IsOpen());

  // Programming mode on the own box, which reads the signature with "s".
  fuzz::OpenLinkOnCom1(std::make_unique<WillingBox>(signature));
  EnterProgMode();
  LeaveProgMode();
  LinkClose(LinkPort.PortBase);

  FUZZ_CHECK(!LinkFault && !ChipFault);
  // A mismatch adds 4, once.
  FUZZ_CHECK(ExitStatus == 0 || ExitStatus == 4);
  if (ChipRecord.ProgramWordBits == 16) {
    FUZZ_CHECK(SignatureText.size() == 8);
    FUZZ_CHECK((ExitStatus == 4) != SignatureMatches());
  }
  return 0;
}
