// The heap as DOS showed it: a largest free block that allocations use up.
// The budget is large by default; TARVIK_MEMORY (bytes) lowers it, so tests
// can reach the out-of-memory paths.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t LargestFreeBlock();
// Sets what is left to bytes, for the fuzz targets, which try several budgets
// in one process.
void SetMemoryBudget(uint32_t bytes);
// Takes size bytes from the budget; the caller has checked LargestFreeBlock.
void* GetMemory(std::size_t size);
void FreeMemory(void* block, std::size_t size);
