// veltar's exchange with the box, the programming-mode bracket and the
// addressing of the memory chip on its two-wire bus.
#pragma once

#include <cstdint>

namespace veltar {

// The chip's bus address for writing; the read address is one above.
constexpr uint8_t BusAddressLow = 0xA6;
constexpr uint8_t BusAddressHigh = 0xAE;
// Family 3 keeps its second half behind the second bus address.
constexpr uint32_t UpperBankStart = 0x20000;

// The reply of the last exchange; a reply that did not come leaves it.
extern uint8_t ReplyByte;

// One exchange: the letter, at most one argument byte, one reply. The reply
// is examined (CR done, ESC the chip refused, anything else a link fault)
// when an argument was sent and for "d" and "H"; otherwise it is data.
// Returns ReplyByte.
uint8_t SendCommand(uint8_t letter, bool withArgument = false, uint8_t argument = 0);
// A command that closes a transfer ("d", "H"). After a link fault nothing
// more goes to the box: the job has failed (StopFlag), also when the fault
// came in between exchanges (a line error, a flood).
void SendClosing(uint8_t letter);
// Bit i becomes bit 7 - i: the chip keeps its bytes in the other bit order.
uint8_t BitReverse(uint8_t value);

// The argument of "P" for the chip's family and the operation.
uint8_t ModeByte();
void EnterProgMode();
void LeaveProgMode();

// Opens a write transfer at busAddress and sends the memory address, two
// bytes for family 1 and three for the others; up to 15 tries while the chip
// refuses. A link fault ends the tries: the box is not there to answer them.
void SelectAddress(uint8_t busAddress, uint32_t address);
// Opens the read transfer at readAddress; the same tries.
void SelectRead(uint8_t readAddress);

// Where an image address lies on the chip: family 3's upper half is its
// second bank, from 0 on; the other families answer at 0xA6 + A2Bit.
struct ChipPlace {
  uint8_t BusAddress;
  uint32_t Address;
};
ChipPlace PlaceOf(uint32_t imageAddress);

}  // namespace veltar
