// The marks a destructive run checks its target by, read from images made
// here by real tools and held against blkid's reading of the same images:
// each file system's serial number and label, the partition table's own
// identity (MBR disk signature, GPT disk GUID); damaged bytes give a digest
// of what is there and are never read past.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "include/ByteOrder.h"
#include "platform/VolumeIdentity.h"
#include "tests/support/TestUtil.h"

namespace {

// blkid's low-level probe of the file system (or table) at `offset`.
std::map<std::string, std::string> Blkid(const std::string& path, uint64_t offset = 0) {
  const auto probe = testutil::Run({"blkid", "-p", "-o", "export", "-O", std::to_string(offset), path});
  std::map<std::string, std::string> fields;
  size_t at = 0;
  while (at < probe.output.size()) {
    const size_t end = std::min(probe.output.find('\n', at), probe.output.size());
    const std::string line = probe.output.substr(at, end - at);
    const size_t eq = line.find('=');
    if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    at = end + 1;
  }
  return fields;
}

// A UUID or serial as blkid shows it, without dashes, in capitals.
std::string Digits(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
  for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST(VolumeMarks, EachFileSystemAsBlkidReadsIt) {
  VT_REQUIRE_TOOL("blkid");
  testutil::TempDir dir("volmarks");
  const struct Case {
    const char* name;
    const char* tool;
    int mib;
    std::vector<std::string> args;  // the image's path follows
    const char* fileSystem;
    const char* label;  // what the boot sector or superblock holds
  } cases[] = {
      {"fat16", "mkfs.fat", 8, {"-F", "16", "-s", "1", "-i", "1234ABCD", "-n", "VTMARKS16"}, "FAT", "VTMARKS16"},
      {"fat32", "mkfs.fat", 40, {"-F", "32", "-s", "1", "-i", "A1B2C3D4", "-n", "VTMARKS32"}, "FAT", "VTMARKS32"},
      {"exfat", "mkfs.exfat", 8, {"-L", "VTMARKSX"}, "exFAT", ""},
      {"ntfs", "mkntfs", 8, {"-F", "-Q", "-q", "-L", "VTMARKSN"}, "NTFS", ""},
      {"ext2",
       "mke2fs",
       8,
       {"-q", "-F", "-t", "ext2", "-U", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "-L", "vt-marks"},
       "ext",
       "vt-marks"},
      // Its unmount rewrites the counters of its first sector: told by its
      // UUID and label, never by the bytes.
      {"xfs",
       "mkfs.xfs",
       300,
       {"-q", "-f", "-L", "vt-xfs", "-m", "uuid=89abcdef-0123-4567-89ab-cdef01234567"},
       "XFS",
       "vt-xfs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!testutil::HaveTool(c.tool)) {
      ADD_FAILURE() << "missing " << c.tool << " (scripts/install-deps)";
      continue;
    }
    const std::string image = dir.file(std::string(c.name) + ".img");
    ASSERT_EQ(testutil::Run({"truncate", "-s", std::to_string(c.mib) + "M", image}).exitCode, 0);
    std::vector<std::string> argv = {c.tool};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back(image);
    const auto made = testutil::Run(argv);
    ASSERT_EQ(made.exitCode, 0) << made.output;

    platform::VolumeLocation where;
    where.imagePath = image;
    where.byteLength = static_cast<uint64_t>(c.mib) << 20;
    platform::VolumeMarks marks;
    platform::TakeVolumeMarks(where, &marks);
    EXPECT_TRUE(marks.taken && marks.read);
    EXPECT_EQ(marks.fileSystem, c.fileSystem);
    EXPECT_EQ(marks.label, c.label);
    EXPECT_EQ(marks.digest, 0u) << "a known file system is told by its marks, not its bytes";
    const auto fields = Blkid(image);
    ASSERT_TRUE(fields.count("UUID")) << c.name;
    EXPECT_EQ(Digits(marks.serial), Digits(fields.at("UUID")));
    if (*c.label) {
      EXPECT_EQ(marks.label, fields.count("LABEL") ? fields.at("LABEL") : std::string());
    }
  }
}

// The partition table's identity as blkid reads it (PTUUID), and a volume
// read as a window of its disk's image.
TEST(DiskMarks, TableIdentityAsBlkidReadsIt) {
  VT_REQUIRE_TOOL("blkid");
  VT_REQUIRE_TOOL("sfdisk");
  VT_REQUIRE_TOOL("mkfs.fat");
  testutil::TempDir dir("diskmarks");
  const struct Case {
    const char* name;
    const char* table;
  } cases[] = {
      {"mbr", "label: dos\nlabel-id: 0x5eed1234\nstart=2048, size=10240, type=6\n"},
      {"gpt",
       "label: gpt\nlabel-id: 01234567-89AB-CDEF-0123-456789ABCDEF\nstart=2048, size=10240, "
       "type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = dir.file(std::string(c.name) + ".img");
    ASSERT_EQ(testutil::Run({"truncate", "-s", "8M", image}).exitCode, 0);
    testutil::WriteFile(image + ".table", c.table);
    ASSERT_EQ(testutil::Shell("sfdisk -q '" + image + "' < '" + image + ".table'").exitCode, 0);
    ASSERT_EQ(testutil::Run({"mkfs.fat", "-F", "16", "-s", "1", "-i", "0C0FFEE0", "--offset", "2048", image, "5120"})
                  .exitCode,
              0);
    platform::DiskMarks marks;
    platform::TakeDiskMarks(image, 512, &marks);
    EXPECT_TRUE(marks.tableRead);
    EXPECT_FALSE(marks.loop);
    EXPECT_TRUE(marks.hardware.empty());
    const std::string ptuuid = Blkid(image)["PTUUID"];
    ASSERT_FALSE(ptuuid.empty());
    char text[40];
    if (std::string(c.name) == "mbr") {
      EXPECT_TRUE(marks.mbr);
      EXPECT_FALSE(marks.gpt);
      snprintf(text, sizeof text, "%08X", marks.mbrSignature);
    } else {
      // The protective MBR is there too; the GUID is stored mixed-endian.
      EXPECT_TRUE(marks.gpt);
      const uint8_t* g = marks.gptGuid;
      snprintf(text, sizeof text, "%08X%04X%04X", ReadLE32(g), ReadLE16(g + 4), ReadLE16(g + 6));
      for (int i = 8; i < 16; ++i) snprintf(text + 16 + 2 * (i - 8), 3, "%02X", g[i]);
    }
    EXPECT_EQ(std::string(text), Digits(ptuuid));

    platform::VolumeLocation where;
    where.imagePath = image;
    where.byteOffset = 2048 * 512;
    where.byteLength = 10240 * 512;
    platform::VolumeMarks volume;
    platform::TakeVolumeMarks(where, &volume);
    EXPECT_EQ(volume.fileSystem, "FAT");
    EXPECT_EQ(volume.serial, "0C0FFEE0");
  }
}

// Bytes a disk may hold in place of a boot sector or a table: nothing is
// read past them, and what names no file system is told by its digest.
TEST(VolumeMarks, DamagedBytesAreNeverReadPast) {
  std::vector<uint8_t> fat(512, 0);
  memcpy(&fat[3], "MSDOS5.0", 8);
  WriteLE16(&fat[11], 512);
  fat[13] = 1;
  WriteLE16(&fat[14], 1);
  fat[16] = 2;
  WriteLE16(&fat[0x16], 32);
  fat[510] = 0x55;
  fat[511] = 0xAA;
  auto with = [](std::vector<uint8_t> bytes, size_t at, uint8_t value) {
    bytes[at] = value;
    return bytes;
  };
  std::vector<uint8_t> ntfsShort(100, 0);
  memcpy(&ntfsShort[3], "NTFS    ", 8);
  std::vector<uint8_t> extShort(1500, 0);
  WriteLE16(&extShort[1024 + 0x38], 0xEF53);
  const struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* fileSystem;
    const char* serial;
  } cases[] = {
      {"nothing", {}, "", ""},
      {"an NTFS name in 100 bytes", ntfsShort, "", ""},
      {"an ext magic number in 1500 bytes", extShort, "", ""},
      {"a FAT boot sector without its extended fields", fat, "FAT", ""},
      {"a FAT boot sector with a serial and no label", with(with(fat, 0x26, 0x28), 0x27, 0x42), "FAT", "00000042"},
      {"a sector size of 0", with(fat, 12, 0), "", ""},
      {"three sectors per cluster", with(fat, 13, 3), "", ""},
      {"no 55 AA", with(fat, 511, 0), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::VolumeMarks marks;
    platform::ParseVolumeMarks(c.bytes.data(), c.bytes.size(), &marks);
    EXPECT_EQ(marks.fileSystem, c.fileSystem);
    EXPECT_EQ(marks.serial, c.serial);
    EXPECT_TRUE(marks.label.empty());
    EXPECT_EQ(marks.digest != 0, *c.fileSystem == '\0');
  }
  // A GPT signature whose header the bytes do not hold whole is no GPT.
  std::vector<uint8_t> table(600, 0);
  memcpy(&table[512], "EFI PART", 8);
  platform::DiskMarks disk;
  platform::ParseTableMarks(table.data(), table.size(), 512, &disk);
  EXPECT_FALSE(disk.gpt);
  EXPECT_FALSE(disk.mbr);
  table.resize(1024);
  platform::ParseTableMarks(table.data(), table.size(), 512, &disk);
  EXPECT_TRUE(disk.gpt);
  platform::ParseTableMarks(table.data(), table.size(), 4096, &disk);
  EXPECT_FALSE(disk.gpt);
}

// What differs between two sets of marks is said; equal marks say nothing.
TEST(VolumeMarks, DifferencesAreNamed) {
  platform::DiskMarks a, b;
  a.loop = b.loop = true;
  a.backingIno = 12;
  b.backingIno = 13;
  EXPECT_EQ(platform::DiskMarksDifference(a, a), "");
  EXPECT_EQ(platform::DiskMarksDifference(a, b), "the file behind the loop device");
  b = a;
  b.mbr = a.mbr = true;
  b.mbrSignature = 7;
  b.hardware = "usb-serial=1;";
  EXPECT_EQ(platform::DiskMarksDifference(a, b), "its serial number or model, its partition table's disk signature");
  platform::VolumeMarks x, y;
  x.taken = y.taken = x.read = y.read = true;
  x.fileSystem = "FAT";
  y.fileSystem = "NTFS";
  EXPECT_EQ(platform::VolumeMarksDifference(x, x), "");
  EXPECT_EQ(platform::VolumeMarksDifference(x, y), "its file system (FAT when chosen, NTFS now)");
  // Content of no file system known here: its digest, unless none was taken
  // (a mounted one, which its own unmount may rewrite).
  platform::VolumeMarks raw = x, rewritten = x;
  raw.fileSystem = rewritten.fileSystem = "";
  raw.digest = 5;
  rewritten.digest = 6;
  EXPECT_EQ(platform::VolumeMarksDifference(raw, rewritten), "its content");
  raw.digest = 0;
  EXPECT_EQ(platform::VolumeMarksDifference(raw, rewritten), "");
  platform::VolumeExpectation chosen, now;
  chosen.marked = now.marked = true;
  chosen.volumeMarks = x;
  now.volumeMarks = y;
  EXPECT_EQ(platform::ExpectationDifference(chosen, now), "the volume (its file system (FAT when chosen, NTFS now))");
  EXPECT_EQ(platform::ExpectationDifference(chosen, now, false), "");
  EXPECT_EQ(platform::ExpectationDifference(chosen, chosen.DiskOnly(), false), "");
}

}  // namespace
