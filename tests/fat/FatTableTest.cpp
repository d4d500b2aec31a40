// FAT tables: load windows, entry lookup, validation of damaged tables.
#include <gtest/gtest.h>

#include <memory>

#include "tests/fat/FatTestData.h"
#include "fat/IFATTable.h"
#include "tests/support/MemoryDevice.h"

using namespace fattest;

namespace {

using testutil::MemoryDevice;

// A device whose FAT (at sector 0) has `sectors` sectors and begins with
// the media entries of the type; `set` fills in entries.
struct FatImage {
  int type;
  int sectorSize;
  uint32_t sectors;
  std::vector<uint8_t> bytes;
  FatImage(int t, uint32_t n, int ss = 512) : type(t), sectorSize(ss), sectors(n), bytes(size_t(n) * 2 * ss, 0) {
    if (type == 2) {
      set(0, 0x0FFFFFF8);
      set(1, 0x0FFFFFFF);
    } else if (type == 1) {
      set(0, 0xFFF8);
      set(1, 0xFFFF);
    } else {
      bytes[0] = 0xF8;
      bytes[1] = 0xFF;
      bytes[2] = 0xFF;
    }
  }
  void set(uint32_t i, uint32_t v) {
    if (type == 2)
      Put32(&bytes[size_t(i) * 4], v);
    else if (type == 1)
      Put16(&bytes[size_t(i) * 2], v);
    else {
      const size_t off = size_t(i) * 3 / 2;
      uint16_t w = static_cast<uint16_t>(bytes[off] | (bytes[off + 1] << 8));
      if (i & 1)
        w = static_cast<uint16_t>((w & 0x000F) | (v << 4));
      else
        w = static_cast<uint16_t>((w & 0xF000) | (v & 0x0FFF));
      Put16(&bytes[off], w);
    }
  }
  std::unique_ptr<IRealFATTable> make(uint64_t clusters = 0) {
    MemoryDevice dev(bytes, sectorSize);
    return std::unique_ptr<IRealFATTable>(CreateRealFATTable(&dev, type, 0, sectors, clusters));
  }
};

}  // namespace

TEST(FatTable, LoadWindows) {
  EXPECT_FALSE(FatImage(2, 200).make());  // FAT32 below 256 sectors of 512
  EXPECT_TRUE(FatImage(2, 256).make());
  EXPECT_TRUE(FatImage(2, 32, 4096).make());  // k = 8: 32..16000
  EXPECT_FALSE(FatImage(2, 31, 4096).make());
  EXPECT_TRUE(FatImage(1, 12).make());
  EXPECT_FALSE(FatImage(1, 257).make());
  EXPECT_TRUE(FatImage(1, 1, 4096).make());  // k = 8: 1..32
  EXPECT_FALSE(FatImage(1, 33, 4096).make());
  EXPECT_TRUE(FatImage(0, 12).make());
  EXPECT_FALSE(FatImage(0, 13).make());
  EXPECT_FALSE(FatImage(3, 256).make());
  // A device with an unusable sector size loads nothing.
  FatImage odd(2, 256);
  MemoryDevice dev(odd.bytes, 256);
  EXPECT_EQ(CreateRealFATTable(&dev, 2, 0, 256), nullptr);

  // No copy at all: a table that answers 0.
  FatImage small(2, 200);
  MemoryDevice sdev(small.bytes);
  std::unique_ptr<CDoubleFATTable> t(CreateFATTable(&sdev, 0, 2, 200, 1, 0));
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->HasPrimary());
  EXPECT_FALSE(t->IsLoaded());
  EXPECT_EQ(t->GetEntry(0), 0u);
  EXPECT_EQ(t->GetEntry(5), 0u);
}

TEST(FatTable, EntryValues) {
  FatImage f16(1, 16);
  f16.set(2, 3);
  f16.set(3, 0xFFFF);
  f16.set(4, 0xFFF7);
  f16.set(5, 0xFFFA);
  auto t16 = f16.make();
  ASSERT_TRUE(t16);
  EXPECT_EQ(t16->GetEntry(2), 3u);
  EXPECT_EQ(t16->GetEntry(3), 0x0FFFFFF8u);
  EXPECT_EQ(t16->GetEntry(4), 0x0FFFFFF7u);
  EXPECT_EQ(t16->GetEntry(5), 0x0FFFFFF8u);
  EXPECT_EQ(t16->GetEntry(1u << 20), 0u);

  FatImage f12(0, 4);
  f12.set(2, 0xFFF);
  f12.set(3, 0xFF7);
  f12.set(4, 5);
  f12.set(5, 0xFF9);
  auto t12 = f12.make();
  ASSERT_TRUE(t12);
  EXPECT_EQ(t12->GetEntry(2), 0xFFFFFFFFu);
  EXPECT_EQ(t12->GetEntry(3), 0xFF7u);
  EXPECT_EQ(t12->GetEntry(4), 5u);
  EXPECT_EQ(t12->GetEntry(5), 0x0FFFFFF8u);
  EXPECT_EQ(t12->GetEntry(4 * 512 * 2 / 3 + 5), 0u);

  // A FAT32 entry is its low 28 bits, whatever the reserved four hold.
  FatImage f32(2, 256);
  f32.set(2, 0xFFFFFFFF);
  f32.set(3, 0xF0000000);
  f32.set(4, 0x30000005);
  f32.set(5, 0xA0000000 | 0x0FFFFFF7);
  auto t32 = f32.make();
  ASSERT_TRUE(t32);
  EXPECT_EQ(t32->GetEntry(2), 0x0FFFFFFFu);
  EXPECT_EQ(t32->GetEntry(3), 0u);  // free
  EXPECT_EQ(t32->GetEntry(4), 5u);
  EXPECT_EQ(t32->GetEntry(5), 0x0FFFFFF7u);
}

TEST(FatTable, DamagedTablesAreRejected) {
  struct Case {
    const char* what;
    int type;
    uint32_t sectors;
    std::vector<std::pair<uint32_t, uint32_t>> entries;
    uint64_t clusters;
  };
  const Case cases[] = {
      {"FAT16 wrong media", 1, 16, {{0, 0xFFF0}}, 0},
      {"FAT32 wrong media", 2, 256, {{0, 0x0FFFFFF0}}, 0},
      {"FAT12 wrong media", 0, 4, {{0, 0x000}}, 0},
      {"FAT32 self loop", 2, 256, {{7, 7}}, 0},
      {"FAT32 entry 1", 2, 256, {{7, 1}}, 0},
      {"FAT32 loop 5-6-5", 2, 256, {{5, 6}, {6, 5}}, 0},
      {"FAT16 loop into tail", 1, 16, {{3, 5}, {5, 6}, {6, 5}}, 0},
      {"FAT32 joined chains", 2, 256, {{4, 9}, {7, 9}, {9, 0x0FFFFFFF}}, 0},
      {"FAT32 past entry count", 2, 256, {{4, 0x00100000}}, 0},
      {"FAT16 past the last cluster", 1, 16, {{4, 300}, {300, 0xFFFF}}, 100},
      {"FAT32 past the last cluster", 2, 256, {{4, 5000}, {5000, 0x0FFFFFFF}}, 1000},
      {"FAT32 reserved value", 2, 256, {{4, 0x0FFFFFF0}}, 1000},
  };
  for (const Case& c : cases) {
    FatImage img(c.type, c.sectors);
    for (auto& [i, v] : c.entries) img.set(i, v);
    EXPECT_FALSE(img.make(c.clusters)) << c.what;
  }
  // The same chains without damage pass.
  FatImage ok(2, 256);
  ok.set(4, 9);
  ok.set(9, 0x0FFFFFFF);
  ok.set(7, 8);
  ok.set(8, 0x0FFFFFF7);   // a bad-cluster mark ends the walk
  ok.set(10, 0xF0000003);  // reserved bits set: a chain 10 -> 3
  ok.set(3, 0x70000000);   // 3 free
  EXPECT_TRUE(ok.make(1000));
  // Reserved bits do not hide a loop or a join.
  FatImage loop(2, 256);
  loop.set(5, 0x10000006);
  loop.set(6, 0xF0000005);
  EXPECT_FALSE(loop.make());
  FatImage joined(2, 256);
  joined.set(4, 0x20000009);
  joined.set(7, 0x90000009);
  joined.set(9, 0x0FFFFFFF);
  EXPECT_FALSE(joined.make());
}

TEST(FatTable, SecondaryCopyAndFailedReads) {
  FatImage img(1, 16);
  img.set(0, 0);  // primary damaged
  std::vector<uint8_t> secondHalf(img.bytes.begin(), img.bytes.end());
  Put16(&secondHalf[16 * 512], 0xFFF8);
  Put16(&secondHalf[16 * 512 + 2], 0xFFFF);
  Put16(&secondHalf[16 * 512 + 4], 3);  // entry 2 -> 3
  MemoryDevice dev(secondHalf);
  std::unique_ptr<CDoubleFATTable> both(CreateFATTable(&dev, 0, 1, 16, 0x80, 0x200));
  EXPECT_FALSE(both->HasPrimary());
  EXPECT_TRUE(both->HasSecondary());
  EXPECT_TRUE(both->IsLoaded());
  EXPECT_EQ(both->GetEntry(2), 3u);
  std::unique_ptr<CDoubleFATTable> primaryOnly(CreateFATTable(&dev, 0, 1, 16, 0x80, 0));
  EXPECT_FALSE(primaryOnly->HasSecondary());

  // A failed read is not judged by its bytes, however good they look.
  FatImage good(1, 16);
  MemoryDevice failing(good.bytes);
  failing.failSector = 0;
  EXPECT_EQ(CreateRealFATTable(&failing, 1, 0, 16), nullptr);
  MemoryDevice working(good.bytes);
  EXPECT_NE(std::unique_ptr<IRealFATTable>(CreateRealFATTable(&working, 1, 0, 16)), nullptr);

  // A FAT that runs past the device end is not read at all.
  MemoryDevice shortDev(std::vector<uint8_t>(8 * 512, 0xFF));
  EXPECT_EQ(CreateRealFATTable(&shortDev, 1, 0, 16), nullptr);
  EXPECT_EQ(shortDev.reads, 0);
}

// A copy whose first sector holds only zeros (wiped, or read as zeros where
// it did not read) has lost its media byte and reserved entries: scrubs
// never take it; a recovery takes it with that sector's entries unknown
// (bad: not free, no chain through them) and the rest as they are, in
// FAT12, FAT16 and FAT32. Zeros past it too are no table at all.
TEST(FatTable, ACopyWhoseFirstSectorIsLostServesOnlyWithItsEntriesUnknown) {
  const struct {
    int type;
    uint32_t sectors;
    uint32_t perSector;  // entries whose bytes lie wholly in the first sector
    uint32_t far;        // a cluster whose entry lies past it
    uint32_t end;        // an end-of-chain mark
  } cases[] = {{0, 4, 341, 400, 0xFFF}, {1, 16, 256, 300, 0xFFFF}, {2, 256, 128, 200, 0x0FFFFFFF}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    FatImage img(c.type, c.sectors);
    img.set(2, 3);
    img.set(3, c.end);
    img.set(c.far, c.far + 1);
    img.set(c.far + 1, c.end);
    // Both copies alike, then their first sectors gone.
    std::copy(img.bytes.begin(), img.bytes.begin() + c.sectors * 512, img.bytes.begin() + c.sectors * 512);
    const std::vector<uint8_t> pristine = img.bytes;
    for (uint32_t copy : {0u, c.sectors}) std::fill_n(img.bytes.begin() + copy * 512, 512, 0);
    MemoryDevice dev(img.bytes);
    EXPECT_EQ(CreateRealFATTable(&dev, c.type, 0, c.sectors), nullptr);
    std::unique_ptr<CDoubleFATTable> refused(CreateFATTable(&dev, 0, c.type, c.sectors, 1, 1));
    EXPECT_FALSE(refused->IsLoaded());
    std::unique_ptr<CDoubleFATTable> table(
        CreateFATTable(&dev, 0, c.type, c.sectors, 1, 1, 0, FATTableMemory(), FATLostHead::kEntriesUnknown));
    ASSERT_TRUE(table->HasPrimary() && table->HasSecondary());
    EXPECT_EQ(table->GetEntry(2), 0x0FFFFFF7u);
    EXPECT_EQ(table->GetEntry(c.perSector - 1), 0x0FFFFFF7u);
    EXPECT_EQ(table->GetEntry(c.far), c.far + 1);
    const auto unknown = table->UnknownEntries();
    ASSERT_EQ(unknown.size(), 1u);
    EXPECT_EQ(unknown[0].first, 0u);
    // A FAT12 entry across the sector's end is lost with it.
    EXPECT_EQ(unknown[0].second, c.perSector + (c.type == 0 ? 1 : 0));
    // The second copy's first sector whole: its entries stand in.
    std::vector<uint8_t> one = pristine;
    std::fill_n(one.begin(), 512, 0);
    MemoryDevice oneDev(one);
    std::unique_ptr<CDoubleFATTable> second(
        CreateFATTable(&oneDev, 0, c.type, c.sectors, 1, 1, 0, FATTableMemory(), FATLostHead::kEntriesUnknown));
    EXPECT_EQ(second->GetEntry(2), 3u);
    EXPECT_TRUE(second->UnknownEntries().empty());
  }
  // Nothing but zeros: no table, whatever the caller takes.
  FatImage empty(2, 256);
  std::fill(empty.bytes.begin(), empty.bytes.end(), 0);
  MemoryDevice zeros(empty.bytes);
  EXPECT_EQ(CreateRealFATTable(&zeros, 2, 0, 256, 0, FATTableMemory(), FATLostHead::kEntriesUnknown), nullptr);
}

// A chain laid out backwards (each cluster points to the one before) makes
// a walk from every cluster re-walk its whole tail; validation must stay
// linear. Two million entries: a quadratic pass would not finish.
TEST(FatTable, LongBackwardChainValidatesInLinearTime) {
  const uint32_t sectors = 16000;
  FatImage img(2, sectors);
  const uint32_t count = sectors * 128;
  img.set(2, 0x0FFFFFFF);
  for (uint32_t i = 3; i < count; ++i) img.set(i, i - 1);
  auto t = img.make();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->GetEntry(count - 1), count - 2);

  img.set(2, count - 1);  // close the loop
  EXPECT_FALSE(img.make());
}

// A FAT32 larger than the part a table holds: the rest is read from the
// device when asked, a page at a time, a few pages kept. The lookups answer
// what the whole table answers; a page that does not read fails the copy
// while it is validated, and afterwards answers "bad" and says so.
TEST(FatTable, EntriesPastTheHeldPartAreReadFromTheDevice) {
  const uint32_t sectors = 256;
  const uint32_t count = sectors * 128;
  FatImage img(2, sectors);
  // Chains that jump across the table: 2 -> 30000 -> 7 -> 16000 -> end,
  // a long ascending one, free entries with reserved bits set.
  img.set(2, 30000);
  img.set(30000, 0x40000007);
  img.set(7, 16000);
  img.set(16000, 0xFFFFFFFF);
  for (uint32_t i = 100; i < 10000; ++i) img.set(i, i + 1 == 10000 ? 0x0FFFFFF8 : i + 1);
  for (uint32_t i = 20001; i < count; i += 7) img.set(i, 0xF0000000);
  MemoryDevice whole(img.bytes);
  std::unique_ptr<IRealFATTable> all(CreateRealFATTable(&whole, 2, 0, sectors));
  ASSERT_TRUE(all);
  EXPECT_EQ(all->GetResidentBytes(), uint64_t(sectors) * 512);

  const FATTableMemory small{1024, 512, 3};  // two sectors held, three pages of one sector
  MemoryDevice dev(img.bytes);
  std::unique_ptr<IRealFATTable> paged(CreateRealFATTable(&dev, 2, 0, sectors, 0, small));
  ASSERT_TRUE(paged);
  EXPECT_EQ(paged->GetResidentBytes(), 1024u);
  for (uint32_t i = 0; i < count; i += (i < 300 ? 1 : 13)) ASSERT_EQ(paged->GetEntry(i), all->GetEntry(i)) << i;
  for (uint32_t c = 2, steps = 0; c < 0x0FFFFFF7u && steps < 10; c = paged->GetEntry(c), ++steps)
    EXPECT_EQ(paged->GetEntry(c), all->GetEntry(c));
  EXPECT_LE(paged->GetCachedPages(), 3u);
  EXPECT_FALSE(paged->HasReadFailure());

  // Damage past the held part is seen as before.
  FatImage looped = img;
  looped.set(16000, 30000);  // 30000 -> 7 -> 16000 -> 30000
  looped.set(2, 0x0FFFFFFF);
  MemoryDevice loopDev(looped.bytes);
  EXPECT_FALSE(std::unique_ptr<IRealFATTable>(CreateRealFATTable(&loopDev, 2, 0, sectors, 0, small)));

  // A sector that does not read while the copy is validated: no copy.
  MemoryDevice failing(img.bytes);
  failing.failSector = 200;
  EXPECT_FALSE(std::unique_ptr<IRealFATTable>(CreateRealFATTable(&failing, 2, 0, sectors, 0, small)));

  // One that stops reading afterwards: its entries answer "bad", the
  // table says so, and the others still answer.
  MemoryDevice later(img.bytes);
  std::unique_ptr<CDoubleFATTable> table(CreateFATTable(&later, 0, 2, sectors, 1, 0, 0, small));
  ASSERT_TRUE(table->IsLoaded());
  EXPECT_EQ(table->GetEntry(30000), 7u);
  later.failSector = 16000 / 128;
  EXPECT_EQ(table->GetEntry(16000), 0x0FFFFFF7u);
  EXPECT_TRUE(table->HasReadFailure());
  EXPECT_EQ(table->GetEntry(30000), 7u);
  EXPECT_EQ(table->GetEntry(2), 30000u);
}
