// The configuration memory as the two bus pins reach it: the board's levels
// decoded into START, bytes, acknowledgements and STOP, and the memory's own
// pull on SDA when it acknowledges or sends.
#include "sim/bus_wires.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "box/chip_state.h"

namespace {

// The board's side, bit-banged as the firmware does: open drain, SCL low
// while SDA changes.
class Master {
 public:
  explicit Master(sim::BusWires& wires) : wires_(wires) { Set(true, true); }
  void Start() {
    Set(true, true);
    Set(false, true);
    Set(false, false);
  }
  void Stop() {
    Set(false, false);
    Set(false, true);
    Set(true, true);
  }
  // A byte out, MSB or LSB first; true when the memory acknowledged it.
  bool Send(uint8_t value, bool lsbFirst) {
    for (int k = 0; k < 8; ++k) {
      const int bit = lsbFirst ? k : 7 - k;
      Clock((value >> bit) & 1);
    }
    return !Clock(true);
  }
  // A byte in, LSB first; then the acknowledgement (or not) of it.
  uint8_t Read(bool acknowledge) {
    uint8_t value = 0;
    for (int k = 0; k < 8; ++k) value = static_cast<uint8_t>(value | Clock(true) << k);
    Clock(!acknowledge);
    return value;
  }

  void Wait(uint64_t us) { nowUs_ += us; }

 private:
  void Set(bool sda, bool scl) {
    sda_ = sda;
    scl_ = scl;
    wires_.Drive(sda, scl, nowUs_++);
  }
  // One clock with SDA left at level; the level read while SCL is high.
  bool Clock(bool level) {
    Set(level, false);
    Set(level, true);
    const bool read = wires_.Sda();
    Set(level, false);
    return read;
  }
  sim::BusWires& wires_;
  bool sda_ = true, scl_ = true;
  uint64_t nowUs_ = 0;
};

struct Bus {
  explicit Bus(const char* chip, box::ChipOptions options = {})
      : model(box::MakeChip(chip, options)), wires(std::get_if<box::BusMemory>(&model)) {
    wires.SetEnable(true);
  }
  std::string State() const {
    std::ostringstream out;
    box::SaveChipLines(model, out);
    return out.str();
  }
  box::ChipModel model;
  sim::BusWires wires;
};

TEST(BusWires, APageWrittenAndReadBackWithEachBitOrder) {
  Bus bus("AT17LV65");  // two address bytes
  Master m(bus.wires);
  m.Start();
  EXPECT_TRUE(m.Send(0xA6, false));
  EXPECT_TRUE(m.Send(0x01, false));  // address 0x0102, MSB first
  EXPECT_TRUE(m.Send(0x02, false));
  for (uint8_t b : {0x81, 0x42, 0x0F}) EXPECT_TRUE(m.Send(b, true));  // data LSB first
  m.Stop();
  EXPECT_NE(bus.State().find("memory 000100 FF FF 81 42 0F FF"), std::string::npos) << bus.State();

  // The page write takes its time: the address is not acknowledged meanwhile.
  m.Start();
  EXPECT_FALSE(m.Send(0xA6, false));
  m.Stop();
  m.Wait(10000);  // the page write is over
  m.Start();
  EXPECT_TRUE(m.Send(0xA6, false));
  m.Send(0x01, false);
  m.Send(0x02, false);
  m.Start();  // repeated START to read
  EXPECT_TRUE(m.Send(0xA7, false));
  EXPECT_EQ(m.Read(true), 0x81);
  EXPECT_EQ(m.Read(true), 0x42);
  EXPECT_EQ(m.Read(false), 0x0F);
  m.Stop();
}

TEST(BusWires, NoAcknowledgementWhereNoMemoryListens) {
  struct Case {
    const char* what;
    uint8_t address;
    bool enabled;
  };
  const Case cases[] = {
      {"another bus address", 0xA0, true},
      {"SER_EN not low", 0xA6, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bus bus("AT17LV512");
    bus.wires.SetEnable(c.enabled);
    Master m(bus.wires);
    m.Start();
    EXPECT_FALSE(m.Send(c.address, false));
    m.Stop();
  }
}

TEST(BusWires, AMemoryBusyWithItsPageRefusesItsAddress) {
  box::ChipOptions options;
  options.busyPolls = 2;
  Bus bus("AT17LV512", options);
  Master m(bus.wires);
  m.Start();
  m.Send(0xA6, false);
  for (uint8_t b : {0x00, 0x00, 0x10}) m.Send(b, false);
  m.Send(0x55, true);
  m.Stop();
  for (bool acknowledged : {false, false, true}) {
    m.Start();
    EXPECT_EQ(m.Send(0xA6, false), acknowledged);
    m.Stop();
  }
}

}  // namespace
