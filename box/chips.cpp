#include "box/chips.h"

#include <algorithm>
#include <cstdio>

#include "box/state_lines.h"

namespace box {
namespace {

constexpr uint8_t kDefaultCalibration = 0xA7;

void WriteHexLine(std::ostream& out, std::string_view key, std::span<const uint8_t> bytes) {
  out << key;
  for (uint8_t b : bytes) {
    char text[4];
    std::snprintf(text, sizeof text, " %02X", b);
    out << text;
  }
  out << '\n';
}

}  // namespace

// ---------------------------------------------------------------- AVR

AvrChip::AvrChip(const ChipInfo& info, const ChipOptions& options)
    : info_(&info),
      writeFail_(options.writeFail),
      flash_(info.memoryBytes, 0xFF),
      eeprom_(info.eepromBytes, 0xFF),
      page_(info.pageBytes, 0xFF),
      fuses_(info.fuseDefault),
      signature_(options.signature.value_or(info.signature)) {
  uint8_t cal = options.calibration.value_or(kDefaultCalibration);
  // Each oscillator frequency has its own byte; only byte 0 is chosen.
  for (std::size_t i = 0; i < calibration_.size(); ++i) {
    // The cast wraps past 0xFF: the default gives A7, AA, AD, B0, while an option of FF gives FF,
    // 02, 05, 08.
    calibration_[i] = static_cast<uint8_t>(cal + 3 * i);
  }
}

bool AvrChip::FuseBitSet(FuseBit bit) const {
  return (fuses_[static_cast<std::size_t>(bit.byte)] >> bit.bit) & 1;
}

bool AvrChip::EnterProgramming() {
  // An unprogrammed SPIEN or a programmed RSTDISBL shuts the serial interface.
  if (info_->spien.byte >= 0 && FuseBitSet(info_->spien)) return false;
  if (info_->rstdis.byte >= 0 && !FuseBitSet(info_->rstdis)) return false;
  // These two fuses are looked at only on entry, so a fuse write that shuts the interface takes
  // effect at the next entry, not in the running session.
  enabled_ = true;
  return true;
}

void AvrChip::LeaveProgramming() {
  enabled_ = false;
  std::fill(page_.begin(), page_.end(), 0xFF);
}

uint8_t AvrChip::LockLb1Mask() const {
  return LockInFourthByte(info_->lockForm) ? 0x01 : 0x02;
}

// Either lock bit at 0 stops writing, but reading stops only when LB2 is 0: in the Mega form 0xFE
// blocks writes alone, 0xFC blocks both.
bool AvrChip::WriteLocked() const {
  return (lock_ & (LockLb1Mask() * 3)) != LockLb1Mask() * 3;
}

bool AvrChip::ReadLocked() const {
  return (lock_ & (LockLb1Mask() * 2)) == 0;
}

uint8_t AvrChip::ReadFlash(uint32_t byteAddress) const {
  return ReadLocked() ? 0xFF : flash_[byteAddress % flash_.size()];
}

void AvrChip::Program(uint8_t& cell, uint8_t value) const {
  // Programming can only clear bits; erasing is what sets them.
  if (!writeFail_ && !WriteLocked()) cell &= value;
}

// Takes only the bits the writable mask allows: fuse 0xFF, mask 0xDF and value 0x00 give 0x20. An
// index the chip has no fuse byte for is ignored.
void AvrChip::WriteFuse(int index, uint8_t value) {
  if (index >= info_->fuseBytes) return;
  auto i = static_cast<std::size_t>(index);
  uint8_t writable = info_->fuseWritable[i];
  fuses_[i] = static_cast<uint8_t>((fuses_[i] & ~writable) | (value & writable));
}

Outcome AvrChip::Execute(const Instruction& in) {
  if (!enabled_) return {};
  // Flash is addressed in words, and addresses past the end wrap: 8192 bytes make 4096 words, so
  // 0x1005 becomes 0x0005.
  const uint32_t wordAddress = (static_cast<uint32_t>(in[1]) << 8 | in[2]) % (flash_.size() / 2);
  const uint32_t eepromAddress = static_cast<uint32_t>(in[1]) << 8 | in[2];
  switch (in[0]) {
    case 0x20:
    case 0x28:
      return {ReadFlash(wordAddress * 2 + (in[0] == 0x28)), 0};
    case 0x40:
    case 0x48: {
      const uint32_t half = in[0] == 0x48;
      if (info_->pageBytes != 0) {
        // Loading only fills the buffer; the locks are tested when the page is written. Higher
        // address bits are dropped: with a 64-byte page, word 0x25 goes to word 5, bytes 10 and
        // 11.
        page_[(in[2] % (page_.size() / 2)) * 2 + half] = in[3];
        return {};
      }
      if (in[3] == 0xFF) return {};  // nothing to program, nothing to wait for
      Program(flash_[wordAddress * 2 + half], in[3]);
      return {0xFF, info_->flashWriteUs};
    }
    case 0x4C: {
      if (info_->pageBytes == 0) return {};
      // Rounds down to the page start: word 0x25 is byte 74, which gives 64 for a 64-byte page.
      // Buffer bytes that were not loaded are 0xFF and leave their cells alone.
      const uint32_t start = (wordAddress * 2) - (wordAddress * 2) % info_->pageBytes;
      for (std::size_t i = 0; i < page_.size(); ++i) Program(flash_[start + i], page_[i]);
      std::fill(page_.begin(), page_.end(), 0xFF);
      return {0xFF, info_->flashWriteUs};
    }
    case 0xA0:
      if (eeprom_.empty() || ReadLocked()) return {};
      return {eeprom_[eepromAddress % eeprom_.size()], 0};
    case 0xC0:
      if (eeprom_.empty()) return {};
      // EEPROM bytes erase themselves before they are written.
      if (!writeFail_ && !WriteLocked()) eeprom_[eepromAddress % eeprom_.size()] = in[3];
      return {0xFF, info_->eepromWriteUs};
    case 0x30:
      return {(in[2] & 3) < 3 ? signature_[in[2] & 3] : uint8_t{0xFF}, 0};
    case 0x38:
      return {in[2] < info_->calibrationBytes ? calibration_[in[2]] : uint8_t{0xFF}, 0};
    case 0x50:
      switch (info_->fuseClass) {
        case 3:
        case 4:
          return {fuses_[0], 0};
        case 5:
          if (in[1] & 0x08) return {info_->fuseBytes > 2 ? fuses_[2] : uint8_t{0xFF}, 0};
          return {fuses_[0], 0};
        default:
          return {};
      }
    case 0x58:
      switch (info_->fuseClass) {
        case 2:  // LB1 LB2 SPIEN x x x x FSTRT
          // LB1 moves from bit 1 to bit 7 and LB2 from bit 2 to bit 6, above the low six fuse
          // bits. Lock 0xFD with fuse byte 0xFF reads 0x7F: only LB1 is programmed.
          return {
              static_cast<uint8_t>((lock_ & 0x02) << 6 | (lock_ & 0x04) << 4 | (fuses_[0] & 0x3F)),
              0};
        case 3:
        case 4:
          return {lock_, 0};
        case 5:
          return {(in[1] & 0x08) ? fuses_[1] : lock_, 0};
        default:
          return {};
      }
    case 0xAC:
      return Control(in);
    default:
      return {};
  }
}

Outcome AvrChip::Control(const Instruction& in) {
  const uint8_t op = in[1] & 0xE0;
  if (op == 0x80) {
    std::fill(flash_.begin(), flash_.end(), 0xFF);
    if (info_->eesave.byte < 0 || FuseBitSet(info_->eesave)) {
      std::fill(eeprom_.begin(), eeprom_.end(), 0xFF);
    }
    std::fill(page_.begin(), page_.end(), 0xFF);
    lock_ = 0xFF;
    return {0xFF, info_->eraseUs};
  }
  if (op == 0xA0) {
    switch (info_->fuseClass) {
      case 2:  // 1011 111F
        if ((in[1] & 0xFE) != 0xBE) return {};
        WriteFuse(0, in[1]);
        break;
      case 3:  // fuse bits in byte 2
        WriteFuse(0, in[1]);
        break;
      case 4:  // fuse byte in byte 4
        WriteFuse(0, in[3]);
        break;
      case 5:
        WriteFuse((in[1] & 0x08) ? 1 : (in[1] & 0x04) ? 2 : 0, in[3]);
        break;
      default:
        return {};
    }
    return {0xFF, info_->fuseWriteUs};
  }
  if (op == 0xE0) {
    // Only the chip's own lock bits can be programmed, from the byte its
    // instruction form carries them in; the others stay 1.
    const uint8_t bits = LockBitsOf(info_->lockForm);
    const uint8_t data = LockInFourthByte(info_->lockForm) ? in[3] : in[1];
    lock_ &= static_cast<uint8_t>(data | ~bits);
    return {0xFF, info_->fuseWriteUs};
  }
  return {};
}

void AvrChip::Save(std::ostream& out) const {
  WriteHexLine(out, "lock", std::span(&lock_, 1));
  WriteHexLine(out, "fuses", std::span(fuses_.data(), info_->fuseBytes));
  WriteMemoryLines(out, "flash", flash_, 0xFF);
  WriteMemoryLines(out, "eeprom", eeprom_, 0xFF);
}

// Stores straight into the arrays, past the lock and clear-only rules, so a locked chip can be
// restored whatever the order of its lines.
bool AvrChip::LoadLine(std::string_view key, std::istream& rest) {
  if (key == "lock") return ReadHexBytes(rest, std::span(&lock_, 1));
  if (key == "fuses") return ReadHexBytes(rest, std::span(fuses_.data(), info_->fuseBytes));
  if (key == "flash") return ReadMemoryLine(rest, flash_);
  if (key == "eeprom") return ReadMemoryLine(rest, eeprom_);
  return false;
}

// ---------------------------------------------------------------- AT89

Byte89Chip::Byte89Chip(const ChipInfo& info, const ChipOptions& options)
    : info_(&info),
      writeFail_(options.writeFail),
      code_(info.memoryBytes, 0xFF),
      eeprom_(info.eepromBytes, 0xFF) {}

bool Byte89Chip::EnterProgramming() {
  enabled_ = true;
  return true;
}

void Byte89Chip::LeaveProgramming() {
  enabled_ = false;
}

// Packs A12 to A8 into bits 7 to 3 and A13 into bit 2: writing address 0x2A34 gives 0x56, 0x34 and
// the data. Execute unpacks the same layout, so the two must change together.
Byte89Chip::Instruction Byte89Chip::CodeInstruction(bool write, uint32_t address, uint8_t data) {
  auto first = static_cast<uint8_t>(((address >> 8) & 0x1F) << 3 | ((address >> 13) & 1) << 2 |
                                    (write ? 0x02 : 0x01));
  return {first, static_cast<uint8_t>(address), data};
}

Byte89Chip::Instruction Byte89Chip::DataInstruction(bool write, uint32_t address, uint8_t data) {
  auto first = static_cast<uint8_t>(((address >> 8) & 0x07) << 3 | (write ? 0x06 : 0x05));
  return {first, static_cast<uint8_t>(address), data};
}

Outcome Byte89Chip::Execute(const Instruction& in) {
  if (!enabled_) return {};
  if (in[0] == 0xAC) {
    if ((in[1] & 0x07) == 0x04) {
      std::fill(code_.begin(), code_.end(), 0xFF);
      std::fill(eeprom_.begin(), eeprom_.end(), 0xFF);
      lock_ = 0xFF;
      return {0xFF, info_->eraseUs};
    }
    if ((in[1] & 0x07) == 0x07) {
      lock_ &= static_cast<uint8_t>(in[1] | 0x1F);
      return {0xFF, info_->fuseWriteUs};
    }
    return {};
  }
  // Stored bits are 0 when programmed, hence the inversion. LB1 blocks writes and LB2 blocks
  // reads, for code and EEPROM alike.
  const bool lb1 = !(lock_ & 0x80);
  const bool lb2 = !(lock_ & 0x40);
  // With a data EEPROM, bit 2 of byte 1 chooses it instead of A13.
  if (!eeprom_.empty() && (in[0] & 0x04)) {
    const uint32_t at = (((in[0] >> 3) & 0x07u) << 8 | in[1]) % eeprom_.size();
    switch (in[0] & 0x03) {
      case 0x01:
        return {lb2 ? uint8_t{0xFF} : eeprom_[at], 0};
      case 0x02:
        if (!writeFail_ && !lb1) eeprom_[at] = in[2];
        return {0xFF, info_->eepromWriteUs};
      default:
        return {};
    }
  }
  const uint32_t address =
      (((in[0] >> 3) & 0x1Fu) << 8 | ((in[0] >> 2) & 1u) << 13 | in[1]) % code_.size();
  switch (in[0] & 0x03) {
    case 0x01:
      return {lb2 ? uint8_t{0xFF} : code_[address], 0};
    case 0x02:
      if (!writeFail_ && !lb1) code_[address] &= in[2];
      return {0xFF, info_->flashWriteUs};
    default:
      return {};
  }
}

void Byte89Chip::Save(std::ostream& out) const {
  WriteHexLine(out, "lock", std::span(&lock_, 1));
  WriteMemoryLines(out, "flash", code_, 0xFF);
  if (!eeprom_.empty()) WriteMemoryLines(out, "eeprom", eeprom_, 0xFF);
}

bool Byte89Chip::LoadLine(std::string_view key, std::istream& rest) {
  if (key == "lock") return ReadHexBytes(rest, std::span(&lock_, 1));
  if (key == "flash") return ReadMemoryLine(rest, code_);
  if (key == "eeprom" && !eeprom_.empty()) return ReadMemoryLine(rest, eeprom_);
  return false;
}

// ---------------------------------------------------------------- bus memory

BusMemory::BusMemory(const ChipInfo& info, const ChipOptions& options)
    : info_(&info), options_(options) {
  const std::size_t bankCount = info.busFamily == 3 ? 2 : 1;
  banks_.resize(bankCount);
  for (Bank& bank : banks_) bank.memory.assign(info.memoryBytes / bankCount, 0xFF);
}

// Fields live in a map beside the memory, so writing one does not touch the array. For family 1
// the mode decides: outside modes 3 and 4, 0x3FFF is plain memory.
bool BusMemory::IsField(uint32_t address) const {
  switch (info_->busFamily) {
    case 1:  // the polarity byte, reached only in the configuration modes
      return (mode_ == 3 || mode_ == 4) && address == 0x3FFF;
    case 2:
      return (address >= 0x20000 && address <= 0x20003) || address == 0x380000;
    default:
      return (address >= 0x20000 && address <= 0x20003) || address == 0x380000 ||
             address == 0x40000 || address == 0x40001;
  }
}

uint8_t BusMemory::ValueAt(const Bank& bank, uint32_t address) const {
  if (IsField(address)) {
    auto it = bank.fields.find(address);
    return it == bank.fields.end() ? 0xFF : it->second;
  }
  return bank.memory[address % bank.memory.size()];
}

// Asking has a side effect: each call while polls are left uses one up. With busyPolls at 2, two
// STARTs are refused and the third can succeed.
bool BusMemory::Busy(uint64_t nowUs) {
  if (stuck_) return true;
  if (pollsLeft_ > 0) {
    --pollsLeft_;
    return true;
  }
  return nowUs < busyUntilUs_;
}

bool BusMemory::Start(uint8_t busAddress, uint64_t nowUs) {
  // A repeated START abandons a write that was not closed by STOP.
  pending_.clear();
  if (Busy(nowUs)) {
    phase_ = Phase::Idle;
    return false;
  }
  const uint8_t base = busAddress & 0xFE;
  std::optional<std::size_t> bank;
  if (info_->busFamily == 3) {
    if (base == 0xA6) bank = 0;
    if (base == 0xAE) bank = 1;
  } else if (base == (options_.a2High ? 0xAE : 0xA6)) {
    bank = 0;
  }
  if (!bank) {
    phase_ = Phase::Idle;
    return false;
  }
  // A read goes on from the pointer an earlier address phase left, so a random read is address
  // write, repeated START, read. Switching banks restarts at 0.
  if (*bank != bank_) pointer_ = 0;
  bank_ = *bank;
  if (busAddress & 1) {
    phase_ = Phase::Reading;
  } else {
    phase_ = Phase::Addressing;
    addressBytesLeft_ = info_->busFamily == 1 ? 2 : 3;
    pointer_ = 0;
  }
  return true;
}

bool BusMemory::Send(uint8_t value) {
  switch (phase_) {
    case Phase::Addressing:
      pointer_ = (pointer_ << 8 | value) & 0xFFFFFF;
      if (--addressBytesLeft_ == 0) phase_ = Phase::Writing;
      return true;
    case Phase::Writing: {
      pending_.emplace_back(pointer_, value);
      if (IsField(pointer_)) {
        ++pointer_;
      } else {
        // The address rolls over inside the write page.
        const uint32_t page = info_->pageBytes;
        // With a 64-byte page, 0x7F is followed by 0x40. The page size must not be 0 here.
        pointer_ = pointer_ - pointer_ % page + (pointer_ + 1) % page;
      }
      return true;
    }
    default:
      return false;
  }
}

uint8_t BusMemory::Read() {
  if (phase_ != Phase::Reading) return 0xFF;
  const Bank& bank = banks_[bank_];
  const uint8_t value = ValueAt(bank, pointer_);
  pointer_ = IsField(pointer_) ? pointer_ + 1 : (pointer_ + 1) % bank.memory.size();
  return value;
}

void BusMemory::Stop(uint64_t nowUs) {
  if (phase_ == Phase::Writing && !pending_.empty()) {
    Bank& bank = banks_[bank_];
    // Bytes are stored in the order sent, so after a page rollover the last one for an address
    // wins. Addresses without data never get here and start no busy time.
    for (auto [address, value] : pending_) {
      if (IsField(address)) {
        // Family 1's field takes its level from the programming mode.
        bank.fields[address] = info_->busFamily == 1 ? (mode_ == 4 ? 0xFF : 0x00) : value;
      } else if (!options_.writeFail) {
        bank.memory[address % bank.memory.size()] = value;
      }
    }
    busyUntilUs_ = nowUs + options_.writeTimeUs.value_or(info_->flashWriteUs);
    pollsLeft_ = options_.busyPolls.value_or(0);
    // A poll count replaces the time limit, even if a write time was given too.
    if (options_.busyPolls) busyUntilUs_ = 0;
    stuck_ = options_.neverReady;
  }
  pending_.clear();
  phase_ = Phase::Idle;
}

void BusMemory::Release() {
  pending_.clear();
  phase_ = Phase::Idle;
}

void BusMemory::Save(std::ostream& out) const {
  std::vector<uint8_t> all;
  for (const Bank& bank : banks_) all.insert(all.end(), bank.memory.begin(), bank.memory.end());
  WriteMemoryLines(out, "memory", all, 0xFF);
  for (std::size_t b = 0; b < banks_.size(); ++b) {
    for (auto [address, value] : banks_[b].fields) {
      char text[40];
      std::snprintf(text, sizeof text, "field %zu %06X %02X\n", b, static_cast<unsigned>(address),
                    value);
      out << text;
    }
  }
}

bool BusMemory::LoadLine(std::string_view key, std::istream& rest) {
  if (key == "memory") {
    std::vector<uint8_t> all;
    // The line is applied to a joined copy of the banks: bytes it does not touch keep their
    // values, and a bad line changes nothing.
    for (const Bank& bank : banks_) all.insert(all.end(), bank.memory.begin(), bank.memory.end());
    if (!ReadMemoryLine(rest, all)) return false;
    const std::size_t bankBytes = banks_[0].memory.size();
    for (std::size_t b = 0; b < banks_.size(); ++b) {
      std::copy_n(all.begin() + static_cast<std::ptrdiff_t>(b * bankBytes), bankBytes,
                  banks_[b].memory.begin());
    }
    return true;
  }
  if (key == "field") {
    uint32_t bank = 0, address = 0, value = 0;
    if (!ReadHexNumber(rest, static_cast<uint32_t>(banks_.size() - 1), bank) ||
        !ReadHexNumber(rest, 0xFFFFFF, address) || !ReadHexNumber(rest, 0xFF, value)) {
      return false;
    }
    banks_[bank].fields[address] = static_cast<uint8_t>(value);
    return true;
  }
  return false;
}

}  // namespace box
