// The virtual PC: register-level UARTs, the master interrupt controller, the
// vector table and the processor's interrupt flag.
#include "platform/virtual_pc.h"

#include <array>

#include "platform/clock.h"
#include "platform/dos_clock.h"
#include "platform/lines.h"
#include "platform/pc_hardware.h"

namespace {

// The position in this table is the COM number minus one, and the functions below that take a
// comNumber index the UARTs the same way, so the order must stay.
constexpr uint16_t kComBases[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr uint16_t kPicCommand = 0x20;
constexpr uint16_t kPicMask = 0x21;
// Bits 3 and 4 are set in 0xB8, so both COM interrupts stay masked until the program clears them
// through port 0x21.
constexpr uint8_t kPowerOnPicMask = 0xB8;

constexpr uint8_t kLcrDlab = 0x80;
constexpr uint8_t kMcrOut2 = 0x08;
constexpr uint8_t kLsrDataReady = 0x01, kLsrOverrun = 0x02, kLsrFraming = 0x08;
constexpr uint8_t kLsrThrEmpty = 0x20, kLsrTxEmpty = 0x40;
constexpr uint8_t kMsrSomethingAttached = 0xB0;  // CTS, DSR, carrier

// Register values of a port that the program has not touched.
struct UartRegisters {
  uint8_t dll = 0x0C;  // 9600 baud, as the BIOS leaves it
  uint8_t dlm = 0x00;
  uint8_t ier = 0x00;
  uint8_t lcr = 0x03;
  uint8_t mcr = 0x00;
  uint8_t scr = 0x00;
  bool operator==(const UartRegisters&) const = default;
};

// The receive side holds a single byte, rbr, valid while rxFull is set. fifoEnabled only changes
// what the identification register reports; it queues nothing.
struct Uart {
  UartRegisters regs;
  bool hasFifo = true;
  bool fifoEnabled = false;
  bool rxFull = false;
  uint8_t rbr = 0;
  uint8_t lsrErrors = 0;
  std::unique_ptr<platform::SerialLine> line;
  bool lineConfigured = false;   // the line has settings other than its own
  bool settingsPending = false;  // registers changed since the line was told
  // Meaningful only while lineConfigured is true: after a Release it still holds settings the line
  // no longer has.
  platform::LineSettings applied;
  std::array<uint32_t, 8> writes{};
};

// Acknowledges the interrupt, since Deliver leaves the in-service bit for the handler to clear.
// The PortOut cannot nest another delivery because inHandler is set by then.
void DefaultInterrupt() {
  PortOut(kPicCommand, 0x20);
}

struct Machine {
  std::array<Uart, 4> uarts;
  uint8_t picMask = kPowerOnPicMask;
  uint8_t picInService = 0;
  bool interruptsEnabled = true;
  bool inHandler = false;
  // Some attached line counts its bytes on the clock (an emulated one), so
  // that polling the lines needs the time.
  bool lineOnTheClock = false;
  std::array<InterruptHandler, 256> vectors{};
  constexpr Machine() { vectors.fill(&DefaultInterrupt); }
};

// Constant-initialised: every port access reaches it without a guard.
constinit Machine g_machine;

Machine& Pc() {
  return g_machine;
}

// COM1 and COM3 share IRQ 4, COM2 and COM4 share IRQ 3, so one mask bit and one vector serve two
// ports.
int IrqOf(int index) {
  return (kComBases[index] == 0x3F8 || kComBases[index] == 0x3E8) ? 4 : 3;
}

// Sets offset only on a match: 0x2FD gives the second UART and offset 5. Other ports give null.
Uart* UartAt(uint16_t port, int& offset) {
  for (int i = 0; i < 4; ++i) {
    if (port >= kComBases[i] && port < kComBases[i] + 8) {
      offset = port - kComBases[i];
      return &Pc().uarts[i];
    }
  }
  return nullptr;
}

// The divisor joins both latch bytes: dlm 0x01 and dll 0x80 make 384, so 300 baud. The latch bit
// is dropped from lineControl because it selects registers and says nothing about the wire.
platform::LineSettings SettingsOf(const UartRegisters& regs) {
  platform::LineSettings settings;
  uint16_t divisor = static_cast<uint16_t>(regs.dlm << 8 | regs.dll);
  settings.baud = divisor == 0 ? 0 : 115200u / divisor;
  settings.lineControl = regs.lcr & 0x7F;
  settings.dtr = (regs.mcr & 0x01) != 0;
  settings.rts = (regs.mcr & 0x02) != 0;
  return settings;
}

bool SameSettings(const platform::LineSettings& a, const platform::LineSettings& b) {
  return a.baud == b.baud && a.lineControl == b.lineControl && a.dtr == b.dtr && a.rts == b.rts;
}

// A port whose registers are back at their untouched values gives its host
// device back at once; new settings reach the line when the port is used.
void NoteRegisterChange(Uart& uart) {
  // With the latch selected the divisor may be half written. Latch writes are not reported here;
  // the later write to the line-control register that deselects it picks them up.
  if (uart.regs.lcr & kLcrDlab) return;
  if (uart.regs == UartRegisters{}) {
    // Dropping the pending mark keeps the untouched values from being sent as new settings to a
    // line that was just released.
    uart.settingsPending = false;
    if (uart.lineConfigured && uart.line) uart.line->Release();
    uart.lineConfigured = false;
    return;
  }
  uart.settingsPending = true;
}

// Runs just before a byte is sent and while a port in use is serviced, so a series of register
// writes reaches the line as one Configure.
void ApplyPendingSettings(Uart& uart) {
  if (!uart.settingsPending || !uart.line) return;
  uart.settingsPending = false;
  platform::LineSettings settings = SettingsOf(uart.regs);
  if (uart.lineConfigured && SameSettings(settings, uart.applied)) return;
  uart.line->Configure(settings);
  uart.applied = settings;
  uart.lineConfigured = true;
}

// Receiving counts as in use only with the receive interrupt enabled and OUT2 set, which on a PC
// connects the UART to its interrupt line.
bool PortInUse(const Uart& uart) {
  return (uart.regs.ier & 0x01) && (uart.regs.mcr & kMcrOut2);
}

// This tests a level, not an edge: a byte held back by the mask, the flag or an interrupt in
// service becomes deliverable as soon as the obstacle goes.
bool InterruptDeliverable(int index) {
  Machine& pc = Pc();
  const Uart& uart = pc.uarts[index];
  uint8_t bit = static_cast<uint8_t>(1u << IrqOf(index));
  return pc.interruptsEnabled && !pc.inHandler && uart.rxFull && PortInUse(uart) &&
         !(pc.picMask & bit) && !(pc.picInService & bit);
}

// The in-service bit is set before the call so that the handler's end of interrupt finds it.
// inHandler makes port accesses inside the handler return from ServiceInterrupts at once. IRQ 4
// runs vector 12.
void Deliver(int index) {
  Machine& pc = Pc();
  int irq = IrqOf(index);
  pc.picInService |= static_cast<uint8_t>(1u << irq);
  pc.inHandler = true;
  pc.vectors[8 + static_cast<std::size_t>(irq)]();
  pc.inHandler = false;
}

uint8_t ReadUart(Uart& uart, int offset) {
  bool dlab = uart.regs.lcr & kLcrDlab;
  switch (offset) {
    case 0:
      // A latch read must not consume the received byte, so this comes before rxFull is cleared.
      if (dlab) return uart.regs.dll;
      uart.rxFull = false;
      return uart.rbr;
    case 1:
      return dlab ? uart.regs.dlm : uart.regs.ier;
    case 2: {
      uint8_t fifoBits = (uart.hasFifo && uart.fifoEnabled) ? 0xC0 : 0x00;
      // A waiting byte reads as 0x04 and none as 0x01; with the FIFO enabled these become 0xC4 and
      // 0xC1.
      bool pending = (uart.regs.ier & 0x01) && uart.rxFull;
      return static_cast<uint8_t>(fifoBits | (pending ? 0x04 : 0x01));
    }
    case 3:
      return uart.regs.lcr;
    case 4:
      return uart.regs.mcr;
    case 5: {
      // The transmitter always reads as empty because a written byte goes straight to the line.
      // Reading clears the error bits, so each is reported once.
      uint8_t lsr = static_cast<uint8_t>(kLsrThrEmpty | kLsrTxEmpty | uart.lsrErrors |
                                         (uart.rxFull ? kLsrDataReady : 0));
      uart.lsrErrors = 0;
      return lsr;
    }
    // This read has a side effect: it calls Connect, which lets a host device be opened at this
    // point.
    case 6:
      // CTS, DSR and carrier while something may answer on the wire; none of
      // them on a port with nothing attached.
      return uart.line && uart.line->Connect() ? kMsrSomethingAttached : 0x00;
    default:
      return uart.regs.scr;
  }
}

void WriteUart(Uart& uart, int offset, uint8_t value) {
  ++uart.writes[static_cast<std::size_t>(offset)];
  bool dlab = uart.regs.lcr & kLcrDlab;
  switch (offset) {
    case 0:
      if (dlab) {
        uart.regs.dll = value;
      } else {
        // Settings go first, so that the byte leaves at the speed and format just programmed.
        ApplyPendingSettings(uart);
        if (uart.line) {
          const uint64_t now = platform::NowUs();
          uart.line->Transmit(value, now);
          platform::NoteLineActivity(now);
        }
      }
      return;
    case 1:
      if (dlab) {
        uart.regs.dlm = value;
      } else {
        uart.regs.ier = value & 0x0F;
        NoteRegisterChange(uart);
      }
      return;
    case 2:
      if (uart.hasFifo) uart.fifoEnabled = value & 0x01;
      return;
    case 3:
      uart.regs.lcr = value;
      NoteRegisterChange(uart);
      return;
    case 4:
      uart.regs.mcr = value & 0x1F;
      NoteRegisterChange(uart);
      return;
    case 7:
      uart.regs.scr = value;
      return;
    default:
      return;
  }
}

}  // namespace

uint8_t PortIn(uint16_t port) {
  // Servicing comes before the read, so a loop that polls a status register sees a byte that has
  // just become due.
  platform::ServiceInterrupts();
  if (port == kPicMask) return Pc().picMask;
  if (port == kPicCommand) return Pc().picInService;
  int offset = 0;
  Uart* uart = UartAt(port, offset);
  return uart ? ReadUart(*uart, offset) : 0xFF;
}

void PortOut(uint16_t port, uint8_t value) {
  Machine& pc = Pc();
  if (port == kPicMask) {
    pc.picMask = value;
  } else if (port == kPicCommand) {
    if (value == 0x20) {
      // Non-specific end of interrupt: the highest-priority line in service.
      for (int irq = 0; irq < 8; ++irq) {
        // The lowest number has priority: with IRQ 3 and 4 both in service, 0x18 becomes 0x10, and
        // a second command clears the rest.
        if (pc.picInService & (1u << irq)) {
          pc.picInService = static_cast<uint8_t>(pc.picInService & ~(1u << irq));
          break;
        }
      }
    }
  } else {
    int offset = 0;
    if (Uart* uart = UartAt(port, offset)) WriteUart(*uart, offset, value);
  }
  // Servicing comes after the write, so unmasking, enabling or acknowledging an interrupt delivers
  // a waiting byte at once.
  platform::ServiceInterrupts();
}

void DisableInterrupts() {
  // Only delivery stops. Bytes still arrive at later port accesses, and a second one overruns the
  // first if it is unread.
  Pc().interruptsEnabled = false;
}

void EnableInterrupts() {
  Pc().interruptsEnabled = true;
  platform::ServiceInterrupts();
}

InterruptHandler GetInterruptVector(uint8_t vector) {
  return Pc().vectors[vector];
}

void SetInterruptVector(uint8_t vector, InterruptHandler handler) {
  Pc().vectors[vector] = handler;
}

namespace platform {

// Moves bytes from each line into its UART and runs handlers, port by port in COM order. It does
// nothing inside a handler; the loop that called the handler carries on afterwards.
void ServiceInterrupts() {
  Machine& pc = Pc();
  if (pc.inHandler) return;
  // Host lines take bytes as they come: the clock is read only for lines
  // that need it, or when a byte came.
  std::optional<uint64_t> now;
  if (pc.lineOnTheClock) now = NowUs();
  for (int i = 0; i < 4; ++i) {
    Uart& uart = pc.uarts[static_cast<std::size_t>(i)];
    if (!uart.line) continue;
    if (PortInUse(uart)) ApplyPendingSettings(uart);
    for (;;) {
      // Delivery is tried before the next Receive, so the handler can take the held byte before
      // another replaces it.
      if (InterruptDeliverable(i)) {
        Deliver(i);
        continue;
      }
      std::optional<LineByte> byte = uart.line->Receive(now.value_or(0));
      if (!byte) break;
      if (!now) now = NowUs();
      NoteLineActivity(*now);
      // A byte arriving while the last one is unread overruns it, as on the chip.
      if (uart.rxFull) uart.lsrErrors |= kLsrOverrun;
      uart.rbr = byte->value;
      uart.rxFull = true;
      if (byte->framingError) uart.lsrErrors |= kLsrFraming;
      if (byte->overrun) uart.lsrErrors |= kLsrOverrun;
    }
  }
}

// Takes ownership of the line, which may be null, after shutting down the one it replaces.
// Registers already programmed are marked pending so that the new line gets them too.
void AttachLine(int comNumber, std::unique_ptr<SerialLine> line) {
  Uart& uart = Pc().uarts[static_cast<std::size_t>(comNumber - 1)];
  if (uart.line) uart.line->Shutdown();
  uart.line = std::move(line);
  uart.lineConfigured = false;
  uart.settingsPending = !(uart.regs == UartRegisters{});
  Machine& pc = Pc();
  pc.lineOnTheClock = false;
  bool anyHostLine = false;
  for (const Uart& each : pc.uarts) {
    if (each.line && each.line->IsEmulated()) pc.lineOnTheClock = true;
    if (each.line && each.line->IsHostDevice()) anyHostLine = true;
  }
  // One existing host device makes time real even beside emulated lines; with no lines at all time
  // is real as well.
  SetClockVirtual(pc.lineOnTheClock && !anyHostLine);
}

// The UART keeps ownership: the pointer is null for an empty port and ends with the next
// AttachLine on it.
SerialLine* AttachedLine(int comNumber) {
  return Pc().uarts[static_cast<std::size_t>(comNumber - 1)].line.get();
}

void SetUartHasFifo(int comNumber, bool hasFifo) {
  Pc().uarts[static_cast<std::size_t>(comNumber - 1)].hasFifo = hasFifo;
}

uint32_t UartWriteCount(int comNumber, int registerOffset) {
  return Pc()
      .uarts[static_cast<std::size_t>(comNumber - 1)]
      .writes[static_cast<std::size_t>(registerOffset)];
}

void ResetUartWriteCounts() {
  for (Uart& uart : Pc().uarts) uart.writes.fill(0);
}

// Puts registers, controller, flag and vectors back and clears the write counts, but keeps the
// lines and the FIFO choice. The lines themselves are not told.
void ResetVirtualPc() {
  Machine& pc = Pc();
  for (Uart& uart : pc.uarts) {
    // Moved out first, because assigning a fresh Uart would destroy the line.
    auto line = std::move(uart.line);
    bool hasFifo = uart.hasFifo;
    uart = Uart{};
    uart.hasFifo = hasFifo;
    uart.line = std::move(line);
  }
  pc.picMask = kPowerOnPicMask;
  pc.picInService = 0;
  pc.interruptsEnabled = true;
  pc.inHandler = false;
  pc.vectors.fill(&DefaultInterrupt);
}

bool NextLineEvent(uint64_t& atUs) {
  bool any = false;
  for (Uart& uart : Pc().uarts) {
    if (!uart.line) continue;
    if (std::optional<uint64_t> next = uart.line->NextArrivalUs()) {
      // The first arrival found replaces whatever the caller passed in; atUs stays unchanged when
      // the result is false.
      if (!any || *next < atUs) atUs = *next;
      any = true;
    }
  }
  return any;
}

void FlushLines() {
  for (Uart& uart : Pc().uarts) {
    if (uart.line) uart.line->Flush();
  }
}

bool OpenPortHungUp() {
  for (Uart& uart : Pc().uarts) {
    if (uart.line && PortInUse(uart) && uart.line->HungUp()) return true;
  }
  return false;
}

void ShutdownLines() {
  for (Uart& uart : Pc().uarts) {
    if (!uart.line) continue;
    // Release precedes Shutdown, so a configured device gets its settings back first. The lines
    // stay attached, and a repeated call skips the Release.
    if (uart.lineConfigured) uart.line->Release();
    uart.lineConfigured = false;
    uart.line->Shutdown();
  }
}

}  // namespace platform
