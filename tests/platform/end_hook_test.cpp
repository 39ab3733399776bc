// The end hook: every way out restores first, then goes to the hook, and a
// later way out restores again.
#include <gtest/gtest.h>

#include "platform/dos_file.h"
#include "platform/process.h"

namespace {

int g_closes = 0;

TEST(EndHook, WaysOutRestoreThenReturnThroughTheHook) {
  platform::SetEmergencyClose([] { ++g_closes; });
  platform::SetEndHook([](int code) { throw code; });
  for (int round = 1; round <= 2; ++round) {
    try {
      FatalFileError(5);
      ADD_FAILURE() << "the fatal error returned";
    } catch (int code) {
      EXPECT_EQ(code, 5);
    }
    EXPECT_EQ(g_closes, round);
  }
  try {
    Halt(0x1FF);
    ADD_FAILURE() << "Halt returned";
  } catch (int code) {
    EXPECT_EQ(code, 0xFF);  // the low byte, as the process would end with
  }
  EXPECT_EQ(g_closes, 3);
  platform::SetEndHook(nullptr);
  platform::SetEmergencyClose(nullptr);
}

}  // namespace
