// The run list of the Ext2 engine, in file-system blocks; holes are sparse
// runs (start DataRun::kSparseStart).
#pragma once

#include "scan/IDataRunList.h"

class CExt2DataRunList : public IDataRunList {
 public:
  EDataRunKind GetKind() const override { return EDataRunKind::Ext2; }
  // Lengthens the last run when both are holes, or when neither is and the
  // new one continues the last on disk; otherwise appends a copy. Block 0
  // is a block like any other.
  void AddExtent(const DataRun& run);
  // Drops the runs past logical block `blocks`, cutting the one that
  // reaches past it.
  void CutAt(uint64_t blocks);

  // Its bytes (cut at the file's size) that lie under map blocks that did
  // not read: holes in the runs, their place not known.
  uint64_t unplacedBytes = 0;
  // The map ends before the size: the runs stop where its last data does
  // and the rest of the size is not held.
  bool cut = false;
};
