// What sits at the far end of a COM port's wire: a host serial device, the
// emulated programmer box, a test double, or nothing. The UART model is the only
// user; the serial driver and the programs never see this interface.
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

// The UART's programming as it stands when the divisor latch is deselected.
struct LineSettings {
  uint32_t baud = 0;        // 115200 / divisor; 0 when the divisor is 0
  uint8_t lineControl = 0;  // the line-control register (data bits, stop bits, parity)
  bool dtr = false;
  bool rts = false;
};

// One byte as the UART receives it, with the line errors it came with.
struct LineByte {
  uint8_t value = 0;
  bool framingError = false;
  bool overrun = false;
};

// Why a host device could not be opened.
enum class LineFailure { None, NoDevice, Refused, Held };

class SerialLine {
 public:
  virtual ~SerialLine() = default;

  // The UART's settings changed, or were applied for the first time.
  virtual void Configure(const LineSettings& settings) = 0;
  // The UART is back in the state it had before the program touched it: a host
  // device gets its original termios settings and modem lines back.
  virtual void Release() {}
  // A byte left the transmitter at nowUs; the line accounts its wire time. A
  // line may gather bytes until Flush.
  virtual void Transmit(uint8_t value, uint64_t nowUs) = 0;
  // The program is about to wait or poll for input: gathered bytes go out now.
  virtual void Flush() {}
  // The next byte that has completely arrived by nowUs, if any.
  virtual std::optional<LineByte> Receive(uint64_t nowUs) = 0;
  // When the next byte will have arrived, for lines that know it in advance
  // (emulated ones); nullopt when nothing is on its way.
  virtual std::optional<uint64_t> NextArrivalUs() const { return std::nullopt; }
  // True once the far end has gone (a closed pseudo-terminal, an unplugged
  // adapter): nothing will ever arrive.
  virtual bool HungUp() const { return false; }
  // The driver is opening the port: a host device is opened now. False when
  // nothing can answer on this line: a device that cannot be opened (or that
  // another program holds), or a far end that has gone.
  virtual bool Connect() { return !HungUp(); }
  // Why the last Connect found nothing (None while it has not failed).
  virtual LineFailure ConnectFailure() const { return LineFailure::None; }
  // True for a line named by an existing host device: its presence makes time real.
  virtual bool IsHostDevice() const { return false; }
  // True for a line whose far end lives on the virtual clock (the emulated box,
  // test doubles): with only such lines, time is virtual.
  virtual bool IsEmulated() const { return true; }
  // The program is ending (normally or not): put everything back, save state.
  virtual void Shutdown() {}
};

}  // namespace platform
