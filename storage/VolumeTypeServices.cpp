#include "storage/VolumeTypeServices.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "storage/CDiskDevice.h"
#include "storage/CPartitionTableAnalyze.h"
#include "storage/CVolumeAnalyzeList.h"
#include "storage/IStorageDevice.h"
#include "storage/VolumeAnalyserRegistry.h"

namespace {

constexpr int kLabelBytes = 100;

// The dynamic-disk flag of a member disk: the disk device's own flag, or
// the partition tables' answer for any other device.
bool IsDynamicMember(IStorageDevice* disk) {
  if (auto* d = dynamic_cast<CDiskDevice*>(disk))
    if (d->IsDynamicDisk()) return true;
  return IsDynamicDisk(disk);
}

}  // namespace

EFileSystemType DetectFileSystemFromBootSector(const uint8_t* sector, int sectorSize) {
  if (!sector || sectorSize < 512) return EFileSystemType::Unknown;
  for (const VolumeAnalyser& analyser : GetVolumeAnalysers()) {
    if (!analyser.bootSectorType) continue;
    const EFileSystemType type = analyser.bootSectorType(sector, sectorSize);
    if (type != EFileSystemType::Unknown) return type;
  }
  return EFileSystemType::Unknown;
}

EFileSystemType MbrTypeToFileSystem(uint8_t type) {
  switch (type) {
    case 0x01:
    case 0x11:
      return EFileSystemType::FAT12;
    case 0x04:
    case 0x06:
    case 0x0E:
    case 0x14:
    case 0x16:
    case 0x1E:
      return EFileSystemType::FAT16;
    case 0x0B:
    case 0x0C:
    case 0x1B:
      return EFileSystemType::FAT32;
    case 0x07:
    case 0x17:
      return EFileSystemType::NTFS;
    case 0x82:
    case 0x83:
    case 0x85:
    case 0x8E:
    case 0x92:
    case 0x93:
      return EFileSystemType::Ext2;
    default:
      return EFileSystemType::Unknown;
  }
}

void GetFileSystemTypeName(EFileSystemType type, char* out) {
  if (!out) return;
  strcpy(out, VolumeListTypeName(type));
}

void GetDynamicVolumeTypeName(EDynamicVolumeType type, char* out) {
  if (!out) return;
  const char* text = "UNKNOWN";
  switch (type) {
    case EDynamicVolumeType::Simple: text = "SIMPLE"; break;
    case EDynamicVolumeType::Mirror: text = "MIRROR"; break;
    case EDynamicVolumeType::Spanned: text = "SPANNED"; break;
    case EDynamicVolumeType::Striped: text = "STRIPPED"; break;
    case EDynamicVolumeType::Raid5: text = "RAID5"; break;
    default: break;
  }
  strcpy(out, text);
}

uint64_t GetBootSectorTotalSectors(const uint8_t* sector, int sectorSize, EFileSystemType type) {
  if (!sector || sectorSize < 512) return 0;
  const VolumeAnalyser analyser = GetBootSectorAnalyser(type);
  return analyser.bootSectorTotalSectors ? analyser.bootSectorTotalSectors(sector, sectorSize) : 0;
}

bool GetVolumeLabelByType(IStorageDevice* device, EFileSystemType type, char* out, int size) {
  if (!out || size <= 0) return false;
  // Only the analyser that lists the type reads its label.
  const VolumeAnalyser analyser = GetBootSectorAnalyser(type);
  char label[kLabelBytes] = {};
  if (!analyser.Lists(type) || !analyser.label || !analyser.label(device, label)) return false;
  label[kLabelBytes - 1] = 0;
  snprintf(out, size_t(size), "%s", label);
  return true;
}

EFileSystemType AnalyseVolumeType(IStorageDevice* device, EFileSystemType current) {
  if (!device) return current;
  CVolumeAnalyzeList analysers(device, 0);
  IVolume* v = analysers.GetRecognizedVolume();
  if (v && v->GetFileSystemType() != EFileSystemType::Unknown) return v->GetFileSystemType();
  return current;
}

namespace {

// The signature of the Linux swap area at `start`: "SWAPSPACE2" (version 1,
// with a header), "SWAP-SPACE" (the old one), or null. Its ten bytes end
// the first page; pages are 4 KiB on most machines and up to 64 KiB on
// some.
const char* SwapSignatureAt(IStorageDevice* device, uint64_t start) {
  if (!device) return nullptr;
  const int sectorSize = device->GetSectorSize();
  if (sectorSize < 512 || (sectorSize & (sectorSize - 1)) != 0) return nullptr;
  std::vector<uint8_t> sector(static_cast<size_t>(sectorSize));
  for (const uint64_t page : {4096u, 8192u, 16384u, 65536u}) {
    const uint64_t at = page - 10;
    const uint64_t index = at / static_cast<uint64_t>(sectorSize);
    const size_t offset = static_cast<size_t>(at % static_cast<uint64_t>(sectorSize));
    if (offset + 10 > sector.size() || index >= device->GetSectorCount() - std::min(start, device->GetSectorCount()))
      continue;
    if (!device->ReadSectors(sector.data(), start + index, 1)) continue;
    for (const char* signature : {"SWAPSPACE2", "SWAP-SPACE"})
      if (memcmp(sector.data() + offset, signature, 10) == 0) return signature;
  }
  return nullptr;
}

}  // namespace

bool HoldsSwapSignature(IStorageDevice* device, uint64_t start) {
  return SwapSignatureAt(device, start) != nullptr;
}

bool ReadSwapLabel(IStorageDevice* device, uint64_t start, char* out, int size) {
  // Only a version 1 area has a header: the first 1024 bytes are left for
  // boot code; then version, last page and bad-page count (4 bytes each),
  // the UUID (16) and the label (16, padded with zeros).
  constexpr uint64_t kLabelAt = 1024 + 12 + 16;
  constexpr size_t kLabelBytes = 16;
  const char* signature = SwapSignatureAt(device, start);
  if (!out || size <= 0 || !signature || strcmp(signature, "SWAPSPACE2") != 0) return false;
  const int sectorSize = device->GetSectorSize();
  std::vector<uint8_t> sector(static_cast<size_t>(sectorSize));
  const uint64_t index = kLabelAt / static_cast<uint64_t>(sectorSize);
  const size_t offset = static_cast<size_t>(kLabelAt % static_cast<uint64_t>(sectorSize));
  if (offset + kLabelBytes > sector.size() || !device->ReadSectors(sector.data(), start + index, 1)) return false;
  const char* label = reinterpret_cast<const char*>(sector.data() + offset);
  const size_t length = strnlen(label, kLabelBytes);
  if (length == 0) return false;
  snprintf(out, static_cast<size_t>(size), "%.*s", static_cast<int>(length), label);
  return true;
}

const char* VolumeFileSystemName(IVolume* volume, IStorageDevice* device, uint64_t start) {
  if (volume && volume->GetFileSystemType() != EFileSystemType::Unknown) {
    const char* own = volume->GetFileSystemName();
    return own ? own : VolumeListTypeName(volume->GetFileSystemType());
  }
  return HoldsSwapSignature(device, start) ? "SWAP" : VolumeListTypeName(EFileSystemType::Unknown);
}

LdmVolumeServices MakeLdmVolumeServices() {
  LdmVolumeServices s;
  s.isDynamicDisk = IsDynamicMember;
  s.mbrTypeToFileSystem = MbrTypeToFileSystem;
  s.detectFromBootSector = DetectFileSystemFromBootSector;
  s.bootSectorTotalSectors = GetBootSectorTotalSectors;
  s.analyseVolume = AnalyseVolumeType;
  s.volumeLabel = GetVolumeLabelByType;
  s.dynamicVolumeTypeName = GetDynamicVolumeTypeName;
  return s;
}

void InstallLdmVolumeServices(char (*driveLetterOfVolumeGuid)(const uint8_t guid[16])) {
  LdmVolumeServices s = MakeLdmVolumeServices();
  s.driveLetterOfVolumeGuid = driveLetterOfVolumeGuid;
  SetLdmVolumeServices(s);
}
