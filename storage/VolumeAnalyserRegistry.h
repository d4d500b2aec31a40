// Where storage finds the volume analysers. The analysers read with the
// file-system engines' parsers, and the engines live in libraries above this
// one, so storage cannot name them: each engine registers its own, and the
// composition roots (the program's main, vtctl) call those registrations at
// start-up through RegisterVolumeAnalysers (analysers/VolumeAnalysers.h), as
// the engines' searches are registered in scan/ScanEngineRegistry.h. Until
// then no volume is recognised. The table is guarded by a lock.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "storage/FileSystemTypes.h"

class IStorageDevice;
class IVolume;

// One analyser per file-system family (FAT12, FAT16 and FAT32 are one, as
// are Ext2 and Ext3), registered by its engine.
struct VolumeAnalyser {
  // Its place among the analysers: at a start they look in this order (lower
  // first) and the first that recognises a file system decides. One
  // analyser per place: registering at a taken place replaces it.
  int order = 0;
  // The volume types whose boot sectors and labels its readers below answer
  // (unused slots are Unknown).
  EFileSystemType types[3] = {EFileSystemType::Unknown, EFileSystemType::Unknown, EFileSystemType::Unknown};
  // The analyser of the file system at `start` (in the device's sectors):
  // null, or a volume of type Unknown, when the kind is not there. The caller
  // deletes it.
  IVolume* (*analyse)(IStorageDevice* device, uint64_t start) = nullptr;
  // Only for the file systems whose boot sector alone tells them apart (the
  // LDM database reads no more of a dynamic volume):
  // the type the sector holds, Unknown when it is not one of this kind;
  EFileSystemType (*bootSectorType)(const uint8_t* sector, int sectorSize) = nullptr;
  // the total sectors the sector gives for its volume, 0 when it is not one;
  uint64_t (*bootSectorTotalSectors)(const uint8_t* sector, int sectorSize) = nullptr;
  // the label of a volume of this kind at sector 0 of `device` into `out`
  // (100 bytes, left terminated); false when none was read.
  bool (*label)(IStorageDevice* device, char* out) = nullptr;
  // For the file systems whose boot sector names their sector size: the
  // size the first 512 bytes of `sector` name when they are a boot sector of
  // this kind, valid with that size; 0 otherwise (ImageSectorSize.h).
  uint32_t (*bootSectorSectorSize)(const uint8_t* sector) = nullptr;

  // Whether `types` holds the type (never Unknown).
  bool Lists(EFileSystemType type) const;
};

// An analyser without `analyse` empties its place.
void RegisterVolumeAnalyser(const VolumeAnalyser& analyser);
// One without boot-sector readers, at `order`, for `types` (at most three).
void RegisterVolumeAnalyser(int order, std::initializer_list<EFileSystemType> types,
                            IVolume* (*analyse)(IStorageDevice* device, uint64_t start));
// Every registration, in order.
std::vector<VolumeAnalyser> GetVolumeAnalysers();
// The analyser whose boot-sector and label readers answer for `type`: the
// one with boot-sector readers that lists it, else the first in order that
// has them (which answers only for a sector of its own); every member null
// when there is none.
VolumeAnalyser GetBootSectorAnalyser(EFileSystemType type);
// The sector size the first analyser that knows the boot sector in the
// first 512 bytes of `sector` reads from it; 0 when none does.
uint32_t BootSectorSectorSize(const uint8_t* sector);
// Removes every registration (tests).
void ClearVolumeAnalysers();
