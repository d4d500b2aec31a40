// Whether a run of bytes is all zero: the test of free space, padding and
// unused entries that every engine makes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// `n` bytes at `p` (any alignment); true for n == 0. The first byte is
// tested alone, then each byte against the one before it, which the C
// library compares many bytes at a time.
inline bool AllZeroBytes(const uint8_t* p, size_t n) {
  return n == 0 || (p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0);
}
