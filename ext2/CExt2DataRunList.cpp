#include "ext2/CExt2DataRunList.h"

void CExt2DataRunList::AddExtent(const DataRun& run) {
  std::vector<DataRun>& runs = MutableRuns();
  if (!runs.empty()) {
    DataRun& last = runs.back();
    const bool bothHoles = last.IsSparse() && run.IsSparse();
    const bool continues = !last.IsSparse() && !run.IsSparse() && last.start + last.length == run.start;
    if (bothHoles || continues) {
      last.length += run.length;
      return;
    }
  }
  runs.push_back(run);
}

void CExt2DataRunList::CutAt(uint64_t blocks) {
  std::vector<DataRun>& runs = MutableRuns();
  uint64_t first = 0;
  for (size_t i = 0; i < runs.size(); ++i) {
    if (first >= blocks) {
      runs.resize(i);
      return;
    }
    if (runs[i].length > blocks - first) runs[i].length = blocks - first;
    first += runs[i].length;
  }
}
