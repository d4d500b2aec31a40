// LZNT1 chunks made by hand (the copy token's split that moves with the
// output, stored chunks, damage of every kind), and the content of an NTFS
// file over runs made by hand: units stored as they are, compressed, sparse
// and cut short by the runs or the device, damaged units, and valid data
// that ends before the size. Volumes ntfs-3g compressed are read in
// tests/recovery/NTFSCompressedRecoverTest.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ntfs/CNTFSDataContent.h"
#include "ntfs/Lznt1.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A chunk header: `length` bytes follow it.
Bytes Header(size_t length, bool compressed) {
  const uint16_t h = static_cast<uint16_t>((compressed ? 0xB000 : 0x3000) | (length - 1));
  return {static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8)};
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes Text(const std::string& s) {
  return {s.begin(), s.end()};
}
// A compressed chunk whose tokens are the literal bytes of `literals`, then
// one copy token `token`.
Bytes ChunkWithCopy(const std::string& literals, uint16_t token) {
  Bytes body;
  size_t i = 0;
  while (i < literals.size()) {
    const size_t group = std::min<size_t>(8, literals.size() - i);
    const bool copyHere = group < 8;
    body.push_back(copyHere ? static_cast<uint8_t>(1u << group) : 0);
    body.insert(body.end(), literals.begin() + static_cast<long>(i), literals.begin() + static_cast<long>(i + group));
    i += group;
    if (copyHere) {
      body.push_back(static_cast<uint8_t>(token));
      body.push_back(static_cast<uint8_t>(token >> 8));
      return Cat({Header(body.size(), true), body});
    }
  }
  body.push_back(1);
  body.push_back(static_cast<uint8_t>(token));
  body.push_back(static_cast<uint8_t>(token >> 8));
  return Cat({Header(body.size(), true), body});
}

std::string Decoded(const Bytes& in, size_t outLength, bool* ok = nullptr) {
  Bytes out(outLength, 0x55);
  const bool decoded = lznt1::DecompressUnit(in.data(), in.size(), out.data(), out.size());
  if (ok) *ok = decoded;
  return std::string(out.begin(), out.end());
}

TEST(Lznt1, CopiesSplitTheirBitsAsTheChunkGrows) {
  const std::string zeros(4096, '\0');
  // Up to 16 bytes out: 4 distance bits. "abc" then 6 bytes from 3 back.
  EXPECT_EQ(Decoded(ChunkWithCopy("abc", (2 << 12) | 3), 4096), "abcabcabc" + zeros.substr(9));
  // 17 bytes out: 5 distance bits. 17 back, 4 bytes.
  const std::string seventeen = "ABCDEFGHIJKLMNOPQ";
  EXPECT_EQ(Decoded(ChunkWithCopy(seventeen, (16 << 11) | 1), 4096), seventeen + "ABCD" + zeros.substr(21));
  // A stored chunk gives its bytes and stands for 4096; the next chunk
  // follows at 4096, and a header of 0 ends the unit.
  const Bytes two = Cat({Header(3, false), Text("xyz"), ChunkWithCopy("q", 0x0000), {0, 0}, Header(1, false), {'!'}});
  EXPECT_EQ(Decoded(two, 8192 + 10), "xyz" + zeros.substr(3) + "qqqq" + zeros.substr(4) + zeros.substr(0, 10));
}

TEST(Lznt1, DamagedChunksKeepWhatCameBefore) {
  const Bytes good = Cat({Header(3, false), Text("xyz")});
  const struct {
    const char* what;
    Bytes second;
  } cases[] = {
      {"a header without the signature", {0x05, 0x80, 0, 0, 0, 0, 0, 0}},
      {"a chunk longer than the bytes left", Cat({Header(40, true), {0, 'a', 'b'}})},
      {"a copy from before the chunk", ChunkWithCopy("ab", (5 << 12) | 0)},
      {"a copy first of all", ChunkWithCopy("", 0)},
      {"a copy past the chunk's 4096 bytes", ChunkWithCopy("a", 0x0FFF)},
      {"a copy token cut off", Cat({Header(2, true), {0x01, 0x00}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool ok = true;
    const std::string out = Decoded(Cat({good, c.second}), 8192, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(out.substr(0, 3), "xyz");
    // Nothing of the damaged chunk but what it decoded before the damage.
    EXPECT_EQ(out.substr(4096 + 3), std::string(8192 - 4096 - 3, '\0'));
  }
}

// Stored bytes in memory, read by their place in the runs (offset = VCN x
// cluster), as the file content reader gives them.
struct Stored {
  Bytes bytes;
  int reads = 0;
  StoredBytesReader Reader() {
    return [this](uint64_t offset, uint8_t* out, uint32_t want, uint32_t& got) {
      ++reads;
      got = offset >= bytes.size() ? 0 : static_cast<uint32_t>(std::min<uint64_t>(want, bytes.size() - offset));
      if (got) std::memcpy(out, bytes.data() + offset, got);
      return 1;
    };
  }
};

constexpr uint64_t kCluster = 512, kUnit = 2048;  // units of 4 clusters
constexpr uint64_t kSparse = DataRun::kSparseStart;

std::string ReadAll(CNTFSDataContent& c, uint64_t size) {
  std::string out;
  Bytes piece(700);
  for (uint64_t at = 0; at < size;) {
    uint32_t got = 0;
    if (!c.Read(at, piece.data(), static_cast<uint32_t>(std::min<uint64_t>(piece.size(), size - at)), got) || got == 0)
      break;
    out.append(piece.begin(), piece.begin() + got);
    at += got;
  }
  return out;
}

// The data spans as [start, end) pairs.
std::vector<std::pair<uint64_t, uint64_t>> Spans(const CNTFSDataContent& c) {
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  for (uint64_t at = 0;;) {
    uint64_t end = 0;
    const uint64_t start = c.DataAt(at, end);
    if (start >= c.HeldContentBytes()) break;
    end = std::min(end, c.HeldContentBytes());
    spans.emplace_back(start, end);
    at = end;
  }
  return spans;
}

// A file of four units: stored whole (4 clusters), compressed (1 cluster
// of chunks, 3 sparse), sparse, and a last one the runs end in after 2
// clusters of data (stored).
struct FourUnits {
  std::string content;
  Stored stored;
  std::vector<DataRun> runs = {{10, 4}, {20, 1}, {kSparse, 3}, {kSparse, 4}, {30, 2}};
  FourUnits() {
    std::string first(kUnit, 'S');
    for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<char>('A' + i % 23);
    const Bytes compressed = ChunkWithCopy("hi", (1 << 12) | 20);  // "hi" then 23 bytes of "hi..."
    std::string second = "hi";
    for (int i = 0; i < 23; ++i) second += second[second.size() - 2];
    second.resize(kUnit, '\0');
    std::string last(2 * kCluster, 'L');
    content = first + second + std::string(kUnit, '\0') + last;
    stored.bytes.assign(content.begin(), content.begin() + kUnit);
    Bytes unit1(kUnit, 0xEE);  // its sparse clusters: what a reader of them would give
    std::copy(compressed.begin(), compressed.end(), unit1.begin());
    stored.bytes.insert(stored.bytes.end(), unit1.begin(), unit1.end());
    stored.bytes.insert(stored.bytes.end(), kUnit, 0xEE);
    stored.bytes.insert(stored.bytes.end(), last.begin(), last.end());
  }
  std::unique_ptr<CNTFSDataContent> Open(uint64_t size, uint64_t initialized = UINT64_MAX,
                                         uint64_t storedBytes = UINT64_MAX) {
    CNTFSDataContent::Shape shape;
    shape.size = size;
    shape.initialized = initialized;
    shape.clusterBytes = kCluster;
    shape.unitShift = 2;
    std::string why;
    auto c =
        CNTFSDataContent::Open(shape, runs, stored.Reader(), std::min<uint64_t>(storedBytes, stored.bytes.size()), why);
    EXPECT_TRUE(c) << why;
    return c;
  }
};

TEST(NTFSDataContent, UnitsReadAsTheirRunsTellAndHolesStayHoles) {
  FourUnits f;
  const uint64_t size = 3 * kUnit + 2 * kCluster - 100;
  auto c = f.Open(size);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->HeldContentBytes(), size);
  EXPECT_EQ(ReadAll(*c, size), f.content.substr(0, size));
  EXPECT_TRUE(c->CheckWhole());
  EXPECT_FALSE(c->GaveGuess());
  // The sparse unit is a hole; a compressed unit's sparse clusters are not.
  EXPECT_EQ(Spans(*c), (std::vector<std::pair<uint64_t, uint64_t>>{{0, 2 * kUnit}, {3 * kUnit, size}}));
}

TEST(NTFSDataContent, ContentEndsWhereItsRunsOrTheDeviceStopHoldingIt) {
  FourUnits f;
  // Runs that end inside a stored unit hold it that far.
  auto c = f.Open(4 * kUnit);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->HeldContentBytes(), 3 * kUnit + 2 * kCluster);
  // A device that ends inside the compressed unit's data: the content ends
  // before that unit, never with a part of it.
  f.runs = {{10, 4}, {20, 2}, {kSparse, 2}, {kSparse, 4}, {30, 2}};
  c = f.Open(4 * kUnit, UINT64_MAX, kUnit + kCluster);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->HeldContentBytes(), kUnit);
  // Runs that end inside a compressed unit: the unit is whole.
  f.runs = {{10, 4}, {20, 1}, {kSparse, 2}};
  c = f.Open(4 * kUnit);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->HeldContentBytes(), 2 * kUnit);
  EXPECT_EQ(ReadAll(*c, 2 * kUnit), f.content.substr(0, 2 * kUnit));
}

TEST(NTFSDataContent, DamagedUnitGivesZerosAndSaysSo) {
  FourUnits f;
  f.stored.bytes[kUnit + 1] = 0x00;  // the compressed unit's header loses its signature
  const uint64_t size = 3 * kUnit + 2 * kCluster;
  auto c = f.Open(size);
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->CheckWhole());
  EXPECT_FALSE(c->GaveGuess());  // not yet read
  std::string expected = f.content;
  std::fill(expected.begin() + kUnit, expected.begin() + 2 * kUnit, '\0');
  EXPECT_EQ(ReadAll(*c, size), expected);
  EXPECT_TRUE(c->GaveGuess());
}

TEST(NTFSDataContent, BytesPastTheValidDataAreZeros) {
  FourUnits f;
  const uint64_t size = 3 * kUnit + 2 * kCluster, valid = 100;
  for (uint32_t shift : {0u, 2u}) {
    SCOPED_TRACE(shift);
    CNTFSDataContent::Shape shape;
    shape.size = size;
    shape.initialized = valid;
    shape.clusterBytes = kCluster;
    shape.unitShift = shift;
    std::string why;
    auto c = CNTFSDataContent::Open(shape, f.runs, f.stored.Reader(), f.stored.bytes.size(), why);
    ASSERT_TRUE(c) << why;
    const int before = f.stored.reads;
    EXPECT_EQ(ReadAll(*c, size), f.content.substr(0, valid) + std::string(size - valid, '\0'));
    EXPECT_LE(f.stored.reads - before, 1);  // nothing past the valid data is read
    EXPECT_EQ(Spans(*c), (std::vector<std::pair<uint64_t, uint64_t>>{{0, valid}}));
  }
}

TEST(NTFSDataContent, RefusesUnitsItCannotHold) {
  Stored stored;
  CNTFSDataContent::Shape shape;
  shape.size = 1000;
  shape.clusterBytes = 4096;
  std::string why;
  for (uint32_t shift : {9u, 40u, 255u}) {
    shape.unitShift = shift;
    EXPECT_FALSE(CNTFSDataContent::Open(shape, {{1, 1}}, stored.Reader(), 0, why));
    EXPECT_NE(why.find("compression unit"), std::string::npos) << why;
  }
  shape.unitShift = 4;
  shape.clusterBytes = 0;
  EXPECT_FALSE(CNTFSDataContent::Open(shape, {{1, 1}}, stored.Reader(), 0, why));
}

}  // namespace
