#include "box/box_firmware.h"

#include <algorithm>

namespace box {
namespace {

constexpr uint8_t kDone = 0x0D;
constexpr uint8_t kRefused = 0x1B;
// Answers letters the box does not know, and also device commands and "P" that arrive while no
// device is selected.
constexpr uint8_t kUnknown = '?';

constexpr ModelInfo kModels[] = {
    {.model = Model::Tarvik,
     .option = "tarvik",
     .name = "\x92\xA0\xE0\xA2\xA8\xAA ",
     .own = true,
     .defaultVersion = "1.79"},
    {.model = Model::TarvikFF,
     .option = "tarvik-ff",
     .name = "\x92\xA0\xE0\xA2\xA8\xAA\xFF",
     .own = true,
     .defaultVersion = "1.79"},
    {.model = Model::TarvikLatin,
     .option = "tarvik-latin",
     .name = "Tarvik ",
     .own = true,
     .defaultVersion = "1.79"},
    {.model = Model::AvrBrd,
     .option = "avrbrd",
     .name = "AVR BRD",
     .defaultVersion = "39",
     .advancesAddress = false,
     .instructionStatus = false},
    {.model = Model::AvrIsp, .option = "avrisp", .name = "AVR ISP", .defaultVersion = "39"},
    {.model = Model::Zipper, .option = "zipper", .name = "Zipper ", .defaultVersion = "39"},
};

Reply Bytes(std::initializer_list<uint8_t> bytes, uint32_t workUs = 0) {
  return Reply{std::vector<uint8_t>(bytes), workUs};
}

Reply Text(std::string_view text) {
  return Reply{{text.begin(), text.end()}, 0};
}

uint8_t Hi(uint16_t value) {
  return static_cast<uint8_t>(value >> 8);
}
uint8_t Lo(uint16_t value) {
  return static_cast<uint8_t>(value);
}

}  // namespace

std::span<const ModelInfo> Models() {
  return kModels;
}

// The match is case-sensitive. The result points into the static table and so stays valid for the
// whole run; an unknown name gives null.
const ModelInfo* FindModel(std::string_view option) {
  for (const ModelInfo& m : kModels) {
    if (m.option == option) return &m;
  }
  return nullptr;
}

// The constructor keeps the address of this result in model_, so it has to refer to the static
// table and not to a copy.
const ModelInfo& Describe(Model model) {
  for (const ModelInfo& m : kModels) {
    if (m.model == model) return m;
  }
  return kModels[0];
}

BoxFirmware::BoxFirmware(Model model, std::string version, ChipModel chip, FirmwareVariant variant)
    : model_(&Describe(model)),
      version_(std::move(version)),
      variant_(std::move(variant)),
      chip_(std::move(chip)) {
  if (version_.empty()) version_ = std::string(model_->defaultVersion);
  if (variant_.name.empty()) variant_.name = std::string(model_->name);
  if (variant_.noChipReply.empty()) variant_.noChipReply = {kRefused};
  // The own firmware can also identify itself as "AVR ISP" with a version
  // of 4x0 or above ("40"); the programs then treat it as an own model.
  const std::string digits = VersionDigits();
  own_ = model_->own || (model == Model::AvrIsp && digits[0] >= '4' && digits[1] == '0');
}

// The two characters "V" answers: the version text without its dots.
std::string BoxFirmware::VersionDigits() const {
  std::string digits;
  for (char c : version_) {
    if (c != '.') digits += c;
  }
  // Cuts or pads to exactly two characters, which the constructor relies on when it indexes both:
  // "1.79" becomes "179" and then "17", while "5" becomes "50".
  digits.resize(2, '0');
  return digits;
}

const ChipInfo* BoxFirmware::PresentChip() const {
  return InfoOf(chip_);
}

std::string_view BoxFirmware::ChipName() const {
  const ChipInfo* info = PresentChip();
  return info ? info->name : std::string_view();
}

void BoxFirmware::SaveChip(std::ostream& out) const {
  SaveChipLines(chip_, out);
}

bool BoxFirmware::LoadChipLine(std::string_view key, std::istream& rest) {
  return box::LoadChipLine(chip_, key, rest);
}

// Must agree with Execute, whose handlers index args without checking its length. The count
// depends on own_ and on the last "T", so it has to be asked for when the letter arrives, before
// the command runs. ";" and "B" count no arguments on a standard box because Execute answers them
// with "?" there.
std::size_t BoxFirmware::ArgumentCount(uint8_t letter) const {
  switch (letter) {
    case 'T':
    case 'c':
    case 'C':
    case 'D':
    case 'l':
    case 'G':
      return 1;
    case 'A':
      return 2;
    case ':':
      return 3;
    case '.':
      return 4;
    case ';':
      return own_ ? 4 : 0;
    case 'B':
      return own_ ? 1 : 0;
    case 'P':
      // Configuration memories are entered with a mode byte.
      return selected_ && selected_->kind == ChipKind::ConfigMemory ? 1 : 0;
    default:
      return 0;
  }
}

void BoxFirmware::Advance() {
  if (model_->advancesAddress) ++address_;
}

// The box cannot see the chip: it accepts any code it knows and programs
// the socket with that device's method. A wrong chip shows at "P" or in
// its signature, as on the real box.
Reply BoxFirmware::Select(uint8_t code) {
  selected_ = FindByCode(code, own_);
  // Runs for unknown codes too: a failed "T" clears the old selection and also ends the old
  // programming session.
  LeaveProgramming();
  return Bytes({selected_ ? kDone : kRefused});
}

Reply BoxFirmware::EnterProgramming(std::span<const uint8_t> args) {
  if (!selected_) return Bytes({kUnknown});
  const ChipInfo* present = PresentChip();
  // A chip of another kind than the selected device does not answer the
  // programming enable.
  if (!present || present->kind != selected_->kind) return Reply{variant_.noChipReply, 0};
  bool answered = std::visit(
      [&](auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return false;
        } else if constexpr (std::is_same_v<T, BusMemory>) {
          c.SetMode(args.empty() ? 0 : args[0]);
          return true;
        } else {
          return c.EnterProgramming();
        }
      },
      chip_);
  programming_ = answered;
  // The box holds the chip in reset before the programming enable.
  constexpr uint32_t kResetHoldUs = 20000;
  return Reply{answered ? std::vector<uint8_t>{kDone} : variant_.noChipReply,
               present->kind == ChipKind::ConfigMemory ? 0u : kResetHoldUs};
}

// Reached from "L" and from each "T", so it also runs when no session is open or the socket is
// empty.
void BoxFirmware::LeaveProgramming() {
  programming_ = false;
  std::visit(
      [](auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, BusMemory>) {
          c.Release();
        } else if constexpr (!std::is_same_v<T, std::monostate>) {
          c.LeaveProgramming();
        }
      },
      chip_);
}

Reply BoxFirmware::Execute(uint8_t letter, std::span<const uint8_t> args, uint64_t nowUs) {
  switch (letter) {
    case 'F':
      if (!model_->own) return Bytes({kUnknown});
      return Text(variant_.name + version_);
    case 'S':
      return Text(variant_.name);
    case 'V':
      return Text(VersionDigits());
    case 'v':
      return Text("10");
    case 'p':
      return Text("S");
    case 'a':
      return Text(model_->advancesAddress ? "Y" : "N");
    case 't': {
      Reply reply;
      for (const ChipInfo& chip : AllChips()) {
        uint8_t code = own_ ? chip.ownCode : chip.stdCode;
        if (std::find(reply.bytes.begin(), reply.bytes.end(), code) == reply.bytes.end()) {
          reply.bytes.push_back(code);
        }
      }
      reply.bytes.push_back(0x00);
      return reply;
    }
    case 'T':
      return Select(args[0]);
    case 'P':
      return EnterProgramming(args);
    case 'L':
      LeaveProgramming();
      return Bytes({kDone});
    case 'x':
    case 'y':
      return Bytes({kDone});
    case '2':  // link test
    case '3':  // 3.3 V supply for the chip
    case 'B':  // timing parameter
      return Bytes({own_ ? kDone : kUnknown});
    case 0x1B:  // ESC resynchronises and is not answered
      return {};
    default:
      break;
  }

  static constexpr std::string_view kDeviceCommands = "AcCmRdDels:.;GH";
  if (kDeviceCommands.find(static_cast<char>(letter)) == std::string_view::npos ||
      (letter == ';' && !own_)) {
    return Bytes({kUnknown});
  }
  if (!selected_) return Bytes({kUnknown});
  if (letter == 'A') {
    address_ = static_cast<uint16_t>(args[0] << 8 | args[1]);
    return Bytes({kDone});
  }
  switch (selected_->kind) {
    case ChipKind::AvrWord:
      return AvrCommand(std::get_if<AvrChip>(&chip_), letter, args);
    case ChipKind::ByteWide89:
      return Byte89Command(std::get_if<Byte89Chip>(&chip_), letter, args);
    case ChipKind::ConfigMemory:
      return BusCommand(std::get_if<BusMemory>(&chip_), letter, args, nowUs);
  }
  return Bytes({kUnknown});
}

Reply BoxFirmware::AvrCommand(AvrChip* chip, uint8_t letter, std::span<const uint8_t> args) {
  // Without the chip the box goes through the motions and reads open lines.
  auto run = [chip](AvrChip::Instruction in) { return chip ? chip->Execute(in) : Outcome{}; };
  const uint8_t hi = Hi(address_), lo = Lo(address_);
  const bool withStatus = model_->instructionStatus;
  switch (letter) {
    case 'c':
      return Bytes({kDone}, run({0x40, hi, lo, args[0]}).busyUs);
    case 'C': {
      Outcome o = run({0x48, hi, lo, args[0]});
      Advance();
      return Bytes({kDone}, o.busyUs);
    }
    case 'm':
      return Bytes({kDone}, run({0x4C, hi, lo, 0x00}).busyUs);
    case 'R': {
      uint8_t high = run({0x28, hi, lo, 0x00}).answer;
      uint8_t low = run({0x20, hi, lo, 0x00}).answer;
      Advance();
      return Bytes({high, low});
    }
    case 'D': {
      Outcome o = run({0xC0, hi, lo, args[0]});
      Advance();
      return Bytes({kDone}, o.busyUs);
    }
    case 'd': {
      Outcome o = run({0xA0, hi, lo, 0x00});
      Advance();
      return Bytes({o.answer});
    }
    case 'e':
      return Bytes({kDone}, run({0xAC, 0x80, 0x00, 0x00}).busyUs);
    case 'l': {
      // The argument has LB1 in bit 1 and LB2 in bit 2. The own firmware
      // gives each chip them in its own instruction form; the standard
      // firmware sends one form for all, the byte whole as the fourth
      // byte, so a chip that reads its lock bits there takes the byte as
      // it stands.
      const uint8_t b = args[0];
      const bool fourthByteChip = chip && LockInFourthByte(chip->Info().lockForm);
      Outcome o = !own_ ? run({0xAC, static_cast<uint8_t>(0xE0 | (b & 0x06)), 0x00, b})
                  : fourthByteChip
                      ? run({0xAC, 0xE0, 0x00, static_cast<uint8_t>(0xFC | ((b >> 1) & 0x03))})
                      : run({0xAC, static_cast<uint8_t>(0xF9 | (b & 0x06)), 0x00, 0x00});
      return Bytes({kDone}, o.busyUs);
    }
    case 's':
      return Bytes({run({0x30, 0x00, 0x02, 0x00}).answer, run({0x30, 0x00, 0x01, 0x00}).answer,
                    run({0x30, 0x00, 0x00, 0x00}).answer});
    case ':': {
      Outcome o = run({args[0], args[1], args[2], 0x00});
      return withStatus ? Bytes({o.answer, kDone}, o.busyUs) : Bytes({o.answer}, o.busyUs);
    }
    case '.': {
      Outcome o = run({args[0], args[1], args[2], args[3]});
      return Bytes({o.answer, kDone}, o.busyUs);
    }
    case ';':
      return Bytes({kDone}, run({args[0], args[1], args[2], args[3]}).busyUs);
    case 'G':  // nothing answers on the bus
      return Bytes({kRefused});
    default:  // 'H'
      return Bytes({kDone});
  }
}

Reply BoxFirmware::Byte89Command(Byte89Chip* chip, uint8_t letter, std::span<const uint8_t> args) {
  auto run = [chip](Byte89Chip::Instruction in) { return chip ? chip->Execute(in) : Outcome{}; };
  // "c"/"R" reach the lower 8 KB; "D"/"d" the data EEPROM of a chip that
  // has one, else the code memory from 0x2000.
  const uint32_t lower = address_ & 0x1FFFu;
  const uint32_t upper = 0x2000u | lower;
  auto data = [this, lower, upper](bool write, uint8_t value) {
    return selected_->eepromBytes != 0 ? Byte89Chip::DataInstruction(write, lower, value)
                                       : Byte89Chip::CodeInstruction(write, upper, value);
  };
  const bool withStatus = model_->instructionStatus;
  switch (letter) {
    case 'c':
      return Bytes({kDone}, run(Byte89Chip::CodeInstruction(true, lower, args[0])).busyUs);
    case 'C':
      Advance();
      return Bytes({kDone});
    case 'R': {
      Outcome o = run(Byte89Chip::CodeInstruction(false, lower, 0));
      Advance();
      return Bytes({o.answer});
    }
    case 'D': {
      Outcome o = run(data(true, args[0]));
      Advance();
      return Bytes({kDone}, o.busyUs);
    }
    case 'd': {
      Outcome o = run(data(false, 0));
      Advance();
      return Bytes({o.answer});
    }
    case 'e':
      return Bytes({kDone}, run({0xAC, 0x04, 0x00}).busyUs);
    case 'l':
      return Bytes({kDone},
                   run({0xAC, static_cast<uint8_t>((args[0] & 0xE0) | 0x07), 0x00}).busyUs);
    case 's':
      return Bytes({kUnknown});
    case ':': {
      Outcome o = run({args[0], args[1], args[2]});
      return withStatus ? Bytes({o.answer, kDone}, o.busyUs) : Bytes({o.answer}, o.busyUs);
    }
    case '.':
    case ';': {
      // A four-byte frame carries a three-byte instruction in bytes 1, 3 and 4.
      Outcome o = run({args[0], args[2], args[3]});
      return letter == '.' ? Bytes({o.answer, kDone}, o.busyUs) : Bytes({kDone}, o.busyUs);
    }
    case 'G':
      return Bytes({kRefused});
    default:  // 'm', 'H'
      return Bytes({kDone});
  }
}

Reply BoxFirmware::BusCommand(BusMemory* chip, uint8_t letter, std::span<const uint8_t> args,
                              uint64_t nowUs) {
  // A chip counts only after a successful "P". Otherwise start and send are refused, a read gives
  // 0xFF and a stop is still acknowledged. The test also guards the null pointer, as && stops
  // before the chip is called.
  const bool live = chip && programming_;
  switch (letter) {
    case 'G':
      return Bytes({live && chip->Start(args[0], nowUs) ? kDone : kRefused});
    case 'C':
      return Bytes({live && chip->Send(args[0]) ? kDone : kRefused});
    case 'R':
      return Bytes({live ? chip->Read() : uint8_t{0xFF}});
    case 'd':  // the last byte of a read is not acknowledged
      return Bytes({kDone});
    case 'H':
      if (live) chip->Stop(nowUs);
      return Bytes({kDone});
    default:
      return Bytes({kUnknown});
  }
}

}  // namespace box
