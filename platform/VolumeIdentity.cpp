#include "platform/VolumeIdentity.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/loop.h>
#include <linux/major.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "include/ByteOrder.h"
#include "platform/MountTable.h"
#include "platform/RawDisk.h"

namespace platform {

namespace {

TargetState Answer(TargetState state, std::string* why, const std::string& text) {
  if (why) *why = text;
  return state;
}

std::string Hex(const uint8_t* bytes, size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  return out;
}

// Stored text with its padding (blanks, NULs) cut off the end.
std::string Padded(const uint8_t* bytes, size_t count) {
  std::string text(reinterpret_cast<const char*>(bytes), count);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

// A stored little-endian number as hex digits, most significant first (as
// blkid and the systems that made the volume show it).
std::string HexLE(const uint8_t* bytes, size_t count) {
  std::string out;
  char digits[3];
  for (size_t i = count; i-- > 0;) {
    snprintf(digits, sizeof digits, "%02X", bytes[i]);
    out += digits;
  }
  return out;
}

uint64_t Digest(const uint8_t* bytes, size_t count) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (size_t i = 0; i < count; ++i) {
    h ^= bytes[i];
    h *= 1099511628211ull;
  }
  return h;
}

bool IsPowerOfTwo(uint32_t v) {
  return v != 0 && (v & (v - 1)) == 0;
}

// The FAT boot sector's marks; false when `b` (512 bytes) is none.
bool ParseFat(const uint8_t* b, VolumeMarks* out) {
  const uint16_t bytesPerSector = ReadLE16(b + 11);
  if (b[510] != 0x55 || b[511] != 0xAA) return false;
  if (bytesPerSector < 512 || bytesPerSector > 4096 || !IsPowerOfTwo(bytesPerSector)) return false;
  if (!IsPowerOfTwo(b[13]) || ReadLE16(b + 14) == 0 || b[16] == 0) return false;
  out->fileSystem = "FAT";
  // FAT32 keeps its extended fields behind its larger parameter block.
  const size_t at = ReadLE16(b + 0x16) == 0 ? 0x42 : 0x26;
  if (b[at] == 0x28 || b[at] == 0x29) out->serial = HexLE(b + at + 1, 4);
  if (b[at] == 0x29) out->label = Padded(b + at + 5, 11);
  return true;
}

void ReadHardwareMarks(dev_t rdev, std::string* out) {
  char base[64];
  snprintf(base, sizeof base, "/sys/dev/block/%u:%u", major(rdev), minor(rdev));
  const std::string sys = base;
  std::string text;
  auto add = [&text](const char* name, const std::string& value) {
    if (!value.empty()) text += std::string(name) + "=" + value + ";";
  };
  for (const char* name :
       {"wwid", "serial", "device/wwid", "device/serial", "device/cid", "device/vendor", "device/model", "device/rev"})
    add(name, ReadSysLine(sys + "/" + name));
  // A USB disk's serial number is its USB device's, some levels up.
  char real[PATH_MAX];
  if (!realpath((sys + "/device").c_str(), real)) return void(*out = text);
  std::string dir = real;
  while (dir.size() > 1) {
    struct stat st;
    if (stat((dir + "/idVendor").c_str(), &st) == 0) {
      add("usb-vendor", ReadSysLine(dir + "/idVendor"));
      add("usb-product", ReadSysLine(dir + "/idProduct"));
      add("usb-serial", ReadSysLine(dir + "/serial"));
      break;
    }
    dir.erase(dir.rfind('/'));
  }
  *out = text;
}

}  // namespace

VolumeExpectation VolumeExpectation::DiskOnly() const {
  VolumeExpectation e = *this;
  e.volumeMarks = VolumeMarks();
  if (e.startSector < 2) e.diskMarks.table = false;
  return e;
}

void ParseTableMarks(const uint8_t* head, size_t size, int sectorSize, DiskMarks* out) {
  out->mbr = false;
  out->mbrSignature = 0;
  out->gpt = false;
  memset(out->gptGuid, 0, sizeof out->gptGuid);
  if (size >= 512 && head[510] == 0x55 && head[511] == 0xAA) {
    out->mbr = true;
    out->mbrSignature = ReadLE32(head + 440);
  }
  if (sectorSize < 512) return;
  const size_t lba1 = static_cast<size_t>(sectorSize);
  if (size >= lba1 + 92 && memcmp(head + lba1, "EFI PART", 8) == 0) {
    out->gpt = true;
    memcpy(out->gptGuid, head + lba1 + 56, sizeof out->gptGuid);
  }
}

void ParseVolumeMarks(const uint8_t* head, size_t size, VolumeMarks* out) {
  out->fileSystem.clear();
  out->serial.clear();
  out->label.clear();
  out->digest = 0;
  if (size > kVolumeMarkBytes) size = kVolumeMarkBytes;
  if (size >= 512) {
    if (memcmp(head + 3, "NTFS    ", 8) == 0) {
      out->fileSystem = "NTFS";
      out->serial = HexLE(head + 0x48, 8);
      return;
    }
    if (memcmp(head + 3, "EXFAT   ", 8) == 0) {
      out->fileSystem = "exFAT";
      out->serial = HexLE(head + 0x64, 4);
      return;
    }
    if (memcmp(head, "XFSB", 4) == 0) {
      out->fileSystem = "XFS";
      out->serial = Hex(head + 32, 16);
      out->label = Padded(head + 108, 12);
      return;
    }
    if (ParseFat(head, out)) return;
  }
  if (size >= 2048) {
    const uint8_t* super = head + 1024;
    if (ReadLE16(super + 0x38) == 0xEF53) {
      out->fileSystem = "ext";
      out->serial = Hex(super + 0x68, 16);
      out->label = Padded(super + 0x78, 16);
      return;
    }
    if (super[0] == 'H' && (super[1] == '+' || super[1] == 'X')) {
      // Its creation date and the volume id of its Finder information.
      out->fileSystem = "HFS+";
      out->serial = Hex(super + 0x10, 4) + Hex(super + 0x50 + 24, 8);
      return;
    }
  }
  out->digest = Digest(head, size);
}

void TakeDiskMarks(const std::string& diskPath, int sectorSize, DiskMarks* out) {
  *out = DiskMarks();
  const int fd = open(diskPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISBLK(st.st_mode)) {
      ReadHardwareMarks(st.st_rdev, &out->hardware);
      if (major(st.st_rdev) == LOOP_MAJOR) {
        out->loop = true;
        loop_info64 info{};
        if (ioctl(fd, LOOP_GET_STATUS64, &info) == 0) {
          out->backingDev = info.lo_device;
          out->backingIno = info.lo_inode;
          out->backingOffset = info.lo_offset;
          out->backingLimit = info.lo_sizelimit;
        }
      }
    }
    close(fd);
  }
  if (sectorSize < 512 || sectorSize > 65536) return;
  std::unique_ptr<RawDisk> disk = RawDisk::Open(diskPath);
  if (!disk) return;
  const size_t want = std::min<uint64_t>(disk->ByteSize(), 2 * static_cast<uint64_t>(sectorSize));
  std::vector<uint8_t> head(want);
  if (want == 0 || disk->ReadAt(head.data(), 0, want) != 0) return;
  out->tableRead = true;
  ParseTableMarks(head.data(), head.size(), sectorSize, out);
}

void TakeVolumeMarks(const VolumeLocation& where, VolumeMarks* out) {
  *out = VolumeMarks();
  out->taken = true;
  std::unique_ptr<RawDisk> volume = !where.devicePath.empty()
                                        ? RawDisk::Open(where.devicePath)
                                        : RawDisk::OpenWindow(where.imagePath, where.byteOffset, where.byteLength);
  if (!volume) return;
  const size_t want = std::min<uint64_t>(volume->ByteSize(), kVolumeMarkBytes);
  std::vector<uint8_t> head(want);
  if (want == 0 || volume->ReadAt(head.data(), 0, want) != 0) return;
  out->read = true;
  ParseVolumeMarks(head.data(), head.size(), out);
}

std::string DiskMarksDifference(const DiskMarks& chosen, const DiskMarks& now) {
  std::string text;
  auto add = [&text](const char* what) { text += (text.empty() ? "" : ", ") + std::string(what); };
  if (chosen.hardware != now.hardware) add("its serial number or model");
  if (chosen.loop != now.loop || chosen.backingDev != now.backingDev || chosen.backingIno != now.backingIno ||
      chosen.backingOffset != now.backingOffset || chosen.backingLimit != now.backingLimit)
    add("the file behind the loop device");
  if (!chosen.table) return text;
  if (chosen.tableRead != now.tableRead)
    add(now.tableRead ? "its first sectors, unreadable before" : "its first sectors, unreadable now");
  if (chosen.mbr != now.mbr || chosen.mbrSignature != now.mbrSignature) add("its partition table's disk signature");
  if (chosen.gpt != now.gpt || memcmp(chosen.gptGuid, now.gptGuid, sizeof now.gptGuid) != 0) add("its GPT disk GUID");
  return text;
}

std::string VolumeMarksDifference(const VolumeMarks& chosen, const VolumeMarks& now) {
  std::string text;
  auto add = [&text](const std::string& what) { text += (text.empty() ? "" : ", ") + what; };
  if (chosen.read != now.read) add(now.read ? "its first bytes, unreadable before" : "its first bytes, unreadable now");
  if (chosen.fileSystem != now.fileSystem) {
    auto name = [](const std::string& fs) { return fs.empty() ? std::string("none known") : fs; };
    add("its file system (" + name(chosen.fileSystem) + " when chosen, " + name(now.fileSystem) + " now)");
  }
  if (chosen.serial != now.serial) add("its serial number");
  if (chosen.label != now.label) add("its label");
  // Content without a file system known here is told by its digest, when
  // one was taken.
  if (chosen.fileSystem.empty() && now.fileSystem.empty() && chosen.digest != 0 && chosen.digest != now.digest)
    add("its content");
  return text;
}

std::string ExpectationDifference(const VolumeExpectation& chosen, const VolumeExpectation& now, bool withVolume) {
  if (chosen.disk != now.disk) return "another disk";
  if (chosen.startSector != now.startSector || chosen.sectorCount != now.sectorCount) return "another start or size";
  if (chosen.marked != now.marked) return "what is known of the disk";
  if (chosen.sectorSize != now.sectorSize) return "the disk's sector size";
  std::string text = DiskMarksDifference(chosen.diskMarks, now.diskMarks);
  if (!text.empty()) return "the disk (" + text + ")";
  if (withVolume && chosen.volumeMarks.taken != now.volumeMarks.taken) return "what is known of the volume";
  if (withVolume && chosen.volumeMarks.taken) text = VolumeMarksDifference(chosen.volumeMarks, now.volumeMarks);
  return text.empty() ? text : "the volume (" + text + ")";
}

bool TakeVolumeExpectation(const LetteredVolume& v, VolumeExpectation* out) {
  DiskEntry now;
  if (v.diskPath.empty() || !ProbeDiskPath(v.diskPath, &now) || now.sectorCount == 0 || now.identity != v.disk)
    return false;
  VolumeExpectation e;
  e.disk = v.disk;
  e.startSector = v.startSector;
  e.sectorCount = v.sectorCount;
  e.marked = true;
  e.sectorSize = now.sectorSize;
  TakeDiskMarks(v.diskPath, now.sectorSize, &e.diskMarks);
  TakeVolumeMarks(v.location, &e.volumeMarks);
  // A mounted file system not known here may rewrite its first bytes when
  // it is unmounted (for the wipe's lock): its digest would tell a change
  // that is none. Its disk's marks and its extent identify it.
  if (!v.mountPoints.empty() && e.volumeMarks.fileSystem.empty()) e.volumeMarks.digest = 0;
  *out = e;
  return true;
}

bool TakeVolumeExpectation(char letter, VolumeExpectation* out) {
  LetteredVolume v;
  return GetLetteredVolume(letter, &v) && TakeVolumeExpectation(v, out);
}

TargetState CheckVolumeIdentity(char letter, const VolumeExpectation& expect, std::string* why) {
  using S = TargetState;
  LetteredVolume v;
  if (!GetLetteredVolume(letter, &v)) return Answer(S::kGone, why, "no volume has this letter now");
  DiskEntry now;
  if (v.diskPath.empty() || !ProbeDiskPath(v.diskPath, &now))
    return Answer(S::kGone, why, "its disk " + v.diskPath + " is gone");
  if (now.sectorCount == 0) return Answer(S::kGone, why, "its disk " + v.diskPath + " is gone (no medium)");
  if (v.disk != expect.disk) return Answer(S::kChanged, why, "the letter belongs to a volume of another disk");
  if (now.identity != expect.disk)
    return Answer(S::kChanged, why, "the disk node " + v.diskPath + " holds another disk now");
  if (v.startSector != expect.startSector || v.sectorCount != expect.sectorCount)
    return Answer(S::kChanged, why, "the volume's start or size changed");
  const uint64_t ss = static_cast<uint64_t>(now.sectorSize);
  if (expect.startSector > now.sectorCount || expect.sectorCount > now.sectorCount - expect.startSector)
    return Answer(S::kChanged, why, "the volume does not fit its disk");
  if (!v.location.devicePath.empty()) {
    struct stat st;
    if (stat(v.location.devicePath.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
      return Answer(S::kGone, why, v.location.devicePath + " is gone");
    bool found = false;
    for (const auto& part : PartitionNodesOf(v.diskPath)) {
      if (part.rdev != st.st_rdev) continue;
      if (part.startByte != expect.startSector * ss || part.byteLength != expect.sectorCount * ss)
        return Answer(S::kChanged, why, v.location.devicePath + " has another start or size now");
      found = true;
      break;
    }
    if (!found) return Answer(S::kChanged, why, v.location.devicePath + " is not a partition of " + v.diskPath);
  } else if (v.location.imagePath != v.diskPath || v.location.byteOffset != expect.startSector * ss ||
             v.location.byteLength != expect.sectorCount * ss) {
    return Answer(S::kChanged, why, "the volume's window moved");
  }
  if (expect.marked) {
    if (now.sectorSize != expect.sectorSize)
      return Answer(S::kChanged, why,
                    "the disk's sector size is " + std::to_string(now.sectorSize) + " bytes now, " +
                        std::to_string(expect.sectorSize) + " when chosen");
    DiskMarks marks;
    TakeDiskMarks(v.diskPath, now.sectorSize, &marks);
    const std::string differs = DiskMarksDifference(expect.diskMarks, marks);
    if (!differs.empty())
      return Answer(S::kChanged, why, "another disk is at " + v.diskPath + " now (" + differs + ")");
  }
  if (expect.volumeMarks.taken) {
    VolumeMarks marks;
    TakeVolumeMarks(v.location, &marks);
    const std::string differs = VolumeMarksDifference(expect.volumeMarks, marks);
    if (!differs.empty()) return Answer(S::kChanged, why, "the volume holds another file system now (" + differs + ")");
  }
  return S::kSame;
}

bool VerifyVolumeIdentity(char letter, const VolumeExpectation& expect, std::string* why) {
  return CheckVolumeIdentity(letter, expect, why) == TargetState::kSame;
}

bool VolumeDiskPresent(char letter, std::string* why) {
  auto gone = [why](const std::string& text) { return Answer(TargetState::kGone, why, text) == TargetState::kSame; };
  LetteredVolume v;
  if (!GetLetteredVolume(letter, &v)) return gone("no volume has this letter now");
  DiskEntry now;
  if (v.diskPath.empty() || !ProbeDiskPath(v.diskPath, &now)) return gone("its disk " + v.diskPath + " is gone");
  if (now.sectorCount == 0) return gone("its disk " + v.diskPath + " is gone (no medium)");
  if (now.identity != v.disk) return gone("its disk " + v.diskPath + " is gone (the node holds another disk)");
  return true;
}

}  // namespace platform
