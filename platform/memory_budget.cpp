#include "platform/memory_budget.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/codepage.h"
#include "platform/dos_file.h"

namespace {

constexpr int64_t kDefaultBudget = int64_t{64} << 20;

// May go below zero when a caller takes more than it checked for; the
// largest free block is then 0 until enough comes back.
int64_t& Remaining() {
  static int64_t remaining = [] {
    const char* setting = std::getenv("TARVIK_MEMORY");
    if (setting == nullptr || *setting == '\0') return kDefaultBudget;
    char* end = nullptr;
    errno = 0;
    unsigned long long value = std::strtoull(setting, &end, 10);
    if (*setting == '-' || *end != '\0' || errno != 0 || value > INT64_MAX) {
      std::fprintf(stderr, "TARVIK_MEMORY=%s is not a number of bytes; using the default\n",
                   VisibleControls(setting).c_str());
      return kDefaultBudget;
    }
    return static_cast<int64_t>(value);
  }();
  return remaining;
}

}  // namespace

uint32_t LargestFreeBlock() {
  int64_t remaining = Remaining();
  if (remaining <= 0) return 0;
  return remaining > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(remaining);
}

void SetMemoryBudget(uint32_t bytes) {
  Remaining() = bytes;
}

void* GetMemory(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  // The host itself ran out: a fatal error like a failed file operation.
  if (block == nullptr) FatalFileError(ENOMEM);
  Remaining() -= static_cast<int64_t>(size);
  return block;
}

void FreeMemory(void* block, std::size_t size) {
  if (block == nullptr) return;
  std::free(block);
  Remaining() += static_cast<int64_t>(size);
}
