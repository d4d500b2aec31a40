// The file allocation tables and the next-cluster lookup.
//
// A table copy is loaded only when its size is plausible for its FAT type
// and kept only when it passes validation (media signature, entry ranges,
// no joined chains, no loops). Next-cluster values are in FAT32 terms: 0
// free, 0x0FFFFFF7 bad, 0x0FFFFFF8 and above end of chain. A FAT32 entry is
// its low 28 bits: the top four are reserved, whatever they hold.
//
// Memory: a copy of up to FATTableMemory::residentBytes (64 MiB) is read
// whole when it is made. Of a larger one (a FAT32 of more than 16 Mi
// clusters, up to 1 GiB) the first 64 MiB are read then, and the entries
// past them are read from the device when they are asked for, a page of
// 64 KiB at a time, the 256 pages used last kept (a chain that jumps about
// costs a small read a jump): a copy holds at most 80 MiB. Validation holds
// two bits per cluster besides while it runs (at most 64 MiB, for 2^28
// clusters).
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

class IStorageDevice;

class IFATTable {
 public:
  virtual ~IFATTable() = default;
  virtual uint32_t GetEntry(uint32_t cluster) = 0;
  // Whether a loaded, validated copy answers. Without one every lookup is
  // 0, which then does not mean "free": nothing may be erased on its word.
  virtual bool IsLoaded() const = 0;
  // Whether an entry past the part held in memory could not be read since
  // the copy was validated. Such an entry answers 0x0FFFFFF7 (bad): it is
  // not free and no chain goes on through it, yet what it holds is unknown.
  virtual bool HasReadFailure() const { return false; }
  // The entries no copy read, as ranges [first, second) of cluster
  // numbers in order: what they hold is not known, and each answers
  // 0x0FFFFFF7 (bad).
  virtual std::vector<std::pair<uint64_t, uint64_t>> UnknownEntries() const { return {}; }
};

// Whether a copy whose first sector is lost (it did not read, or reads as
// zeros: the media byte and the reserved entries 0 and 1 gone) is taken.
// Scrubs never take one; a recovery takes it with the entries of that
// sector unknown, the rest judged as in any copy.
enum class FATLostHead { kRefused, kEntriesUnknown };

// How much of a copy stays in memory (see above). Tests lower it.
struct FATTableMemory {
  uint64_t residentBytes = 64ull << 20;
  uint32_t pageBytes = 64u << 10;
  uint32_t cachedPages = 256;
};

class IRealFATTable {
 public:
  // `clusterCount` (0: unknown) bounds the entries that validation checks:
  // a chain may not lead past the volume's last cluster.
  IRealFATTable(IStorageDevice* device, uint64_t fatStart, uint32_t fatSize, uint32_t entrySize, uint64_t clusterCount);
  IRealFATTable(const IRealFATTable&) = delete;
  IRealFATTable& operator=(const IRealFATTable&) = delete;
  virtual ~IRealFATTable() = default;

  virtual uint32_t GetEntry(uint32_t index) = 0;
  virtual bool Validate() = 0;

  bool IsLoaded() const { return m_loaded; }
  bool HasReadFailure() const { return m_readFailed; }
  // Whether the copy's first sector was lost and its entries are unknown.
  bool HeadLost() const { return m_headLost; }
  // Allows a copy whose first sector is lost (before Validate).
  void SetLostHead(FATLostHead policy) { m_lostHead = policy; }
  // Whether the bytes of entry `index` lay in sectors the device could not
  // read (a recovery reads zeros in their place): what it holds is unknown.
  bool EntryUnread(uint32_t index) const;
  bool HasUnread() const { return !m_unread.empty(); }
  // The entries lying in sectors that did not read, as ranges [first,
  // second) of entry numbers (an entry with a byte there counts), appended
  // to `out` in no order.
  void UnreadEntries(std::vector<std::pair<uint64_t, uint64_t>>& out) const;
  uint32_t GetEntryCount() const { return m_entryCount; }
  uint32_t GetSectorSize() const { return m_sectorSize; }
  // The bytes read when the copy was made (the whole FAT when it fits),
  // and the pages of the rest held now.
  uint64_t GetResidentBytes() const { return m_bytes.size(); }
  size_t GetCachedPages() const { return m_pages.size(); }

 protected:
  // Reads the copy when its size lies in [minSectors, maxSectors]: whole,
  // or its first `memory.residentBytes` with the rest read on demand.
  void Load(uint32_t minSectors, uint32_t maxSectors, const FATTableMemory& memory);
  // The same with a window given in 512-byte sectors, scaled down by the
  // device's sector size / 512.
  void LoadScaled(uint32_t min512, uint32_t max512, const FATTableMemory& memory);
  // The `width` bytes at `offset` in the FAT, from memory or from a page
  // read now; null when they lie past the FAT or their page does not read
  // (m_readFailed is set then).
  const uint8_t* EntryBytes(uint64_t offset, uint32_t width) const;
  // Entries 2 .. limit-1 are checked: the smaller of the entry count and
  // the volume's cluster count + 2.
  uint32_t CheckedLimit() const;
  // Range and chain checks over raw entries (FAT16/FAT32).
  bool ValidateChains(uint32_t badMarker, uint32_t lastData);
  // Whether the head (media byte, entries 0 and 1) may go unjudged: the
  // policy allows it and the copy's first sector did not read or holds
  // only zeros. Its entries are then noted as unknown.
  bool TakeLostHead();
  virtual uint32_t RawEntry(uint32_t index) const = 0;
  // Where entry `index` lies in the copy, and its width in bytes.
  virtual uint64_t EntryOffset(uint32_t index) const = 0;
  virtual uint32_t EntryWidth() const = 0;
  // Notes the sectors [first, first + count) of the copy (from its start)
  // that the device could not read.
  void NoteUnread(uint64_t first, uint64_t count) const;

  IStorageDevice* m_device;
  FATLostHead m_lostHead = FATLostHead::kRefused;
  bool m_headLost = false;
  uint64_t m_fatStart;
  uint32_t m_fatSize;
  uint32_t m_entryCount;
  std::vector<uint8_t> m_bytes;  // the resident part
  uint32_t m_sectorSize;
  uint64_t m_clusterCount;
  bool m_loaded = false;

 private:
  struct Page {
    uint64_t index = 0;
    uint64_t lastUse = 0;
    std::vector<uint8_t> bytes;
  };
  const Page* CachedPage(uint64_t index) const;

  uint64_t m_fatBytes = 0;
  uint32_t m_pageBytes = 0;
  uint32_t m_maxPages = 0;
  mutable std::vector<Page> m_pages;
  mutable std::unordered_map<uint64_t, size_t> m_slotOf;  // page index -> place in m_pages
  mutable std::vector<uint64_t> m_failedPages;
  mutable size_t m_lastPage = 0;
  mutable uint64_t m_useClock = 0;
  mutable bool m_readFailed = false;
  mutable std::vector<std::pair<uint64_t, uint64_t>> m_unread;  // byte ranges [first, second) of the copy
};

class CFAT32Table : public IRealFATTable {
 public:
  CFAT32Table(IStorageDevice* device, uint64_t fatStart, uint32_t fatSize, uint64_t clusterCount = 0,
              const FATTableMemory& memory = FATTableMemory());
  uint32_t GetEntry(uint32_t index) override;
  bool Validate() override;

 protected:
  uint32_t RawEntry(uint32_t index) const override;
  uint64_t EntryOffset(uint32_t index) const override { return static_cast<uint64_t>(index) * 4; }
  uint32_t EntryWidth() const override { return 4; }
};

class CFAT16Table : public IRealFATTable {
 public:
  CFAT16Table(IStorageDevice* device, uint64_t fatStart, uint32_t fatSize, uint64_t clusterCount = 0);
  uint32_t GetEntry(uint32_t index) override;
  bool Validate() override;

 protected:
  uint32_t RawEntry(uint32_t index) const override;
  uint64_t EntryOffset(uint32_t index) const override { return static_cast<uint64_t>(index) * 2; }
  uint32_t EntryWidth() const override { return 2; }
};

class CFAT12Table : public IRealFATTable {
 public:
  CFAT12Table(IStorageDevice* device, uint64_t fatStart, uint32_t fatSize, uint64_t clusterCount = 0);
  uint32_t GetEntry(uint32_t index) override;
  bool Validate() override;

 protected:
  uint32_t RawEntry(uint32_t index) const override;
  uint64_t EntryOffset(uint32_t index) const override { return static_cast<uint64_t>(index) * 3 / 2; }
  uint32_t EntryWidth() const override { return 2; }
};

// Primary copy first, secondary copy as fallback; owns both. An entry of
// the primary that lay in sectors the device could not read is taken from
// the secondary where it read there; else it answers 0x0FFFFFF7 (bad): not
// free, and no chain goes on through it.
class CDoubleFATTable : public IFATTable {
 public:
  CDoubleFATTable(IRealFATTable* primary, IRealFATTable* secondary) : m_primary(primary), m_secondary(secondary) {}
  ~CDoubleFATTable() override;
  CDoubleFATTable(const CDoubleFATTable&) = delete;
  CDoubleFATTable& operator=(const CDoubleFATTable&) = delete;
  uint32_t GetEntry(uint32_t cluster) override;
  bool IsLoaded() const override { return m_primary != nullptr || m_secondary != nullptr; }
  bool HasReadFailure() const override;
  std::vector<std::pair<uint64_t, uint64_t>> UnknownEntries() const override;
  bool HasPrimary() const { return m_primary != nullptr; }
  bool HasSecondary() const { return m_secondary != nullptr; }

 private:
  IRealFATTable* m_primary;
  IRealFATTable* m_secondary;
};

// Type 0 FAT12, 1 FAT16, 2 FAT32; null for another type, a copy that could
// not be loaded or one that fails validation. `memory` bounds a FAT32 copy;
// `lostHead` says whether a copy whose first sector is lost is taken.
IRealFATTable* CreateRealFATTable(IStorageDevice* device, int type, uint64_t fatStart, uint32_t fatSize,
                                  uint64_t clusterCount = 0, const FATTableMemory& memory = FATTableMemory(),
                                  FATLostHead lostHead = FATLostHead::kRefused);
// The primary copy (at fatStart) when `primary` is set or neither flag is;
// the secondary copy (at fatStart + fatSize) only when `secondary` is set
// and the primary is missing or has sectors that could not be read (its
// first one lost included). Never null; with no copy every lookup is 0.
CDoubleFATTable* CreateFATTable(IStorageDevice* device, uint64_t fatStart, int type, uint32_t fatSize, int primary,
                                int secondary, uint64_t clusterCount = 0,
                                const FATTableMemory& memory = FATTableMemory(),
                                FATLostHead lostHead = FATLostHead::kRefused);
void DeleteFATTable(IFATTable* table);
