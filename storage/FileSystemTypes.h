// The numbering schemes of file-system kinds. Each part of the engine
// counts kinds its own way; each scheme is its own enum with its own values,
// all written out in one table (FileSystemKinds.def), which also gives the
// conversions between them and the types' names.
#pragma once

#include <cstdint>

// The file-system type of a volume (volume list, pages, runs, controllers).
enum class EFileSystemType : int32_t {
#define VANTOREL_FILE_SYSTEM_TYPE(name, number, family, listed, volumes) name = number,
#include "storage/FileSystemKinds.def"
  Unknown = 9,
};

// The kind answered by searched partitions and file properties.
enum class EPartitionKind : int32_t {
#define VANTOREL_FILE_SYSTEM_FAMILY(name, type, partition, search, tree) name = partition,
#include "storage/FileSystemKinds.def"
  None = 6,
};

// The kind of the complete-search controllers.
enum class ECompleteSearchKind : int32_t {
#define VANTOREL_FILE_SYSTEM_FAMILY(name, type, partition, search, tree) name = search,
#include "storage/FileSystemKinds.def"
};

// The tree kind of the directory-tree builder.
enum class ETreeKind : int32_t {
#define VANTOREL_FILE_SYSTEM_FAMILY(name, type, partition, search, tree) name = tree,
#include "storage/FileSystemKinds.def"
  None = 6,
};

// The kind of a data-run list.
enum class EDataRunKind : int32_t {
#define VANTOREL_DATA_RUN_KIND(name, number) name = number,
#include "storage/FileSystemKinds.def"
};

// FAT12, FAT16 and FAT32 are one family wherever kinds are compared.
inline bool IsFatFamily(EFileSystemType t) {
  return t == EFileSystemType::FAT12 || t == EFileSystemType::FAT16 || t == EFileSystemType::FAT32;
}

// Conversions between the schemes, all read from one table. A kind with no
// counterpart answers false (the output unchanged). FAT12, FAT16 and FAT32
// all map to the FAT kinds; the FAT kinds map back to FAT32, and Ext2 kinds
// to Ext2.
bool ToPartitionKind(EFileSystemType type, EPartitionKind& out);
bool ToFileSystemType(EPartitionKind kind, EFileSystemType& out);
bool ToCompleteSearchKind(EPartitionKind kind, ECompleteSearchKind& out);
bool ToPartitionKind(ECompleteSearchKind kind, EPartitionKind& out);
bool ToTreeKind(EFileSystemType type, ETreeKind& out);
bool ToTreeKind(EPartitionKind kind, ETreeKind& out);
bool ToPartitionKind(ETreeKind kind, EPartitionKind& out);
// The type of what holds no file system: a raw volume, and the carved files
// found outside any partition.
constexpr EFileSystemType kNoFileSystemType = EFileSystemType::RAW;
// FAT12 and FAT16 become FAT32; every other type stays.
EFileSystemType FatGroup(EFileSystemType type);
// The type's name in listings ("FAT12", "EXT3", "HFS+"); "UNKNOWN" for a
// number outside the list.
const char* ListedTypeName(EFileSystemType type);
// The type's name in the volume list ("FAT16", "NTFS", "EXT3"); "UNKNOWN"
// for the types that list does not name.
const char* VolumeListTypeName(EFileSystemType type);
// Whether two types are of one family (FAT12, FAT16 and FAT32; Ext2 and
// Ext3); a type without a family is its own.
bool SameFamily(EFileSystemType a, EFileSystemType b);
