// The content of an HFS+ file the system compressed (UF_COMPRESSED, the
// "decmpfs" scheme). Its "com.apple.decmpfs" attribute begins with a
// 16-byte header in little-endian order: the magic "cmpf", the method and
// the content's size. The method says where the compressed bytes lie and
// how they are packed:
//  - 3: after the header, in the attribute: one zlib stream, or, when the
//    low four bits of its first byte are all set, that byte and then the
//    content as it is;
//  - 1: after the header, the content as it is;
//  - 4: in the resource fork, as its one resource: the fork header (four
//    big-endian u32: the resources' offset, the map's offset, the
//    resources' length, the map's length), at the resources' offset the
//    resource's big-endian length, then the resource: a little-endian
//    chunk count and per chunk a little-endian offset (from the resource's
//    first byte) and length. Chunk i holds bytes i x 64 KiB of the content
//    up to 64 KiB, packed as the attribute's bytes of method 3 are.
// Every other method (LZVN 7 and 8, LZFSE 11 and 12, ...) is refused by
// name. A fork cut short gives the chunks it still holds (HeldContentBytes
// says how far). Damaged headers, tables and chunks are refused or fail the
// read;
// no length from the disk is used before it is checked against what holds
// it. zlib inflates, never past the bytes a chunk or the content may hold.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "scan/IFileContentDecoder.h"

class CHFSPlusCompressedContent : public IFileContentDecoder {
 public:
  static constexpr uint32_t kMagic = 0x636D7066;  // "cmpf" read little-endian
  static constexpr size_t kHeaderBytes = 16;
  static constexpr uint32_t kChunkBytes = 65536;
  // The most a chunk may take in the fork: a zlib stream of 64 KiB never
  // takes more, nor does a stored chunk (one byte more).
  static constexpr uint32_t kMaxPackedChunk = 2 * kChunkBytes;
  // zlib inflates at most 1032 bytes from one.
  static constexpr uint64_t kMaxInflateRatio = 1032;

  // The content of a file whose decmpfs attribute is `attribute` and
  // whose resource fork holds `forkBytes` bytes, read through `fork`:
  // Decoder with `decoder` set, or Refused with `why` (an unknown method,
  // a damaged header, table or content in the attribute).
  static EContentDecoding Open(const std::vector<uint8_t>& attribute, uint64_t forkBytes, const StoredBytesReader& fork,
                               std::unique_ptr<IFileContentDecoder>& decoder, std::string& why);

  int Read(uint64_t offset, uint8_t* destination, uint32_t size, uint32_t& bytesRead) override;
  // The content up to the first chunk its fork no longer holds (the size
  // when it holds them all).
  uint64_t HeldContentBytes() const override { return m_inline ? m_size : m_heldBytes; }

  uint64_t GetSize() const { return m_size; }

  // The name of a decmpfs method ("zlib", "LZVN", ...), or "unknown".
  static const char* MethodName(uint32_t method);

 private:
  CHFSPlusCompressedContent() = default;
  // Chunk `index` of a fork-held content into m_chunk: false when its
  // table entry or bytes cannot be read or do not decode.
  bool LoadChunk(uint64_t index);
  // The table entry of chunk `index`: its offset in the fork and length.
  bool ReadEntry(uint64_t index, uint64_t& at, uint32_t& length);

  uint64_t m_size = 0;
  // Method 1 and 3: the content, decoded when the file opened.
  bool m_inline = false;
  std::vector<uint8_t> m_content;
  // Method 4: the fork and where its resource and chunk table lie.
  StoredBytesReader m_fork;
  uint64_t m_forkBytes = 0;
  uint64_t m_resource = 0;         // fork offset of the resource's first byte
  uint64_t m_chunkCount = 0;       // the leading chunks the fork holds
  uint64_t m_heldBytes = 0;        // the content those chunks give
  std::vector<uint8_t> m_entries;  // a piece of the table read ahead
  uint64_t m_entriesFirst = 0;     // the first chunk it holds
  std::vector<uint8_t> m_packed;
  std::vector<uint8_t> m_chunk;  // chunk m_chunkIndex, decoded
  uint64_t m_chunkIndex = UINT64_MAX;
};

// The decoder of the nodes of HFS+ trees (their compressed files), with
// the scan framework (RegisterContentDecoder).
void RegisterHFSPlusContentDecoder();
// The decoder's factory (ContentDecoderFactory): a compressed file's
// decoder, Plain for any other node, Refused when its attribute is missing.
EContentDecoding DecodeHFSPlusFile(CFileNode* node, const StoredBytesReader& stored, uint64_t storedBytes,
                                   uint64_t clusterBytes, std::unique_ptr<IFileContentDecoder>& decoder,
                                   std::string& why);
