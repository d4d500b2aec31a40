// The extension records of one NTFS file: the records its $ATTRIBUTE_LIST
// names, each with its sector on the device once that is known.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

// One extension record: its sector on the device (-1 until resolved) and its
// record number (the low 48 bits of the segment reference).
struct NTFSSegmentRef {
  int64_t sector = -1;
  uint64_t recordNumber = 0;
};

// The records of one $ATTRIBUTE_LIST, in list order, each number at most once.
class NTFSSegmentRefList {
 public:
  NTFSSegmentRefList() = default;
  // Keeps the first entry of each record number.
  NTFSSegmentRefList(std::initializer_list<NTFSSegmentRef> refs);

  bool IsEmpty() const { return m_refs.empty(); }
  size_t GetCount() const { return m_refs.size(); }
  // Adds the record unless the list holds it already.
  void Add(uint64_t recordNumber, int64_t sector = -1);
  bool Contains(uint64_t recordNumber) const;
  // Drops the entries naming `recordNumber` (a base record's own entries).
  void Remove(uint64_t recordNumber);
  // Drops the entries whose sector is -1 or `sector`; one of a record other
  // than `own` (the base record's number) whose sector is -1 leaves the
  // list incomplete.
  void RemoveUnresolved(int64_t sector, uint64_t own);
  void Clear() { m_refs.clear(); }
  // Whether the list names every record the file keeps attributes in, each
  // at a known place: false when the list could not be read whole, or
  // named a record the $MFT's runs do not place. Not saved.
  bool IsComplete() const { return m_complete; }
  void SetIncomplete() { m_complete = false; }

  std::vector<NTFSSegmentRef>& Refs() { return m_refs; }
  const std::vector<NTFSSegmentRef>& Refs() const { return m_refs; }

 private:
  std::vector<NTFSSegmentRef> m_refs;
  bool m_complete = true;
};

bool SegmentRefListContains(const NTFSSegmentRefList* list, uint64_t recordNumber);
