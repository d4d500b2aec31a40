// Large pages under the heap. A recovery makes and frees hundreds of
// thousands of small nodes; with 4 KiB pages every new page of the heap
// costs a fault (dear under a hypervisor), with 2 MiB pages one fault covers
// 512 of them.
#pragma once

#include <cstddef>

namespace platform {

// Grows the heap by `bytes` of address space at once, asks for large pages
// over it past its first `smallBytes` and keeps what is freed at its top
// instead of handing it back and faulting it in again. A run whose heap
// stays small (a RAW search holds a few buffers) keeps small pages: a large
// page is resident whole however little of it is used. Call once, early in
// main. False where the C library or the kernel does not take it (the heap
// then stays as it was).
// The heap's first bytes that keep small pages unless a run asks otherwise.
constexpr std::size_t kSmallHeapBytes = std::size_t{16} << 20;
bool BackHeapWithLargePages(std::size_t bytes = std::size_t{256} << 20, std::size_t smallBytes = kSmallHeapBytes);

// Asks for large pages under the next `bytes` of the heap's free top where
// they lie among its first, small-paged bytes, on the thread whose blocks
// come from that heap (the process's first thread): a run about to make
// that many small blocks (a volume's listing) then pays a fault every 2 MiB
// it reaches, not every 4 KiB, and what it makes fills those pages. Only
// whole large pages inside that stretch are asked for; nothing is done
// where BackHeapWithLargePages did not take or the kernel refuses.
void ExpectHeapGrowth(std::size_t bytes);

// A buffer of `bytes` that direct I/O takes (aligned to 4 KiB), freed with
// std::free; null when memory runs out. One of a large page or more is
// aligned to large pages and asked to be backed by them: its first use then
// costs a fault every 2 MiB rather than every 4 KiB.
void* AllocateIoBuffer(std::size_t bytes);

}  // namespace platform
