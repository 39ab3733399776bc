#include "sim/board.h"

#include <simavr/avr_ioport.h>
#include <simavr/avr_spi.h>
#include <simavr/avr_uart.h>
#include <simavr/sim_avr.h>
#include <simavr/sim_elf.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim {
namespace {

constexpr uint32_t kClockHz = 16'000'000;
constexpr uint64_t kCyclesPerUs = kClockHz / 1'000'000;

// The ATmega328P's registers, by data-space address.
constexpr uint16_t kDdrB = 0x24, kPortB = 0x25;
constexpr uint16_t kDdrC = 0x27, kPortC = 0x28;
constexpr uint16_t kSpcr = 0x4C, kSpsr = 0x4D;
constexpr uint16_t kUcsr0A = 0xC0, kUcsr0B = 0xC1, kUcsr0C = 0xC2, kUbrr0L = 0xC4, kUbrr0H = 0xC5;
constexpr uint8_t kSpe = 0x40, kMstr = 0x10, kSpi2x = 0x01, kWcol = 0x40;
constexpr uint8_t kRxen = 0x10, kTxen = 0x08, kDor = 0x08, kU2x = 0x02;
// Port bits of the pins the board uses.
constexpr uint8_t kResetPin = 1 << 2, kMosiPin = 1 << 3, kSckPin = 1 << 5;  // port B
constexpr uint8_t kSerEnPin = 1 << 2, kModePin = 1 << 3, kSdaPin = 1 << 4,
                  kSclPin = 1 << 5;  // port C
// A USB bridge hands over at most this many bytes in one piece.
constexpr std::size_t kPacketBytes = 64;
// The real receiver's buffer: two bytes, a third is an overrun.
constexpr std::size_t kReceiveBuffer = 2;

void QuietLogger(avr_t*, const int level, const char* format, va_list args) {
  if (level > LOG_ERROR) return;
  std::fputs("tarvik-sim: simavr: ", stderr);
  std::vfprintf(stderr, format, args);
}

// The board paces itself against the real clock; simavr must not sleep.
void NoSleep(avr_t*, avr_cycle_count_t) {}

// What elf_read_firmware allocated; simavr leaves freeing it to its caller.
void FreeFirmware(elf_firmware_t& firmware) {
  std::free(firmware.flash);
  std::free(firmware.eeprom);
  std::free(firmware.fuse);
  std::free(firmware.lockbits);
  for (uint32_t k = 0; k < firmware.symbolcount; ++k) std::free(firmware.symbol[k]);
  std::free(firmware.symbol);
  firmware = elf_firmware_t{};
}

template <typename T>
T* FindIo(avr_t* avr, const char* kind) {
  for (avr_io_t* io = avr->io_port; io; io = io->next) {
    if (io->kind && std::strcmp(io->kind, kind) == 0) return reinterpret_cast<T*>(io);
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<Board> Board::Load(const std::string& elfPath, box::ChipModel& chip,
                                   const TargetFaults& faults, std::string& error) {
  avr_global_logger_set(QuietLogger);
  auto firmware = std::make_unique<elf_firmware_t>();
  if (elf_read_firmware(elfPath.c_str(), firmware.get()) != 0) {
    FreeFirmware(*firmware);
    error = "cannot read the firmware " + elfPath;
    return nullptr;
  }
  avr_t* avr = avr_make_mcu_by_name("atmega328p");
  if (!avr || avr_init(avr) != 0) {
    FreeFirmware(*firmware);
    error = "simavr has no ATmega328P";
    return nullptr;
  }
  avr->frequency = kClockHz;
  avr_load_firmware(avr, firmware.get());
  avr->frequency = kClockHz;  // whatever the ELF says, the board's crystal
  std::unique_ptr<Board> board(new Board(avr, std::move(firmware), chip, faults));
  board->Attach();
  if (!board->uart_ || !board->spi_) {
    error = "simavr's ATmega328P lacks its UART or SPI";
    return nullptr;
  }
  return board;
}

Board::Board(avr_t* avr, std::unique_ptr<elf_firmware_t> firmware, box::ChipModel& chip,
             const TargetFaults& faults)
    : avr_(avr),
      firmware_(std::move(firmware)),
      target_(chip, faults),
      bus_(std::get_if<box::BusMemory>(&chip)) {
  client_.baud = 115200;
  client_.lineControl = 0x07;  // 8 data bits, 2 stop bits
}

Board::~Board() {
  avr_terminate(avr_);
  FreeFirmware(*firmware_);
}

void Board::Attach() {
  avr_->sleep = NoSleep;
  uint32_t flags = 0;  // no sleeping in status polls, no console copy
  avr_ioctl(avr_, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
  uart_ = FindIo<avr_uart_t>(avr_, "uart");
  spi_ = FindIo<avr_spi_t>(avr_, "spi");
  if (!uart_ || !spi_) return;
  // SPDR's write takes simavr's fixed 100 us a byte; the board clocks the
  // byte at the divider the firmware set.
  auto& spdr = avr_->io[AVR_DATA_TO_IO(spi_->r_spdr)].w;
  spdr.c = OnSpdrWrite;
  spdr.param = this;
  // simavr's transmitter hands a byte on at the UDR write and has no
  // transmit buffer beside its shift register; the board's has both.
  auto& udr = avr_->io[AVR_DATA_TO_IO(uart_->r_udr)].w;
  udr.c = OnUdrWrite;
  udr.param = this;
  avr_register_io_write(avr_, kUcsr0B, OnUcsrBWrite, this);
  avr_irq_register_notify(
      avr_io_getirq(avr_, AVR_IOCTL_IOPORT_GETIRQ('B'), IOPORT_IRQ_DIRECTION_ALL), OnDirectionB,
      this);
  avr_irq_register_notify(avr_io_getirq(avr_, AVR_IOCTL_IOPORT_GETIRQ('B'), IOPORT_IRQ_REG_PORT),
                          OnPortRegB, this);
  avr_irq_register_notify(
      avr_io_getirq(avr_, AVR_IOCTL_IOPORT_GETIRQ('C'), IOPORT_IRQ_DIRECTION_ALL), OnDirectionC,
      this);
  avr_irq_register_notify(avr_io_getirq(avr_, AVR_IOCTL_IOPORT_GETIRQ('C'), IOPORT_IRQ_REG_PORT),
                          OnPortRegC, this);
  sdaPin_ = avr_io_getirq(avr_, AVR_IOCTL_IOPORT_GETIRQ('C'), 4);
  sclPin_ = avr_io_getirq(avr_, AVR_IOCTL_IOPORT_GETIRQ('C'), 5);
  OnPortC(0, 0);
}

uint64_t Board::NowUs() const {
  return avr_->cycle / kCyclesPerUs;
}

void Board::RunUntil(uint64_t us) {
  const uint64_t end = us * kCyclesPerUs;
  while (avr_->cycle < end) {
    if (avr_->cycle < holdUntilCycle_ || !stopped_.empty()) {
      // In the bootloader's wait, or stopped: the clock goes on, nothing runs.
      avr_->cycle = stopped_.empty() ? std::min(end, holdUntilCycle_) : end;
      RunEvents();
      continue;
    }
    const int state = avr_run(avr_);
    if (state == cpu_Done || state == cpu_Crashed) {
      stopped_ = state == cpu_Crashed ? "the firmware crashed" : "the firmware stopped";
      char where[64];
      std::snprintf(where, sizeof where, " at 0x%04X", static_cast<unsigned>(avr_->pc));
      stopped_ += where;
    }
  }
}

void Board::SetClientLine(const platform::LineSettings& settings) {
  client_ = settings;
}

void Board::ClientSends(uint8_t byte, uint64_t whenUs) {
  const uint32_t baud = client_.baud ? client_.baud : 115200;
  const uint8_t lc = client_.lineControl;
  const uint64_t bits = 1 + 5 + (lc & 3) + ((lc & 0x08) ? 1 : 0) + ((lc & 0x04) ? 2 : 1);
  const uint64_t frame = (bits * kClockHz + baud / 2) / baud;
  const uint64_t start = std::max(whenUs * kCyclesPerUs, rxFreeCycle_);
  rxFreeCycle_ = start + frame;
  received_.push_back({byte, rxFreeCycle_});
  ScheduleEvents();
}

std::string Board::TakeSent(uint64_t nowUs) {
  std::string bytes;
  while (!handedOver_.empty() && handedOver_.front().second <= nowUs) {
    bytes += handedOver_.front().first;
    handedOver_.pop_front();
  }
  return bytes;
}

std::optional<uint64_t> Board::NextHandOverUs() const {
  if (handedOver_.empty()) return std::nullopt;
  return handedOver_.front().second;
}

bool Board::InFlight() const {
  return !received_.empty() || !sending_.empty() || transmitBuffer_ || !held_.empty() ||
         !handedOver_.empty() || spiDoneCycle_;
}

void Board::Reset(uint64_t holdUs) {
  avr_reset(avr_);
  // What was on the wire or in the SPI is lost with the reset; the pins are
  // inputs again.
  received_.clear();
  sending_.clear();
  transmitBuffer_.reset();
  held_.clear();
  spiDoneCycle_.reset();
  rxFreeCycle_ = avr_->cycle;
  holdUntilCycle_ = avr_->cycle + holdUs * kCyclesPerUs;
  OnPortB(0, 0);
  OnPortC(0, 0);
  stopped_.clear();
}

// ---------------------------------------------------------------- events

uint64_t Board::NextEventCycle() const {
  uint64_t next = UINT64_MAX;
  if (!received_.empty()) next = std::min(next, received_.front().cycle);
  if (!sending_.empty()) next = std::min(next, sending_.front().cycle);
  if (spiDoneCycle_) next = std::min(next, *spiDoneCycle_);
  return next;
}

void Board::ScheduleEvents() {
  if (inEvents_) return;  // OnEvents returns the next time itself
  const uint64_t next = NextEventCycle();
  if (next == UINT64_MAX) {
    avr_cycle_timer_cancel(avr_, OnEvents, this);
    return;
  }
  avr_cycle_timer_register(avr_, next > avr_->cycle ? next - avr_->cycle : 1, OnEvents, this);
}

uint64_t Board::OnEvents(avr_t* /*avr*/, uint64_t /*when*/, void* param) {
  auto* board = static_cast<Board*>(param);
  board->inEvents_ = true;
  board->RunEvents();
  board->inEvents_ = false;
  const uint64_t next = board->NextEventCycle();
  return next == UINT64_MAX ? 0 : std::max(next, board->avr_->cycle + 1);
}

void Board::RunEvents() {
  const uint64_t now = avr_->cycle;
  for (;;) {
    if (!received_.empty() && received_.front().cycle <= now) {
      const uint8_t value = received_.front().value;
      received_.pop_front();
      DeliverReceived(value);
    } else if (!sending_.empty() && sending_.front().cycle <= now) {
      const TimedByte sent = sending_.front();
      sending_.pop_front();
      if (sent.heard) held_ += static_cast<char>(sent.value);
      if (transmitBuffer_) {
        // The buffered byte goes into the shift register; UDR0 is free again.
        StartShift(*transmitBuffer_);
        transmitBuffer_.reset();
        avr_raise_interrupt(avr_, &uart_->udrc);
      } else {
        avr_raise_interrupt(avr_, &uart_->txc);
      }
      // A byte already on the wire belongs to the same reply.
      if (!held_.empty() && (sending_.empty() || held_.size() >= kPacketBytes)) {
        handedOver_.emplace_back(std::move(held_), NowUs());
        held_.clear();
      }
    } else if (spiDoneCycle_ && *spiDoneCycle_ <= now) {
      FinishSpiByte();
    } else {
      break;
    }
  }
  if (!inEvents_) ScheduleEvents();
}

// ---------------------------------------------------------------- UART

uint64_t Board::UartBitCycles() const {
  const uint8_t* d = avr_->data;
  const uint64_t ubrr = d[kUbrr0L] | static_cast<uint64_t>(d[kUbrr0H] & 0x0F) << 8;
  return (ubrr + 1) * ((d[kUcsr0A] & kU2x) ? 8 : 16);
}

uint64_t Board::UartFrameCycles() const {
  const uint8_t* d = avr_->data;
  const unsigned size = ((d[kUcsr0C] >> 1) & 3) | (d[kUcsr0B] & 0x04);
  const uint64_t dataBits = size <= 3 ? 5 + size : size == 7 ? 9 : 8;
  const uint64_t parity = ((d[kUcsr0C] >> 4) & 3) != 0 ? 1 : 0;
  const uint64_t stop = (d[kUcsr0C] & 0x08) ? 2 : 1;
  return (1 + dataBits + parity + stop) * UartBitCycles();
}

bool Board::RatesMatch() const {
  // A receiver takes a byte whose bit times are within a few percent of its own.
  const double board = static_cast<double>(kClockHz) / static_cast<double>(UartBitCycles());
  const double client = client_.baud ? client_.baud : 115200.0;
  return std::abs(board / client - 1.0) < 0.04;
}

void Board::DeliverReceived(uint8_t value) {
  // In the bootloader's wait the firmware is not running yet.
  if (avr_->cycle < holdUntilCycle_ || !(avr_->data[kUcsr0B] & kRxen)) return;
  if (!RatesMatch()) {
    ++bytesLostToRate_;  // noise at the receiver's rate
    return;
  }
  // simavr's receive FIFO, as its own functions (not exported) keep it.
  uart_fifo_t& fifo = uart_->input;
  const unsigned waiting =
      (fifo.write + uart_fifo_fifo_size - fifo.read) & (uart_fifo_fifo_size - 1);
  if (waiting >= kReceiveBuffer) {
    avr_->data[kUcsr0A] |= kDor;
    return;
  }
  fifo.buffer[fifo.write] = value;
  fifo.write = static_cast<decltype(fifo.write)>((fifo.write + 1) & (uart_fifo_fifo_size - 1));
  // simavr's own receive pump is never started: the byte is there now.
  uart_->rx_cnt = 0;
  uart_->rxc_raise_time = avr_->cycle;
  avr_raise_interrupt(avr_, &uart_->rxc);
}

void Board::OnTransmit(uint8_t value) {
  if (!(avr_->data[kUcsr0B] & kTxen)) return;
  if (transmitBuffer_) return;  // written while UDRE was clear: lost, as on the chip
  if (sending_.empty()) {
    StartShift(value);  // UDRE stays set: the buffer is free at once
  } else {
    transmitBuffer_ = value;
    ClearTransmitReady();
  }
  ScheduleEvents();
}

void Board::StartShift(uint8_t value) {
  // The frame as the registers give it now: data, parity and stop bits.
  const uint64_t done = avr_->cycle + UartFrameCycles();
  const bool heard = RatesMatch();
  if (!heard) ++bytesLostToRate_;
  sending_.push_back({value, done, heard});
}

void Board::OnUdrWrite(avr_t*, uint16_t, uint8_t value, void* param) {
  static_cast<Board*>(param)->OnTransmit(value);
}

// Runs after simavr's own handler, which raises UDRE whenever UDRIE is set
// while its (unused) transmitter is idle.
void Board::OnUcsrBWrite(avr_t*, uint16_t, uint8_t, void* param) {
  auto* board = static_cast<Board*>(param);
  if (board->transmitBuffer_) board->ClearTransmitReady();
}

void Board::ClearTransmitReady() {
  // UDRE is a status flag (sticky in simavr): its bit is cleared by hand.
  avr_clear_interrupt(avr_, &uart_->udrc);
  avr_regbit_clear(avr_, uart_->udrc.raised);
}

// ---------------------------------------------------------------- SPI

void Board::OnSpdrWrite(avr_t* avr, uint16_t addr, uint8_t value, void* param) {
  auto* board = static_cast<Board*>(param);
  avr_regbit_clear(avr, board->spi_->spi.raised);
  avr->data[addr] = value;
  board->OnSpiData(value);
}

void Board::OnSpiData(uint8_t value) {
  const uint8_t spcr = avr_->data[kSpcr];
  if (!(spcr & kSpe) || !(spcr & kMstr)) return;
  if (spiDoneCycle_) {
    avr_->data[kSpsr] |= kWcol;  // written while a byte is shifting: ignored
    return;
  }
  static constexpr uint64_t kDividers[] = {4, 16, 64, 128};
  uint64_t divider = kDividers[spcr & 3];
  if (avr_->data[kSpsr] & kSpi2x) divider /= 2;
  spiHz_ = static_cast<uint32_t>(kClockHz / divider);
  spiOut_ = value;
  spiDoneCycle_ = avr_->cycle + 8 * divider;
  ScheduleEvents();
}

void Board::FinishSpiByte() {
  spiDoneCycle_.reset();
  const uint8_t spcr = avr_->data[kSpcr];
  if (!(spcr & kSpe) || !(spcr & kMstr)) return;
  const uint8_t ddrb = avr_->data[kDdrB];
  uint8_t miso = 0xFF;
  // The chip sees a clock and data only on pins the board drives.
  if ((ddrb & kMosiPin) && (ddrb & kSckPin)) miso = target_.Exchange(spiOut_, spiHz_, NowUs());
  spi_->input_data_register = miso;
  avr_raise_interrupt(avr_, &spi_->spi);
}

// ---------------------------------------------------------------- pins

void Board::OnPortB(uint8_t ddr, uint8_t port) {
  std::optional<bool> reset;
  if (ddr & kResetPin) reset = (port & kResetPin) != 0;
  target_.DriveReset(reset, NowUs());
  // A low level on PB2 as an input drops the SPI out of master mode.
  const uint8_t spcr = avr_->data[kSpcr];
  if (!(ddr & kResetPin) && !(port & kResetPin) && (spcr & kSpe) && (spcr & kMstr) &&
      target_.ReleasedResetLow()) {
    avr_->data[kSpcr] = static_cast<uint8_t>(spcr & ~kMstr);
    avr_raise_interrupt(avr_, &spi_->spi);
  }
}

void Board::OnPortC(uint8_t ddr, uint8_t port) {
  const auto released = [ddr, port](uint8_t pin) { return !((ddr & pin) && !(port & pin)); };
  bus_.SetEnable(!released(kSerEnPin));
  bus_.SetMode((ddr & kModePin) ? ((port & kModePin) ? 4 : 3) : 0);
  bus_.Drive(released(kSdaPin), released(kSclPin), NowUs());
  if (sdaPin_) avr_raise_irq(sdaPin_, bus_.Sda() ? 1 : 0);
  if (sclPin_) avr_raise_irq(sclPin_, bus_.Scl() ? 1 : 0);
}

// The direction hooks run before simavr stores the new DDR value.
void Board::OnDirectionB(avr_irq_t*, uint32_t value, void* param) {
  auto* board = static_cast<Board*>(param);
  board->OnPortB(static_cast<uint8_t>(value), board->avr_->data[kPortB]);
}

void Board::OnPortRegB(avr_irq_t*, uint32_t value, void* param) {
  auto* board = static_cast<Board*>(param);
  board->OnPortB(board->avr_->data[kDdrB], static_cast<uint8_t>(value));
}

void Board::OnDirectionC(avr_irq_t*, uint32_t value, void* param) {
  auto* board = static_cast<Board*>(param);
  board->OnPortC(static_cast<uint8_t>(value), board->avr_->data[kPortC]);
}

void Board::OnPortRegC(avr_irq_t*, uint32_t value, void* param) {
  auto* board = static_cast<Board*>(param);
  board->OnPortC(board->avr_->data[kDdrC], static_cast<uint8_t>(value));
}

}  // namespace sim
