#include "link/serial_port.h"

#include <algorithm>
#include <string>

#include "common/command_line_habits.h"
#include "platform/dos_clock.h"
#include "platform/pc_hardware.h"
#include "platform/process.h"

LinkPortState LinkPort;
ReceiveRing RxRing;
volatile bool LinkFault = false;
const uint16_t ComBase[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};

namespace {

constexpr uint16_t kPicCommand = 0x20;
constexpr uint16_t kPicMask = 0x21;
constexpr uint8_t kEndOfInterrupt = 0x20;

enum : uint16_t {
  Rbr = 0,
  Thr = 0,
  Dll = 0,
  Ier = 1,
  Dlm = 1,
  Iir = 2,
  Fcr = 2,
  Lcr = 3,
  Mcr = 4,
  Lsr = 5,
  Msr = 6,
  Scr = 7
};

// Clear to send, data set ready, ring, carrier: a port with nothing on its
// wire shows none of them.
constexpr uint8_t kMsrLines = 0xF0;

bool g_open = false;
// Set when an identification has ended: what comes before the next command
// is no reply to it.
bool g_dropStrayBytes = false;

bool UsesIrq4(uint16_t base) {
  return base == 0x3F8 || base == 0x3E8;
}
uint8_t VectorOf(uint16_t base) {
  return UsesIrq4(base) ? 0x0C : 0x0B;
}
uint8_t MaskBitOf(uint16_t base) {
  return UsesIrq4(base) ? 0x10 : 0x08;
}

void CloseOnEmergency() {
  if (g_open) LinkClose(LinkPort.PortBase);
}

// The end of a reply that a slow link delivered after the probe's quiet time,
// or a box answering its own reply echoed back by the line: taken as the
// reply to the next command it would make that command fail.
void DropStrayBytes() {
  g_dropStrayBytes = false;
  const unsigned count = static_cast<uint8_t>(RxRing.Head - RxRing.Tail) & 63u;
  RxRing.Tail = RxRing.Head;
  if (count == 0) return;
  SayOnStderr("COM" + std::to_string(ComNumberOf(LinkPort.PortBase)) + ": " +
              std::to_string(count) + (count == 1 ? " stray byte" : " stray bytes") +
              " after the identification dropped");
}

}  // namespace

void LinkOpen(uint16_t base, uint16_t divisor) {
  DisableInterrupts();
  PortOut(base + Fcr, 0x01);
  WaitMs(50);
  if (PortIn(base + Iir) & 0xC0) {
    LinkPort.FifoFound = true;
    PortOut(base + Fcr, 0x06);
  }
  LinkPort.SavedIer = PortIn(base + Ier);
  LinkPort.SavedLcr = PortIn(base + Lcr);
  LinkPort.SavedMcr = PortIn(base + Mcr);
  LinkPort.SavedScr = PortIn(base + Scr);
  LinkPort.SavedPicMask = PortIn(kPicMask);
  PortOut(kPicMask, LinkPort.SavedPicMask | MaskBitOf(base));
  PortOut(base + Lcr, 0x80);
  LinkPort.SavedDll = PortIn(base + Dll);
  LinkPort.SavedDlm = PortIn(base + Dlm);
  PortOut(base + Dll, static_cast<uint8_t>(divisor & 0xFF));
  PortOut(base + Dlm, static_cast<uint8_t>(divisor >> 8));
  PortOut(base + Lcr, 0x07);
  PortOut(base + Mcr, 0x0E);
  PortIn(base + Rbr);
  PortIn(base + Lsr);
  LinkFault = false;
  PortOut(base + Ier, 0x01);
  LinkPort.SavedVector = GetInterruptVector(VectorOf(base));
  SetInterruptVector(VectorOf(base), &LinkIrqHandler);
  PortOut(kPicMask, LinkPort.SavedPicMask & static_cast<uint8_t>(~MaskBitOf(base)));
  g_open = true;
  g_dropStrayBytes = false;
  platform::SetEmergencyClose(&CloseOnEmergency);
  EnableInterrupts();
}

void LinkIrqHandler() {
  uint16_t base = LinkPort.PortBase;
  if (PortIn(base + Lsr) & 0x0A) LinkFault = true;
  uint8_t value = PortIn(base + Rbr);
  PortOut(kPicCommand, kEndOfInterrupt);
  // A full ring keeps what it holds: the byte that does not fit is dropped and
  // counts as an overrun, so the reader never passes Head.
  uint8_t next = static_cast<uint8_t>((RxRing.Head + 1) & 63);
  if (next == RxRing.Tail) {
    LinkFault = true;
    return;
  }
  RxRing.Data[RxRing.Head] = value;
  RxRing.Head = next;
}

void LinkSend(uint8_t value) {
  while (!(PortIn(LinkPort.PortBase + Lsr) & 0x20)) {
  }
  if (g_dropStrayBytes) DropStrayBytes();
  PortOut(LinkPort.PortBase + Thr, value);
}

uint8_t LinkReceive() {
  uint8_t value = RxRing.Data[RxRing.Tail];
  RxRing.Tail = static_cast<uint8_t>((RxRing.Tail + 1) & 63);
  return value;
}

void LinkClose(uint16_t base) {
  DisableInterrupts();
  PortOut(kPicMask, LinkPort.SavedPicMask | MaskBitOf(base));
  SetInterruptVector(VectorOf(base), LinkPort.SavedVector);
  PortOut(base + Lcr, 0x80);
  PortOut(base + Dll, LinkPort.SavedDll);
  PortOut(base + Dlm, LinkPort.SavedDlm);
  PortOut(base + Lcr, LinkPort.SavedLcr);
  PortOut(base + Ier, LinkPort.SavedIer);
  PortOut(base + Mcr, LinkPort.SavedMcr);
  PortOut(base + Scr, LinkPort.SavedScr);
  PortOut(kPicMask, LinkPort.SavedPicMask);
  if (LinkPort.FifoFound) {
    PortOut(base + Fcr, 0x06);
    LinkPort.FifoFound = false;
  }
  PortIn(base + Rbr);
  PortIn(base + Lsr);
  PortOut(kPicCommand, kEndOfInterrupt);
  g_open = false;
  EnableInterrupts();
}

uint8_t ComNumberOf(uint16_t base) {
  for (uint8_t k = 1; k <= 4; ++k) {
    if (ComBase[k - 1] == base) return k;
  }
  return 0;
}

void LinkDropStrayBytesBeforeNextSend() {
  g_dropStrayBytes = true;
}

bool LinkIsOpen() {
  return g_open;
}

namespace {

constexpr uint32_t kHundredthsPerDay = 24u * 60 * 60 * 100;

uint32_t HundredthOfDay(const DosTime& time) {
  return ((time.hours * 60u + time.minutes) * 60u + time.seconds) * 100u + time.hundredths;
}

// Hundredths of the DOS clock passed since start, modulo a day.
uint32_t HundredthsSince(uint32_t start) {
  return (HundredthOfDay(GetTime()) + kHundredthsPerDay - start) % kHundredthsPerDay;
}

uint32_t StartOfWait() {
  platform::StartClockWait();
  return HundredthOfDay(GetTime());
}

}  // namespace

// Counts whole hundredths of the DOS clock (below 10 ms: no wait). The count
// is the time passed since the start, modulo a day, so that neither the wrap
// of a 16-bit count nor midnight cuts a wait short or stretches it.
void WaitMs(uint16_t ms) {
  const uint32_t steps = ms / 10u;
  if (steps == 0) return;
  const uint32_t start = StartOfWait();
  platform::SetClockWaitEnd((start + steps) % kHundredthsPerDay);
  while (HundredthsSince(start) < steps) {
  }
  platform::SetClockWaitEnd(std::nullopt);
}

// Counted to the microsecond, not in the DOS clock's hundredths: a quiet
// time of five hundredths would be 40 to 50 ms of real silence. A byte is
// seen by Head moving; the ring is not read, so the caller takes everything
// that came, as after a plain wait.
void WaitMsUntilQuiet(uint16_t ms, uint16_t quietMs) {
  const uint64_t start = platform::NowUs();
  const uint64_t cutAt = start + ms * uint64_t{1000};
  uint64_t end = cutAt;
  uint8_t seenHead = RxRing.Head;
  for (;;) {
    platform::SetClockWaitDeadline(end);
    GetTime();  // a poll: it returns at the deadline, a byte or a signal
    const uint64_t now = platform::NowUs();
    if (RxRing.Head != seenHead) {
      seenHead = RxRing.Head;
      end = std::min(cutAt, now + quietMs * uint64_t{1000});
    }
    if (now >= end) break;
  }
  platform::SetClockWaitDeadline(std::nullopt);
}

bool LinkLineAttached(uint16_t base) {
  return (PortIn(base + Msr) & kMsrLines) != 0;
}
