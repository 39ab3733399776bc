// The configuration-field write per family, for both programs: the steps on
// the wire, the pauses, the result line and the fields the chip kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program_texts.h"
#include "tests/support/run_program.h"
#include "tests/support/wire_trace.h"
#include "tests/veltar/veltar_run.h"

namespace {

using veltar_test::HasLine;
using veltar_test::Program;
using veltar_test::Result;
using veltar_test::Sent;

// Runs the WF operation against an emulated box and compares each command sent after the mode byte
// with a list built per chip family. Step spells out one bus transaction and Join strings several
// together. PausesAfterStop takes the timing from the wire trace, and the box's state file shows
// which fields the emulated chip kept. One test covers successful writes, the other refused ones,
// and both run for each of the two programs.
const std::string PowerCycle =
    " Что-бы изменения дали эффект необходимо выключить/включить\n"
    " питание программирумого устройства.";

// "G" opens the transaction with the bus byte, "C" carries one byte and "H" is the STOP.
// Step("A6", {"3F", "FF"}, "FF", 1) gives G A6, C 3F, C FF, C FF, H.
std::vector<std::string> Step(const std::string& bus, const std::vector<std::string>& address,
                              const std::string& data, int repeat, bool stop = true) {
  std::vector<std::string> step = {"G " + bus};
  for (const std::string& byte : address) step.push_back("C " + byte);
  for (int k = 0; k < repeat; ++k) step.push_back("C " + data);
  if (stop) step.push_back("H");
  return step;
}

std::vector<std::string> Join(const std::vector<std::vector<std::string>>& parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The times at which the box heard each "H" and the command after it.
std::vector<std::pair<double, double>> PausesAfterStop(const std::string& tracePath) {
  std::vector<std::pair<double, double>> pauses;
  // Negative means that no answered STOP directly precedes the current command.
  double stopAt = -1;
  for (const wire_trace::WireCommand& command : wire_trace::Read(tracePath)) {
    // Entries without sent bytes are passed over before stopAt is touched, so they neither end a
    // pause nor cancel one.
    if (command.sent.empty()) continue;
    if (stopAt >= 0) pauses.emplace_back(stopAt, command.sentSeconds);
    // 0x48 is the letter "H". A STOP that got no reply starts no pause.
    const bool answeredStop = command.sent == std::vector<int>{0x48} && !command.reply.empty();
    // Set anew for each command, so a pause reaches only to the command right after the STOP.
    stopAt = answeredStop ? command.sentSeconds : -1;
  }
  return pauses;
}

class ConfigBits : public Program {};

TEST_P(ConfigBits, StepsPerFamily) {
  struct Case {
    std::string name;
    std::string chip;
    std::vector<std::string> switches;
    std::string modeByte;
    std::vector<std::string> steps;
    std::vector<std::string> fields;  // state-file lines
  };
  // In family 1 the bus bytes are the same with and without OE; only the mode byte, 04 or 03,
  // decides whether FF or 00 is kept. Family 2 writes the OE level four times, filling 020000 to
  // 020003, then DCLK once at 380000. Family 3 writes DCLK first, then OE on both A6 and AE. A2=1
  // puts its last two steps on AE, which is A6 with bit 8 set; the refusal test below shows them
  // on A6 without it.
  const std::vector<Case> cases = {
      {"family 1, ON OE",
       "AT17LV65",
       {"ON", "OE"},
       "P 04",
       Step("A6", {"3F", "FF"}, "FF", 1),
       {"field 0 003FFF FF"}},
      {"family 1 without OE",
       "AT17LV65",
       {},
       "P 03",
       Step("A6", {"3F", "FF"}, "FF", 1),
       {"field 0 003FFF 00"}},
      {"family 2, OE off and DCLK on",
       "AT17LV512",
       {"OFF", "OE", "ON", "DCLK"},
       "P 02",
       Join({Step("A6", {"02", "00", "00"}, "00", 4), Step("A6", {"38", "00", "00"}, "FF", 1)}),
       {"field 0 020000 00", "field 0 020003 00", "field 0 380000 FF"}},
      {"family 3 with A2=1",
       "AT17LV002",
       {"A2=1", "ON", "OE", "DCLK"},
       "P 02",
       Join({Step("A6", {"38", "00", "00"}, "FF", 1), Step("A6", {"02", "00", "00"}, "FF", 4),
             Step("AE", {"02", "00", "00"}, "FF", 4), Step("AE", {"04", "00", "00"}, "78", 1),
             Step("AE", {"04", "00", "01"}, "CE", 1)}),
       {"field 0 380000 FF", "field 0 020000 FF", "field 1 020003 FF", "field 1 040000 78",
        "field 1 040001 CE"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    veltar_test::VeltarRun box = Box(c.chip);
    std::vector<std::string> args = {c.chip, "WF", "YES"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    const Result result = box.Run(args);
    EXPECT_EQ(result.exitCode, 0) << result.out;
    const std::vector<std::string> sent = Sent(result);
    // The index found in the wire list is used in the list from Sent, so both must have the same
    // order and length.
    const std::size_t at = memory_run::Find(result.wire, "P ");
    ASSERT_LT(at, sent.size());
    EXPECT_EQ(sent[at], c.modeByte);
    // The comparison runs to the end of the list, so an extra command anywhere after the mode byte
    // fails the test.
    EXPECT_EQ(
        std::vector<std::string>(sent.begin() + static_cast<std::ptrdiff_t>(at) + 1, sent.end()),
        Join({c.steps, {"L", "y"}}));
    EXPECT_TRUE(
        HasLine(result.out, " Запись битов конфигурации...\n Успешно завершена.\n\n" + PowerCycle))
        << result.out;
    // A second after every STOP before the next command: a hundred
    // hundredths of the DOS clock, counted from the one the wait starts in.
    const auto pauses = PausesAfterStop(box.Path("wire.trace"));
    // At least "L" follows the last STOP, so each expected "H" yields one pause.
    EXPECT_EQ(pauses.size(),
              static_cast<std::size_t>(std::count(c.steps.begin(), c.steps.end(), "H")));
    for (auto [stopAt, nextAt] : pauses) {
      // The first hundredth may be nearly over when the wait starts, which leaves 99 full ones, or
      // 0.99 seconds.
      EXPECT_GT(nextAt - stopAt, 0.99);
    }
    const std::string state = testing_support::ReadFile(box.StatePath());
    // The newline ties the match to the end of the line, so a longer value would not pass.
    for (const std::string& field : c.fields) {
      EXPECT_NE(state.find(field + "\n"), std::string::npos) << field << "\n" << state;
    }
  }
}

// A refused step makes the result fail although the later ones succeed, and
// the run ends with the chip fault; an unaddressed step of family 3's last
// two sends no STOP. The power-cycle lines come in every case.
TEST_P(ConfigBits, AFailedStepFailsTheWholeWrite) {
  struct Case {
    std::string name;
    std::string chip;
    std::string options;
    std::vector<std::string> steps;
  };
  std::vector<std::string> refusedTries;
  // A refused bus byte is tried 15 times before the step gives up.
  for (int k = 0; k < 15; ++k) refusedTries.push_back("G A6");
  std::vector<std::string> refusedHigh;
  for (int k = 0; k < 15; ++k) refusedHigh.push_back("G AE");
  // C#4 is the fourth "C" of the run: three address bytes come first, so the first data byte gets
  // ESC (1B). The other three are dropped, STOP is sent and the DCLK step still runs. A G reply
  // without a number refuses every addressing, so each of the five steps uses up its 15 tries.
  const std::vector<Case> cases = {
      {"family 2, the first OE byte refused", "AT17LV512", "reply=C#4:1B",
       Join({{"G A6", "C 02", "C 00", "C 00", "C 00", "H"},
             Step("A6", {"38", "00", "00"}, "00", 1)})},
      {"family 3, no address taken", "AT17LV002", "reply=G:1B",
       Join({refusedTries,
             {"H"},
             refusedTries,
             {"H"},
             refusedHigh,
             {"H"},
             refusedTries,
             refusedTries})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    veltar_test::VeltarRun box = Box(c.chip, c.options);
    const Result result = box.Run({c.chip, "WF", "YES"});
    EXPECT_EQ(result.exitCode, 32);
    const std::vector<std::string> sent = Sent(result);
    const std::size_t at = memory_run::Find(result.wire, "P ") + 1;
    // The index already points past the mode byte, so it may equal the size; a mode byte that was
    // not found gives one more and stops here.
    ASSERT_LE(at, sent.size());
    // "L" stands alone because "y" follows only a clean leave.
    EXPECT_EQ(std::vector<std::string>(sent.begin() + static_cast<std::ptrdiff_t>(at), sent.end()),
              Join({c.steps, {"L"}}));
    EXPECT_TRUE(HasLine(result.out, " безуспешно завершена.\n\n" + PowerCycle)) << result.out;
    EXPECT_TRUE(HasLine(result.out, program_texts::ChipSummary));
  }
}

// The TEST_P bodies above run only through this instantiation.
VELTAR_BOTH_PROGRAMS(ConfigBits);

}  // namespace
