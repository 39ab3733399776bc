#include "sim/bus_wires.h"

namespace sim {

BusWires::BusWires(box::BusMemory* memory)
    : memory_(memory), addressBytes_(memory && memory->Info().busFamily == 1 ? 2 : 3) {}

void BusWires::SetEnable(bool serialEnabled) {
  if (serialEnabled == enabled_) return;
  enabled_ = serialEnabled;
  if (!enabled_) {
    if (memory_) memory_->Release();
    state_ = State::Idle;
    transferOpen_ = false;
    memoryPullsSda_ = false;
  }
}

void BusWires::Drive(bool sdaReleased, bool sclReleased, uint64_t nowUs) {
  nowUs_ = nowUs;
  const bool oldSda = Sda();
  const bool oldScl = Scl();
  boardSda_ = sdaReleased;
  boardScl_ = sclReleased;
  if (!memory_ || !enabled_) {
    memoryPullsSda_ = false;
    return;
  }
  if (oldScl && Scl() && oldSda != Sda()) {
    // SDA changing while SCL is high: START falling, STOP rising.
    if (Sda()) {
      OnStop(nowUs);
    } else {
      OnStart();
    }
    return;
  }
  if (!oldScl && Scl()) OnSclRise();
  if (oldScl && !Scl()) OnSclFall();
}

void BusWires::OnStart() {
  memory_->SetMode(mode_);
  state_ = State::Receive;
  bytesInMessage_ = 0;
  bit_ = 0;
  shift_ = 0;
  reading_ = false;
}

void BusWires::OnStop(uint64_t nowUs) {
  if (transferOpen_) memory_->Stop(nowUs);
  transferOpen_ = false;
  state_ = State::Idle;
  memoryPullsSda_ = false;
}

void BusWires::OnSclRise() {
  const bool level = Sda();
  switch (state_) {
    case State::Receive: {
      // The bus address and the memory address go MSB first, data LSB first.
      const bool dataByte = bytesInMessage_ > addressBytes_;
      if (dataByte) {
        shift_ = static_cast<uint8_t>(shift_ | (level ? 1u << bit_ : 0u));
      } else {
        shift_ = static_cast<uint8_t>(shift_ << 1 | (level ? 1 : 0));
      }
      if (++bit_ == 8) ByteReceived(nowUs_);
      break;
    }
    case State::AckIn:
      // A low SDA asks for the next byte; a high one ends the read.
      acknowledged_ = !level;
      break;
    default:
      break;
  }
}

void BusWires::ByteReceived(uint64_t nowUs) {
  const uint8_t value = shift_;
  const bool first = bytesInMessage_ == 0;
  ++bytesInMessage_;
  if (first) {
    acknowledged_ = memory_->Start(value, nowUs);
    transferOpen_ = acknowledged_;
    reading_ = acknowledged_ && (value & 1);
  } else {
    acknowledged_ = memory_->Send(value);
  }
  state_ = State::AckOut;
}

void BusWires::OnSclFall() {
  switch (state_) {
    case State::Receive:
      break;
    case State::AckOut:
      if (bit_ == 8) {
        // The acknowledgement clock begins.
        memoryPullsSda_ = acknowledged_;
        bit_ = 9;
        break;
      }
      memoryPullsSda_ = false;
      bit_ = 0;
      shift_ = 0;
      if (!acknowledged_) {
        state_ = State::Idle;  // not acknowledged: the memory waits for START or STOP
      } else if (reading_) {
        state_ = State::Send;
        shift_ = memory_->Read();
        memoryPullsSda_ = !(shift_ & 1);
      } else {
        state_ = State::Receive;
      }
      break;
    case State::Send:
      if (++bit_ < 8) {
        memoryPullsSda_ = !((shift_ >> bit_) & 1);
      } else {
        memoryPullsSda_ = false;  // the board's acknowledgement clock
        state_ = State::AckIn;
      }
      break;
    case State::AckIn:
      if (acknowledged_) {
        state_ = State::Send;
        bit_ = 0;
        shift_ = memory_->Read();
        memoryPullsSda_ = !(shift_ & 1);
      } else {
        state_ = State::Idle;
      }
      break;
    case State::Idle:
      break;
  }
}

}  // namespace sim
