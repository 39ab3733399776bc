// What the fuzz targets share: a fresh run state for every input, keys on
// standard input, a reply stream standing in for the box on the wire, and a
// way back to the fuzzer when the program would end the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/serial_line.h"

namespace fuzz {

// The program ended the process (Halt, the fatal runtime error); everything
// was restored first. Thrown by the end hook that Initialise installs.
struct EndOfRun {
  int code = 0;
};

// Once per process: console text to /dev/null (FUZZ_SHOW_OUTPUT=1 keeps it),
// the end hook, and a scratch directory.
void Initialise();
// The scratch directory, with a trailing slash.
const std::string& ScratchDir();

// Puts every module-level variable of tarvik, veltar and the link back to its
// start value, the virtual PC to power-on state with no lines attached, and
// closes the database.
void ResetRun();

// Attaches line to COM1 and opens the link there, as detection leaves it
// after finding the own box.
void OpenLinkOnCom1(std::unique_ptr<platform::SerialLine> line);

// Standard input becomes a pipe holding keys; with escTail, many ESC keys
// follow them, so that every reply wait ends once the box has gone quiet.
void FeedKeys(std::string_view keys, bool escTail);
// The first count bytes of input (fewer if it is shorter) taken off it as
// the keys, as FeedKeys.
void TakeKeys(std::string_view& input, std::size_t count, bool escTail);

// The ports byte of the exchange targets: bits 0-1 the box's COM port (1..4),
// bits 2-4 the port given on the command line (0, none, for 5..7).
struct DetectionPorts {
  int boxCom = 1;
  uint8_t portNumber = 0;
};
DetectionPorts PortsOf(uint8_t byte);

// Fails the input: prints what was wrong and aborts, which the fuzzer and
// the replay both report.
[[noreturn]] void Fail(const char* what, const char* file, int line);
#define FUZZ_CHECK(condition) ((condition) ? (void)0 : ::fuzz::Fail(#condition, __FILE__, __LINE__))

std::string WriteScratchFile(const std::string& name, std::string_view contents);
// Once per process: the shipped FEATURE.CFG copied into the scratch directory.
void InstallShippedDatabase();

// A command line from the input: one argument per line, at most 64.
std::vector<std::string> ArgumentsByLine(const uint8_t* data, std::size_t size);
// Takes the first line off input; its blank-separated words, at most 64.
std::vector<std::string> TakeWordLine(std::string_view& input);

// Whether id is a model the detection knows.
bool KnownModel(const std::string& id);
// The link closed, the interrupt controller, every UART's IER and MCR, and
// the vectors of COM1..COM4 as at power-on.
void CheckPortsRestored();

// One record of a plain Intel HEX file, split apart from the readers under
// test, as the oracle of their loads.
struct PlainRecord {
  uint8_t type = 0;
  uint16_t address = 0;
  std::vector<uint8_t> data;
};

// Takes the next line off text (LF or CR LF) into record; false unless it is
// a well-formed record: a colon, an odd number of 11 to 255 characters, hex
// digits only, a matching byte count and a zero checksum.
bool TakePlainRecord(std::string_view& text, PlainRecord& record);

// The box as a stream of replies. Each byte the program sends lets the next
// reply come: a header byte (bit 7: the reply's first byte has a framing
// error; bits 0..6: its length, 0 for silence) and that many bytes, which
// arrive one byte time apart. The stream running out is a silent box.
class ReplyStream : public platform::SerialLine {
 public:
  explicit ReplyStream(std::string_view stream) : stream_(stream) {}
  void Configure(const platform::LineSettings&) override {}
  void Transmit(uint8_t value, uint64_t nowUs) override;
  std::optional<platform::LineByte> Receive(uint64_t nowUs) override;
  std::optional<uint64_t> NextArrivalUs() const override;
  // Bytes the program sent, and how many of them it sent once LinkFault was
  // set (the box had not answered, or answered wrongly).
  std::size_t SentCount() const { return sent_; }
  std::size_t SentAfterLinkFault() const { return sentAfterLinkFault_; }

 private:
  struct Arrival {
    uint64_t atUs;
    platform::LineByte byte;
  };
  std::string stream_;
  std::size_t at_ = 0;
  uint64_t lastArrivalUs_ = 0;
  std::size_t sent_ = 0;
  std::size_t sentAfterLinkFault_ = 0;
  std::deque<Arrival> pending_;
};

}  // namespace fuzz
