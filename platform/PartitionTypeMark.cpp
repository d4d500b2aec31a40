#include "platform/PartitionTypeMark.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include "include/ByteOrder.h"
#include "platform/RawDisk.h"
#include "libs/runlog/RunLog.h"

namespace platform {

namespace {

constexpr uint8_t kNtfsMbrType = 0x07;
// EBD0A0A2-B9E5-4433-87C0-68B6B72699C7 as GPT stores it.
constexpr uint8_t kBasicDataType[16] = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                        0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
// Extended boot records followed at most; a longer chain is a loop.
constexpr int kMaxLogicalEntries = 128;
// GPT entry arrays larger than this are not believed.
constexpr uint64_t kMaxGptArrayBytes = 4u << 20;

bool Fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

bool IsExtendedType(uint8_t type) {
  return type == 0x05 || type == 0x0F || type == 0x85;
}

// The disk of the volume, open for the marking: checked to be the expected
// disk on the descriptor itself, read strictly, written sector by sector.
class TableDisk {
 public:
  ~TableDisk() {
    if (m_fd >= 0) close(m_fd);
  }

  bool Open(const LetteredVolume& v, const VolumeExpectation& expect, std::string* why) {
    m_fd = open(v.diskPath.c_str(), O_RDWR | O_CLOEXEC);
    if (m_fd < 0) return Fail(why, v.diskPath + " did not open for writing: " + strerror(errno));
    int ss = 512;
    uint64_t bytes = 0;
    struct stat st;
    if (!QueryGeometry(m_fd, &ss, &bytes, &m_block) || fstat(m_fd, &st) != 0)
      return Fail(why, v.diskPath + ": its size cannot be told");
    DiskIdentity now;
    now.kind = m_block ? DiskIdentity::Kind::BlockDevice : DiskIdentity::Kind::ImageFile;
    now.first = m_block ? static_cast<uint64_t>(st.st_rdev) : static_cast<uint64_t>(st.st_dev);
    now.second = m_block ? bytes : static_cast<uint64_t>(st.st_ino);
    if (now != expect.disk) return Fail(why, v.diskPath + " holds another disk now");
    m_sectorSize = static_cast<uint32_t>(v.diskSectorSize);
    if (m_sectorSize < 512 || (m_sectorSize & (m_sectorSize - 1)) != 0)
      return Fail(why, "the sector size " + std::to_string(m_sectorSize) + " is not one a disk has");
    m_sectors = bytes / m_sectorSize;
    return true;
  }

  uint32_t SectorSize() const { return m_sectorSize; }
  uint64_t Sectors() const { return m_sectors; }

  bool Read(uint64_t lba, uint64_t count, std::vector<uint8_t>* out, std::string* why) const {
    if (count == 0 || lba >= m_sectors || count > m_sectors - lba)
      return Fail(why, "the table names sector " + std::to_string(lba) + ", outside the disk");
    out->assign(static_cast<size_t>(count * m_sectorSize), 0);
    size_t done = 0;
    while (done < out->size()) {
      const ssize_t n =
          pread(m_fd, out->data() + done, out->size() - done, static_cast<off_t>(lba * m_sectorSize + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Fail(why, "the read of sector " + std::to_string(lba) + " failed");
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // Writes whole sectors read before in this call, makes them reach the
  // disk and reads them back.
  bool Write(uint64_t lba, const uint8_t* data, uint64_t count, std::string* why) const {
    const size_t bytes = static_cast<size_t>(count * m_sectorSize);
    size_t done = 0;
    while (done < bytes) {
      const ssize_t n = pwrite(m_fd, data + done, bytes - done, static_cast<off_t>(lba * m_sectorSize + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Fail(why, "the write of sector " + std::to_string(lba) + " failed: " + strerror(errno));
      done += static_cast<size_t>(n);
    }
    if (fsync(m_fd) != 0) return Fail(why, "the table could not be flushed: " + std::string(strerror(errno)));
    if (m_block) ioctl(m_fd, BLKFLSBUF, 0);
    std::vector<uint8_t> back;
    if (!Read(lba, count, &back, why)) return false;
    if (memcmp(back.data(), data, bytes) != 0)
      return Fail(why, "sector " + std::to_string(lba) + " did not read back as written");
    return true;
  }

 private:
  int m_fd = -1;
  bool m_block = false;
  uint32_t m_sectorSize = 512;
  uint64_t m_sectors = 0;
};

// What the planner reads and decides from.
struct Plan {
  const TableSectorReader& read;
  uint32_t sectorSize;
  uint64_t diskSectors;
  uint64_t start;
  uint64_t count;
  PartitionTypeMark* mark;
  std::vector<TableSectorEdit>* edits;
  std::string* why;

  bool Read(uint64_t lba, uint64_t sectors, std::vector<uint8_t>* out) const {
    if (sectors == 0 || lba >= diskSectors || sectors > diskSectors - lba)
      return Fail(why, "the table names sector " + std::to_string(lba) + ", outside the disk");
    if (!read(lba, sectors, out, why)) return false;
    if (out->size() != sectors * sectorSize) return Fail(why, "a short read of sector " + std::to_string(lba));
    return true;
  }
};

// Sets the type byte at `offset` of sector `lba` (held in `sector`).
bool SetMbrType(const Plan& plan, uint64_t lba, std::vector<uint8_t> sector, size_t offset) {
  if (sector[offset] == kNtfsMbrType) {
    *plan.mark = PartitionTypeMark::AlreadySet;
    return true;
  }
  LogInfo("Partition table: entry type 0x%02x at sector %llu becomes 0x%02x", sector[offset],
          static_cast<unsigned long long>(lba), kNtfsMbrType);
  sector[offset] = kNtfsMbrType;
  plan.edits->push_back({lba, std::move(sector)});
  *plan.mark = PartitionTypeMark::Marked;
  return true;
}

// One copy of a GPT: its header sector and its entry array.
struct GptCopy {
  uint64_t headerLba = 0;
  std::vector<uint8_t> header;  // the whole sector
  uint32_t headerSize = 0;
  uint64_t arrayLba = 0;
  uint32_t entries = 0;
  uint32_t entrySize = 0;
  std::vector<uint8_t> array;  // whole sectors
};

bool ReadGptCopy(const Plan& plan, uint64_t lba, GptCopy* copy) {
  copy->headerLba = lba;
  if (!plan.Read(lba, 1, &copy->header)) return false;
  uint8_t* h = copy->header.data();
  const std::string where = "the GPT header at sector " + std::to_string(lba);
  if (memcmp(h, "EFI PART", 8) != 0) return Fail(plan.why, where + " has no signature");
  copy->headerSize = ReadLE32(h + 12);
  if (copy->headerSize < 92 || copy->headerSize > plan.sectorSize) return Fail(plan.why, where + " has a bad size");
  std::vector<uint8_t> zeroed(h, h + copy->headerSize);
  WriteLE32(zeroed.data() + 16, 0);
  if (GptCrc32(zeroed.data(), zeroed.size()) != ReadLE32(h + 16)) return Fail(plan.why, where + " fails its checksum");
  if (ReadLE64(h + 24) != lba) return Fail(plan.why, where + " names another sector as its own");
  copy->arrayLba = ReadLE64(h + 72);
  copy->entries = ReadLE32(h + 80);
  copy->entrySize = ReadLE32(h + 84);
  if (copy->entrySize < 128 || copy->entrySize % 8 != 0 || copy->entries == 0)
    return Fail(plan.why, where + " has a bad entry array");
  const uint64_t bytes = uint64_t{copy->entries} * copy->entrySize;
  if (bytes > kMaxGptArrayBytes) return Fail(plan.why, where + " has an entry array too large");
  const uint64_t sectors = (bytes + plan.sectorSize - 1) / plan.sectorSize;
  if (!plan.Read(copy->arrayLba, sectors, &copy->array)) return false;
  if (GptCrc32(copy->array.data(), static_cast<size_t>(bytes)) != ReadLE32(h + 88))
    return Fail(plan.why, "the GPT entry array at sector " + std::to_string(copy->arrayLba) + " fails its checksum");
  return true;
}

const uint8_t* GptEntry(const GptCopy& copy, uint32_t index) {
  return copy.array.data() + static_cast<size_t>(index) * copy.entrySize;
}

// Sets the entry's type to basic data in this copy: the sector of the
// array that holds the entry's type, then the header with both checksums.
void EditGptCopy(const Plan& plan, GptCopy copy, uint32_t index) {
  const size_t at = static_cast<size_t>(index) * copy.entrySize;
  memcpy(copy.array.data() + at, kBasicDataType, sizeof kBasicDataType);
  const size_t arrayBytes = static_cast<size_t>(uint64_t{copy.entries} * copy.entrySize);
  uint8_t* h = copy.header.data();
  WriteLE32(h + 88, GptCrc32(copy.array.data(), arrayBytes));
  WriteLE32(h + 16, 0);
  WriteLE32(h + 16, GptCrc32(h, copy.headerSize));
  const uint32_t ss = plan.sectorSize;
  for (uint64_t sector = at / ss; sector <= (at + sizeof kBasicDataType - 1) / ss; ++sector) {
    const auto first = copy.array.begin() + static_cast<std::ptrdiff_t>(sector * ss);
    plan.edits->push_back({copy.arrayLba + sector, std::vector<uint8_t>(first, first + ss)});
  }
  plan.edits->push_back({copy.headerLba, std::move(copy.header)});
}

bool PlanGpt(const Plan& plan) {
  GptCopy primary;
  if (!ReadGptCopy(plan, 1, &primary)) return false;
  const uint64_t lastLba = plan.start + plan.count - 1;
  static const uint8_t kUnused[16] = {};
  uint32_t index = primary.entries;
  for (uint32_t i = 0; i < primary.entries && index == primary.entries; ++i) {
    const uint8_t* e = GptEntry(primary, i);
    if (memcmp(e, kUnused, 16) != 0 && ReadLE64(e + 32) == plan.start && ReadLE64(e + 40) == lastLba) index = i;
  }
  if (index == primary.entries) return true;  // no entry names the extent
  if (memcmp(GptEntry(primary, index), kBasicDataType, 16) == 0) {
    *plan.mark = PartitionTypeMark::AlreadySet;
    return true;
  }
  // Both copies must check out and agree on the entry before either is written.
  GptCopy backup;
  if (!ReadGptCopy(plan, ReadLE64(primary.header.data() + 32), &backup)) return false;
  if (backup.headerLba == primary.headerLba || backup.entries != primary.entries ||
      backup.entrySize != primary.entrySize ||
      memcmp(GptEntry(backup, index), GptEntry(primary, index), primary.entrySize) != 0)
    return Fail(plan.why, "the two copies of the GPT differ in the volume's entry");
  LogInfo("Partition table: GPT entry %u becomes Microsoft basic data", index + 1);
  // The backup first: a primary that is written is never the only good copy.
  EditGptCopy(plan, std::move(backup), index);
  EditGptCopy(plan, std::move(primary), index);
  *plan.mark = PartitionTypeMark::Marked;
  return true;
}

bool PlanMbr(const Plan& plan) {
  std::vector<uint8_t> mbr;
  if (!plan.Read(0, 1, &mbr)) return false;
  if (mbr[510] != 0x55 || mbr[511] != 0xAA) return true;  // no table
  for (int i = 0; i < 4; ++i)
    if (mbr[446 + 16 * i + 4] == 0xEE) return PlanGpt(plan);
  std::vector<uint64_t> extended;
  for (int i = 0; i < 4; ++i) {
    const size_t e = 446 + 16 * static_cast<size_t>(i);
    const uint8_t type = mbr[e + 4];
    const uint64_t start = ReadLE32(&mbr[e + 8]);
    const uint64_t count = ReadLE32(&mbr[e + 12]);
    if (type == 0 || count == 0) continue;
    if (IsExtendedType(type)) {
      extended.push_back(start);
      continue;
    }
    if (start == plan.start && count == plan.count) return SetMbrType(plan, 0, std::move(mbr), e + 4);
  }
  // Logical entries: one in each extended boot record of the chain. A
  // chain that breaks off names no more entries.
  for (const uint64_t base : extended) {
    std::set<uint64_t> seen;
    uint64_t ebr = base;
    for (int step = 0; step < kMaxLogicalEntries && seen.insert(ebr).second; ++step) {
      std::vector<uint8_t> sector;
      std::string readWhy;
      const Plan quiet{plan.read,  plan.sectorSize, plan.diskSectors, plan.start,
                       plan.count, plan.mark,       plan.edits,       &readWhy};
      if (!quiet.Read(ebr, 1, &sector) || sector[510] != 0x55 || sector[511] != 0xAA) break;
      const uint8_t type = sector[446 + 4];
      const uint64_t count = ReadLE32(&sector[446 + 12]);
      if (type != 0 && !IsExtendedType(type) && count == plan.count && ebr + ReadLE32(&sector[446 + 8]) == plan.start)
        return SetMbrType(plan, ebr, std::move(sector), 446 + 4);
      const uint8_t nextType = sector[462 + 4];
      const uint64_t next = ReadLE32(&sector[462 + 8]);
      if (!IsExtendedType(nextType) || next == 0) break;
      ebr = base + next;
    }
  }
  return true;
}

}  // namespace

uint32_t GptCrc32(const uint8_t* data, size_t size) {
  struct Table {
    uint32_t v[256];
    Table() {
      for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        v[i] = c;
      }
    }
  };
  static const Table table;
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) crc = table.v[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

bool PlanNtfsTypeMark(const TableSectorReader& read, uint32_t sectorSize, uint64_t diskSectors, uint64_t startSector,
                      uint64_t sectorCount, PartitionTypeMark* mark, std::vector<TableSectorEdit>* edits,
                      std::string* why) {
  *mark = PartitionTypeMark::NoEntry;
  edits->clear();
  if (sectorSize < 512 || sectorSize > 65536 || (sectorSize & (sectorSize - 1)) != 0)
    return Fail(why, "the sector size " + std::to_string(sectorSize) + " is not one a disk has");
  // A volume that starts at sector 0 has no table in front of it.
  if (startSector == 0 || sectorCount == 0) return true;
  if (startSector >= diskSectors || sectorCount > diskSectors - startSector)
    return Fail(why, "the volume does not fit its disk");
  const Plan plan{read, sectorSize, diskSectors, startSector, sectorCount, mark, edits, why};
  if (PlanMbr(plan)) return true;
  edits->clear();
  *mark = PartitionTypeMark::NoEntry;
  return false;
}

bool MarkPartitionNtfs(char letter, const VolumeExpectation& expect, PartitionTypeMark* mark, std::string* why) {
  PartitionTypeMark dummy;
  if (!mark) mark = &dummy;
  *mark = PartitionTypeMark::NoEntry;
  if (!VerifyVolumeIdentity(letter, expect, why)) return false;
  LetteredVolume v;
  if (!GetLetteredVolume(letter, &v)) return Fail(why, "no volume has this letter now");
  if (!v.mountPoints.empty()) return Fail(why, "the volume is mounted");
  if (v.startSector == 0 || v.sectorCount == 0) return true;
  TableDisk disk;
  if (!disk.Open(v, expect, why)) return false;
  std::vector<TableSectorEdit> edits;
  const TableSectorReader read = [&disk](uint64_t lba, uint64_t count, std::vector<uint8_t>* out, std::string* w) {
    return disk.Read(lba, count, out, w);
  };
  if (!PlanNtfsTypeMark(read, disk.SectorSize(), disk.Sectors(), v.startSector, v.sectorCount, mark, &edits, why))
    return false;
  for (const TableSectorEdit& edit : edits)
    if (!disk.Write(edit.lba, edit.bytes.data(), 1, why)) return false;
  return true;
}

}  // namespace platform
