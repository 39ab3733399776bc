// Configuration memories on the two-wire bus: acknowledgement, page writes
// and the busy time after them, reads, banks and configuration fields.
#include <gtest/gtest.h>

#include "tests/box/box_link.h"

namespace box_test {
namespace {

// Enters programming mode on a bus memory with the given mode byte.
std::string Enter(BoxLink& link, int code, int mode) {
  return link.Talk(B({'T', code}) + "x" + B({'P', mode}));
}

// "G" with the write address and the memory address, MSB first.
std::string Address(int bus, uint32_t address, int addressBytes) {
  std::string out = B({'G', bus});
  for (int i = addressBytes - 1; i >= 0; --i)
    out += B({'C', static_cast<int>((address >> (8 * i)) & 0xFF)});
  return out;
}

std::string DataBytes(std::string_view data) {
  std::string out;
  for (char c : data) out += std::string("C") + c;
  return out;
}

std::string ReadBack(BoxLink& link, int bus, uint32_t address, int addressBytes,
                     std::size_t count) {
  link.Talk(Address(bus, address, addressBytes) + B({'G', bus + 1}));
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += link.Talk("R");
  link.Talk("dH");
  return out;
}

TEST(BusMemory, PageWriteThenBusyUntilTheWriteTimeHasPassed) {
  BoxLink link("model=tarvik,chip=AT17LV65");
  ASSERT_EQ(Enter(link, 0xC1, 2), std::string(3, '\r'));
  std::string page;
  for (int i = 0; i < 64; ++i) page += static_cast<char>(i * 3 + 1);
  EXPECT_EQ(link.Talk(Address(0xA6, 0x0040, 2) + DataBytes(page)), std::string(67, '\r'));
  EXPECT_EQ(link.Talk("H"), kCr);
  EXPECT_EQ(link.Talk(B({'G', 0xA6})), kEsc);  // writing its page
  link.Wait(5000);
  EXPECT_EQ(link.Talk(B({'G', 0xA6})), kCr);
  link.Talk("H");
  EXPECT_EQ(Hex(ReadBack(link, 0xA6, 0x0040, 2, 64)), Hex(page));
  EXPECT_EQ(Hex(ReadBack(link, 0xA6, 0x0080, 2, 1)), "FF");
}

TEST(BusMemory, BusyOptionsCountPollsOrTimeOrNeverEnd) {
  struct Case {
    std::string options;
    uint64_t waitBetweenPolls;
    int refusedPolls;  // -1: never acknowledged again
  };
  const Case cases[] = {
      {"poll=3", 0, 3},
      {"poll=0", 0, 0},
      // Polls at 4.2, 8.4, 12.6 and 16.8 ms are refused, the one at 21 ms is not.
      {"writetime=20000", 4000, 4},
      {"busy", 100000, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    BoxLink link("chip=AT17LV512," + c.options);
    ASSERT_EQ(Enter(link, 0xC4, 1), std::string(3, '\r'));
    link.Talk(Address(0xA6, 0, 3) + DataBytes("\x12") + "H");
    int refused = 0;
    for (int poll = 0; poll < 20; ++poll) {
      link.Wait(c.waitBetweenPolls);
      if (link.Talk(B({'G', 0xA6})) == kCr) break;
      ++refused;
    }
    EXPECT_EQ(refused, c.refusedPolls < 0 ? 20 : c.refusedPolls);
  }
}

TEST(BusMemory, OnlyItsOwnAddressIsAcknowledged) {
  BoxLink link("chip=AT17LV256");
  EXPECT_EQ(link.Talk(B({'T', 0xC3, 'P', 0x02})), kCr + kCr);
  EXPECT_EQ(link.Talk(B({'C', 0x00})), kEsc);  // no transfer open
  EXPECT_EQ(link.Talk(B({'G', 0xA0})), kEsc);
  EXPECT_EQ(link.Talk(B({'G', 0xAE})), kEsc);
  EXPECT_EQ(link.Talk(B({'G', 0xA6})), kCr);

  BoxLink a2("chip=AT17LV256,a2=1");
  a2.Talk(B({'T', 0xC3, 'P', 0x02}));
  EXPECT_EQ(a2.Talk(B({'G', 0xA6})), kEsc);
  EXPECT_EQ(a2.Talk(B({'G', 0xAE})), kCr);

  BoxLink notEntered("chip=AT17LV256");
  notEntered.Talk(B({'T', 0xC3}));
  EXPECT_EQ(notEntered.Talk(B({'G', 0xA6})), kEsc);
}

TEST(BusMemory, WritesRollOverInsideThePageAndNeedAStop) {
  BoxLink link("chip=AT17LV65,writetime=0");
  Enter(link, 0xC1, 2);
  link.Talk(Address(0xA6, 62, 2) + DataBytes("abc") + "H");
  EXPECT_EQ(ReadBack(link, 0xA6, 62, 2, 2), "ab");
  EXPECT_EQ(ReadBack(link, 0xA6, 0, 2, 1), "c");  // wrapped to the page start
  // A new START before STOP abandons the bytes sent.
  link.Talk(Address(0xA6, 100, 2) + DataBytes("xy") + Address(0xA6, 0, 2) + "H");
  EXPECT_EQ(Hex(ReadBack(link, 0xA6, 100, 2, 2)), "FF FF");
}

TEST(BusMemory, TwoBanksOfTheLargestPart) {
  BoxLink link("chip=AT17LV002,writetime=0");
  Enter(link, 0xC6, 1);
  link.Talk(Address(0xAE, 0x000010, 3) + DataBytes("hi") + "H");
  EXPECT_EQ(ReadBack(link, 0xAE, 0x10, 3, 2), "hi");
  EXPECT_EQ(Hex(ReadBack(link, 0xA6, 0x10, 3, 2)), "FF FF");
  // Reading on past the end of bank 0 wraps inside it.
  link.Talk(Address(0xA6, 0, 3) + DataBytes("z") + "H");
  EXPECT_EQ(ReadBack(link, 0xA6, 0x1FFFF, 3, 2), "\xFFz");
}

TEST(BusMemory, ConfigurationFieldsAreKeptApartFromTheMemory) {
  {
    // Family 2: four OE bytes at 0x20000, beyond the 64 KB of memory.
    BoxLink link("chip=AT17LV512,writetime=0");
    Enter(link, 0xC4, 2);
    link.Talk(Address(0xA6, 0x20000, 3) + DataBytes(std::string(4, '\0')) + "H");
    link.Talk(Address(0xA6, 0x380000, 3) + DataBytes("\xFF") + "H");
    EXPECT_EQ(Hex(ReadBack(link, 0xA6, 0x20000, 3, 4)), "00 00 00 00");
    EXPECT_EQ(Hex(ReadBack(link, 0xA6, 0x380000, 3, 1)), "FF");
    EXPECT_EQ(Hex(ReadBack(link, 0xA6, 0x0, 3, 1)), "FF");  // memory untouched
  }
  {
    // Family 1: the byte at 0x3FFF is the polarity field in modes 3 and 4,
    // which carry its level; in mode 2 it is an ordinary memory byte.
    BoxLink link("chip=AT17LV128,writetime=0");
    Enter(link, 0xC2, 3);
    link.Talk(Address(0xA6, 0x3FFF, 2) + DataBytes("\xFF") + "H");
    EXPECT_EQ(Hex(ReadBack(link, 0xA6, 0x3FFF, 2, 1)), "00");
    link.Talk(B({'P', 4}) + Address(0xA6, 0x3FFF, 2) + DataBytes("\xFF") + "H");
    EXPECT_EQ(Hex(ReadBack(link, 0xA6, 0x3FFF, 2, 1)), "FF");
    link.Talk(B({'P', 2}) + Address(0xA6, 0x3FFF, 2) + DataBytes("\x5A") + "H");
    EXPECT_EQ(Hex(ReadBack(link, 0xA6, 0x3FFF, 2, 1)), "5A");
  }
}

}  // namespace
}  // namespace box_test
