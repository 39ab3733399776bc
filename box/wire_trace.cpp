#include "box/wire_trace.h"

#include <cinttypes>

#include "platform/host_clock.h"

namespace box {
namespace {

constexpr std::size_t kFlushBytes = 1 << 16;
constexpr uint64_t kFlushEveryMs = 500;

std::string Seconds(uint64_t us) {
  char text[32];
  std::snprintf(text, sizeof text, "%4" PRIu64 ".%06" PRIu64, us / 1000000, us % 1000000);
  return text;
}

}  // namespace

bool WireTrace::Open(const std::string& path, std::string_view header) {
  Close();
  file_ = std::fopen(path.c_str(), "wb");  // LF line ends on every system
  if (!file_) return false;
  pending_ = "# " + std::string(header) + "\n";
  Flush();
  return true;
}

void WireTrace::Line(uint64_t sentUs, std::span<const uint8_t> sent,
                     std::span<const TracedByte> reply, uint64_t lastArrivalUs,
                     std::string_view note) {
  if (!file_) return;
  std::string line = Seconds(sentUs);
  if (!sent.empty()) {
    line += " >";
    for (uint8_t b : sent) {
      char text[4];
      std::snprintf(text, sizeof text, " %02X", b);
      line += text;
    }
  }
  if (!reply.empty()) {
    line += " <";
    for (const TracedByte& b : reply) {
      char text[8];
      std::snprintf(text, sizeof text, " %02X%s", b.value,
                    b.framing   ? "!F"
                    : b.overrun ? "!O"
                                : "");
      line += text;
    }
    line += " @ " + Seconds(lastArrivalUs);
  }
  if (!note.empty()) line += " # " + std::string(note);
  line += '\n';
  pending_ += line;
  // Written out when much has gathered or half a second (real time) has
  // passed, so that a trace can be followed while the box runs; Close, which
  // runs on every way out (signals included), writes the rest.
  if (pending_.size() >= kFlushBytes ||
      platform::host::CoarseMonotonicMs() >= lastFlushMs_ + kFlushEveryMs)
    Flush();
}

void WireTrace::Flush() {
  if (!file_) return;
  std::fwrite(pending_.data(), 1, pending_.size(), file_);
  std::fflush(file_);
  pending_.clear();
  // The coarse clock is enough for a flush every half second, and cheaper.
  lastFlushMs_ = platform::host::CoarseMonotonicMs();
}

void WireTrace::Close() {
  Flush();
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

}  // namespace box
