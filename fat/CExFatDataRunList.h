// The run list of one exFAT file: runs of consecutive clusters counted from
// the cluster heap (run start = cluster - 2), merged as they are appended.
#pragma once

#include "scan/IDataRunList.h"

class CExFatDataRunList : public IDataRunList {
 public:
  EDataRunKind GetKind() const override { return EDataRunKind::exFAT; }
  // Appends the run, or lengthens the last one when the new run continues it.
  void AddRun(const DataRun& run) { AppendMerged(run); }

  // Its bytes past the point where its chain's next entry lay in a FAT
  // sector that did not read: a hole ends the runs, their place not known.
  uint64_t unplacedBytes = 0;
};
