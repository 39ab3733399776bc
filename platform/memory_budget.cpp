#include "platform/memory_budget.h"

#include <cstdlib>
#include <new>

namespace {

uint64_t& Remaining() {
  static uint64_t remaining = [] {
    const char* setting = std::getenv("TARVIK_MEMORY");
    if (setting != nullptr && *setting != '\0')
      return static_cast<uint64_t>(std::strtoull(setting, nullptr, 10));
    return static_cast<uint64_t>(64) << 20;
  }();
  return remaining;
}

}  // namespace

uint32_t LargestFreeBlock() {
  return Remaining() > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(Remaining());
}

void* GetMemory(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  Remaining() -= size <= Remaining() ? size : Remaining();
  return block;
}

void FreeMemory(void* block, std::size_t size) {
  if (block == nullptr) return;
  std::free(block);
  Remaining() += size;
}
