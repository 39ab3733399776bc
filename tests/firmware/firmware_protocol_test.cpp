// The box firmware on the simulated board, spoken to a command at a time:
// what runs of the programs do not show (replies to what the programs never
// send, commands outside programming mode, a command cut off, the clock
// probe, a chip that stays busy).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "box/chip_catalog.h"
#include "tests/box/box_link.h"
#include "tests/support/pty_box.h"

namespace firmware_test {
namespace {

using box_test::B;
using box_test::Hex;
using box_test::kCr;
using box_test::kEsc;

const std::string kName = "\x92\xA0\xE0\xA2\xA8\xAA ";  // "Тарвик " in CP866
const std::string kAtmega8 = B({'T', 0x23});
const std::string kAtmega8Signature = "07 93 1E";

// The firmware's ELF on the simulated ATmega328P, with the sim's options.
class Board : public testing_support::PtyBox {
 public:
  explicit Board(const std::string& options)
      : PtyBox("tarvik-sim", {TARVIK_FIRMWARE_ELF, options}) {}
};

struct Exchange {
  std::string command;
  std::string reply;  // as Hex()
};

void ExpectReplies(testing_support::PtyClient& client, const std::vector<Exchange>& table) {
  for (const Exchange& e : table) {
    SCOPED_TRACE("command " + Hex(e.command));
    // Every reply byte expected, and then nothing more.
    const std::size_t count = e.reply.empty() ? 0 : (e.reply.size() + 1) / 3;
    EXPECT_EQ(Hex(client.Ask(e.command, count)), e.reply);
    EXPECT_TRUE(client.Quiet(30));
  }
}

TEST(FirmwareProtocol, NamesItselfAsTheOwnModelWithThePackageVersion) {
  Board board("chip=ATMEGA8");
  testing_support::PtyClient client(board.Path());
  ASSERT_TRUE(client.Ok()) << board.Path() << board.Err();
  const std::string version = TARVIK_VERSION;
  std::string digits = version;
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  ExpectReplies(client, {{"F", Hex(kName + version)},
                         {"S", Hex(kName)},
                         {"V", Hex(digits.substr(0, 2))},
                         {"v", Hex("10")},
                         {"p", Hex("S")},
                         {"a", Hex("Y")}});
}

// The list of device codes is the one the emulated box of the same model
// gives: the programs' own codes, each once, in the catalog's order.
TEST(FirmwareProtocol, ListsTheDeviceCodesOfTheEmulatedOwnModel) {
  Board board("chip=ATMEGA8");
  testing_support::PtyClient client(board.Path());
  ASSERT_TRUE(client.Ok()) << board.Err();
  std::string expected;
  for (const box::ChipInfo& chip : box::AllChips()) {
    if (expected.find(static_cast<char>(chip.ownCode)) == std::string::npos) {
      expected += static_cast<char>(chip.ownCode);
    }
  }
  expected += '\0';
  EXPECT_EQ(Hex(client.Ask("t", expected.size())), Hex(expected));
  EXPECT_TRUE(client.Quiet(30));
}

// Every chip of the catalog, selected by its own code, is entered and
// written and read back with its own method: the firmware's device table
// agrees with the chips (instruction set, pages, EEPROM, bus addressing).
TEST(FirmwareProtocol, EveryChipOfTheCatalogIsWrittenAndReadWithItsOwnMethod) {
  for (const box::ChipInfo& chip : box::AllChips()) {
    SCOPED_TRACE(std::string(chip.name));
    Board board("chip=" + std::string(chip.name));
    testing_support::PtyClient client(board.Path());
    ASSERT_TRUE(client.Ok()) << board.Err();
    ASSERT_EQ(Hex(client.Ask(B({'T', chip.ownCode}), 1)), "0D");
    switch (chip.kind) {
      case box::ChipKind::AvrWord: {
        const std::string signature{static_cast<char>(chip.signature[2]),
                                    static_cast<char>(chip.signature[1]),
                                    static_cast<char>(chip.signature[0])};
        ExpectReplies(client, {{"P", "0D"},
                               {"s", Hex(signature)},
                               {B({'A', 0, 0}), "0D"},
                               {B({'c', 0x12}), "0D"},
                               {B({'C', 0x34}), "0D"}});
        if (chip.pageBytes != 0) ExpectReplies(client, {{B({'A', 0, 0}), "0D"}, {"m", "0D"}});
        ExpectReplies(client, {{B({'A', 0, 0}), "0D"}, {"R", "34 12"}});
        if (chip.eepromBytes != 0) {
          ExpectReplies(client, {{B({'A', 0, 5}), "0D"},
                                 {B({'D', 0x5A}), "0D"},
                                 {B({'A', 0, 5}), "0D"},
                                 {"d", "5A"}});
        }
        break;
      }
      case box::ChipKind::ByteWide89:
        // "D" and "d" reach the data EEPROM, or the code memory from 0x2000.
        ExpectReplies(client, {{"P", "0D"},
                               {B({'A', 0, 0}), "0D"},
                               {B({'c', 0x5A}), "0D"},
                               {B({'A', 0, 3}), "0D"},
                               {B({'D', 0xA5}), "0D"},
                               {B({'A', 0, 0}), "0D"},
                               {"R", "5A"},
                               {B({'A', 0, 3}), "0D"},
                               {"d", "A5"}});
        break;
      case box::ChipKind::ConfigMemory: {
        std::vector<Exchange> address = {{B({'G', 0xA6}), "0D"}};
        for (int i = chip.busFamily == 1 ? 2 : 3; i > 0; --i)
          address.push_back({B({'C', 0}), "0D"});
        ExpectReplies(client, {{B({'P', chip.busFamily == 1 ? 2 : 1}), "0D"}});
        ExpectReplies(client, address);
        ExpectReplies(client, {{B({'C', 0x5A}), "0D"}, {"H", "0D"}});
        // The memory does not answer its address while it writes the page.
        std::string polled;
        for (int tries = 0; tries < 200 && polled != kCr; ++tries) {
          polled = client.Ask(B({'G', 0xA6}), 1);
        }
        ASSERT_EQ(polled, kCr);
        address.erase(address.begin());
        ExpectReplies(client, address);
        ExpectReplies(client, {{B({'G', 0xA7}), "0D"}, {"R", "5A"}, {"d", "0D"}, {"H", "0D"}});
        break;
      }
    }
    ExpectReplies(client, {{"L", "0D"}});
  }
}

// ESC is not answered, an unknown letter gets '?', and so does a device
// command before a device is chosen; an unknown code is refused and leaves
// no device chosen.
TEST(FirmwareProtocol, AnswersWhatItDoesNotTakeAsTheOwnFamilyDoes) {
  Board board("chip=ATMEGA8");
  testing_support::PtyClient client(board.Path());
  ASSERT_TRUE(client.Ok()) << board.Err();
  ExpectReplies(client, {{"\x1B", ""},
                         {"Z", "3F"},
                         {"b", "3F"},
                         {"P", "3F"},
                         {B({'A', 0, 0}), "3F"},
                         {"R", "3F"},
                         {"s", "3F"},
                         {B({':', 0x30, 0, 0}), "3F"},
                         {B({'T', 0x76}), "1B"},  // a standard box's code, not ours
                         {"P", "3F"},
                         {"e", "3F"},
                         {kAtmega8, "0D"},
                         {"\x1B", ""},
                         {"Z", "3F"}});
}

// With a device chosen but the chip not in programming mode, every command
// that needs the chip fails, and reads give what open lines give.
TEST(FirmwareProtocol, ChipCommandsFailOutsideProgrammingMode) {
  Board board("chip=ATMEGA8");
  testing_support::PtyClient client(board.Path());
  ASSERT_TRUE(client.Ok()) << board.Err();
  const std::vector<Exchange> outside = {{B({'A', 0, 0}), "0D"},
                                         {B({'c', 0x12}), "1B"},
                                         {B({'C', 0x34}), "1B"},
                                         {"m", "1B"},
                                         {B({'D', 0x56}), "1B"},
                                         {"e", "1B"},
                                         {B({'l', 0xF9}), "1B"},
                                         {B({';', 0xAC, 0xA0, 0xFF, 0xE4}), "1B"},
                                         {B({':', 0x30, 0x00, 0x00}), "FF 1B"},
                                         {"R", "FF FF"},
                                         {"d", "FF"},
                                         {"s", "FF FF FF"},
                                         {B({'G', 0xA6}), "1B"},
                                         {"H", "0D"}};
  ASSERT_EQ(client.Ask(kAtmega8, 1), kCr);
  ExpectReplies(client, outside);
  // In programming mode the chip answers; after "L" it is out again.
  ExpectReplies(client, {{"P", "0D"}, {"s", kAtmega8Signature}, {"L", "0D"}});
  ExpectReplies(client, outside);
}

// A command whose argument never comes is given up after a while and the
// next command is answered. A page load cut off after its letter still
// reaches the chip as a whole instruction: the chip keeps in step.
TEST(FirmwareProtocol, ACommandCutOffIsGivenUpAndTheChipKeepsInStep) {
  Board board("chip=ATMEGA8");
  testing_support::PtyClient client(board.Path());
  ASSERT_TRUE(client.Ok()) << board.Err();
  ExpectReplies(client, {{kAtmega8, "0D"}, {"P", "0D"}});
  for (const std::string& cut : {std::string("c"), B({'A', 0x00}), std::string(";\xAC\xA0")}) {
    SCOPED_TRACE("cut off: " + Hex(cut));
    // Well past the firmware's 1 s, so that a board behind the real clock
    // has given the command up before the next one comes.
    EXPECT_EQ(client.Ask(cut, 1, 2500), "");
    ExpectReplies(client, {{"s", kAtmega8Signature}, {"S", Hex(kName)}});
  }
}

// "B" speeds the clock up only as far as the chip keeps up (the probe's own
// too-fast tries are refused by the chip): after it a page is written and
// read back whole on a slow and on a fast target.
TEST(FirmwareProtocol, TheClockProbeKeepsTheChipInStep) {
  for (const char* clock : {"1000000", "8000000"}) {
    SCOPED_TRACE(std::string("target clock ") + clock);
    Board board(std::string("chip=ATMEGA8,targetclock=") + clock);
    testing_support::PtyClient client(board.Path());
    ASSERT_TRUE(client.Ok()) << board.Err();
    ExpectReplies(client, {{kAtmega8, "0D"},
                           {"P", "0D"},
                           {B({'B', 1}), "0D"},
                           {"s", kAtmega8Signature},
                           {B({'A', 0, 0}), "0D"},
                           {B({'c', 0x12}), "0D"},
                           {B({'C', 0x34}), "0D"},
                           {B({'A', 0, 0}), "0D"},
                           {"m", "0D"},
                           {B({'A', 0, 0}), "0D"},
                           {"R", "34 12"},
                           {"R", "FF FF"},
                           {"L", "0D"}});
  }
}

// A chip that answers no more after a write's longest time fails the write
// (ESC), in good time; a chip that answers gets CR.
TEST(FirmwareProtocol, AChipThatStaysBusyFailsItsWrite) {
  for (const bool busy : {false, true}) {
    SCOPED_TRACE(busy ? "busy" : "not busy");
    Board board(std::string("chip=ATMEGA8") + (busy ? ",busy" : ""));
    testing_support::PtyClient client(board.Path());
    ASSERT_TRUE(client.Ok()) << board.Err();
    ExpectReplies(client, {{kAtmega8, "0D"},
                           {"P", "0D"},
                           {B({'A', 0, 0}), "0D"},
                           {B({'c', 0x12}), "0D"},
                           {B({'C', 0x34}), "0D"},
                           {B({'A', 0, 0}), "0D"}});
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(Hex(client.Ask("m", 1)), busy ? "1B" : "0D");
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
    EXPECT_EQ(Hex(client.Ask(B({'D', 0x5A}), 1)), busy ? "1B" : "0D");
  }
}

// No chip, or a RESET line held at its running level: programming mode is
// refused after the synchronisation tries, within a second or so, and the
// chip commands fail.
TEST(FirmwareProtocol, ProgrammingModeIsRefusedWhenTheChipCannotBeReached) {
  for (const char* options : {"chip=none", "chip=ATMEGA8,resetheld"}) {
    SCOPED_TRACE(options);
    Board board(options);
    testing_support::PtyClient client(board.Path());
    ASSERT_TRUE(client.Ok()) << board.Err();
    ASSERT_EQ(client.Ask(kAtmega8, 1), kCr);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(Hex(client.Ask("P", 1, 3000)), "1B");
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(2000));
    ExpectReplies(client, {{"s", "FF FF FF"}, {B({'c', 0x12}), "1B"}});
  }
}

}  // namespace
}  // namespace firmware_test
