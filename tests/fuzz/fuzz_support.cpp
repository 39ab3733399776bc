#include "tests/fuzz/fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "common/run_state.h"
#include "link/detect.h"
#include "link/serial_port.h"
#include "platform/keyboard.h"
#include "platform/pc_hardware.h"
#include "platform/process.h"
#include "platform/virtual_pc.h"
#include "tarvik/hex_reader.h"
#include "tarvik/prog_mode.h"
#include "tarvik/run_settings.h"
#include "veltar/bus_exchange.h"
#include "veltar/run_settings.h"

namespace fuzz {

namespace {

// A byte at 115200 baud takes about 95 µs on the wire.
constexpr uint64_t kByteUs = 100;
// More ESC keys than any run has reply waits: a run that used them all up is
// stuck, and the fuzzer reports its time-out.
constexpr std::size_t kEscTail = 16384;

// Empty until Initialise has run; from then on it ends in a slash, so a file name can be appended
// directly.
std::string g_scratch;

// Throwing unwinds out of the program's end routine to the target, so one input that halts does
// not take the fuzzing process with it.
[[noreturn]] void ThrowEndOfRun(int code) {
  throw EndOfRun{code};
}

}  // namespace

void Initialise() {
  static bool done = false;
  if (done) return;
  done = true;
  const char* show = std::getenv("FUZZ_SHOW_OUTPUT");
  // Only standard output is silenced: Fail writes to standard error, so its message still shows.
  if (show == nullptr || *show != '1') {
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      close(null);
    }
  }
  platform::SetEndHook(&ThrowEndOfRun);
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tarvik-fuzz-XXXXXX";
  // mkdtemp replaces the six X characters in place, so pattern holds the real directory name
  // afterwards.
  if (mkdtemp(pattern.data()) == nullptr) Fail("no scratch directory", __FILE__, __LINE__);
  g_scratch = pattern + "/";
  // The directory and its few files go when the process ends normally.
  std::atexit([] {
    // rmdir removes only an empty directory, so each file a target leaves there needs its own line
    // here. Fail ends in abort, which skips this handler and leaves the files of a failing input
    // on disk.
    std::remove((g_scratch + "FEATURE.CFG").c_str());
    std::remove((g_scratch + "IN.HEX").c_str());
    std::remove((g_scratch + "READ.HEX").c_str());
    rmdir(g_scratch.c_str());
  });
}

const std::string& ScratchDir() {
  return g_scratch;
}

void ResetRun() {
  ResetLinkState();
  platform::ResetVirtualPc();
  for (int com = 1; com <= 4; ++com) platform::AttachLine(com, nullptr);

  ResetRunState();
  // Set after ResetRunState, so the run looks for its database in the scratch directory whatever
  // that reset leaves here.
  DatabaseDir = g_scratch;

  tarvik::ResetRunSettings();
  tarvik::ResetProgMode();
  tarvik::SignatureText.clear();

  FreeBlockList(tarvik::BlockList);
  tarvik::ImageSize = 0;
  IgnoreChecksum = false;

  veltar::ResetRunSettings();
  veltar::ReplyByte = 0;
}

void OpenLinkOnCom1(std::unique_ptr<platform::SerialLine> line) {
  platform::AttachLine(1, std::move(line));
  ProgrammerFound = true;
  ProgrammerId = IdTable[RowTarvik].Name;
  LinkPort.PortBase = ComBase[0];
  LinkPort.Divisor = 1;
  LinkOpen(LinkPort.PortBase, LinkPort.Divisor);
  RxRing.Head = 0;
  RxRing.Tail = 0;
}

void FeedKeys(std::string_view keys, bool escTail) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) Fail("no key pipe", __FILE__, __LINE__);
  // A pipe holds 64 KiB: the keys and the tail are written before anyone reads.
  std::string all(keys.substr(0, 4096));
  if (escTail) all.append(kEscTail, '\x1b');
  std::size_t done = 0;
  // write may accept only part of the buffer, so the loop goes on from where it stopped.
  while (done < all.size()) {
    ssize_t n = write(fds[1], all.data() + done, all.size() - done);
    if (n <= 0) Fail("key pipe full", __FILE__, __LINE__);
    done += static_cast<std::size_t>(n);
  }
  // With the write end closed, a reader gets end of file after the last key instead of blocking.
  // The dup2 below also drops the previous input's pipe, along with any keys left in it.
  close(fds[1]);
  dup2(fds[0], STDIN_FILENO);
  close(fds[0]);
  platform::ResetKeyboard();
}

void Fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  std::abort();
}

std::string WriteScratchFile(const std::string& name, std::string_view contents) {
  std::string path = g_scratch + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  // Closing before the test flushes the buffer, so a write error that shows up only then is caught
  // too.
  out.close();
  if (!out) Fail("scratch file not written", __FILE__, __LINE__);
  return path;
}

// Example: header 0x82 sent at 1000 µs gives two bytes, at 1200 and 1300 µs, the first with a
// framing error. Starting no earlier than lastArrivalUs_ keeps pending_ in time order, which
// Receive and NextArrivalUs rely on, as they look only at its front. A stream that ends inside a
// reply shortens that reply.
void ReplyStream::Transmit(uint8_t, uint64_t nowUs) {
  ++sent_;
  if (LinkFault) ++sentAfterLinkFault_;
  if (at_ >= stream_.size()) return;
  const auto header = static_cast<uint8_t>(stream_[at_++]);
  std::size_t count = header & 0x7F;
  uint64_t atUs = std::max(nowUs + kByteUs, lastArrivalUs_);
  for (std::size_t k = 0; k < count && at_ < stream_.size(); ++k) {
    atUs += kByteUs;
    platform::LineByte byte;
    byte.value = static_cast<uint8_t>(stream_[at_++]);
    byte.framingError = k == 0 && (header & 0x80) != 0;
    pending_.push_back({atUs, byte});
  }
  lastArrivalUs_ = atUs;
}

std::optional<platform::LineByte> ReplyStream::Receive(uint64_t nowUs) {
  if (pending_.empty() || pending_.front().atUs > nowUs) return std::nullopt;
  platform::LineByte byte = pending_.front().byte;
  pending_.pop_front();
  return byte;
}

std::optional<uint64_t> ReplyStream::NextArrivalUs() const {
  if (pending_.empty()) return std::nullopt;
  return pending_.front().atUs;
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// The line is taken off text even when the result is false, and record changes only on success.
// Example: ":00000001FF" has 11 characters and gives 00 00 00 01 FF, whose sum 0x100 wraps to 0.
bool TakePlainRecord(std::string_view& text, PlainRecord& record) {
  const std::size_t end = std::min(text.find('\n'), text.size());
  std::string_view line = text.substr(0, end);
  text.remove_prefix(std::min(end + 1, text.size()));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.size() < 11 || line.size() > 255 || line[0] != ':' || line.size() % 2 == 0) {
    return false;
  }
  std::vector<uint8_t> bytes;
  for (std::size_t k = 1; k < line.size(); k += 2) {
    const int high = HexDigit(line[k]), low = HexDigit(line[k + 1]);
    if (high < 0 || low < 0) return false;
    bytes.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
  const std::size_t count = bytes[0];
  // The 5 bytes besides the data are the count, two for the address, the type and the checksum.
  if (sum != 0 || bytes.size() != count + 5) return false;
  record.type = bytes[3];
  record.address = static_cast<uint16_t>(bytes[1] << 8 | bytes[2]);
  record.data.assign(bytes.begin() + 4, bytes.begin() + 4 + static_cast<std::ptrdiff_t>(count));
  return true;
}

void InstallShippedDatabase() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::ifstream in(TARVIK_SOURCE_DIR "/data/FEATURE.CFG", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  FUZZ_CHECK(!text.empty());
  WriteScratchFile("FEATURE.CFG", text);
}

std::vector<std::string> ArgumentsByLine(const uint8_t* data, std::size_t size) {
  constexpr std::size_t kMaxArguments = 64;
  std::vector<std::string> arguments;
  std::string word;
  // Running to k == size ends the last word without a newline. Empty input therefore gives one
  // empty argument, and "W" followed by a newline gives "W" and an empty one.
  for (std::size_t k = 0; k <= size && arguments.size() < kMaxArguments; ++k) {
    if (k == size || data[k] == '\n') {
      arguments.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(data[k]);
    }
  }
  return arguments;
}

// Runs of blanks give no empty words, unlike ArgumentsByLine. The whole line is consumed even if
// words beyond the 64th are dropped; without a newline, that is all of input.
std::vector<std::string> TakeWordLine(std::string_view& input) {
  const std::size_t lineEnd = std::min(input.find('\n'), input.size());
  std::vector<std::string> arguments;
  std::istringstream words{std::string(input.substr(0, lineEnd))};
  for (std::string word; words >> word && arguments.size() < 64;) arguments.push_back(word);
  input.remove_prefix(std::min(lineEnd + 1, input.size()));
  return arguments;
}

bool KnownModel(const std::string& id) {
  return &ModelNamed(id) != &UnknownModel;
}

void CheckPortsRestored() {
  FUZZ_CHECK(!LinkIsOpen());
  // Port 0x21 is the interrupt mask register; 0xB8 has bits 3 and 4 set, so IRQ 3 and IRQ 4 of the
  // COM ports are masked. Their vectors are 0x0B and 0x0C, checked below.
  FUZZ_CHECK(PortIn(0x21) == 0xB8);
  for (uint16_t base : ComBase) {
    FUZZ_CHECK(PortIn(static_cast<uint16_t>(base + 1)) == 0x00);  // IER
    FUZZ_CHECK(PortIn(static_cast<uint16_t>(base + 4)) == 0x00);  // MCR
  }
  FUZZ_CHECK(GetInterruptVector(0x0B) != &LinkIrqHandler);
  FUZZ_CHECK(GetInterruptVector(0x0C) != &LinkIrqHandler);
}

void TakeKeys(std::string_view& input, std::size_t count, bool escTail) {
  const std::size_t keyCount = std::min(count, input.size());
  FeedKeys(input.substr(0, keyCount), escTail);
  input.remove_prefix(keyCount);
}

// Example: 0x0D gives box COM 2 and port 3; 0x16 gives box COM 3 and, as its port field is 5, port
// 0. Bits 5 to 7 are left to the caller.
DetectionPorts PortsOf(uint8_t byte) {
  DetectionPorts ports;
  ports.boxCom = (byte & 0x03) + 1;
  const int given = (byte >> 2) & 0x07;
  ports.portNumber = static_cast<uint8_t>(given <= 4 ? given : 0);
  return ports;
}

}  // namespace fuzz
