#include "fat/FatCrossedClusters.h"

#include <algorithm>
#include <memory>

#include "scan/IDataRunList.h"
#include "scan/IFileProperties.h"

namespace {

// The same bytes under two entries (a file moved to another folder, then
// deleted there): one first cluster, one size, one modification time.
bool SameContent(const FatClusterStart& a, const FatClusterStart& b) {
  return a.cluster == b.cluster && !a.folder && !b.folder && a.size == b.size && a.modified == b.modified;
}

}  // namespace

FatClusterStart MakeFatClusterStart(uint64_t firstCluster, IFileProperties* props) {
  FatClusterStart s;
  s.cluster = firstCluster;
  if (!props) return s;
  s.size = props->GetFileSize();
  s.modified = props->GetModificationTime();
  s.folder = (props->GetAttributes() & kFileAttributeDirectory) != 0;
  if (!s.folder && s.size > 0 && (props->IsDeleted() & 1)) s.deleted = props;
  return s;
}

uint64_t MarkCrossedClusters(std::vector<FatClusterStart> starts) {
  // An empty file holds no cluster.
  starts.erase(std::remove_if(starts.begin(), starts.end(),
                              [](const FatClusterStart& s) { return s.cluster < 2 || (!s.folder && s.size <= 0); }),
               starts.end());
  std::stable_sort(starts.begin(), starts.end(),
                   [](const FatClusterStart& a, const FatClusterStart& b) { return a.cluster < b.cluster; });
  uint64_t marked = 0;
  auto mark = [&marked](IFileProperties* p) {
    // An overwritten file is never extracted: its marks say enough.
    if (p->GetRecoveryMarks() & (kRecoveryMarkClustersUnknown | kRecoveryMarkOverwritten)) return;
    p->AddRecoveryMarks(kRecoveryMarkClustersUnknown);
    ++marked;
  };
  // The deleted files' runs, as clusters [first, end) with their file.
  struct Span {
    uint64_t first, end;
    size_t owner;  // index in `starts`
  };
  std::vector<Span> spans;
  for (size_t i = 0; i < starts.size(); ++i) {
    const FatClusterStart& x = starts[i];
    if (!x.deleted || (x.deleted->GetRecoveryMarks() & kRecoveryMarkOverwritten)) continue;
    const std::unique_ptr<IDataRunList> runs(x.deleted->GetDataRunList());
    if (!runs) continue;
    for (const DataRun& r : runs->Runs()) {
      if (r.IsSparse() || r.length == 0 || r.start > UINT64_MAX - 2 - r.length) continue;
      const uint64_t first = r.start + 2, end = first + r.length;
      spans.push_back({first, end, i});
      // The first clusters of live files and folders inside them.
      auto it = std::lower_bound(starts.begin(), starts.end(), first,
                                 [](const FatClusterStart& s, uint64_t c) { return s.cluster < c; });
      for (; it != starts.end() && it->cluster < end; ++it) {
        const FatClusterStart& y = *it;
        if (&y == &x || (y.deleted && y.deleted == x.deleted) || SameContent(x, y)) continue;
        mark(x.deleted);
        if (y.deleted) mark(y.deleted);
      }
    }
  }
  // Two deleted files whose runs meet (a chain or a run of clusters an
  // entry records, past the other's first cluster). In start order, each
  // span against the one reaching furthest so far, and against the one
  // reaching furthest among the other files: a span that meets any earlier
  // one meets one of those two.
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.first < b.first; });
  const Span* furthest = nullptr;
  const Span* other = nullptr;  // of another file than `furthest`
  for (const Span& s : spans) {
    for (const Span* earlier : {furthest, other}) {
      if (!earlier || earlier->end <= s.first || earlier->owner == s.owner) continue;
      if (SameContent(starts[earlier->owner], starts[s.owner])) continue;
      mark(starts[earlier->owner].deleted);
      mark(starts[s.owner].deleted);
    }
    if (!furthest || s.end > furthest->end) {
      if (furthest && furthest->owner != s.owner) other = furthest;
      furthest = &s;
    } else if (s.owner != furthest->owner && (!other || s.end > other->end)) {
      other = &s;
    }
  }
  return marked;
}
