// File nodes from NTFS FILE records: the file-system node of a volume or a
// found partition, the node of one FILE record, and the reload of a node's
// properties from its record. Read-only: records are read from the device,
// nothing is ever written.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "ntfs/CNTFSFileProperties.h"

class CFileNode;
class CFileSystemNode;
class CNTFSFileRecord;
class CNTFSMFTRecordInfo;
class CSearchedPartitionInfo;
class IDirecotryTreeBuilder;
class IStorageDevice;

// A root node of an NTFS volume: folder properties named `displayName`,
// the geometry, type NTFS, id 5, and `label` as its name when it has 1 to
// 64 characters.
CFileSystemNode* CreateNTFSRootNode(const char* displayName, const char* label, uint64_t start,
                                    uint32_t sectorsPerCluster);

class CNTFSNodeFactory {
 public:
  static constexpr int64_t kRootFolderId = 5;
  // Sectors read when a node is reloaded (at most this many, never past the
  // device's end).
  static constexpr uint32_t kReloadSectors = 128;

  CNTFSNodeFactory(IStorageDevice* device, IDirecotryTreeBuilder* builder) : m_device(device), m_builder(builder) {}

  // The $MFT records found by the search (not owned); the reload looks up
  // the one a record belongs to.
  void SetMFTList(const std::vector<CNTFSMFTRecordInfo*>* list) { m_mftList = list; }

  // A file-system node named `name` ("NTFS" when null or empty) with the
  // geometry, type NTFS and id 5, handed to the builder; its answer (0
  // without a builder).
  int CreateVolumeNode(const char* name, uint64_t start, uint32_t sectorsPerCluster);

  // The node of a FILE record at `sector`, or null for a system record, an
  // extension record or a record without a usable name. With a partition and
  // its $MFT the record number comes from the record's place in the $MFT and
  // the attribute list is resolved through the $MFT's runs. A
  // `sectorsPerCluster` other than 0 stands for the partition's: that of
  // another file system whose records the partition's sectors hold.
  CFileNode* CreateFileNodeFromRecord(const uint8_t* record, int length, uint64_t sector,
                                      const CSearchedPartitionInfo* partition, const CNTFSMFTRecordInfo* mft,
                                      uint32_t sectorsPerCluster = 0) const;

  // What a FILE record tells its node, read apart from the node's making:
  // on any thread where no device is read (without a partition and its
  // $MFT, or a record without an attribute list).
  struct RecordNode {
    NTFSFileFields fields;
    std::unique_ptr<NTFSSegmentRefList> segments;
    uint64_t sector = 0;
    int64_t id = 0;
    int64_t parentId = -1;
    uint8_t runClusterSectors = 0;  // the size is bound by the runs' clusters of this many sectors
  };
  // False where CreateFileNodeFromRecord makes no node.
  bool ReadRecordNode(const uint8_t* record, int length, uint64_t sector, const CSearchedPartitionInfo* partition,
                      const CNTFSMFTRecordInfo* mft, uint32_t sectorsPerCluster, RecordNode& out) const;
  // The same, from a view the caller made of the record (without a copy:
  // its bytes are the record's).
  bool ReadRecordNode(const CNTFSFileRecord& view, const uint8_t* record, int length, uint64_t sector,
                      const CSearchedPartitionInfo* partition, const CNTFSMFTRecordInfo* mft,
                      uint32_t sectorsPerCluster, RecordNode& out) const;
  // The node of what ReadRecordNode read. Whatever the node keeps is
  // allocated anew by the calling thread: nodes read on helper threads
  // live in its memory like those it read itself.
  CFileNode* MakeNode(RecordNode& read) const;

  // Refreshes a node whose properties are marked or lack a size from its
  // record (1; 0 when the record no longer holds a valid FILE record), or
  // keeps a node under the root only when its record lies in one of the
  // partition's $MFT runs. 0 without a node or an NTFS partition.
  int LoadNodeDataRuns(CFileNode* node, CSearchedPartitionInfo* partition);

 private:
  // The $MFT records on the partition's cluster grid whose runs end inside it.
  void SelectPartitionMFTs(const CSearchedPartitionInfo* partition);
  const CNTFSMFTRecordInfo* FindMFTOfSector(uint64_t sector, const CSearchedPartitionInfo* partition) const;
  uint32_t SectorSize() const;
  // The extension records of a $MFT by the base record they name (its
  // number and sequence number), from one pass over the $MFT's runs made
  // when first asked for.
  struct ExtensionIndex {
    struct Extension {
      int64_t sector;
      uint64_t recordNumber;
    };
    std::unordered_multimap<uint64_t, Extension> byBase;
    bool whole = true;  // every record of the $MFT read
  };
  const ExtensionIndex& ExtensionsOf(const CNTFSMFTRecordInfo& mft, uint64_t start, uint32_t sectorsPerCluster,
                                     uint32_t recordSize) const;
  // The list of the extension records that name `record` (at `number`) as
  // their base, for a record whose attribute list did not read: complete
  // when the pass read the whole $MFT.
  std::unique_ptr<NTFSSegmentRefList> FindExtensionRecords(const uint8_t* record, uint64_t number,
                                                           const CNTFSMFTRecordInfo& mft, uint64_t start,
                                                           uint32_t sectorsPerCluster, uint32_t recordSize) const;

  IStorageDevice* m_device;
  IDirecotryTreeBuilder* m_builder;
  const std::vector<CNTFSMFTRecordInfo*>* m_mftList = nullptr;
  const CSearchedPartitionInfo* m_selectedFor = nullptr;
  std::vector<const CNTFSMFTRecordInfo*> m_partitionMFTs;
  mutable std::mutex m_extensionsLock;
  mutable std::map<const CNTFSMFTRecordInfo*, ExtensionIndex> m_extensions;
};
