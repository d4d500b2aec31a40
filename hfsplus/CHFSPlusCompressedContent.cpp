#include "hfsplus/CHFSPlusCompressedContent.h"

#include <zlib.h>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstring>

#include "include/ByteOrder.h"
#include "hfsplus/CHFSPlusFileNode.h"
#include "hfsplus/CHFSPlusVolume.h"
#include "scan/ScanEngineRegistry.h"

namespace {

constexpr uint32_t kStoredInline = 1, kZlibInline = 3, kZlibFork = 4;
constexpr const char* kAttributeName = "com.apple.decmpfs";
// The fork header: four big-endian u32.
constexpr uint64_t kForkHeaderBytes = 16;
// Table entries read at once.
constexpr uint64_t kEntriesAhead = 512;

// A packed piece (the attribute's bytes after its header, or a chunk) as
// the `expected` bytes it holds: stored (the low four bits of its first
// byte set) or one zlib stream. False when it holds fewer, or does not
// inflate.
bool Unpack(const uint8_t* packed, size_t length, uint8_t* out, size_t expected) {
  if (expected == 0) return true;
  if (length == 0) return false;
  if ((packed[0] & 0x0F) == 0x0F) {
    if (length - 1 < expected) return false;
    std::memcpy(out, packed + 1, expected);
    return true;
  }
  if (length > UINT_MAX || expected > UINT_MAX) return false;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(packed);
  z.avail_in = static_cast<uInt>(length);
  z.next_out = out;
  z.avail_out = static_cast<uInt>(expected);
  const int r = inflate(&z, Z_FINISH);
  const bool whole = z.avail_out == 0 && (r == Z_STREAM_END || r == Z_OK || r == Z_BUF_ERROR);
  inflateEnd(&z);
  return whole;
}

}  // namespace

const char* CHFSPlusCompressedContent::MethodName(uint32_t method) {
  switch (method) {
    case 1:
    case 9:
    case 10:
      return "stored";
    case 3:
    case 4:
      return "zlib";
    case 7:
    case 8:
      return "LZVN";
    case 11:
    case 12:
      return "LZFSE";
    case 13:
    case 14:
      return "LZBITMAP";
    default:
      return "unknown";
  }
}

EContentDecoding CHFSPlusCompressedContent::Open(const std::vector<uint8_t>& attribute, uint64_t forkBytes,
                                                 const StoredBytesReader& fork,
                                                 std::unique_ptr<IFileContentDecoder>& decoder, std::string& why) {
  decoder.reset();
  if (attribute.size() < kHeaderBytes || ReadLE32(attribute.data()) != kMagic) {
    why = "its compression header (com.apple.decmpfs) is damaged";
    return EContentDecoding::Refused;
  }
  const uint32_t method = ReadLE32(attribute.data() + 4);
  std::unique_ptr<CHFSPlusCompressedContent> content(new CHFSPlusCompressedContent);
  content->m_size = ReadLE64(attribute.data() + 8);
  const uint64_t size = content->m_size;
  const uint8_t* packed = attribute.data() + kHeaderBytes;
  const size_t packedLength = attribute.size() - kHeaderBytes;
  if (method == kStoredInline || method == kZlibInline) {
    // What the attribute's bytes can hold: as they are, or inflated.
    const uint64_t most = method == kStoredInline ? packedLength : packedLength * kMaxInflateRatio;
    if (size > most) {
      why = "its compressed bytes (com.apple.decmpfs) cannot hold its " + std::to_string(size) + " bytes";
      return EContentDecoding::Refused;
    }
    content->m_inline = true;
    content->m_content.resize(static_cast<size_t>(size));
    const bool ok = method == kStoredInline
                        ? (std::copy(packed, packed + size, content->m_content.begin()), true)
                        : Unpack(packed, packedLength, content->m_content.data(), content->m_content.size());
    if (!ok) {
      why = "its compressed bytes (com.apple.decmpfs) are damaged";
      return EContentDecoding::Refused;
    }
    decoder = std::move(content);
    return EContentDecoding::Decoder;
  }
  if (method != kZlibFork) {
    char text[96];
    snprintf(text, sizeof text, "it is compressed with %s (decmpfs method %" PRIu32 "), which is not supported",
             MethodName(method), method);
    why = text;
    return EContentDecoding::Refused;
  }
  // The fork's header, the resource's length and the chunk count.
  uint8_t head[kForkHeaderBytes];
  uint32_t got = 0;
  if (!fork || forkBytes < kForkHeaderBytes || !fork(0, head, sizeof head, got) || got != sizeof head) {
    why = "its compressed resource fork cannot be read";
    return EContentDecoding::Refused;
  }
  const uint64_t dataOffset = ReadBE32(head);
  uint8_t lengthAndCount[8];
  if (dataOffset < kForkHeaderBytes || dataOffset > forkBytes || forkBytes - dataOffset < sizeof lengthAndCount ||
      !fork(dataOffset, lengthAndCount, sizeof lengthAndCount, got) || got != sizeof lengthAndCount) {
    why = "its compressed resource fork's header is damaged";
    return EContentDecoding::Refused;
  }
  const uint64_t resource = dataOffset + 4;
  const uint64_t declared = ReadBE32(lengthAndCount);
  const uint64_t count = ReadLE32(lengthAndCount + 4);
  const uint64_t needed = size / kChunkBytes + (size % kChunkBytes ? 1 : 0);
  // The table of the chunks the content needs must lie in the resource as
  // its header declares it.
  if (declared < 4 || count < needed || needed > (declared - 4) / 8) {
    why = "its compressed resource fork's chunk table cannot hold its " + std::to_string(size) + " bytes";
    return EContentDecoding::Refused;
  }
  // A fork cut short (its runs end before the resource does) still gives
  // the chunks it holds whole: the content up to the first chunk whose
  // entry or bytes lie past the cut.
  const uint64_t resourceBytes = std::min(declared, forkBytes - resource);
  content->m_fork = fork;
  content->m_forkBytes = resource + resourceBytes;
  content->m_resource = resource;
  content->m_chunkCount = std::min(needed, (resourceBytes - 4) / 8);
  uint64_t whole = 0, at = 0;
  uint32_t length = 0;
  while (whole < content->m_chunkCount && content->ReadEntry(whole, at, length)) ++whole;
  content->m_heldBytes = std::min(size, whole * kChunkBytes);
  content->m_chunkCount = whole;
  decoder = std::move(content);
  return EContentDecoding::Decoder;
}

bool CHFSPlusCompressedContent::ReadEntry(uint64_t index, uint64_t& at, uint32_t& length) {
  if (index < m_entriesFirst || index - m_entriesFirst >= m_entries.size() / 8) {
    // The table lies in the resource (Open checked it): a piece of it.
    const uint64_t n = std::min(kEntriesAhead, m_chunkCount - index);
    m_entries.assign(static_cast<size_t>(n * 8), 0);
    m_entriesFirst = index;
    uint32_t got = 0;
    if (!m_fork(m_resource + 4 + index * 8, m_entries.data(), static_cast<uint32_t>(n * 8), got) || got != n * 8) {
      m_entries.clear();
      return false;
    }
  }
  const uint8_t* e = m_entries.data() + (index - m_entriesFirst) * 8;
  at = m_resource + ReadLE32(e);
  length = ReadLE32(e + 4);
  return length > 0 && length <= kMaxPackedChunk && at <= m_forkBytes && length <= m_forkBytes - at;
}

bool CHFSPlusCompressedContent::LoadChunk(uint64_t index) {
  if (index == m_chunkIndex) return true;
  m_chunkIndex = UINT64_MAX;
  uint64_t at = 0;
  uint32_t length = 0;
  if (index >= m_chunkCount || !ReadEntry(index, at, length)) return false;
  m_packed.resize(length);
  uint32_t got = 0;
  if (!m_fork(at, m_packed.data(), length, got) || got != length) return false;
  const uint64_t first = index * kChunkBytes;
  m_chunk.resize(static_cast<size_t>(std::min<uint64_t>(kChunkBytes, m_size - first)));
  if (!Unpack(m_packed.data(), m_packed.size(), m_chunk.data(), m_chunk.size())) return false;
  m_chunkIndex = index;
  return true;
}

int CHFSPlusCompressedContent::Read(uint64_t offset, uint8_t* destination, uint32_t size, uint32_t& bytesRead) {
  bytesRead = 0;
  if (!destination) return 0;
  if (offset >= m_size) return 1;
  if (size > m_size - offset) size = static_cast<uint32_t>(m_size - offset);
  if (m_inline) {
    std::memcpy(destination, m_content.data() + offset, size);
    bytesRead = size;
    return 1;
  }
  while (bytesRead < size) {
    const uint64_t at = offset + bytesRead;
    if (!LoadChunk(at / kChunkBytes)) {
      bytesRead = 0;
      return 0;
    }
    const uint64_t within = at % kChunkBytes;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(m_chunk.size() - within, size - bytesRead));
    std::memcpy(destination + bytesRead, m_chunk.data() + within, n);
    bytesRead += n;
  }
  return 1;
}

EContentDecoding DecodeHFSPlusFile(CFileNode* node, const StoredBytesReader& stored, uint64_t storedBytes,
                                   uint64_t clusterBytes, std::unique_ptr<IFileContentDecoder>& decoder,
                                   std::string& why) {
  (void)clusterBytes;  // the fork's bytes are read as one stream
  const auto* properties = dynamic_cast<const HFSPlusFileProperties*>(node->GetProperties());
  if (!properties || !(properties->GetNodeFlags() & kHFSNodeCompressed) ||
      (properties->GetNodeFlags() & kHFSNodeFolder))
    return EContentDecoding::Plain;
  auto* file = dynamic_cast<CHFSPlusFileNode*>(node);
  CHFSPlusVolume* volume = file ? file->GetVolume() : nullptr;
  std::vector<uint8_t> attribute;
  if (!volume || file->GetId() < 0 || file->GetId() > UINT32_MAX ||
      volume->ReadAttribute(static_cast<uint32_t>(file->GetId()), kAttributeName, attribute) == 0) {
    why = "it is compressed and its com.apple.decmpfs attribute cannot be found";
    return EContentDecoding::Refused;
  }
  return CHFSPlusCompressedContent::Open(attribute, std::min(file->GetForkSize(), storedBytes), stored, decoder, why);
}

void RegisterHFSPlusContentDecoder() {
  RegisterContentDecoder(EPartitionKind::HFSPlus, DecodeHFSPlusFile);
}
