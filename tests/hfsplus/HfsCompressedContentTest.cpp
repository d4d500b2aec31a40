// The content of compressed HFS+ files (decmpfs) from their attribute and
// resource fork as a table of good and damaged cases: what is given back,
// what is refused and why, and what fails to read.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "include/ByteOrder.h"
#include "hfsplus/CHFSPlusCompressedContent.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Text(size_t n, uint32_t seed) {
  Bytes b;
  const std::string words[] = {"alpha ", "beta ", "gamma ", "delta\n"};
  while (b.size() < n) {
    seed = seed * 1103515245u + 12345u;
    const std::string& w = words[(seed >> 16) & 3];
    b.insert(b.end(), w.begin(), w.end());
  }
  b.resize(n);
  return b;
}

Bytes Noise(size_t n, uint32_t seed) {
  Bytes b(n);
  for (uint8_t& c : b) c = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
  return b;
}

Bytes Deflate(const Bytes& data) {
  uLongf room = compressBound(static_cast<uLong>(data.size()));
  Bytes out(room);
  EXPECT_EQ(compress2(out.data(), &room, data.data(), static_cast<uLong>(data.size()), 9), Z_OK);
  out.resize(room);
  return out;
}

Bytes Stored(const Bytes& data, uint8_t marker = 0xFF) {
  Bytes out{marker};
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

Bytes Attribute(uint32_t method, uint64_t size, const Bytes& packed = {}) {
  Bytes a(16, 0);
  WriteLE32(a.data(), CHFSPlusCompressedContent::kMagic);
  WriteLE32(a.data() + 4, method);
  WriteLE64(a.data() + 8, size);
  a.insert(a.end(), packed.begin(), packed.end());
  return a;
}

// A resource fork holding the chunks: the fork header, the resource's
// length, the chunk table (`count` entries, default one per chunk), the
// chunks; `entry` may change an entry (index, offset, length) first.
Bytes Fork(const std::vector<Bytes>& chunks, int64_t count = -1,
           const std::function<void(size_t, uint32_t&, uint32_t&)>& entry = nullptr) {
  const uint32_t n = count < 0 ? static_cast<uint32_t>(chunks.size()) : static_cast<uint32_t>(count);
  Bytes resource(4 + 8 * chunks.size(), 0);
  WriteLE32(resource.data(), n);
  for (size_t i = 0; i < chunks.size(); ++i) {
    uint32_t offset = static_cast<uint32_t>(resource.size()), length = static_cast<uint32_t>(chunks[i].size());
    if (entry) entry(i, offset, length);
    WriteLE32(resource.data() + 4 + 8 * i, offset);
    WriteLE32(resource.data() + 8 + 8 * i, length);
    resource.insert(resource.end(), chunks[i].begin(), chunks[i].end());
  }
  Bytes fork(0x100, 0);
  WriteBE32(fork.data(), 0x100);
  WriteBE32(fork.data() + 4, static_cast<uint32_t>(0x104 + resource.size()));
  WriteBE32(fork.data() + 8, static_cast<uint32_t>(4 + resource.size()));
  Bytes length(4);
  WriteBE32(length.data(), static_cast<uint32_t>(resource.size()));
  fork.insert(fork.end(), length.begin(), length.end());
  fork.insert(fork.end(), resource.begin(), resource.end());
  fork.resize(fork.size() + 0x32, 0);  // the resource map, not read
  return fork;
}

// The fork as the runs give it: up to its end, a device failure at or
// past `failAt`.
StoredBytesReader ForkReader(const Bytes& fork, uint64_t failAt = UINT64_MAX) {
  return [fork, failAt](uint64_t offset, uint8_t* out, uint32_t size, uint32_t& got) {
    got = 0;
    if (offset + size > failAt) return 0;
    if (offset >= fork.size()) return 1;
    got = static_cast<uint32_t>(std::min<uint64_t>(size, fork.size() - offset));
    std::memcpy(out, fork.data() + offset, got);
    return 1;
  };
}

// The whole content in pieces of `piece` bytes; empty on a failed read.
bool ReadAll(IFileContentDecoder& d, uint64_t size, uint32_t piece, Bytes& out) {
  out.assign(size, 0);
  for (uint64_t at = 0; at < size;) {
    uint32_t got = 0;
    if (!d.Read(at, out.data() + at, static_cast<uint32_t>(std::min<uint64_t>(piece, size - at)), got) || got == 0)
      return false;
    at += got;
  }
  return true;
}

}  // namespace

TEST(HfsCompressedContent, ContentInTheAttribute) {
  const Bytes text = Text(3000, 1), noise = Noise(500, 2);
  Bytes damaged = Deflate(text);
  damaged[damaged.size() / 2] ^= 0x5A;
  Bytes shortHeader = Attribute(3, 10);
  shortHeader.resize(15);
  Bytes otherMagic = Attribute(3, 0);
  otherMagic[0] = 'x';
  const struct {
    const char* what;
    Bytes attribute;
    const Bytes* content;  // null: refused
    const char* why;
  } cases[] = {
      {"deflated", Attribute(3, text.size(), Deflate(text)), &text, ""},
      {"stored after 0xFF", Attribute(3, noise.size(), Stored(noise)), &noise, ""},
      {"stored after a byte whose low bits are set", Attribute(3, noise.size(), Stored(noise, 0x1F)), &noise, ""},
      {"method 1: stored as it is", Attribute(1, noise.size(), noise), &noise, ""},
      {"empty", Attribute(3, 0), nullptr, ""},
      {"deflated, damaged", Attribute(3, text.size(), damaged), nullptr,
       "compressed bytes (com.apple.decmpfs) are damaged"},
      {"deflated, fewer bytes than its size", Attribute(3, text.size() + 1, Deflate(text)), nullptr, "are damaged"},
      {"stored, fewer bytes than its size", Attribute(3, noise.size() + 1, Stored(noise)), nullptr, "are damaged"},
      {"method 1, fewer bytes than its size", Attribute(1, noise.size() + 1, noise), nullptr,
       "cannot hold its 501 bytes"},
      {"a size no deflated byte count reaches", Attribute(3, 1ull << 40, Deflate(text)), nullptr,
       "cannot hold its 1099511627776 bytes"},
      {"a header cut short", shortHeader, nullptr, "compression header (com.apple.decmpfs) is damaged"},
      {"another magic", otherMagic, nullptr, "compression header (com.apple.decmpfs) is damaged"},
      {"LZVN", Attribute(7, text.size(), Deflate(text)), nullptr,
       "it is compressed with LZVN (decmpfs method 7), which is not supported"},
      {"LZFSE", Attribute(11, text.size(), Deflate(text)), nullptr, "LZFSE (decmpfs method 11)"},
      {"a method nobody names", Attribute(200, 5, Deflate(text)), nullptr, "unknown (decmpfs method 200)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<IFileContentDecoder> decoder;
    std::string why;
    const EContentDecoding answer = CHFSPlusCompressedContent::Open(c.attribute, 0, nullptr, decoder, why);
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    if (!c.content && c.why[0]) {
      EXPECT_EQ(answer, EContentDecoding::Refused);
      EXPECT_EQ(decoder, nullptr);
      continue;
    }
    ASSERT_EQ(answer, EContentDecoding::Decoder);
    ASSERT_NE(decoder, nullptr);
    const Bytes expected = c.content ? *c.content : Bytes();
    Bytes got;
    ASSERT_TRUE(ReadAll(*decoder, expected.size(), 777, got));
    EXPECT_TRUE(got == expected);
    uint32_t n = 1;
    uint8_t byte = 0;
    EXPECT_TRUE(decoder->Read(expected.size(), &byte, 1, n));  // at the end: nothing
    EXPECT_EQ(n, 0u);
  }
}

TEST(HfsCompressedContent, ContentInTheResourceForkChunks) {
  // Three chunks: deflated, stored (noise), and a short deflated last one.
  const Bytes first = Text(65536, 3), second = Noise(65536, 4), last = Text(1000, 5);
  Bytes content = first;
  content.insert(content.end(), second.begin(), second.end());
  content.insert(content.end(), last.begin(), last.end());
  const std::vector<Bytes> chunks{Deflate(first), Stored(second), Deflate(last)};
  const Bytes good = Fork(chunks);
  const uint64_t size = content.size();
  Bytes shortHeader = good;
  WriteBE32(shortHeader.data(), 0x7FFFFFF0);  // the resources past the fork's end
  const std::vector<Bytes> damagedLast{chunks[0], chunks[1], Deflate(Text(999, 5))};
  // A fork cut short, or whose table sends a chunk past its end, gives the
  // content up to that chunk (`held`); what it holds reads back unless a
  // chunk inside it is damaged or cannot be read (`heldReads`).
  const uint64_t two = 2 * 65536;
  const struct {
    const char* what;
    Bytes fork;
    uint64_t forkBytes;   // what the catalog and the runs give
    uint64_t failAt;      // a device failure from this fork byte
    const char* refusal;  // non-empty: refused with this
    uint64_t held;        // HeldContentBytes
    bool heldReads;       // the held content reads back as the content's start
  } cases[] = {
      {"three chunks", good, good.size(), UINT64_MAX, "", size, true},
      {"more chunks listed than the content needs", Fork(chunks, 5), good.size(), UINT64_MAX, "", size, true},
      {"fewer chunks listed than it needs", Fork(chunks, 2), good.size(), UINT64_MAX,
       "chunk table cannot hold its 132072 bytes", 0, false},
      {"a fork cut inside its chunk table", good, 0x104 + 20, UINT64_MAX, "", 0, true},
      {"a fork cut inside its last chunk", good, good.size() - 0x40, UINT64_MAX, "", two, true},
      {"a fork cut inside its second chunk", good, 0x104 + 28 + chunks[0].size() + 100, UINT64_MAX, "", 65536, true},
      {"a fork cut inside its header", good, 15, UINT64_MAX, "resource fork cannot be read", 0, false},
      {"its resources past the fork's end", shortHeader, good.size(), UINT64_MAX, "fork's header is damaged", 0, false},
      {"a fork that cannot be read", good, good.size(), 0, "resource fork cannot be read", 0, false},
      {"a chunk past the fork's end",
       Fork(chunks, -1,
            [](size_t i, uint32_t& offset, uint32_t&) {
              if (i == 1) offset = 0x7FFFFFF0;
            }),
       good.size(), UINT64_MAX, "", 65536, true},
      {"a chunk of no bytes",
       Fork(chunks, -1,
            [](size_t i, uint32_t&, uint32_t& length) {
              if (i == 2) length = 0;
            }),
       good.size(), UINT64_MAX, "", two, true},
      {"a chunk longer than any packed chunk",
       Fork(chunks, -1,
            [](size_t i, uint32_t&, uint32_t& length) {
              if (i == 0) length = 2 * 65536 + 1;
            }),
       good.size(), UINT64_MAX, "", 0, true},
      {"a last chunk one byte short", Fork(damagedLast), good.size(), UINT64_MAX, "", size, false},
      {"a device failure under the last chunk", good, good.size(), good.size() - 0x40, "", size, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<IFileContentDecoder> decoder;
    std::string why;
    const EContentDecoding answer =
        CHFSPlusCompressedContent::Open(Attribute(4, size), c.forkBytes, ForkReader(c.fork, c.failAt), decoder, why);
    if (c.refusal[0]) {
      EXPECT_EQ(answer, EContentDecoding::Refused);
      EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
      continue;
    }
    ASSERT_EQ(answer, EContentDecoding::Decoder) << why;
    EXPECT_EQ(decoder->HeldContentBytes(), c.held);
    Bytes got;
    EXPECT_EQ(ReadAll(*decoder, c.held, 65536 + 4097, got), c.heldReads);
    if (c.heldReads) {
      EXPECT_TRUE(std::equal(got.begin(), got.end(), content.begin()));
    }
  }
  // Reads anywhere: across a chunk's edge, and back again.
  std::unique_ptr<IFileContentDecoder> decoder;
  std::string why;
  ASSERT_EQ(CHFSPlusCompressedContent::Open(Attribute(4, size), good.size(), ForkReader(good), decoder, why),
            EContentDecoding::Decoder);
  for (uint64_t at : {uint64_t(65530), uint64_t(131071), uint64_t(3), uint64_t(size - 2)}) {
    uint8_t piece[10] = {};
    uint32_t got = 0;
    ASSERT_TRUE(decoder->Read(at, piece, 10, got));
    ASSERT_EQ(got, std::min<uint64_t>(10, size - at));
    EXPECT_EQ(0, std::memcmp(piece, content.data() + at, got)) << at;
  }
}
