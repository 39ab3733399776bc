// Drives an emulated box the way the UART model does, on a virtual clock
// that jumps to each reply byte's arrival.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "box/box_options.h"
#include "box/emulated_box.h"
#include "platform/serial_line.h"

namespace box_test {

// Bytes written as text: "T\x23" and so on.
inline std::string Hex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X ", c);
    out += text;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

inline std::string B(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out += static_cast<char>(b);
  return out;
}

inline const std::string kCr = "\r";
inline const std::string kEsc = "\x1B";

class BoxLink {
 public:
  // lineBaud 0: the rate the box listens at.
  explicit BoxLink(std::string_view options, uint32_t lineBaud = 0)
      : line_(CreateEmulatedBox(options, 1)) {
    SetBaud(lineBaud != 0 ? lineBaud : ListeningBaud(options));
  }
  static uint32_t ListeningBaud(std::string_view options) {
    std::string error;
    std::optional<box::BoxOptions> parsed = box::ParseBoxOptions(options, error);
    return parsed ? parsed->baud : 115200;
  }
  ~BoxLink() { line_->Shutdown(); }

  void SetBaud(uint32_t baud) { line_->Configure({baud, 0x07, true, true}); }
  void Wait(uint64_t us) { now_ += us; }

  // Sends the bytes back to back from now and returns all the box sends
  // until it falls silent; the clock then stands at the last arrival.
  std::string Talk(std::string_view bytes) {
    sentAt_ = now_;
    for (unsigned char b : bytes) line_->Transmit(b, now_);
    received_.clear();
    while (std::optional<uint64_t> next = line_->NextArrivalUs()) {
      if (*next > now_) now_ = *next;
      std::optional<platform::LineByte> byte = line_->Receive(now_);
      if (!byte) break;
      received_.push_back(*byte);
    }
    std::string out;
    for (const platform::LineByte& b : received_) out += static_cast<char>(b.value);
    return out;
  }

  // Time from the first byte sent to the last byte received by the last Talk.
  uint64_t ElapsedUs() const { return now_ - sentAt_; }
  uint64_t NowUs() const { return now_; }
  const std::vector<platform::LineByte>& Received() const { return received_; }
  platform::SerialLine& Line() { return *line_; }

 private:
  std::unique_ptr<platform::SerialLine> line_;
  uint64_t now_ = 1'000'000;
  uint64_t sentAt_ = 0;
  std::vector<platform::LineByte> received_;
};

// One command and the reply expected to it.
struct Step {
  std::string send;
  std::string expect;
};

// Runs the steps and reports the first that went differently.
inline std::string RunSteps(BoxLink& link, const std::vector<Step>& steps) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    std::string got = link.Talk(steps[i].send);
    if (got != steps[i].expect) {
      return "step " + std::to_string(i + 1) + " [" + Hex(steps[i].send) + "]: expected [" +
             Hex(steps[i].expect) + "], got [" + Hex(got) + "]";
    }
  }
  return "";
}

}  // namespace box_test
