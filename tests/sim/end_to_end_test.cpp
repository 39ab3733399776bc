// tarvik and veltar against the box's own firmware on the simulated board,
// job by job, each beside the same job against the emulated box: the exit
// code, the console text and the chip's state file must come out the same,
// and the chip must hold what the files say.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/sim/sim_run.h"
#include "tests/support/hex_fixtures.h"
#include "tests/support/memory_run.h"
#include "tests/support/program_texts.h"
#include "tests/support/run_program.h"
#include "tests/veltar/veltar_run.h"

namespace {

using hex_fixtures::DataRun;
using hex_fixtures::EndRecord;
using hex_fixtures::Record;
using memory_run::HasLine;
using testing_support::ReadFile;

// An Intel HEX file as memory (data, segment and linear address records).
std::vector<uint8_t> HexImage(const std::string& text, std::size_t size) {
  std::vector<uint8_t> memory(size, 0xFF);
  std::istringstream in(text);
  std::string line;
  uint32_t base = 0;
  while (std::getline(in, line)) {
    if (line.size() < 11 || line[0] != ':') continue;
    auto byte = [&line](std::size_t at) {
      return static_cast<uint8_t>(std::stoul(line.substr(1 + 2 * at, 2), nullptr, 16));
    };
    const std::size_t count = byte(0);
    const uint32_t address = static_cast<uint32_t>(byte(1) << 8 | byte(2));
    const uint8_t type = byte(3);
    if (type == 0) {
      for (std::size_t k = 0; k < count && base + address + k < size; ++k) {
        memory[base + address + k] = byte(4 + k);
      }
    } else if (type == 2) {
      base = static_cast<uint32_t>(byte(4) << 8 | byte(5)) << 4;
    } else if (type == 4) {
      base = static_cast<uint32_t>(byte(4) << 8 | byte(5)) << 16;
    }
  }
  return memory;
}

std::vector<std::string> Records(std::vector<std::vector<std::string>> runs) {
  std::vector<std::string> lines;
  for (const auto& run : runs) lines.insert(lines.end(), run.begin(), run.end());
  lines.push_back(EndRecord);
  return lines;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// The same chip behind the simulated board and behind the emulated box, each
// in its own directory with the same files.
class Twin {
 public:
  explicit Twin(const std::string& chip, const std::string& boardOptions = "",
                const std::string& program = "tarvik")
      : sim_("chip=" + chip + (boardOptions.empty() ? "" : "," + boardOptions)),
        emu_("model=tarvik,chip=" + chip, program),
        program_(program) {}

  void Write(const std::string& name, const std::string& text) const {
    testing_support::WriteFile(sim_.Path(name), text);
    testing_support::WriteFile(emu_.Path(name), text);
  }
  void WriteHex(const std::string& name, const std::vector<std::string>& lines) const {
    Write(name, hex_fixtures::Text(lines));
  }
  std::string SimPath(const std::string& name) const { return sim_.Path(name); }
  std::string State() const { return ReadFile(sim_.StatePath()); }
  std::vector<uint8_t> Memory(const std::string& tag, std::size_t size) const {
    return memory_run::StateMemory(sim_.StatePath(), tag, size);
  }

  // The job on both; args may use "{dir}" for the run's directory.
  sim_run::Result Job(const std::vector<std::string>& args, const std::string& keys = "",
                      std::map<std::string, std::string> env = {}) const {
    const sim_run::Result sim =
        sim_.Run(InDir(args, sim_.Dir()), keys, "", program_, InDir(env, sim_.Dir()));
    const memory_run::Result emu = emu_.Run(InDir(args, emu_.Dir()), keys, InDir(env, emu_.Dir()));
    const std::string job = ::testing::PrintToString(args);
    EXPECT_EQ(sim.exitCode, emu.exitCode) << job << "\n" << sim.out;
    EXPECT_EQ(memory_run::Lines(Replace(sim.out, sim_.Dir(), "{dir}")),
              memory_run::Lines(Replace(emu.out, emu_.Dir(), "{dir}")))
        << job;
    EXPECT_EQ(State(), ReadFile(emu_.StatePath())) << job;
    EXPECT_EQ(sim.boardExit, 0) << sim.board;
    EXPECT_NE(sim.board.find("tarvik-sim: largest lag behind the real clock: "), std::string::npos)
        << sim.board;
    // The firmware waits out every write: nothing it sends is lost.
    EXPECT_EQ(sim.board.find("while it was still writing"), std::string::npos) << sim.board;
    return sim;
  }

 private:
  static std::vector<std::string> InDir(std::vector<std::string> args, const std::string& dir) {
    for (std::string& arg : args) arg = Replace(arg, "{dir}", dir + "/");
    return args;
  }
  static std::map<std::string, std::string> InDir(std::map<std::string, std::string> env,
                                                  const std::string& dir) {
    for (auto& [name, value] : env) value = Replace(value, "{dir}", dir + "/");
    return env;
  }

  sim_run::SimRun sim_;
  memory_run::BoxRun emu_;
  std::string program_;
};

struct AvrCase {
  std::string chip;
  std::size_t flashBytes;
  std::size_t eepromBytes;
  std::vector<std::string> flashImage;
  std::vector<std::string> eepromImage;
  std::vector<std::string> fuses;  // ON ... WF, empty for chips without serial fuses
  std::vector<std::string> locks;  // ON ... W
  bool calibration;
  bool readWhole;  // the whole flash read back (small chips; above 64 KB verify covers it)
};

// Detection, a write whose write test fails and whose erase offer is taken,
// verify, read, EEPROM, fuse and lock bits by name, the calibration byte.
void RunAvrJobs(const AvrCase& c, const std::string& boardOptions) {
  Twin twin(c.chip, boardOptions);
  const sim_run::Result found = twin.Job({c.chip, "YES"});
  EXPECT_EQ(found.exitCode, 0) << found.out;
  EXPECT_NE(found.out.find(" Программатор Тарвик , версия"), std::string::npos) << found.out;

  // A programmed bit the image wants erased: the write test fails.
  const std::string seeded = "tarvik-box state 1\nchip " + c.chip + "\nflash 000001 FF 00\n";
  twin.Write("chip.state", seeded);
  twin.WriteHex("IN.HEX", c.flashImage);
  const sim_run::Result written = twin.Job({c.chip, "W", "F", "{dir}IN.HEX"}, "y");
  EXPECT_TRUE(HasLine(written.out, " Перезапись невозможна...")) << written.out;
  EXPECT_TRUE(HasLine(written.out, program_texts::VerifyDone)) << written.out;
  const std::vector<uint8_t> image = HexImage(ReadFile(twin.SimPath("IN.HEX")), c.flashBytes);
  EXPECT_EQ(twin.Memory("flash", c.flashBytes), image);

  const sim_run::Result verified = twin.Job({c.chip, "V", "F", "YES", "{dir}IN.HEX"});
  EXPECT_TRUE(HasLine(verified.out, program_texts::VerifyDone)) << verified.out;
  if (c.readWhole) {
    const sim_run::Result read = twin.Job({c.chip, "R", "F", "YES", "{dir}OUT.HEX"});
    EXPECT_TRUE(HasLine(read.out, program_texts::ReadDone)) << read.out;
    EXPECT_EQ(HexImage(ReadFile(twin.SimPath("OUT.HEX")), c.flashBytes), image);
  }
  if (c.eepromBytes) {
    twin.WriteHex("EE.HEX", c.eepromImage);
    twin.Job({c.chip, "W", "E", "YES", "{dir}EE.HEX"});
    const std::vector<uint8_t> eeprom = HexImage(ReadFile(twin.SimPath("EE.HEX")), c.eepromBytes);
    EXPECT_EQ(twin.Memory("eeprom", c.eepromBytes), eeprom);
    const sim_run::Result verify = twin.Job({c.chip, "V", "E", "YES", "{dir}EE.HEX"});
    EXPECT_TRUE(HasLine(verify.out, program_texts::VerifyDone)) << verify.out;
    const sim_run::Result read = twin.Job({c.chip, "R", "E", "YES", "{dir}EEOUT.HEX"});
    EXPECT_EQ(HexImage(ReadFile(twin.SimPath("EEOUT.HEX")), c.eepromBytes), eeprom);
  }
  if (c.calibration) {
    const sim_run::Result cal = twin.Job({c.chip, "V", "YES"});
    EXPECT_NE(cal.out.find(" Калибровочный байт: 167"), std::string::npos) << cal.out;
  }
  if (!c.fuses.empty()) twin.Job(c.fuses);
  twin.Job(c.locks);
  twin.Job({c.chip, "R", "YES"});
}

TEST(SimulatedBox, Atmega8) {
  REQUIRE_SIM_FIRMWARE();
  RunAvrJobs({"ATMEGA8",
              8192,
              512,
              Records({DataRun(0, 200), DataRun(0x1F80, 0x80)}),
              Records({DataRun(0x10, 40)}),
              {"ATMEGA8", "ON", "BODEN", "CKSEL0", "BOOTRST", "SPIEN", "WF", "YES"},
              {"ATMEGA8", "ON", "LB1", "W", "YES"},
              true,
              true},
             "");
}

TEST(SimulatedBox, Atmega128AboveTheFirst64K) {
  REQUIRE_SIM_FIRMWARE();
  RunAvrJobs(
      {"ATMEGA128",
       0x20000,
       4096,
       Records({DataRun(0, 100), {Record(0, 4, {0x00, 0x01})}, DataRun(0xFF00, 0x100, 0x10000)}),
       Records({DataRun(0xF00, 32)}),
       {"ATMEGA128", "ON", "BODEN", "CKSEL1", "SPIEN", "WF", "YES"},
       {"ATMEGA128", "ON", "LB1", "LB2", "W", "YES"},
       true,
       false},
      "targetclock=8000000");
}

TEST(SimulatedBox, At90s8515ByteWritesWithDataPolling) {
  REQUIRE_SIM_FIRMWARE();
  RunAvrJobs({"AT90S8515",
              8192,
              512,
              Records({DataRun(0, 300), DataRun(0x1FF0, 0x10)}),
              Records({DataRun(0, 24)}),
              {},
              {"AT90S8515", "ON", "LB1", "W", "YES"},
              false,
              true},
             "targetclock=4000000");
}

TEST(SimulatedBox, At89s53AndItsUpperCode) {
  REQUIRE_SIM_FIRMWARE();
  Twin twin("AT89S53");
  twin.Job({"AT89S53", "YES"});
  twin.WriteHex("IN.HEX", Records({DataRun(0, 120), DataRun(0x2F00, 64)}));
  const sim_run::Result written = twin.Job({"AT89S53", "W", "F", "YES", "{dir}IN.HEX"});
  EXPECT_TRUE(HasLine(written.out, program_texts::VerifyDone)) << written.out;
  const std::vector<uint8_t> image = HexImage(ReadFile(twin.SimPath("IN.HEX")), 12288);
  EXPECT_EQ(twin.Memory("flash", 12288), image);
  twin.Job({"AT89S53", "V", "F", "YES", "{dir}IN.HEX"});
  const sim_run::Result read = twin.Job({"AT89S53", "R", "F", "YES", "{dir}OUT.HEX"});
  EXPECT_EQ(HexImage(ReadFile(twin.SimPath("OUT.HEX")), 12288), image);
  twin.Job({"AT89S53", "ON", "LB1", "LB3", "W", "YES"});
}

// veltar's database in the run's directory: one memory of each family, made
// small so that a whole read takes little time on the real clock.
const std::string kVeltarDatabase =
    "DEVICE AT17LV65\n  device code: $C1\n  chip family: 1\n  memory bytes: 1024\n"
    "  page bytes: 64\n"
    "DEVICE AT17LV512\n  device code: $C4\n  chip family: 2\n  memory bytes: 1024\n"
    "  page bytes: 128\n"
    "DEVICE AT17LV002\n  device code: $C6\n  chip family: 3\n  memory bytes: 1024\n"
    "  page bytes: 128\n";

struct MemoryCase {
  std::string chip;
  std::vector<std::string> bits;  // the configuration bits' switches
};

class ConfigurationMemory : public testing::TestWithParam<MemoryCase> {};

TEST_P(ConfigurationMemory, WriteVerifyReadAndBits) {
  REQUIRE_SIM_FIRMWARE();
  const MemoryCase& c = GetParam();
  Twin twin(c.chip, "", "veltar");
  twin.Write("FEATURE.CFG", kVeltarDatabase);
  twin.Write("VELTAR.HLP", ReadFile(testing_support::DataDir() + "VELTAR.HLP"));
  const std::map<std::string, std::string> env = {{"TARVIKDIR", "{dir}"}};
  // Two pages and a part of a third, not from a page's start.
  constexpr std::size_t kStart = 0x30, kCount = 300;
  twin.WriteHex("in.hex", Records({DataRun(kStart, kCount)}));
  const sim_run::Result written = twin.Job({c.chip, "W", "YES", "{dir}in.hex"}, "", env);
  EXPECT_EQ(written.exitCode, 0) << written.out;
  const std::vector<uint8_t> image = hex_fixtures::Pattern(kStart, kCount);
  // The memory shifts its bits out in the order the file's bytes have them
  // reversed: what it holds is each byte mirrored.
  std::vector<uint8_t> mirrored;
  for (uint8_t b : image) {
    uint8_t m = 0;
    for (int bit = 0; bit < 8; ++bit) m = static_cast<uint8_t>(m | ((b >> bit) & 1) << (7 - bit));
    mirrored.push_back(m);
  }
  const auto slice = [](const std::vector<uint8_t>& all) {
    return std::vector<uint8_t>(all.begin() + kStart, all.begin() + kStart + kCount);
  };
  EXPECT_EQ(slice(twin.Memory("memory", 1024)), mirrored);
  const sim_run::Result verified = twin.Job({c.chip, "V", "YES", "{dir}in.hex"}, "", env);
  EXPECT_EQ(verified.exitCode, 0) << verified.out;
  twin.Job({c.chip, "R", "YES", "{dir}read.hex"}, "", env);
  EXPECT_EQ(slice(HexImage(ReadFile(twin.SimPath("read.hex")), 1024)), image);
  std::vector<std::string> bits = {c.chip, "WF", "YES"};
  bits.insert(bits.end(), c.bits.begin(), c.bits.end());
  const sim_run::Result config = twin.Job(bits, "", env);
  EXPECT_EQ(config.exitCode, 0) << config.out;
  EXPECT_NE(twin.State().find("field 0 "), std::string::npos) << twin.State();
}

INSTANTIATE_TEST_SUITE_P(EachFamily, ConfigurationMemory,
                         testing::Values(MemoryCase{"AT17LV65", {"ON", "OE"}},
                                         MemoryCase{"AT17LV512", {"OFF", "OE", "ON", "DCLK"}},
                                         MemoryCase{"AT17LV002", {"ON", "OE", "DCLK"}}),
                         [](const testing::TestParamInfo<MemoryCase>& info) {
                           return info.param.chip;
                         });

TEST(SimulatedBox, LinkTest) {
  REQUIRE_SIM_FIRMWARE();
  Twin twin("ATMEGA8");
  const sim_run::Result run = twin.Job({"RS232"});
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_TRUE(HasLine(run.out, " Готово.")) << run.out;
}

}  // namespace
