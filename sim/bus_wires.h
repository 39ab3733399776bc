// The configuration memory on the two-wire bus as the board's pins reach it:
// START, STOP, the bits and the acknowledgements decoded from the levels of
// SDA and SCL, and the memory's own pull on SDA when it acknowledges or
// sends. Bus and memory addresses go most significant bit first, data bytes
// least significant bit first, both ways.
#pragma once

#include <cstdint>

#include "box/chips.h"

namespace sim {

class BusWires {
 public:
  // memory outlives the wires; nullptr: nothing on the bus.
  explicit BusWires(box::BusMemory* memory);

  // The memory takes part only while SER_EN is low (programming mode); mode is
  // the programming-mode byte its RESET/OE pin gives it at each START.
  void SetEnable(bool serialEnabled);
  void SetMode(uint8_t mode) { mode_ = mode; }
  // The board's side of each line: true when it leaves the line to the
  // pull-up, false when it pulls it low.
  void Drive(bool sdaReleased, bool sclReleased, uint64_t nowUs);
  // The levels on the wires, the memory's pull included.
  bool Sda() const { return boardSda_ && !memoryPullsSda_; }
  bool Scl() const { return boardScl_; }

 private:
  enum class State {
    Idle,     // waiting for START
    Receive,  // the board sends a byte
    AckOut,   // the memory acknowledges (or not) the byte it received
    Send,     // the memory sends a byte
    AckIn,    // the board acknowledges the byte it read
  };
  void OnStart();
  void OnStop(uint64_t nowUs);
  void OnSclRise();
  void OnSclFall();
  void ByteReceived(uint64_t nowUs);

  box::BusMemory* memory_;
  bool enabled_ = false;
  uint8_t mode_ = 0;
  bool boardSda_ = true;
  bool boardScl_ = true;
  bool memoryPullsSda_ = false;
  State state_ = State::Idle;
  bool transferOpen_ = false;  // since an acknowledged START, until STOP
  bool reading_ = false;
  bool acknowledged_ = false;
  int bytesInMessage_ = 0;  // bytes received since START, the bus address first
  int addressBytes_ = 0;
  int bit_ = 0;
  uint8_t shift_ = 0;
  uint64_t nowUs_ = 0;
};

}  // namespace sim
