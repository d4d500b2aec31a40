// An HFS+ (or HFSX) volume on a storage device: its header, journal and the
// three B-trees with their readers; byte reads, key searches, catalog walk
// and the volume name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "hfsplus/CHFSPlusAttribute.h"
#include "hfsplus/CHFSPlusCatalog.h"
#include "hfsplus/CHFSPlusExtents.h"
#include "hfsplus/CHFSPlusFileCache.h"
#include "hfsplus/CHFSPlusJournal.h"
#include "hfsplus/CHFSPlusRawfile.h"
#include "hfsplus/HFSPlusStructs.h"

class IDataRunList;
class IDirecotryTreeBuilder;
class IStorageDevice;
class HFSPlusProgressReporter;

// Records the journal still holds that the live trees no longer do.
struct HFSPlusFoundCatalogRecord {
  std::unique_ptr<HFSPlusCatalogKey> key;
  std::unique_ptr<HFSPlusCatalogRecord> record;
  // The search of the live catalog for it could not read its way to a
  // leaf: whether the live catalog still holds it is not known.
  bool unsure = false;
};
struct HFSPlusFoundExtentRecord {
  std::unique_ptr<HFSPlusExtentKey> key;
  std::unique_ptr<HFSPlusExtentRecord> record;
};
struct HFSPlusFoundAttributeRecord {
  std::unique_ptr<HFSPlusAttrKey> key;
  std::unique_ptr<HFSPlusAttrRecord> record;
};
struct HFSPlusFoundRecords {
  std::vector<HFSPlusFoundCatalogRecord> catalog;
  std::vector<HFSPlusFoundExtentRecord> extents;
  std::vector<HFSPlusFoundAttributeRecord> attributes;
};

class CHFSPlusVolume {
 public:
  // Opens the volume that begins at `firstSector` of the device (not owned);
  // with `header` (host order) that copy stands for the one on the device
  // (a copy of the alternate header when the primary one is gone). The
  // state is 0 exactly when the catalog's header record was read.
  explicit CHFSPlusVolume(IStorageDevice* device, uint64_t firstSector = 0,
                          const HFSPlusVolumeHeader* header = nullptr);
  ~CHFSPlusVolume();
  CHFSPlusVolume(const CHFSPlusVolume&) = delete;
  CHFSPlusVolume& operator=(const CHFSPlusVolume&) = delete;

  int GetState() const { return m_state; }
  // The host-order header; null unless all 512 bytes were read.
  const HFSPlusVolumeHeader* GetVolumeHeader() const { return m_hasHeader ? &m_header : nullptr; }
  uint8_t GetKeyCompareType() const { return m_keyCompareType; }
  int GetSectorSize() const { return m_sectorSize; }
  CHFSPlusJournal* GetJournal() const { return m_journal.get(); }
  CHFSPlusCatalog* GetCatalog() const { return m_catalog.get(); }
  CHFSPlusExtents* GetExtents() const { return m_extents.get(); }
  CHFSPlusAttribute* GetAttributes() const { return m_attributes.get(); }

  int ReadVolumeHeader();
  // Reads `size` bytes at byte `offset` of the volume; returns the bytes delivered.
  uint64_t Read(uint64_t offset, void* buffer, uint64_t size);
  // Of the volume's bytes [offset, offset + size), the ranges [first,
  // second) reads so far could not read (the device gave zeros for them),
  // appended to `out` in order; whether there is any.
  bool UnreadBytes(uint64_t offset, uint64_t size, std::vector<std::pair<uint64_t, uint64_t>>& out);
  // Looks a key up in tree 3 (extents), 4 (catalog) or 8 (attributes).
  int Search(int treeType, const HFSPlusKey& key, HFSPlusSearchResult* result, std::unique_ptr<HFSPlusRecord>* dataOut);
  // Walks the catalog (type 4 only).
  int Traverse(int treeType, IHFSPlusRecordVisitor* visitor);
  // Walks the catalog, each folder and file record becoming a live node
  // for the builder (a node it refuses is destroyed); 13 when the reporter
  // stopped the walk.
  int Traverse(int treeType, IDirecotryTreeBuilder* builder, HFSPlusProgressReporter* reporter);
  // The live catalog, then the journal's deleted records (as deleted
  // nodes), into the builder. A folder whose record could not be read but
  // whose thread record was is given live from its thread record, and a
  // journal's record the live catalog could not be searched for is deleted
  // only when the walk did not meet its id either. `count`
  // (optional) grows by the number of deleted records. The status of the
  // catalog walk.
  int QuickSearchFiles(IDirecotryTreeBuilder* builder, HFSPlusProgressReporter* reporter, uint64_t* count);

  // The inline data of attribute `name` (ASCII) of file `fileId`, from the
  // live tree or, failing that, the journal's records; its length (0 when
  // there is none or it is not inline data).
  size_t ReadAttribute(uint32_t fileId, const char* name, std::vector<uint8_t>& out);
  // Whether allocation block `block` is in use now, from the allocation
  // file (read in pieces as they are asked for): 1 yes, 0 no, -1 unknown
  // (no header, a block past the volume, a piece that does not read).
  int IsBlockAllocated(uint64_t block);
  // Calls `visit(state, count)` for the allocation blocks [first, end) in
  // order, a run of `count` blocks of one state (as IsBlockAllocated
  // answers) a call, until it answers false. Past the volume's blocks or
  // the allocation file's end the rest is one unknown run: the cost grows
  // with the runs met, not with the blocks.
  void VisitBlockUse(uint64_t first, uint64_t end, const std::function<bool(int state, uint64_t count)>& visit);
  // Whether a block of the runs (allocation blocks) that holds the first
  // `size` bytes is in use now: a deleted file's blocks a live file holds.
  bool HoldsAllocatedBlock(const IDataRunList& runs, uint64_t size);

  // The id of the special file (catalog 4, extents 3, attributes 8,
  // allocation 6, startup 7) whose extents hold the volume byte `address`;
  // 0 for none.
  uint32_t GetNodeBelongToFile(uint64_t address);
  bool IsBelongToFile(uint32_t fileId, const HFSPlusForkData& fork, uint64_t address);

  // Look-ups among the records the journal gave back: on a match `dataOut`
  // receives a copy and the found flag is set, else it is cleared.
  void FindFoundExtentRecord(const HFSPlusExtentKey& key, HFSPlusSearchResult* result,
                             std::unique_ptr<HFSPlusRecord>* dataOut);
  void FindFoundAttributeRecord(const HFSPlusAttrKey& key, HFSPlusSearchResult* result,
                                std::unique_ptr<HFSPlusRecord>* dataOut);
  HFSPlusFoundRecords& GetFoundRecords() { return m_found; }
  // The candidate index a search of the whole device gave this volume; the
  // nodes the volume's own walks make carry it (0 otherwise).
  uint32_t GetPartitionIndex() const { return m_partitionIndex; }
  void SetPartitionIndex(uint32_t index) { m_partitionIndex = index; }
  // The volume's name (the root folder's name) in UTF-8 followed by
  // " (HFS+)", terminated, cut to fit `outSize` bytes. 0 on success; -1 no
  // catalog, -2 no root node, -3 no first record, -4 the first key is not
  // the root folder's, -5 `out` missing or shorter than the suffix.
  int GetVolumeName(char* out, size_t outSize);

 private:
  int m_sectorSize = 0;
  IStorageDevice* m_device = nullptr;
  uint64_t m_firstSector = 0;
  int m_state = kHFSMissing;
  HFSPlusVolumeHeader m_header;
  bool m_hasHeader = false;
  // Destroyed in reverse order: journal, catalog, attributes, extents.
  std::unique_ptr<CHFSPlusRawfile> m_extentsReader;
  std::unique_ptr<CHFSPlusExtents> m_extents;
  std::unique_ptr<CHFSPlusRawfile> m_attributesReader;
  std::unique_ptr<CHFSPlusAttribute> m_attributes;
  std::unique_ptr<CHFSPlusFileCache> m_catalogReader;
  std::unique_ptr<CHFSPlusCatalog> m_catalog;
  std::unique_ptr<CHFSPlusJournal> m_journal;
  uint8_t m_keyCompareType = 0;
  uint32_t m_partitionIndex = 0;
  HFSPlusFoundRecords m_found;
  // The allocation file's reader and the pieces of it read so far (by
  // piece number; a piece shorter than the others ends what it holds).
  const std::vector<uint8_t>& AllocationPiece(uint64_t piece);
  std::unique_ptr<CHFSPlusRawfile> m_allocationReader;
  std::map<uint64_t, std::vector<uint8_t>> m_allocationPieces;
};
