// The programmer box's command letters and reply codes, as the programs send
// and expect them.
#pragma once

#include <cstdint>

namespace BoxCommand {
constexpr uint8_t Identify = 'F';      // own models: 7-character name + version text
constexpr uint8_t IdentifyStd = 'S';   // "AVR ISP"
constexpr uint8_t Version = 'V';       // two version characters
constexpr uint8_t SelectDevice = 'T';  // + device code
constexpr uint8_t EnterProg = 'P';     // tarvik: none; veltar: + mode byte
constexpr uint8_t LeaveProg = 'L';
constexpr uint8_t LedOn = 'x';
constexpr uint8_t LedOff = 'y';
constexpr uint8_t Supply33 = '3';
constexpr uint8_t SetB = 'B';  // + BArgument ("Тарвик " only)
constexpr uint8_t LinkTest = '2';
constexpr uint8_t ReadSignature = 's';  // three bytes, byte 2 first
constexpr uint8_t Instruction3 = ':';   // + 3 bytes: answer byte, then status
constexpr uint8_t Instruction4 = ';';   // + 4 bytes: status (own models only)
constexpr uint8_t ChipErase = 'e';
constexpr uint8_t SetAddress = 'A';  // + address high, low
constexpr uint8_t WriteLow = 'c';    // + low byte of a program word
constexpr uint8_t WriteHigh = 'C';   // + high byte; the address advances (veltar: bus byte)
constexpr uint8_t WriteData = 'D';   // + data byte (EEPROM; AT89S53 upper part)
constexpr uint8_t WritePage = 'm';
constexpr uint8_t WriteLock = 'l';    // + lock byte
constexpr uint8_t ReadProgram = 'R';  // unit at the address, high byte first; advances
constexpr uint8_t ReadData = 'd';     // one data byte; advances (veltar: ends a read)
constexpr uint8_t BusStart = 'G';     // + bus address
constexpr uint8_t BusByte = 'C';      // + one bus byte
constexpr uint8_t BusRead = 'R';      // one byte from the bus, more to follow
constexpr uint8_t BusReadEnd = 'd';   // ends a sequence of bus reads
constexpr uint8_t BusStop = 'H';      // closes the transfer; starts a page write
}  // namespace BoxCommand

namespace BoxReply {
constexpr uint8_t Done = 0x0D;        // CR
constexpr uint8_t ChipFailed = 0x1B;  // ESC
}  // namespace BoxReply

// The instruction byte of a page write sent with ':'.
constexpr uint8_t PageWriteInstruction = 0x4C;
