#include "box/wire_trace.h"

#include <cinttypes>

namespace box {
namespace {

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
  std::fprintf(file_, "# %.*s\n", static_cast<int>(header.size()), header.data());
  std::fflush(file_);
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
  // One write and a flush per line, so a run that is killed leaves whole lines.
  std::fputs(line.c_str(), file_);
  std::fflush(file_);
}

void WireTrace::Close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

}  // namespace box
