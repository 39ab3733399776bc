#include "box/emulated_box.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "box/box_firmware.h"
#include "box/box_options.h"
#include "box/chip_catalog.h"
#include "box/chip_state.h"
#include "box/wire_trace.h"
#include "platform/codepage.h"

namespace box {
namespace {

constexpr uint8_t kFloodByte = 0x55;

// A port where something listens but never answers.
class DeadLine final : public platform::SerialLine {
 public:
  void Configure(const platform::LineSettings&) override {}
  void Transmit(uint8_t, uint64_t) override {}
  std::optional<platform::LineByte> Receive(uint64_t) override { return std::nullopt; }
};

class EmulatedBox final : public platform::SerialLine {
 public:
  EmulatedBox(BoxOptions options, int comNumber)
      : options_(std::move(options)),
        port_(comNumber > 0 ? "COM" + std::to_string(comNumber) : std::string("pty")),
        firmware_(MakeFirmware()),
        stateFile_(options_.statePath, options_.chip,
                   [this](const std::string& message) { Warn(message); }),
        wireUs_((11'000'000 + options_.baud / 2) / options_.baud) {
    LoadState();
    if (!options_.tracePath.empty()) {
      std::string header = "emulated box on " + port_ + ", model " +
                           std::string(Describe(options_.model).option) + ", chip " +
                           (options_.chip.empty() ? std::string("none") : options_.chip) +
                           ", listening at " + std::to_string(options_.baud) + " baud";
      if (!trace_.Open(options_.tracePath, header)) {
        Warn("cannot write the trace file " + options_.tracePath);
      }
    }
  }
  ~EmulatedBox() override { Shutdown(); }

  void Configure(const platform::LineSettings& settings) override { settings_ = settings; }

  void Transmit(uint8_t value, uint64_t nowUs) override {
    if (shutDown_) return;
    if (settings_.baud != options_.baud) {
      // At another rate the box hears only noise.
      const uint8_t byte[] = {value};
      trace_.Line(nowUs, byte, {}, 0,
                  "dropped: line at " + std::to_string(settings_.baud) + " baud, box listens at " +
                      std::to_string(options_.baud));
      return;
    }
    // A byte starts once the line is free: at 573 us per byte, two sent at time 0 arrive at 573
    // and 1146.
    const uint64_t arrivalUs = std::max(nowUs, rxFreeUs_) + wireUs_;
    rxFreeUs_ = arrivalUs;
    if (command_.empty()) {
      commandSentUs_ = arrivalUs - wireUs_;  // when it started on the wire
      // The first byte alone decides how many arguments follow; with none, the command runs at
      // once.
      argumentsWanted_ = firmware_.ArgumentCount(value);
    }
    command_.push_back(value);
    if (command_.size() == argumentsWanted_ + 1) RunCommand(arrivalUs);
  }

  std::optional<platform::LineByte> Receive(uint64_t nowUs) override {
    // Arrival times in the queue never decrease, so checking the front is enough.
    if (outgoing_.empty() || outgoing_.front().arrivalUs > nowUs) return std::nullopt;
    platform::LineByte byte = outgoing_.front().byte;
    outgoing_.pop_front();
    return byte;
  }

  std::optional<uint64_t> NextArrivalUs() const override {
    if (outgoing_.empty()) return std::nullopt;
    return outgoing_.front().arrivalUs;
  }

  void Shutdown() override {
    if (shutDown_) return;
    // Set first, so the destructor's call after an explicit shutdown does nothing.
    shutDown_ = true;
    if (!command_.empty()) trace_.Line(commandSentUs_, command_, {}, 0, "incomplete");
    trace_.Close();
    SaveState();
  }

 private:
  struct Outgoing {
    platform::LineByte byte;
    uint64_t arrivalUs;
  };

  BoxFirmware MakeFirmware() const {
    return BoxFirmware(options_.model, options_.version,
                       MakeChip(options_.chip, options_.chipOptions), options_.variant);
  }

  void Warn(const std::string& message) const {
    std::fprintf(stderr, "emulated box on %s: %s\n", port_.c_str(),
                 VisibleControls(message).c_str());
  }

  const CommandFault* FaultFor(uint8_t letter, uint32_t occurrence) const {
    // The first matching fault wins, and occurrence 0 matches each use of the letter.
    for (const CommandFault& fault : options_.commandFaults) {
      if (fault.letter == letter && (fault.occurrence == 0 || fault.occurrence == occurrence)) {
        return &fault;
      }
    }
    return nullptr;
  }

  // Queues bytes for the PC from readyUs on; returns when the last arrives.
  uint64_t Send(std::span<const uint8_t> bytes, uint64_t readyUs, std::vector<TracedByte>& traced) {
    uint64_t t = std::max(readyUs, txFreeUs_);
    for (uint8_t value : bytes) {
      t += wireUs_;
      platform::LineByte byte{value, false, false};
      // Counts from 1 over the whole run, flood bytes included, since line faults name a byte by
      // this number. A fault sets a flag and leaves the value as it is.
      ++bytesSent_;
      for (const LineFault& fault : options_.lineFaults) {
        if (fault.byteNumber != bytesSent_) continue;
        (fault.framing ? byte.framingError : byte.overrun) = true;
      }
      outgoing_.push_back({byte, t});
      traced.push_back({value, byte.framingError, byte.overrun});
    }
    txFreeUs_ = t;
    return t;
  }

  void RunCommand(uint64_t arrivalUs) {
    const uint8_t letter = command_[0];
    const uint32_t occurrence = ++occurrences_[letter];
    const uint64_t startUs = std::max(arrivalUs, boxFreeUs_);
    const CommandFault* fault = FaultFor(letter, occurrence);
    const CommandFault& hang = options_.hangAfter;
    // An empty socket that nobody asked for is the likely mistake behind the
    // failure that follows: said once, when the chip is first wanted.
    if (letter == 'P' && !options_.chipNamed && !noChipSaid_ && !hung_) {
      noChipSaid_ = true;
      Warn("no chip in the socket (add chip=NAME)");
    }
    std::string note;
    Reply reply;
    if (hung_) {
      note = "hung";
    } else if (hang.letter == letter && (hang.occurrence == 0 || hang.occurrence == occurrence) &&
               !firmware_.Programming()) {
      // As a box that waits for ever on a transfer that never starts.
      hung_ = true;
      note = "hangs";
    } else if (fault && fault->silent) {
      note = "silent";
    } else {
      reply = firmware_.Execute(letter, std::span(command_).subspan(1), startUs);
      if (fault) {
        reply.bytes = fault->reply;
        note = "reply injected";
      }
    }
    const uint64_t readyUs = startUs + reply.workUs;
    boxFreeUs_ = readyUs;
    std::vector<TracedByte> traced;
    const uint64_t lastUs = Send(reply.bytes, readyUs, traced);
    trace_.Line(commandSentUs_, command_, traced, lastUs, note);
    command_.clear();
    const CommandFault& after = options_.floodAfter;
    const bool floodNow =
        after.letter == 0 ||
        (after.letter == letter && (after.occurrence == 0 || after.occurrence == occurrence));
    if (options_.floodBytes > 0 && !flooded_ && !hung_ && floodNow) {
      flooded_ = true;
      const std::vector<uint8_t> flood(options_.floodBytes, kFloodByte);
      std::vector<TracedByte> floodTraced;
      const uint64_t floodEndUs = Send(flood, lastUs, floodTraced);
      trace_.Line(lastUs, {}, floodTraced, floodEndUs, "unrequested");
    }
  }

  void LoadState() {
    if (!stateFile_.Load([this](std::string_view key, std::istream& rest) {
          return firmware_.LoadChipLine(key, rest);
        })) {
      firmware_ = MakeFirmware();
    }
  }

  void SaveState() const {
    stateFile_.Save([this](std::ostream& out) { firmware_.SaveChip(out); });
  }

  BoxOptions options_;
  std::string port_;
  BoxFirmware firmware_;
  ChipStateFile stateFile_;
  WireTrace trace_;
  uint64_t wireUs_;
  platform::LineSettings settings_;
  std::vector<uint8_t> command_;
  std::size_t argumentsWanted_ = 0;
  uint64_t commandSentUs_ = 0;
  uint64_t rxFreeUs_ = 0;   // the PC-to-box direction is free from here
  uint64_t txFreeUs_ = 0;   // the box-to-PC direction is free from here
  uint64_t boxFreeUs_ = 0;  // the box has finished its last command
  uint64_t bytesSent_ = 0;
  std::map<uint8_t, uint32_t> occurrences_;
  std::deque<Outgoing> outgoing_;
  bool flooded_ = false;
  bool hung_ = false;
  bool noChipSaid_ = false;
  bool shutDown_ = false;
};

}  // namespace
}  // namespace box

// Bad options are reported on stderr and give a dead line instead of a null pointer, so the caller
// still gets a port.
std::unique_ptr<platform::SerialLine> CreateEmulatedBox(std::string_view options, int comNumber) {
  std::string error;
  std::optional<box::BoxOptions> parsed = box::ParseBoxOptions(options, error);
  if (!parsed) {
    std::fprintf(stderr, "emulated box on COM%d: %s\n", comNumber, VisibleControls(error).c_str());
    return std::make_unique<box::DeadLine>();
  }
  return std::make_unique<box::EmulatedBox>(std::move(*parsed), comNumber);
}
