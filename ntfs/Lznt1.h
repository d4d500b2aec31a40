// LZNT1, the compression NTFS applies to the units of a compressed
// attribute. A unit's stored bytes are a sequence of chunks, each of which
// stands for 4096 bytes of the unit (the last one for what is left):
//  - a little-endian u16 header: bits 0-11 the chunk's byte count after
//    its header less one, bits 12-14 the signature 3, bit 15 set when the
//    chunk is compressed; a header of 0 (or the stored bytes' end) ends
//    the unit, whose remaining bytes are zeros;
//  - a stored chunk: its bytes as they are;
//  - a compressed chunk: groups of a flag byte and eight tokens, bit i of
//    the flag byte telling token i's kind: a clear bit a literal byte, a
//    set bit a little-endian u16 copy of 3 or more bytes from earlier in
//    the same chunk, whose split between the distance (high bits, less one)
//    and the length (low bits, less three) moves with the chunk's output
//    so far: 12 length bits up to 16 bytes out, one fewer each time the
//    output doubles, down to 4.
// A chunk that gives fewer than 4096 bytes is followed by zeros.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lznt1 {

constexpr size_t kChunkBytes = 4096;

// Decodes the stored bytes `in` of one unit into `out`, which holds the
// unit's `outLength` bytes; every byte of `out` is written (zeros where no
// chunk gives one). True when the chunks decode; false at the first chunk
// that does not (a header without the signature, a chunk longer than the
// bytes left, a copy from before the chunk's start or past its 4096 bytes):
// the bytes decoded before it are kept, the rest of `out` is zeros. Chunks
// past `outLength` bytes are not read.
bool DecompressUnit(const uint8_t* in, size_t inLength, uint8_t* out, size_t outLength);

}  // namespace lznt1
