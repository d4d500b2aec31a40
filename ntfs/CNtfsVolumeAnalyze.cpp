#include "ntfs/CNtfsVolumeAnalyze.h"

#include <cstring>
#include <vector>

#include "ntfs/CNTFSDBR.h"
#include "ntfs/CNTFSVolumeNameReader.h"
#include "ntfs/NTFSEngineRow.h"
#include "storage/IStorageDevice.h"
#include "storage/VolumeAnalyserRegistry.h"

CNtfsVolumeAnalyze::CNtfsVolumeAnalyze(IStorageDevice* device, uint64_t start) {
  std::vector<uint8_t> sector;
  if (!ReadBootSector(device, start, sector)) return;
  CNTFSDBR dbr;
  if (!dbr.SetFromSector(sector.data())) return;
  m_type = EFileSystemType::NTFS;
  uint64_t bytes = 0;
  if (!__builtin_mul_overflow(dbr.GetTotalSectors(), uint64_t(dbr.GetBytesPerSector()), &bytes))
    m_sectorCount = bytes / sector.size();
  char name[kNTFSVolumeNameBytes] = {};
  CNTFSVolumeNameReader reader(device);
  if (reader.ReadVolumeName(start, dbr, name)) {
    name[sizeof name - 1] = 0;
    memcpy(m_label, name, strnlen(name, sizeof name));
  }
}

namespace {

constexpr int kLabelBytes = 100;

EFileSystemType NtfsBootSectorType(const uint8_t* sector, int) {
  return IsValidNTFSBootSector(sector) ? EFileSystemType::NTFS : EFileSystemType::Unknown;
}

uint64_t NtfsBootSectorTotalSectors(const uint8_t* sector, int) {
  CNTFSDBR dbr;
  return dbr.SetFromSector(sector) ? dbr.GetTotalSectors() : 0;
}

uint32_t NtfsBootSectorSectorSize(const uint8_t* sector) {
  CNTFSDBR dbr;
  return dbr.SetFromSector(sector) ? dbr.GetBytesPerSector() : 0;
}

bool ReadNtfsVolumeLabel(IStorageDevice* device, char* out) {
  std::vector<uint8_t> sector;
  if (!out || !CBootSectorVolumeAnalyze::ReadBootSector(device, 0, sector)) return false;
  CNTFSDBR dbr;
  if (!HasNTFSSignature(sector.data()) || !dbr.SetFromSector(sector.data())) return false;
  char name[kNTFSVolumeNameBytes] = {};
  CNTFSVolumeNameReader reader(device);
  if (!reader.ReadVolumeName(0, dbr, name)) return false;
  name[sizeof name - 1] = 0;
  memset(out, 0, kLabelBytes);
  memcpy(out, name, strnlen(name, sizeof name));
  return true;
}

}  // namespace

void RegisterNTFSVolumeAnalyser() {
  VolumeAnalyser ntfs;
  ntfs.order = 0;
  ntfs.types[0] = EFileSystemType::NTFS;
  ntfs.analyse = [](IStorageDevice* device, uint64_t start) -> IVolume* {
    return new CNtfsVolumeAnalyze(device, start);
  };
  ntfs.bootSectorType = NtfsBootSectorType;
  ntfs.bootSectorTotalSectors = NtfsBootSectorTotalSectors;
  ntfs.label = ReadNtfsVolumeLabel;
  ntfs.bootSectorSectorSize = NtfsBootSectorSectorSize;
  RegisterVolumeAnalyser(ntfs);
}
