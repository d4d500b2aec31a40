// Search and walk of one HFS+ B-tree through its options object.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "hfsplus/IHFSPlusBTreeOption.h"

class CHFSPlusVolume;

class CHFSPlusBTree {
 public:
  // Trees deeper than this are damaged (HFS+ trees stay below 10 levels).
  static constexpr unsigned kMaxDepth = 16;

  CHFSPlusBTree(CHFSPlusVolume* volume, IHFSPlusBTreeOption* options);
  int GetStatus() const { return m_status; }
  CHFSPlusVolume* GetVolume() const { return m_volume; }

  // Looks `key` up; `dataOut` (optional) receives the record when found.
  int Search(const HFSPlusKey& key, HFSPlusSearchResult* result, std::unique_ptr<HFSPlusRecord>* dataOut);
  // Visits every leaf record; without a visitor the records are printed.
  // The index walk gives them in key order. Where a node of it cannot be
  // read (or a child link is damaged), the leaves below it are still
  // reached through the leaf chain (fLink and bLink) from every leaf walked
  // and from the header's first and last leaf, after the others. A record
  // that cannot be read is skipped. kHFSOk once anything was walked, or
  // the tree is empty; kHFSStopped when the visitor stopped the walk.
  int Traverse(IHFSPlusRecordVisitor* visitor);

 private:
  // Node `number` when it is an index or leaf node not met before on this
  // walk and within the depth limit; else null with `status` set.
  std::unique_ptr<CHFSPlusBTNode> OpenNode(uint32_t number, unsigned depth, std::unordered_set<uint32_t>& visited,
                                           int* status);
  int SearchNode(uint32_t root, const HFSPlusKey& key, HFSPlusSearchResult* result,
                 std::unique_ptr<HFSPlusRecord>* dataOut);
  struct Walk {
    IHFSPlusRecordVisitor* visitor = nullptr;
    std::unordered_set<uint32_t> visited;  // every node opened or tried
    std::vector<uint32_t> neighbours;      // the fLink and bLink of each leaf walked
    uint64_t leaves = 0;                   // leaves walked
    bool incomplete = false;               // a node or child link could not be read
  };
  int TraverseNode(uint32_t number, unsigned depth, Walk& walk);
  // The records of a leaf to the visitor.
  int VisitLeaf(CHFSPlusBTNode& node, Walk& walk);
  // The leaves the index walk missed that the leaf chain reaches.
  int WalkLeafChain(Walk& walk);

  CHFSPlusVolume* m_volume = nullptr;
  IHFSPlusBTreeOption* m_options = nullptr;
  int m_status = kHFSMissing;
};
