// The run as a whole: help, the jobs of the main flow, the size check of the
// memory job and the summary at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/program_texts.h"
#include "tests/support/run_program.h"
#include "tests/tarvik/box_run.h"

namespace {

using tarvik_test::CountOf;
using tarvik_test::RunTarvik;
using tarvik_test::TarvikRun;
using Commands = std::vector<std::string>;

// Expected output is compared byte for byte, leading space included, so these literals have to
// stay in the encoding in which RunTarvik returns the program's output.
const std::string PressAKey = " Нажмите клавишу!";
const std::string LinkFailed = program_texts::LinkSummary;
const std::string ChipFailed = program_texts::ChipSummary;
const std::string TooLarge = " Объём данных больше объёма памяти.";

// count bytes of value from start, in records of up to 16 bytes.
std::string HexImage(uint16_t start, int count, uint8_t value) {
  // Builds Intel HEX text with data records (type 00) and the end record. Every data byte is
  // value, so an image is described by its start and length alone. A count of 513 from 0 gives 32
  // records of 16 bytes and a last one of a single byte at 0x0200; a count of 0 gives just the end
  // record. No extended-address record is written, so start + count must stay within 64 KB.
  std::string text;
  for (int done = 0; done < count;) {
    int length = std::min(16, count - done);
    auto address = static_cast<uint16_t>(start + done);
    // The checksum covers length, both address bytes, type and data; the type is 00 and adds
    // nothing.
    unsigned sum = static_cast<unsigned>(length) + (address >> 8) + (address & 0xFF);
    char head[16];
    std::snprintf(head, sizeof head, ":%02X%04X00", length, address);
    text += head;
    for (int i = 0; i < length; ++i) {
      char byte[4];
      std::snprintf(byte, sizeof byte, "%02X", value);
      text += byte;
      sum += value;
    }
    char check[8];
    // The check byte brings the record's sum to 0 modulo 256. The outer mask matters when the sum
    // is already a multiple of 256: one byte FF at 0x01FF sums to 01 + 01 + FF + FF = 0x200, and
    // without the mask 0x100 would print as three digits.
    std::snprintf(check, sizeof check, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    text += check;
    done += length;
  }
  return text + ":00000001FF\n";
}

TEST(MainFlow, HelpTouchesNoPort) {
  const std::string help = testing_support::ReadFile(testing_support::DataDir() + "TARVIK.HLP");
  ASSERT_FALSE(help.empty());
  struct Case {
    std::vector<std::string> args;
    bool helpFile;
    int exitCode;
  };
  // Help is shown for an empty command line and for "?", even with a port named after it. Without
  // the help file the same empty command line ends with 128.
  const Case cases[] = {{{}, true, 0}, {{"?", "COM1"}, true, 0}, {{}, false, 128}};
  for (const Case& c : cases) {
    TarvikRun run;
    run.args = c.args;
    run.boxes = {{1, "model=tarvik"}};
    if (c.helpFile) run.files = {{"TARVIK.HLP", help}};
    auto result = RunTarvik(run);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.out;
    // A box is attached to port 1, so an empty wire shows that the program sent nothing, not that
    // there was nobody to receive it.
    EXPECT_TRUE(result.wires[1].empty());
    EXPECT_EQ(result.out.find("Программатор"), std::string::npos);
  }
}

TEST(MainFlow, OnlyAChipNameShowsTheChipAndWaitsForAKey) {
  auto run = RunTarvik({"AT90S8515"}, {{1, "model=tarvik,chip=AT90S8515"}});
  EXPECT_EQ(run.exitCode, 0) << run.out;
  // The complete dialogue in order: the closing "L" and "y" are expected although no job was asked
  // for.
  EXPECT_EQ(run.Commands(1), (Commands{"F", "T 08", "x", "P", "s", "B 04", "L", "y"}));
  EXPECT_NE(run.out.find(" Сигнатурные байты: 1E 93 01\n\n" + PressAKey + "\n"), std::string::npos)
      << run.out;

  // YES drops the wait for a key, so the prompt must be absent as well.
  auto yes = RunTarvik({"AT90S8515", "YES"}, {{1, "model=tarvik,chip=AT90S8515"}});
  EXPECT_EQ(yes.exitCode, 0);
  EXPECT_EQ(yes.out.find(PressAKey), std::string::npos);
}

TEST(MainFlow, LinkTest) {
  struct Case {
    std::vector<std::string> args;
    std::string box;
    std::string keys;
    std::string line;
    int exitCode;
  };
  const Case cases[] = {
      {{"RS232"}, "model=tarvik", "", " Готово.", 0},
      // Nothing after RS232 is read: the ports are searched all the same.
      {{"rs232", "COM3", "ERASE"}, "model=tarvik", "", " Готово.", 0},
      {{"RS232", "YES"}, "model=tarvik,reply=2:00", "", " Нет ответа!", 128 + 64},
      // The box keeps quiet; ESC gives up.
      {{"RS232", "YES"}, "model=tarvik,silent=2", "\x1b", " Нет ответа!", 128 + 64},
  };
  for (const Case& c : cases) {
    auto run = RunTarvik(c.args, {{1, c.box}}, c.keys);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.box << run.out;
    // Good or bad, the answer to "2" ends the dialogue: neither a repeat nor a chip command may
    // follow.
    EXPECT_EQ(run.Commands(1), (Commands{"F", "2"})) << c.box;
    EXPECT_NE(run.out.find(c.line + "\n"), std::string::npos) << c.box << run.out;
    EXPECT_EQ(run.out.find("Кристалл"), std::string::npos);
  }
}

TEST(MainFlow, EraseJobPerModel) {
  struct Case {
    std::string model;
    std::string chip;
    std::string keys;  // empty: with YES
    Commands commands;
  };
  // The same job takes a different form per box model: a single "e", or a four-byte instruction
  // sent with ";" where the model is tarvik-latin. That model also reads the signature with three
  // ":" commands, from address 02 down to 00, and for AT89S53 none is expected.
  const Case cases[] = {
      {"tarvik", "ATMEGA16", "", {"F", "T 24", "x", "P", "s", "B 07", "e", "L", "y"}},
      {"tarvik", "ATMEGA16", "y", {"F", "T 24", "x", "P", "s", "B 07", "e", "L", "y"}},
      {"tarvik-latin",
       "ATMEGA16",
       "",
       {"F", "T 24", "x", "P", ": 30 FF 02", ": 30 FF 01", ": 30 FF 00", "; AC 9F FF FF", "L",
        "y"}},
      // Byte-wide program memory: the other erase instruction.
      {"tarvik-latin", "AT89S53", "", {"F", "T 31", "x", "P", "; AC 00 04 FF", "L", "y"}},
      {"avrisp", "AT90S8515", "", {"F", "S", "V", "T 38", "P", "s", "e", "L"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {c.chip, "ERASE"};
    if (c.keys.empty()) args.push_back("YES");
    std::string baud = c.model == "avrisp" ? ",baud=19200" : "";
    auto run = RunTarvik(args, {{1, "model=" + c.model + baud + ",chip=" + c.chip}}, c.keys);
    std::string label = c.model + " " + c.chip;
    EXPECT_EQ(run.exitCode, 0) << label << run.out;
    EXPECT_EQ(run.Commands(1), c.commands) << label;
    // The pressed key is echoed right after the question. With YES the question is still printed
    // but keys is empty, so the line ends there.
    EXPECT_NE(
        run.out.find(" Стирание... ( Y - да, любая клавиша - нет ). " + c.keys + "\n Завершено.\n"),
        std::string::npos)
        << label << run.out;
  }

  // A refusal is not an error: the exit code stays 0, and the commands equal those of the erasing
  // run without the "e", so the chip is still left properly.
  auto declined = RunTarvik({"ATMEGA16", "ERASE"}, {{1, "model=tarvik,chip=ATMEGA16"}}, "n");
  EXPECT_EQ(declined.exitCode, 0);
  EXPECT_EQ(declined.Commands(1), (Commands{"F", "T 24", "x", "P", "s", "B 07", "L", "y"}));
  EXPECT_NE(declined.out.find("нет ). n\n\n"), std::string::npos) << declined.out;
  EXPECT_EQ(declined.out.find("Завершено"), std::string::npos);
}

TEST(MainFlow, CalibrationByte) {
  // 165 is given and printed in decimal; the byte is fetched by one extra command after the
  // signature and before leaving.
  auto run = RunTarvik({"ATMEGA16", "V", "YES"}, {{1, "model=tarvik,chip=ATMEGA16,cal=165"}});
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(run.Commands(1),
            (Commands{"F", "T 24", "x", "P", "s", "B 07", ": 38 FF 00", "L", "y"}));
  EXPECT_NE(run.out.find("\n Калибровочный байт: 165\n"), std::string::npos) << run.out;
}

// 96 is 64 + 32, so both faults must show in the exit code, neither hiding the other.
TEST(MainFlow, LinkAndChipFaultsTogetherGive96) {
  for (bool yes : {true, false}) {
    std::vector<std::string> args = {"AT90S8515"};
    if (yes) args.push_back("YES");
    auto run = RunTarvik(args, {{1, "model=tarvik,chip=AT90S8515,reply=T:1B,reply=L:00"}});
    EXPECT_EQ(run.exitCode, 96) << run.out;
    // After the bad reply to "T" the steps "x", "P" and "s" are skipped, but "L" is still sent.
    EXPECT_EQ(run.Commands(1), (Commands{"F", "T 08", "L"}));
    // The summary lines print with YES too; only the key wait goes.
    EXPECT_NE(run.out.find(LinkFailed + "\n" + ChipFailed + "\n" + (yes ? "" : PressAKey + "\n")),
              std::string::npos)
        << run.out;
    EXPECT_EQ(CountOf(run.out, PressAKey), yes ? 0 : 1);
  }
}

// The check goes by the highest address used, not by the number of bytes: with 512 bytes the last
// valid address is 0x1FF, so a single byte at 0x200 is already too much. Agreeing by key or by YES
// lets the job go on, while the exit code keeps the warning.
TEST(MainFlow, MemoryJobSizeCheck) {
  struct Case {
    std::string image;
    std::vector<std::string> switches;
    std::string keys;
    bool tooLarge;
    bool entersProgMode;
  };
  // AT90S8515: 512 bytes of EEPROM.
  const Case cases[] = {
      {HexImage(0, 512, 0xFF), {}, "", false, true},
      {HexImage(0, 513, 0xFF), {}, "n", true, false},
      {HexImage(0, 513, 0xFF), {"YES"}, "", true, true},
      {HexImage(0, 513, 0xFF), {}, "y", true, true},
      // Few bytes, but one of them lies past the end of the memory.
      {HexImage(0x1FF, 1, 0xFF), {}, "", false, true},
      {HexImage(0x200, 1, 0xFF), {}, "n", true, false},
      {HexImage(0x1F0, 32, 0xFF), {}, "n", true, false},
  };
  for (const Case& c : cases) {
    TarvikRun run;
    run.boxes = {{1, "model=tarvik,chip=AT90S8515"}};
    run.files = {{"image.hex", c.image}};
    run.keys = c.keys;
    run.args = {"AT90S8515", "V", "E"};
    // The switches go between the memory letter and the file name, which stays the last argument.
    run.args.insert(run.args.end(), c.switches.begin(), c.switches.end());
    run.args.push_back("{dir}image.hex");
    auto result = RunTarvik(run);
    std::string label = c.image.substr(0, 12) + " keys " + c.keys;
    if (c.tooLarge) {
      // Just bit 2 is tested here, because a run that continues past the warning may add other
      // bits.
      EXPECT_EQ(result.exitCode & 2, 2) << label << result.out;
      EXPECT_EQ(CountOf(result.out,
                        "\n\n" + TooLarge + "\n Продолжать? ( Y - да, любая клавиша - нет )."),
                1)
          << label << result.out;
    } else {
      EXPECT_EQ(result.out.find(TooLarge), std::string::npos) << label;
    }
    // The size test leaves room for a run with fewer than two commands, where commands[1] would be
    // out of range.
    Commands commands = result.Commands(1);
    EXPECT_EQ(commands.size() > 1 && commands[1] == "T 08", c.entersProgMode) << label;
    // Refused before the chip was entered, the run can report nothing but the size warning, so the
    // whole code must equal 2.
    if (!c.entersProgMode) {
      EXPECT_EQ(result.exitCode, 2) << label;
    }
  }
}

TEST(MainFlow, MemoryJobWithoutAnOperationOnlyEntersAndLeaves) {
  TarvikRun run;
  run.boxes = {{1, "model=tarvik,chip=AT90S8515"}};
  run.files = {{"image.hex", HexImage(0, 16, 0x12)}};
  // "WF" written together does not count as the operation W: the memory and file are given, yet
  // the commands are the same as for a chip name alone.
  run.args = {"AT90S8515", "WF", "YES", "F", "{dir}image.hex"};
  auto result = RunTarvik(run);
  EXPECT_EQ(result.exitCode, 0) << result.out;
  EXPECT_EQ(result.Commands(1), (Commands{"F", "T 08", "x", "P", "s", "B 04", "L", "y"}));
}

}  // namespace

namespace {

// The verification of a one-block image sends the block's start with "A":
// a word address for word-organised flash, a byte address otherwise.
TEST(MainFlow, AddressCursorSendsWordOrByteAddresses) {
  struct Case {
    std::string chip;
    std::string memory;
    uint16_t start;
    std::string address;
  };
  // Byte 0x0101 of word-organised flash lies in word 0x0101 / 2 = 0x0080, the odd bit being
  // dropped. EEPROM of the same chip and the byte-wide flash of AT89S53 send the start unchanged.
  const Case cases[] = {
      {"AT90S8515", "F", 0x0101, "A 00 80"},
      {"AT90S8515", "E", 0x0105, "A 01 05"},
      {"AT89S53", "F", 0x2345, "A 23 45"},
  };
  for (const Case& c : cases) {
    TarvikRun run;
    run.boxes = {{1, "model=tarvik,chip=" + c.chip}};
    run.files = {{"image.hex", HexImage(c.start, 2, 0xFF)}};
    run.args = {c.chip, "V", c.memory, "YES", "{dir}image.hex"};
    auto result = RunTarvik(run);
    Commands commands = result.Commands(1);
    auto address = std::find_if(commands.begin(), commands.end(),
                                [](const std::string& command) { return command[0] == 'A'; });
    // This must stop the test, since the next line dereferences the iterator. Only the first "A"
    // command is compared.
    ASSERT_NE(address, commands.end()) << c.chip << result.out;
    EXPECT_EQ(*address, c.address) << c.chip << " " << c.memory;
  }
}

}  // namespace
