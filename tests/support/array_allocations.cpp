#include "tests/support/array_allocations.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace support {
namespace {

std::atomic<std::size_t> failingSize{0};
std::atomic<int> failuresLeft{0};
std::atomic<int> successesLeft{0};

bool shouldFail(std::size_t bytes) {
    if (failuresLeft.load() <= 0 || bytes != failingSize.load()) return false;
    if (successesLeft.load() > 0 && successesLeft.fetch_sub(1) > 0) return false;
    return failuresLeft.fetch_sub(1) > 0;
}

void* allocate(std::size_t bytes) {
    if (shouldFail(bytes)) return nullptr;
    return std::malloc(bytes != 0 ? bytes : 1);
}

}  // namespace

void failArrayAllocations(std::size_t bytes, int count, int skip) {
    failuresLeft.store(0);
    failingSize.store(bytes);
    successesLeft.store(skip);
    failuresLeft.store(count);
}

void resetMemory() {
    failuresLeft.store(0);
    successesLeft.store(0);
}

}  // namespace support

// Both sides are replaced together, so every array block comes from malloc
// and goes back to free, which the sanitizers see as a matching pair.
void* operator new[](std::size_t bytes) {
    void* block = support::allocate(bytes);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return support::allocate(bytes); }

void operator delete[](void* block) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
