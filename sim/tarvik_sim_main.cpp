// tarvik-sim: the box's firmware on a simulated board, behind a
// pseudo-terminal, on the real clock, for the programs (TARVIK_COMn=/dev/pts/N)
// or any other client, as tarvik-box serves the emulated box.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "box/chip_state.h"
#include "platform/host_box_port.h"
#include "sim/board.h"
#include "sim/sim_options.h"

namespace {

// The board runs ahead of the real clock by up to a client byte time less
// this, so that a reply is computed before it is due: a byte read from the
// client now arrives a byte time from now, still in the board's future.
// The loop wakes when the lead is down to this much.
constexpr uint64_t kLeadMarginUs = 10;
// After this long without a byte either way the board may fall behind
// between wake-ups of this period (longer than any chip's own work, so a
// job's replies are never among them): a board nobody talks to costs
// little. The first byte that comes wakes it at once.
constexpr uint64_t kQuietUs = 1'000'000;
constexpr uint64_t kQuietWakeUs = 2'000;

uint64_t RealUs() {
  using Clock = std::chrono::steady_clock;
  static const Clock::time_point start = Clock::now();
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
}

int Usage(const std::string& message) {
  std::fprintf(stderr, "tarvik-sim: %s\nusage: tarvik-sim FIRMWARE.elf [OPTIONS]   (--help)\n",
               message.c_str());
  return 2;
}

bool SameSettings(const platform::LineSettings& a, const platform::LineSettings& b) {
  return a.baud == b.baud && a.lineControl == b.lineControl;
}

// The wire time of one byte of the client's frame.
uint64_t ClientByteUs(const platform::LineSettings& line) {
  const uint64_t baud = line.baud ? line.baud : 115200;
  const uint64_t bits = 1 + 5 + (line.lineControl & 3) + ((line.lineControl & 0x08) ? 1 : 0) +
                        ((line.lineControl & 0x04) ? 2 : 1);
  return (bits * 1'000'000 + baud / 2) / baud;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(sim::SimHelp().c_str(), stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::fputs("tarvik-sim " TARVIK_VERSION "\n", stdout);
    return 0;
  }
  if (argc < 2 || argc > 3) return Usage("give the firmware's ELF file and one option string");
  std::string error;
  const std::optional<sim::SimOptions> options =
      sim::ParseSimOptions(argv[1], argc == 3 ? argv[2] : "", error);
  if (!options) return Usage(error);

  const auto warn = [](const std::string& message) {
    std::fprintf(stderr, "tarvik-sim: %s\n", message.c_str());
  };
  box::ChipModel chip = box::MakeChip(options->chip, options->chipOptions);
  box::ChipStateFile state(options->statePath, options->chip, warn);
  if (!state.Load([&chip](std::string_view key, std::istream& rest) {
        return box::LoadChipLine(chip, key, rest);
      })) {
    chip = box::MakeChip(options->chip, options->chipOptions);
  }
  std::unique_ptr<sim::Board> board =
      sim::Board::Load(options->firmwarePath, chip, options->faults, error);
  if (!board) {
    warn(error);
    return 1;
  }
  std::unique_ptr<platform::BoxPort> port = platform::OpenHostBoxPort("", 115200);
  if (!port) return 1;
  // The line as it is before any client: a client's first setting is a change.
  platform::LineSettings line = port->ClientSettings();
  board->SetClientLine(line);
  std::printf("%s\n", port->Name().c_str());
  std::fflush(stdout);
  RealUs();  // the board's clock and the real one start together
  uint64_t worstLagUs = 0;
  uint64_t lastSettingsCheckUs = 0;
  uint64_t lastTrafficUs = 0;
  bool wasQuiet = false;
  std::string pendingOut;
  bool reportedStop = false;
  for (;;) {
    uint64_t now = RealUs();
    const bool quiet = !board->InFlight() && now - lastTrafficUs > kQuietUs;
    // Behind the real clock by design while quiet, and while catching up.
    if (!quiet && !wasQuiet && board->NowUs() < now) {
      worstLagUs = std::max(worstLagUs, now - board->NowUs());
    }
    wasQuiet = quiet;
    const uint64_t byteUs = ClientByteUs(line);
    const uint64_t lead = byteUs > 2 * kLeadMarginUs ? byteUs - kLeadMarginUs : byteUs / 2;
    board->RunUntil(now + lead);
    if (!board->Stopped().empty() && !reportedStop) {
      reportedStop = true;
      warn(board->Stopped() + "; the board no longer answers");
    }
    now = RealUs();
    const std::string sent = board->TakeSent(now);
    if (!sent.empty()) lastTrafficUs = now;
    pendingOut += sent;
    if (!pendingOut.empty()) pendingOut.erase(0, port->Write(pendingOut));
    // Wake when the next reply is due, or when the board's lead runs out.
    const uint64_t margin = std::min(kLeadMarginUs, lead / 2);
    uint64_t wakeUs =
        quiet ? now + kQuietWakeUs : (board->NowUs() > margin ? board->NowUs() - margin : 0);
    if (const std::optional<uint64_t> due = board->NextHandOverUs())
      wakeUs = std::min(wakeUs, *due);
    if (!pendingOut.empty()) wakeUs = std::min(wakeUs, now + 1000);  // the client is not reading
    const std::optional<std::string> received = port->Wait(wakeUs > now ? wakeUs - now : 0);
    if (!received) break;
    now = RealUs();
    if (!received->empty()) lastTrafficUs = now;
    if (!received->empty() || now - lastSettingsCheckUs > 1000) {
      lastSettingsCheckUs = now;
      const platform::LineSettings settings = port->ClientSettings();
      if (!SameSettings(settings, line)) {
        line = settings;
        board->SetClientLine(line);
        if (options->autoResetMs) {
          board->RunUntil(now);
          board->Reset(uint64_t{options->autoResetMs} * 1000);
        }
      }
    }
    for (char byte : *received) board->ClientSends(static_cast<uint8_t>(byte), now);
  }

  state.Save([&chip](std::ostream& out) { box::SaveChipLines(chip, out); });
  const sim::TargetMisuse& misuse = board->Misuse();
  if (misuse.ignoredWhileBusy) {
    warn("the chip was sent " + std::to_string(misuse.ignoredWhileBusy) +
         " instructions while it was still writing; they were lost");
  }
  const uint64_t byteUs = ClientByteUs(line);
  std::fprintf(stderr, "tarvik-sim: largest lag behind the real clock: %llu us%s\n",
               static_cast<unsigned long long>(worstLagUs),
               worstLagUs > byteUs ? (", more than a byte time (" + std::to_string(byteUs) +
                                      " us): the timing of this run is not the board's")
                                         .c_str()
                                   : "");
  return 0;
}
