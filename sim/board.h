// The box's board: an ATmega328P at 16 MHz running the firmware's ELF in
// simavr, with the target's socket on its SPI pins and PB2 (RESET) and the
// configuration memory on PC4/PC5 (SDA/SCL, open drain), PC2 (SER_EN) and PC3
// (the memory's RESET/OE). The serial line is modelled here rather than by
// simavr: a byte from the client reaches the receiver one byte time after
// the previous one, and a sent byte reaches the client when its stop bit ends.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "box/chip_state.h"
#include "platform/serial_line.h"
#include "sim/bus_wires.h"
#include "sim/spi_target.h"

struct avr_t;
struct elf_firmware_t;
struct avr_uart_t;
struct avr_spi_t;
struct avr_irq_t;

namespace sim {

class Board {
 public:
  // nullptr with the reason in error when the ELF cannot be loaded.
  static std::unique_ptr<Board> Load(const std::string& elfPath, box::ChipModel& chip,
                                     const TargetFaults& faults, std::string& error);
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // The board's clock, from its power-up.
  uint64_t NowUs() const;
  // Runs the MCU until its clock reaches us.
  void RunUntil(uint64_t us);

  // The client's end of the line: its rate and frame.
  void SetClientLine(const platform::LineSettings& settings);
  // A byte the client sent at whenUs: its start bit follows the previous
  // byte's stop bit on the wire.
  void ClientSends(uint8_t byte, uint64_t whenUs);
  // Sent bytes whose hand-over time has come by nowUs. A USB serial bridge
  // hands over a reply in one piece: a byte is held while the next one is
  // already on the wire, up to 64 bytes.
  std::string TakeSent(uint64_t nowUs);
  std::optional<uint64_t> NextHandOverUs() const;
  // Something is on the wire, in the UART or in the SPI.
  bool InFlight() const;

  // The board's reset (its DTR line on port open): the MCU starts again
  // after holdUs, the bootloader's wait, in which received bytes are lost.
  void Reset(uint64_t holdUs);

  const TargetMisuse& Misuse() const { return target_.Misuse(); }
  // Set when the MCU has stopped (a crash, or a sleep with interrupts off).
  const std::string& Stopped() const { return stopped_; }
  uint64_t BytesLostToRate() const { return bytesLostToRate_; }

 private:
  struct TimedByte {
    uint8_t value;
    uint64_t cycle;
    bool heard = true;  // false: at a rate the client does not take
  };
  Board(avr_t* avr, std::unique_ptr<elf_firmware_t> firmware, box::ChipModel& chip,
        const TargetFaults& faults);
  void Attach();
  void ScheduleEvents();
  uint64_t NextEventCycle() const;
  void RunEvents();
  void DeliverReceived(uint8_t value);
  void OnTransmit(uint8_t value);
  void StartShift(uint8_t value);
  void ClearTransmitReady();
  void OnSpiData(uint8_t value);
  void FinishSpiByte();
  void OnPortB(uint8_t ddr, uint8_t port);
  void OnPortC(uint8_t ddr, uint8_t port);
  uint64_t UartBitCycles() const;
  uint64_t UartFrameCycles() const;
  bool RatesMatch() const;

  static uint64_t OnEvents(avr_t* avr, uint64_t when, void* param);
  static void OnSpdrWrite(avr_t* avr, uint16_t addr, uint8_t value, void* param);
  static void OnUdrWrite(avr_t* avr, uint16_t addr, uint8_t value, void* param);
  static void OnUcsrBWrite(avr_t* avr, uint16_t addr, uint8_t value, void* param);
  static void OnDirectionB(avr_irq_t* irq, uint32_t value, void* param);
  static void OnPortRegB(avr_irq_t* irq, uint32_t value, void* param);
  static void OnDirectionC(avr_irq_t* irq, uint32_t value, void* param);
  static void OnPortRegC(avr_irq_t* irq, uint32_t value, void* param);

  avr_t* avr_;
  std::unique_ptr<elf_firmware_t> firmware_;  // what simavr read from the ELF, freed with the board
  avr_uart_t* uart_ = nullptr;
  avr_spi_t* spi_ = nullptr;
  avr_irq_t* sdaPin_ = nullptr;
  avr_irq_t* sclPin_ = nullptr;
  SpiTarget target_;
  BusWires bus_;
  bool inEvents_ = false;

  platform::LineSettings client_;
  std::deque<TimedByte> received_;  // in flight from the client, by stop-bit cycle
  uint64_t rxFreeCycle_ = 0;
  std::deque<TimedByte> sending_;          // in the transmitter's shift register, by stop-bit cycle
  std::optional<uint8_t> transmitBuffer_;  // UDR0 written while a byte shifts
  std::string held_;                       // arrived, held for the rest of the reply
  std::deque<std::pair<std::string, uint64_t>> handedOver_;  // bytes and when, in us
  uint64_t bytesLostToRate_ = 0;

  std::optional<uint64_t> spiDoneCycle_;
  uint8_t spiOut_ = 0;
  uint32_t spiHz_ = 0;

  uint64_t holdUntilCycle_ = 0;
  std::string stopped_;
};

}  // namespace sim
