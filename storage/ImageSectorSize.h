// An image file has no sector size to ask: the disk table gives it 512-byte
// sectors (platform/DiskTable.h), whatever sectors the disk it was taken
// from had. A read-only scan reads it in the sectors its own structures name
// instead, learnt once when the disk is opened (CDiskDevice::OpenForRecovery):
//
//  - a boot sector at its start (FAT12/16/32, NTFS, exFAT: whatever the
//    registered volume analysers read a sector size from): the size it
//    names, the image being that one volume;
//  - a GPT: the size under which its header (or, the header lost, its
//    backup at the last sector) lies where it says, its checksums right;
//  - an MBR: the size under which the most of the partitions its table and
//    extended chains list start with a boot sector that names that size,
//    or with a volume an analyser knows and whose format names no size (Ext2,
//    HFS+); the smaller size on a tie;
//  - 512 when nothing names another.
#pragma once

#include <functional>
#include <memory>

class IStorageDevice;

// The sector sizes an image file is read with.
constexpr int kImageSectorSizes[] = {512, 1024, 2048, 4096};

// The image read in sectors of `sectorSize` bytes; null when it cannot be.
using SectorSizeView = std::function<std::unique_ptr<IStorageDevice>(int sectorSize)>;

// One of kImageSectorSizes, as above.
int SectorSizeFromContent(const SectorSizeView& viewOf);
