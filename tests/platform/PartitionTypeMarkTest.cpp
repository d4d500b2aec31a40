// The plan of the NTFS type marking on tables built here byte by byte,
// healthy and damaged: which sectors it would write and which bytes of
// them change. The marking on real tables, written by sfdisk and checked
// by blkid, fdisk and sgdisk, is tested with the partition wipe.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "include/ByteOrder.h"
#include "platform/PartitionTypeMark.h"

namespace {

using platform::PartitionTypeMark;

constexpr uint32_t kSs = 512;
constexpr uint64_t kDiskSectors = 4096;

struct Disk {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kDiskSectors * kSs, 0);
  uint8_t* Sector(uint64_t lba) { return bytes.data() + lba * kSs; }
  void Entry(uint64_t lba, int slot, uint8_t type, uint32_t start, uint32_t count) {
    uint8_t* e = Sector(lba) + 446 + 16 * slot;
    e[4] = type;
    WriteLE32(e + 8, start);
    WriteLE32(e + 12, count);
    Sector(lba)[510] = 0x55;
    Sector(lba)[511] = 0xAA;
  }
};

// A GPT with 128 entries of 128 bytes: primary at 1 (array at 2), backup at
// the last sector (array in the 32 sectors before it); entry 0 set as given.
void MakeGpt(Disk& d, const uint8_t type[16], uint64_t first, uint64_t last) {
  d.Entry(0, 0, 0xEE, 1, kDiskSectors - 1);
  const uint64_t backup = kDiskSectors - 1;
  for (uint64_t arrayLba : {uint64_t{2}, backup - 32}) {
    uint8_t* e = d.Sector(arrayLba);
    memcpy(e, type, 16);
    memset(e + 16, 0x5A, 16);
    WriteLE64(e + 32, first);
    WriteLE64(e + 40, last);
  }
  for (uint64_t lba : {uint64_t{1}, backup}) {
    uint8_t* h = d.Sector(lba);
    memcpy(h, "EFI PART", 8);
    WriteLE32(h + 12, 92);
    WriteLE64(h + 24, lba);
    WriteLE64(h + 32, lba == 1 ? backup : 1);
    const uint64_t arrayLba = lba == 1 ? 2 : backup - 32;
    WriteLE64(h + 72, arrayLba);
    WriteLE32(h + 80, 128);
    WriteLE32(h + 84, 128);
    WriteLE32(h + 88, platform::GptCrc32(d.Sector(arrayLba), 128 * 128));
    WriteLE32(h + 16, 0);
    WriteLE32(h + 16, platform::GptCrc32(h, 92));
  }
}

const uint8_t kLinuxData[16] = {0xAF, 0x3D, 0xC6, 0x0F, 0x83, 0x84, 0x72, 0x47,
                                0x8E, 0x79, 0x3D, 0x69, 0xD8, 0x47, 0x7D, 0xE4};
const uint8_t kBasicData[16] = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};

struct Outcome {
  bool ok = false;
  PartitionTypeMark mark = PartitionTypeMark::NoEntry;
  std::vector<platform::TableSectorEdit> edits;
  std::string why;
};

Outcome Plan(const Disk& d, uint64_t start, uint64_t count, int failReadAt = -1) {
  Outcome o;
  const platform::TableSectorReader read = [&](uint64_t lba, uint64_t n, std::vector<uint8_t>* out, std::string* why) {
    if (failReadAt >= 0 && lba <= uint64_t(failReadAt) && uint64_t(failReadAt) < lba + n) {
      *why = "read failed";
      return false;
    }
    out->assign(d.bytes.begin() + std::ptrdiff_t(lba * kSs), d.bytes.begin() + std::ptrdiff_t((lba + n) * kSs));
    return true;
  };
  o.ok = platform::PlanNtfsTypeMark(read, kSs, kDiskSectors, start, count, &o.mark, &o.edits, &o.why);
  return o;
}

// The offsets of the bytes an edit changes in its sector.
std::vector<size_t> Changed(const Disk& d, const platform::TableSectorEdit& edit) {
  std::vector<size_t> at;
  for (size_t i = 0; i < kSs; ++i)
    if (edit.bytes[i] != d.bytes[edit.lba * kSs + i]) at.push_back(i);
  return at;
}

TEST(PartitionTypeMark, MbrPrimaryAndLogicalEntries) {
  Disk d;
  d.Entry(0, 0, 0x83, 64, 512);
  d.Entry(0, 1, 0x0C, 1024, 512);
  d.Entry(0, 2, 0x07, 1600, 100);
  d.Entry(0, 3, 0x0F, 2048, 2000);  // extended: two logical entries
  d.Entry(2048, 0, 0x0B, 63, 500);
  d.Entry(2048, 1, 0x05, 600, 700);
  d.Entry(2648, 0, 0x0C, 63, 600);

  Outcome primary = Plan(d, 1024, 512);
  ASSERT_TRUE(primary.ok) << primary.why;
  EXPECT_EQ(primary.mark, PartitionTypeMark::Marked);
  ASSERT_EQ(primary.edits.size(), 1u);
  EXPECT_EQ(primary.edits[0].lba, 0u);
  EXPECT_EQ(Changed(d, primary.edits[0]), std::vector<size_t>{446 + 16 + 4});
  EXPECT_EQ(primary.edits[0].bytes[446 + 16 + 4], 0x07);

  Outcome logical = Plan(d, 2648 + 63, 600);
  ASSERT_TRUE(logical.ok) << logical.why;
  ASSERT_EQ(logical.edits.size(), 1u);
  EXPECT_EQ(logical.edits[0].lba, 2648u);
  EXPECT_EQ(Changed(d, logical.edits[0]), std::vector<size_t>{446 + 4});

  EXPECT_EQ(Plan(d, 1600, 100).mark, PartitionTypeMark::AlreadySet);
  EXPECT_TRUE(Plan(d, 1600, 100).edits.empty());
}

// Nothing is planned where no entry describes exactly the extent or the
// table does not check out; a chain that loops or leaves the disk ends.
TEST(PartitionTypeMark, DamagedOrForeignTablesPlanNothing) {
  Disk healthy;
  healthy.Entry(0, 0, 0x0C, 64, 512);
  healthy.Entry(0, 1, 0x05, 1024, 2000);
  healthy.Entry(1024, 0, 0x0C, 63, 500);
  healthy.Entry(1024, 1, 0x05, 600, 900);
  healthy.Entry(1624, 0, 0x0B, 10, 50);
  healthy.Entry(1624, 1, 0x05, 600, 900);  // points at itself
  struct Case {
    const char* name;
    std::function<void(Disk&)> spoil;
    uint64_t start, count;
    bool ok;
  } cases[] = {
      {"no signature", [](Disk& d) { d.Sector(0)[511] = 0; }, 64, 512, true},
      {"another size", [](Disk&) {}, 64, 511, true},
      {"another start", [](Disk&) {}, 65, 512, true},
      {"volume at sector 0", [](Disk&) {}, 0, 512, true},
      {"extent past the disk", [](Disk&) {}, 4000, 512, false},
      {"logical chain loops", [](Disk&) {}, 1624 + 11, 50, true},
      {"chain leaves the disk", [](Disk& d) { WriteLE32(d.Sector(1024) + 462 + 8, 0xFFFFF000u); }, 1634, 50, true},
      {"read of the MBR fails", [](Disk&) {}, 64, 512, false},
  };
  // The healthy chain reaches its second logical entry.
  EXPECT_EQ(Plan(healthy, 1634, 50).mark, PartitionTypeMark::Marked);
  for (const Case& c : cases) {
    Disk d = healthy;
    c.spoil(d);
    const Outcome o = Plan(d, c.start, c.count, std::string(c.name) == "read of the MBR fails" ? 0 : -1);
    EXPECT_EQ(o.ok, c.ok) << c.name << ": " << o.why;
    EXPECT_TRUE(o.edits.empty()) << c.name;
    EXPECT_NE(o.mark, PartitionTypeMark::Marked) << c.name;
  }
}

TEST(PartitionTypeMark, GptBothCopiesWithTheirChecksums) {
  Disk d;
  MakeGpt(d, kLinuxData, 100, 1099);
  Outcome o = Plan(d, 100, 1000);
  ASSERT_TRUE(o.ok) << o.why;
  EXPECT_EQ(o.mark, PartitionTypeMark::Marked);
  // Backup array sector and header, then the primary's.
  ASSERT_EQ(o.edits.size(), 4u);
  const uint64_t backup = kDiskSectors - 1;
  EXPECT_EQ(o.edits[0].lba, backup - 32);
  EXPECT_EQ(o.edits[1].lba, backup);
  EXPECT_EQ(o.edits[2].lba, 2u);
  EXPECT_EQ(o.edits[3].lba, 1u);
  std::vector<size_t> type;
  for (size_t i = 0; i < 16; ++i) type.push_back(i);
  EXPECT_EQ(Changed(d, o.edits[0]), type);
  EXPECT_EQ(Changed(d, o.edits[2]), type);
  EXPECT_EQ(memcmp(o.edits[2].bytes.data(), kBasicData, 16), 0);
  // The headers change in their two checksums only, and the new ones hold.
  Disk after = d;
  for (const auto& e : o.edits) memcpy(after.Sector(e.lba), e.bytes.data(), kSs);
  for (uint64_t lba : {uint64_t{1}, backup}) {
    for (size_t at : Changed(d, {lba, std::vector<uint8_t>(after.Sector(lba), after.Sector(lba) + kSs)}))
      EXPECT_TRUE((at >= 16 && at < 20) || (at >= 88 && at < 92)) << at;
    uint8_t* h = after.Sector(lba);
    EXPECT_EQ(ReadLE32(h + 88), platform::GptCrc32(after.Sector(ReadLE64(h + 72)), 128 * 128));
    std::vector<uint8_t> zeroed(h, h + 92);
    WriteLE32(zeroed.data() + 16, 0);
    EXPECT_EQ(ReadLE32(h + 16), platform::GptCrc32(zeroed.data(), 92));
  }
  // Marked once, the entry says basic data: nothing more to do.
  EXPECT_EQ(Plan(after, 100, 1000).mark, PartitionTypeMark::AlreadySet);
  EXPECT_TRUE(Plan(after, 100, 1000).edits.empty());
}

TEST(PartitionTypeMark, DamagedGptIsLeftAlone) {
  struct Case {
    const char* name;
    std::function<void(Disk&)> spoil;
  } cases[] = {
      {"primary header checksum", [](Disk& d) { d.Sector(1)[20] ^= 1; }},
      {"primary array checksum", [](Disk& d) { d.Sector(2)[200] ^= 1; }},
      {"backup header checksum", [](Disk& d) { d.Sector(kDiskSectors - 1)[20] ^= 1; }},
      {"backup elsewhere", [](Disk& d) { WriteLE64(d.Sector(1) + 32, 1); }},
      {"header too large", [](Disk& d) { WriteLE32(d.Sector(1) + 12, 4096); }},
      {"array beyond the disk", [](Disk& d) { WriteLE64(d.Sector(1) + 72, kDiskSectors - 2); }},
  };
  for (const Case& c : cases) {
    Disk d;
    MakeGpt(d, kLinuxData, 100, 1099);
    c.spoil(d);
    // The spoilt primary header keeps a valid checksum where only the field
    // was meant to be wrong.
    if (std::string(c.name) == "backup elsewhere" || std::string(c.name) == "header too large" ||
        std::string(c.name) == "array beyond the disk") {
      WriteLE32(d.Sector(1) + 16, 0);
      WriteLE32(d.Sector(1) + 16, platform::GptCrc32(d.Sector(1), 92));
    }
    const Outcome o = Plan(d, 100, 1000);
    EXPECT_FALSE(o.ok) << c.name;
    EXPECT_FALSE(o.why.empty()) << c.name;
    EXPECT_TRUE(o.edits.empty()) << c.name;
  }
}

}  // namespace
