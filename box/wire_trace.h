// The wire trace: one command and its reply per line,
//   "   1.234567 > 41 00 00 < 0D @ 1.234953"
// times in seconds on the line's clock, bytes in hex, "!F"/"!O" after a byte
// sent with a framing or overrun error, "# note" for anything unusual.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

namespace box {

struct TracedByte {
  uint8_t value = 0;
  bool framing = false;
  bool overrun = false;
};

class WireTrace {
 public:
  WireTrace() = default;
  WireTrace(const WireTrace&) = delete;
  WireTrace& operator=(const WireTrace&) = delete;
  ~WireTrace() { Close(); }

  // False when the file cannot be created.
  bool Open(const std::string& path, std::string_view header);
  bool IsOpen() const { return file_ != nullptr; }
  // sent may be empty (bytes from the box alone); reply empty when none came.
  void Line(uint64_t sentUs, std::span<const uint8_t> sent, std::span<const TracedByte> reply,
            uint64_t lastArrivalUs, std::string_view note);
  // Writes out the lines gathered so far.
  void Flush();
  void Close();

 private:
  std::FILE* file_ = nullptr;
  // Whole lines not yet written: a traced run costs a write per many
  // exchanges, and whoever reads the file never sees half a line.
  std::string pending_;
  uint64_t lastFlushMs_ = 0;
};

}  // namespace box
