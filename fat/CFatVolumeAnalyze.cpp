#include "fat/CFatVolumeAnalyze.h"

#include <cstring>
#include <vector>

#include "fat/CFATDBR.h"
#include "fat/CFATVolumeLabelReader.h"
#include "fat/FatEngineRow.h"
#include "include/ByteOrder.h"
#include "storage/VolumeAnalyserRegistry.h"

CFatVolumeAnalyze::CFatVolumeAnalyze(IStorageDevice* device, uint64_t start) {
  std::vector<uint8_t> sector;
  if (!ReadBootSector(device, start, sector)) return;
  CFATDBR dbr(sector.data(), int(sector.size()));
  if (dbr.GetFATType() == CFATDBR::kTypeFAT16)
    m_type = EFileSystemType::FAT16;
  else if (dbr.GetFATType() == CFATDBR::kTypeFAT32)
    m_type = EFileSystemType::FAT32;
  else
    return;
  m_sectorCount = dbr.GetTotalSectors();
  CFATVolumeLabelReader reader(device);
  reader.ReadLabel(start, dbr, m_label, sizeof m_label);
  m_label[sizeof m_label - 1] = 0;
}

namespace {

constexpr int kLabelBytes = 100;

// FAT16 or FAT32 (never FAT12).
EFileSystemType FatBootSectorType(const uint8_t* sector, int sectorSize) {
  const CFATDBR fat(sector, sectorSize);
  if (fat.GetFATType() == CFATDBR::kTypeFAT16) return EFileSystemType::FAT16;
  if (fat.GetFATType() == CFATDBR::kTypeFAT32) return EFileSystemType::FAT32;
  return EFileSystemType::Unknown;
}

uint64_t FatBootSectorTotalSectors(const uint8_t* sector, int sectorSize) {
  const CFATDBR fat(sector, sectorSize);
  return fat.IsValid() ? fat.GetTotalSectors() : 0;
}

// FAT12 too: an image file of a floppy's FAT12 is read in the sectors its
// boot sector names.
uint32_t FatBootSectorSectorSize(const uint8_t* sector) {
  CFATDBR fat(sector, static_cast<int>(ReadLE16(sector + 11)));
  fat.AcceptFAT12();
  return fat.IsValid() ? fat.GetBytesPerSector() : 0;
}

bool ReadFatVolumeLabel(IStorageDevice* device, char* out) {
  std::vector<uint8_t> sector;
  if (!out || !CBootSectorVolumeAnalyze::ReadBootSector(device, 0, sector)) return false;
  const CFATDBR dbr(sector.data(), int(sector.size()));
  if (dbr.GetFATType() != CFATDBR::kTypeFAT16 && dbr.GetFATType() != CFATDBR::kTypeFAT32) return false;
  char label[kLabelBytes] = {};
  CFATVolumeLabelReader reader(device);
  if (!reader.ReadLabel(0, dbr, label, sizeof label)) return false;
  memcpy(out, label, kLabelBytes);
  out[kLabelBytes - 1] = 0;
  return true;
}

}  // namespace

void RegisterFatVolumeAnalyser() {
  VolumeAnalyser fat;
  fat.order = 1;
  fat.types[0] = EFileSystemType::FAT12;
  fat.types[1] = EFileSystemType::FAT16;
  fat.types[2] = EFileSystemType::FAT32;
  fat.analyse = [](IStorageDevice* device, uint64_t start) -> IVolume* { return new CFatVolumeAnalyze(device, start); };
  fat.bootSectorType = FatBootSectorType;
  fat.bootSectorTotalSectors = FatBootSectorTotalSectors;
  fat.label = ReadFatVolumeLabel;
  fat.bootSectorSectorSize = FatBootSectorSectorSize;
  RegisterVolumeAnalyser(fat);
}
