#include "storage/FileSystemTypes.h"

namespace {

// One row per file-system family: its type (FAT32 for the FAT family, Ext2
// for Ext2 and Ext3) and its number in every other scheme.
struct KindRow {
  EFileSystemType type;
  EPartitionKind partition;
  ECompleteSearchKind search;
  ETreeKind tree;
};

constexpr KindRow kRows[] = {
#define VANTOREL_FILE_SYSTEM_FAMILY(name, type, partition, search, tree) \
  {EFileSystemType::type, EPartitionKind::name, ECompleteSearchKind::name, ETreeKind::name},
#include "storage/FileSystemKinds.def"
};

// The type that stands for the family.
constexpr EFileSystemType FamilyType(EPartitionKind family) {
  for (const KindRow& row : kRows)
    if (row.partition == family) return row.type;
  return EFileSystemType::Unknown;
}

// The family's type of every type: FAT32 for the FAT types, Ext2 for Ext2
// and Ext3; a type outside the table is its own.
EFileSystemType Family(EFileSystemType type) {
  switch (type) {
#define VANTOREL_FILE_SYSTEM_TYPE(name, number, family, listed, volumes) \
  case EFileSystemType::name:                                            \
    return FamilyType(EPartitionKind::family);
#include "storage/FileSystemKinds.def"
    default:
      return type;
  }
}

// Finds the row whose `from` column holds `value` and answers its `to` column.
template <class From, class To>
bool Convert(From value, From KindRow::*from, To KindRow::*to, To& out) {
  for (const KindRow& row : kRows) {
    if (row.*from == value) {
      out = row.*to;
      return true;
    }
  }
  return false;
}

}  // namespace

EFileSystemType FatGroup(EFileSystemType type) {
  return IsFatFamily(type) ? EFileSystemType::FAT32 : type;
}

bool ToPartitionKind(EFileSystemType type, EPartitionKind& out) {
  return Convert(Family(type), &KindRow::type, &KindRow::partition, out);
}
bool ToFileSystemType(EPartitionKind kind, EFileSystemType& out) {
  return Convert(kind, &KindRow::partition, &KindRow::type, out);
}
bool ToCompleteSearchKind(EPartitionKind kind, ECompleteSearchKind& out) {
  return Convert(kind, &KindRow::partition, &KindRow::search, out);
}
bool ToPartitionKind(ECompleteSearchKind kind, EPartitionKind& out) {
  return Convert(kind, &KindRow::search, &KindRow::partition, out);
}
bool ToTreeKind(EFileSystemType type, ETreeKind& out) {
  return Convert(Family(type), &KindRow::type, &KindRow::tree, out);
}
bool ToTreeKind(EPartitionKind kind, ETreeKind& out) {
  return Convert(kind, &KindRow::partition, &KindRow::tree, out);
}
bool ToPartitionKind(ETreeKind kind, EPartitionKind& out) {
  return Convert(kind, &KindRow::tree, &KindRow::partition, out);
}
bool SameFamily(EFileSystemType a, EFileSystemType b) {
  return Family(a) == Family(b);
}
const char* ListedTypeName(EFileSystemType type) {
  switch (type) {
#define VANTOREL_FILE_SYSTEM_TYPE(name, number, family, listed, volumes) \
  case EFileSystemType::name:                                            \
    return listed;
#include "storage/FileSystemKinds.def"
    default:
      return "UNKNOWN";
  }
}

const char* VolumeListTypeName(EFileSystemType type) {
  const char* name = nullptr;
  switch (type) {
#define VANTOREL_FILE_SYSTEM_TYPE(name_, number, family, listed, volumes) \
  case EFileSystemType::name_:                                            \
    name = volumes;                                                       \
    break;
#include "storage/FileSystemKinds.def"
    default:
      break;
  }
  return name ? name : "UNKNOWN";
}
