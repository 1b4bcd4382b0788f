// Allocation failures on demand. Linked into a test program, this replaces
// the array forms of operator new and delete for the whole program, so a
// test can make one particular block (by its exact size) fail to allocate.
#pragma once

#include <cstddef>

namespace support {

// The next `count` array allocations of exactly `bytes` bytes fail, after
// `skip` of them have succeeded: the nothrow form returns null, the other
// throws std::bad_alloc.
void failArrayAllocations(std::size_t bytes, int count = 1, int skip = 0);
void resetMemory();  // no failure pending

}  // namespace support
