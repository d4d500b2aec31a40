#include "platform/HeapPages.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>

namespace platform {

namespace {

constexpr uintptr_t kLargePage = uintptr_t{2} << 20;
// The C library's own padding of each heap growth.
constexpr int kDefaultTopPad = 128 * 1024;
// Blocks below the size the C library maps on their own, so that they come
// from the heap and make it grow.
constexpr size_t kStepBytes = 64 * 1024;
constexpr int kMaxSteps = 64;

// Where the heap's large pages begin (0: the whole heap has small pages).
std::atomic<uintptr_t> g_largeFrom{0};

}  // namespace

bool BackHeapWithLargePages(std::size_t bytes, std::size_t smallBytes) {
  if (bytes < kLargePage + smallBytes || bytes > static_cast<std::size_t>(INT_MAX)) return false;
  const int size = static_cast<int>(bytes);
  if (mallopt(M_TRIM_THRESHOLD, size) == 0 || mallopt(M_TOP_PAD, size) == 0) return false;
  char* const before = static_cast<char*>(sbrk(0));
  // Small blocks until the heap grows: it then grows by the padding at once.
  void* blocks[kMaxSteps] = {};
  int taken = 0;
  while (taken < kMaxSteps && sbrk(0) == before) {
    blocks[taken] = malloc(kStepBytes);
    if (!blocks[taken]) break;
    ++taken;
  }
  for (int i = 0; i < taken; ++i) free(blocks[i]);
  mallopt(M_TOP_PAD, kDefaultTopPad);
  char* const after = static_cast<char*>(sbrk(0));
  if (before == reinterpret_cast<char*>(-1) || after == reinterpret_cast<char*>(-1) || after <= before) return false;
  const uintptr_t from = (reinterpret_cast<uintptr_t>(before) + smallBytes + kLargePage - 1) & ~(kLargePage - 1);
  const uintptr_t to = reinterpret_cast<uintptr_t>(after) & ~(kLargePage - 1);
  if (to <= from) return false;
  if (madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE) != 0) return false;
  g_largeFrom = from;
  return true;
}

void ExpectHeapGrowth(std::size_t bytes) {
  const uintptr_t large = g_largeFrom;
  // Other threads take their blocks from heaps of their own.
  if (bytes == 0 || large == 0 || syscall(SYS_gettid) != getpid()) return;
  const uintptr_t end = reinterpret_cast<uintptr_t>(sbrk(0));
  const std::size_t top = mallinfo2().keepcost;
  if (end == static_cast<uintptr_t>(-1) || top > end) return;
  const uintptr_t from = (end - top + kLargePage - 1) & ~(kLargePage - 1);
  uintptr_t to = end - top + (bytes < top ? bytes : top);
  if (to > large) to = large;
  to &= ~(kLargePage - 1);
  if (to <= from) return;
  // A hint: where the kernel does not take it the pages stay small.
  madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

void* AllocateIoBuffer(std::size_t bytes) {
  constexpr std::size_t kIoAlign = 4096;
  if (bytes == 0) bytes = 1;
  const std::size_t alignment = bytes >= kLargePage ? kLargePage : kIoAlign;
  void* memory = nullptr;
  if (posix_memalign(&memory, alignment, bytes) != 0) return nullptr;
  // A hint: where the kernel offers no large pages the buffer stays as it is.
  if (alignment == kLargePage) madvise(memory, bytes - bytes % kLargePage, MADV_HUGEPAGE);
  return memory;
}

}  // namespace platform
