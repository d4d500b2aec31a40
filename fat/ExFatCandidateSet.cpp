#include "fat/ExFatCandidateSet.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>
#include <unordered_set>

#include "fat/CExFatDBR.h"
#include "fat/FatNodeIds.h"
#include "scan/CFileNode.h"
#include "scan/IDirecotryTreeBuilder.h"
#include "scan/IFileProperties.h"
#include "scan/RecycleBinNames.h"

namespace {

int Part(bool a, bool b) {
  return a && b ? 50 : (a || b ? 45 : 10);
}

// Folders this large or larger are not followed cluster by cluster.
constexpr uint64_t kLargestFolder = 0x10000000;

// "$R...", "#R...", "$I..." or "#I...".
bool IsRecycleName(const char* name) {
  if (!name || (name[0] != '$' && name[0] != '#')) return false;
  const char kind = static_cast<char>(toupper(static_cast<unsigned char>(name[1])));
  return kind == 'R' || kind == 'I';
}

bool IsDeletedNode(const CFileNode* node) {
  return node->GetProperties() && (node->GetProperties()->IsDeleted() & 1);
}

// heap = sector - (cluster - offset) x sectors per cluster in signed 64
// bits, the product checked before the subtraction: -1 when the cluster lies
// below the offset, the product overflows or the heap would be negative.
int64_t HeapBefore(uint64_t sector, uint64_t cluster, uint64_t offset, uint64_t sectorsPerCluster) {
  if (cluster < offset || sector > static_cast<uint64_t>(INT64_MAX)) return -1;
  int64_t distance = 0;
  if (__builtin_mul_overflow(static_cast<int64_t>(cluster - offset), static_cast<int64_t>(sectorsPerCluster),
                             &distance))
    return -1;
  const int64_t heap = static_cast<int64_t>(sector) - distance;
  return heap < 0 ? -1 : heap;
}

// heap + (cluster - 2) x sectors per cluster, or ~0 when the cluster is no
// cluster number or the sum overflows.
uint64_t ClusterSector(uint64_t heap, uint32_t cluster, uint64_t sectorsPerCluster) {
  if (!CExFatPartition::IsClusterNumber(cluster)) return ~0ull;
  uint64_t offset = 0, sector = 0;
  if (__builtin_mul_overflow(static_cast<uint64_t>(cluster - 2), sectorsPerCluster, &offset) ||
      __builtin_add_overflow(heap, offset, &sector))
    return ~0ull;
  return sector;
}

uint64_t PowerOfTwoAtLeast(uint64_t v) {
  uint64_t p = 1;
  while (p < v && p < (1ull << 40)) p <<= 1;
  return p;
}

// The groups of a chain joined across cut sets, from `g` on (a chain that
// loops ends where it closes).
template <typename F>
void ForChain(ExFatDirectoryGroup* g, F f) {
  std::unordered_set<const ExFatDirectoryGroup*> seen;
  for (; g && seen.insert(g).second; g = g->next) f(g);
}

// Tree walks per pair of groups matched, at most.
constexpr int kMostWalksPerMatch = 64;
// Up-case sectors tried per root group, the nearest first.
constexpr size_t kUpcaseSectorsTried = 64;

}  // namespace

bool CExFatPartitionEx::FatLocation(uint64_t& start, uint32_t& sectors) const {
  if ((flags & kFirstFat) && BootFatLocation(start, sectors)) return true;
  if (inferredFatSectors) {
    start = inferredFatStart;
    sectors = inferredFatSectors;
    return true;
  }
  return false;
}

bool CExFatPartitionEx::BootFatLocation(uint64_t& start, uint32_t& sectors) const {
  if (!(flags & kBootFlags) || !fatLength) return false;
  start = GetVolumeStart() + fatOffset;
  sectors = fatLength;
  return true;
}

int ScoreExFatCandidate(CExFatPartitionEx& c) {
  const int score = Part(c.flags & CExFatPartitionEx::kMainBoot, c.flags & CExFatPartitionEx::kBackupBoot) +
                    Part(c.flags & CExFatPartitionEx::kFirstFat, c.flags & CExFatPartitionEx::kSecondFat);
  c.groupCount = static_cast<uint32_t>(c.groups.size());
  c.SetScore(score);
  c.SetPoints(static_cast<uint64_t>(score));
  c.SetRecordMatchCount(c.groupCount);
  return score;
}

void ExFatCandidateSet::SetGeometry(uint32_t sectorSize, uint64_t deviceSectors) {
  m_sectorSize = sectorSize ? sectorSize : 512;
  m_deviceSectors = deviceSectors;
}

uint64_t ExFatCandidateSet::MostClusterSectors() const {
  return std::max<uint64_t>(1, ExFatDirectoryGroup::kLargestCluster / m_sectorSize);
}

CExFatPartitionEx* ExFatCandidateSet::Find(uint64_t heap, uint64_t sectorsPerCluster) const {
  for (const auto& c : m_candidates)
    if (c->GetHeapStart() == heap && c->GetClusterSectors() == sectorsPerCluster) return c.get();
  return nullptr;
}

CExFatPartitionEx* ExFatCandidateSet::Add(uint64_t volumeStart, uint64_t heap, const CExFatDBR& boot, uint32_t flags) {
  auto c = std::make_unique<CExFatPartitionEx>(static_cast<int>(m_sectorSize));
  c->serial = m_serial++;
  c->SetSectorSize(m_sectorSize);
  c->SetVolumeStart(volumeStart);
  c->SetHeapStart(heap);
  c->SetVolumeLength(boot.GetVolumeLength());
  c->SetClusterSectors(boot.GetSectorsPerCluster());
  c->UpdateClusterSize();
  uint32_t count = boot.GetClusterCount();
  const uint64_t fatEntries = static_cast<uint64_t>(boot.GetFatLength()) * m_sectorSize / 4;
  if (fatEntries > count) count = static_cast<uint32_t>(std::min<uint64_t>(fatEntries, 0xFFFFFFFFu));
  c->SetClusterCount(count);
  c->SetRootCluster(boot.GetRootDirectoryCluster());
  c->fatCount = boot.GetNumberOfFats();
  c->fatLength = boot.GetFatLength();
  c->fatOffset = boot.GetFatOffset();
  c->bootSectorBytes = boot.GetBytesPerSector();
  c->flags = flags;
  c->SyncBaseFields();
  m_candidates.push_back(std::move(c));
  return m_candidates.back().get();
}

CExFatPartitionEx* ExFatCandidateSet::AddInferred(uint64_t heap, uint64_t spc, uint32_t rootCluster, uint64_t clusters,
                                                  uint32_t flags) {
  Trim();
  auto c = std::make_unique<CExFatPartitionEx>(static_cast<int>(m_sectorSize));
  c->serial = m_serial++;
  c->SetSectorSize(m_sectorSize);
  c->SetVolumeStart(heap);
  c->SetHeapStart(heap);
  c->SetClusterSectors(static_cast<uint32_t>(spc));
  c->UpdateClusterSize();
  const uint64_t rest = heap < m_deviceSectors ? m_deviceSectors - heap : 0;
  uint64_t length = rest;
  if (clusters != 0 && clusters <= rest / spc) length = clusters * spc;
  // The bitmap covers its clusters in whole bytes: up to 7 more than the
  // volume has.
  c->fitsDevice = clusters <= 7 || clusters - 7 <= rest / spc;
  c->SetVolumeLength(length);
  c->SetClusterCount(static_cast<uint32_t>(std::min<uint64_t>(length / spc, CExFatPartition::kLastCluster - 1)));
  c->SetRootCluster(rootCluster);
  c->flags = flags;
  c->SyncBaseFields();
  m_candidates.push_back(std::move(c));
  return m_candidates.back().get();
}

void ExFatCandidateSet::AddExFatBootCandidate(uint64_t sector, const CExFatDBR& boot) {
  const uint64_t heap = sector + boot.GetClusterHeapOffset();
  const uint32_t spc = boot.GetSectorsPerCluster();
  // The backup boot region lies 12 of the volume's sectors in.
  const uint64_t backupDistance = kBackupDistance * boot.GetDeviceSectorsPerSector();
  if (heap >= backupDistance) {
    if (CExFatPartitionEx* main = Find(heap - backupDistance, spc)) {
      // This is the backup of a main boot sector 12 sectors earlier: the
      // guess made from that sector as a backup is no volume.
      main->flags |= CExFatPartitionEx::kBackupBoot;
      if (heap >= 2 * backupDistance) {
        const uint64_t ghost = heap - 2 * backupDistance;
        m_candidates.erase(std::remove_if(m_candidates.begin(), m_candidates.end(),
                                          [&](const std::unique_ptr<CExFatPartitionEx>& c) {
                                            return c->GetHeapStart() == ghost && c->GetClusterSectors() == spc &&
                                                   c->flags == CExFatPartitionEx::kBackupBoot;
                                          }),
                           m_candidates.end());
      }
      return;
    }
  }
  Trim();
  Add(sector, heap, boot, CExFatPartitionEx::kMainBoot);
  if (sector >= backupDistance)
    Add(sector - backupDistance, heap - backupDistance, boot, CExFatPartitionEx::kBackupBoot);
}

void ExFatCandidateSet::AddFatStart(uint64_t sector) {
  m_fatStarts.insert(sector);
  for (const auto& c : m_candidates) {
    if (!(c->flags & CExFatPartitionEx::kBootFlags)) continue;
    if (c->GetVolumeStart() + c->fatOffset == sector) {
      c->flags |= CExFatPartitionEx::kFirstFat;
      return;
    }
  }
  for (const auto& c : m_candidates) {
    if (!(c->flags & CExFatPartitionEx::kBootFlags) || c->fatCount < 2) continue;
    if (c->GetVolumeStart() + c->fatOffset + c->fatLength == sector) {
      c->flags |= CExFatPartitionEx::kSecondFat;
      return;
    }
  }
}

void ExFatCandidateSet::Sort() {
  std::sort(m_candidates.begin(), m_candidates.end(),
            [](const std::unique_ptr<CExFatPartitionEx>& a, const std::unique_ptr<CExFatPartitionEx>& b) {
              if (a->flags != b->flags) return a->flags > b->flags;
              if (a->groups.size() != b->groups.size()) return a->groups.size() > b->groups.size();
              if (a->fitsDevice != b->fitsDevice) return a->fitsDevice;
              if (a->GetHeapStart() != b->GetHeapStart()) return a->GetHeapStart() < b->GetHeapStart();
              if (a->GetClusterSectors() != b->GetClusterSectors())
                return a->GetClusterSectors() < b->GetClusterSectors();
              return a->serial < b->serial;
            });
}

void ExFatCandidateSet::Trim() {
  if (m_candidates.size() <= kMostCandidates) return;
  Sort();
  const uint64_t dropped = m_candidates.size() - kCandidatesKept;
  m_candidates.resize(kCandidatesKept);
  if (m_builder) m_builder->NoteCap(kCandidateCapName, dropped);
}

// ---- groups ----

void ExFatCandidateSet::AddGroup(ExFatDirectoryGroup* group) {
  if (!group) return;
  // Joined groups hold one folder: one cluster size fits both.
  for (ExFatDirectoryGroup* other : {group->previous, group->next}) {
    if (!other) continue;
    const uint32_t least = std::max(group->leastClusterSize, other->leastClusterSize);
    const uint32_t greatest = std::min(group->greatestClusterSize, other->greatestClusterSize);
    if (least > greatest) continue;
    group->leastClusterSize = other->leastClusterSize = least;
    group->greatestClusterSize = other->greatestClusterSize = greatest;
  }
  m_groups.push_back(group);
  m_bySector.emplace(group->firstSector, group);
  // The end of the last group as the scan measures it: its first sector
  // plus its highest first cluster.
  m_lastGroupEnd = group->firstSector + group->highestCluster;
}

void ExFatCandidateSet::Tick(uint64_t sector) {
  if (m_next >= m_groups.size()) return;
  if (WaitingGroups() > kWaitingGroups || (sector > m_lastGroupEnd && sector - m_lastGroupEnd > kProcessDistance))
    ProcessNext();
}

void ExFatCandidateSet::ProcessNext() {
  const size_t position = m_next++;
  Process(m_groups[position], position);
}

ExFatDirectoryGroup* ExFatCandidateSet::GroupAt(uint64_t sector) const {
  const auto it = m_bySector.find(sector);
  return it == m_bySector.end() ? nullptr : it->second;
}

void ExFatCandidateSet::Process(ExFatDirectoryGroup* g, size_t position) {
  if (IsClaimed(g)) return;
  m_workLeft = kWorkPerGroup;
  if (g->IsRoot()) {
    CandidatesFromUpcase(g);
    CandidatesFromRoot(g);
    // The guesses that put this group at their root cluster take the tree
    // below it that their grid finds: the one that finds most ranks first.
    for (const auto& c : m_candidates) {
      const uint64_t spc = c->GetClusterSectors();
      if (!(c->flags & CExFatPartitionEx::kFromRoot) || spc == 0 ||
          ClusterSector(c->GetHeapStart(), c->GetRootCluster(), spc) != g->firstSector)
        continue;
      std::vector<ExFatDirectoryGroup*> found;
      if (const int weight = ValidateTree(g, c->GetHeapStart(), spc, 1, &found)) Attach(*c, found, weight);
    }
    Sort();
    return;
  }
  if (Offer(g) || g->subdirClusters.empty()) return;
  MatchNeighbours(m_groups, position, 32, 128, kScanMatchWeight);
}

void ExFatCandidateSet::MatchNeighbours(const std::vector<ExFatDirectoryGroup*>& order, size_t position, size_t before,
                                        size_t after, int minimum) {
  ExFatDirectoryGroup* a = order[position];
  const size_t from = position > before ? position - before : 0;
  const size_t to = std::min(order.size(), position + after + 1);
  for (size_t j = from; j < to; ++j) {
    ExFatDirectoryGroup* b = order[j];
    if (b == a || b->subdirClusters.empty() || b->IsRoot() || IsClaimed(b) ||
        (b->flags & ExFatDirectoryGroup::kBeginsWithContinuation))
      continue;
    CandidatesFromSubdirectories(a, b, minimum);
  }
}

bool ExFatCandidateSet::Offer(ExFatDirectoryGroup* g) {
  size_t tried = 0;
  for (const auto& c : m_candidates) {
    const uint64_t spc = c->GetClusterSectors();
    const uint64_t heap = c->GetHeapStart();
    if (spc == 0) continue;
    const uint64_t end = c->GetVolumeStart() + c->GetVolumeLength();
    if (g->firstSector < heap || g->firstSector - heap < 2 * spc || g->firstSector + g->sectorCount > end) continue;
    if (++tried > kCandidatesTried) break;
    if (!g->AcceptsClusterSectors(spc) || (g->firstSector - heap) % spc != 0) continue;
    if (c->groups.count(g)) return true;
    if (g->subdirClusters.empty()) continue;
    const int minimum = (c->flags & 0xF0000000u) ? 1 : kScanMatchWeight;
    std::vector<ExFatDirectoryGroup*> found;
    const int weight = ValidateTree(g, heap, spc, minimum, &found);
    if (weight == 0) continue;
    Attach(*c, found, weight);
    Sort();
    return true;
  }
  return false;
}

void ExFatCandidateSet::Attach(CExFatPartitionEx& c, const std::vector<ExFatDirectoryGroup*>& groups, int weight) {
  for (ExFatDirectoryGroup* g : groups) {
    c.groups.insert(g);
    int& w = c.groupWeights[g->firstSector];
    w = std::max(w, weight);
  }
}

int ExFatCandidateSet::ValidateTree(ExFatDirectoryGroup* group, uint64_t heap, uint64_t spc, int minimum,
                                    std::vector<ExFatDirectoryGroup*>* foundOut) const {
  if (!group || spc == 0) return 0;
  if (!Spend(1)) return 0;
  std::unordered_set<uint32_t> visited;
  std::unordered_set<const ExFatDirectoryGroup*> accepted{group};
  std::vector<ExFatDirectoryGroup*> all{group};
  std::vector<ExFatDirectoryGroup*> level{group};
  int64_t total = 0;
  for (int depth = 1; !level.empty() && depth <= kMaxDepth; ++depth) {
    std::vector<ExFatDirectoryGroup*> next;
    for (ExFatDirectoryGroup* at : level) {
      bool rejected = false;
      ForChain(at, [&](ExFatDirectoryGroup* part) {
        if (rejected) return;
        for (uint32_t cluster : part->subdirClusters) {
          if (!Spend(1)) {
            rejected = true;
            return;
          }
          if (!visited.insert(cluster).second) {
            rejected = true;
            return;
          }
          const uint64_t sector = ClusterSector(heap, cluster, spc);
          if (sector >= m_deviceSectors) {
            rejected = true;
            return;
          }
          ExFatDirectoryGroup* child = GroupAt(sector);
          if (!child) continue;
          if (IsClaimed(child) || (child->flags & ExFatDirectoryGroup::kBeginsWithContinuation) ||
              (child->highestCluster >= 2 && ClusterSector(heap, child->highestCluster, spc) >= m_deviceSectors) ||
              !child->AcceptsClusterSectors(spc) || spc < child->sectorCount) {
            rejected = true;
            return;
          }
          // A group reached twice (two clusters cannot start at one
          // sector, but a chain may lead back into the tree) counts once.
          if (!accepted.insert(child).second) continue;
          next.push_back(child);
          all.push_back(child);
        }
      });
      if (rejected) return 0;
    }
    total += static_cast<int64_t>(depth) * static_cast<int64_t>(next.size());
    level = std::move(next);
  }
  if (total < minimum || total <= 0) return 0;
  // The groups that continue the accepted ones hold their folders too.
  std::vector<ExFatDirectoryGroup*> withChains;
  std::unordered_set<const ExFatDirectoryGroup*> seen;
  for (ExFatDirectoryGroup* g : all)
    ForChain(g, [&](ExFatDirectoryGroup* part) {
      if (seen.insert(part).second) withChains.push_back(part);
    });
  if (!FoldersDisjoint(withChains, spc)) return 0;
  if (foundOut) *foundOut = std::move(withChains);
  return static_cast<int>(std::min<int64_t>(total, INT32_MAX));
}

bool ExFatCandidateSet::Spend(uint64_t steps) const {
  if (m_workLeft >= steps) {
    m_workLeft -= steps;
    return true;
  }
  if (m_workLeft) ++m_checksRefused;
  m_workLeft = 0;
  return false;
}

bool ExFatCandidateSet::FoldersDisjoint(const std::vector<ExFatDirectoryGroup*>& groups, uint64_t spc) const {
  const uint64_t clusterBytes = spc * m_sectorSize;
  // The cluster range of every in-use folder (a chained one: its first
  // cluster), compared in order of their starts.
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  for (const ExFatDirectoryGroup* g : groups)
    for (const ExFatEntrySetRecord& s : g->inUse) {
      if (!(s.attributes & kFileAttributeDirectory) || !CExFatPartition::IsClusterNumber(s.firstCluster)) continue;
      if (!Spend(1)) return false;
      uint64_t clusters = 1;
      if (s.noFatChain && clusterBytes) clusters = std::max<uint64_t>(1, (s.size + clusterBytes - 1) / clusterBytes);
      ranges.emplace_back(s.firstCluster, s.firstCluster + clusters);
    }
  std::sort(ranges.begin(), ranges.end());
  for (size_t i = 1; i < ranges.size(); ++i)
    if (ranges[i].first < ranges[i - 1].second) return false;
  return true;
}

// ---- guesses ----

bool ExFatCandidateSet::RootGuess(ExFatDirectoryGroup* root, int64_t heap, uint64_t spc, uint32_t rootCluster,
                                  std::vector<uint64_t>& made) {
  CExFatPartitionEx* existing = Find(static_cast<uint64_t>(heap), spc);
  if (existing) {
    if (existing->GetRootCluster() != rootCluster) return true;
    // This guess was made before, from the up-case table or another root
    // group: it stands, and the guesses of this sweep go.
    existing->flags |= CExFatPartitionEx::kFromRoot;
    const uint64_t keep = existing->serial;
    m_candidates.erase(std::remove_if(m_candidates.begin(), m_candidates.end(),
                                      [&](const std::unique_ptr<CExFatPartitionEx>& c) {
                                        return c->serial != keep &&
                                               std::find(made.begin(), made.end(), c->serial) != made.end();
                                      }),
                       m_candidates.end());
    made.clear();
    return false;
  }
  CExFatPartitionEx* c =
      AddInferred(static_cast<uint64_t>(heap), spc, rootCluster, root->bitmapClusters, CExFatPartitionEx::kFromRoot);
  made.push_back(c->serial);
  return true;
}

void ExFatCandidateSet::CandidatesFromUpcase(ExFatDirectoryGroup* root) {
  if (!(root->flags & ExFatDirectoryGroup::kUpcaseSeen) || m_upcaseSectors.empty()) return;
  const uint64_t tableSectors = (root->upcaseLength + m_sectorSize - 1) / m_sectorSize;
  const uint64_t greatest = std::min<uint64_t>(root->greatestClusterSize, MostClusterSectors());
  // The recorded up-case sectors nearest the group, alternately below and
  // above it.
  std::vector<uint64_t> nearest;
  auto above = m_upcaseSectors.lower_bound(root->firstSector);
  auto below = std::make_reverse_iterator(above);
  while (nearest.size() < kUpcaseSectorsTried && (above != m_upcaseSectors.end() || below != m_upcaseSectors.rend())) {
    if (below != m_upcaseSectors.rend()) nearest.push_back(*below++);
    if (above != m_upcaseSectors.end() && nearest.size() < kUpcaseSectorsTried) nearest.push_back(*above++);
  }
  std::sort(nearest.begin(), nearest.end());
  if (m_builder && m_upcaseSectors.size() > nearest.size())
    m_builder->NoteCap(kUpcaseCapName, m_upcaseSectors.size() - nearest.size());
  std::vector<uint64_t> made;
  for (uint64_t upcase : nearest) {
    const uint64_t distance = upcase > root->firstSector ? upcase - root->firstSector : root->firstSector - upcase;
    if (distance < tableSectors || distance == 0) continue;
    for (uint64_t spc = PowerOfTwoAtLeast(std::max<uint32_t>(1, root->leastClusterSize));
         spc <= greatest && distance % spc == 0; spc <<= 1) {
      const int64_t heap = HeapBefore(upcase, root->upcaseCluster, 2, spc);
      if (heap < 0) break;
      if (static_cast<uint64_t>(heap) > root->firstSector) continue;
      const uint64_t rootCluster = (root->firstSector - static_cast<uint64_t>(heap)) / spc + 2;
      if (rootCluster >= root->lowestCluster || rootCluster > CExFatPartition::kLastCluster) continue;
      if (made.size() >= kGuessesPerGroup) {
        if (m_builder) m_builder->NoteCap(kRootGuessCapName, 1);
        return;
      }
      if (!RootGuess(root, heap, spc, static_cast<uint32_t>(rootCluster), made)) made.clear();
    }
  }
}

void ExFatCandidateSet::CandidatesFromRoot(ExFatDirectoryGroup* root) {
  // Root cluster i from the first cluster the bitmap and up-case entries
  // leave free up to the lowest cluster the root's own sets use, and no
  // further than the clusters the bitmap declares.
  uint64_t limit = root->lowestCluster;
  if (root->bitmapClusters) limit = std::min<uint64_t>(limit, uint64_t(root->bitmapClusters) + 2);
  limit = std::min<uint64_t>(limit, uint64_t(CExFatPartition::kLastCluster) + 1);
  const uint64_t least = PowerOfTwoAtLeast(std::max<uint32_t>(1, root->leastClusterSize));
  const uint64_t greatest = std::min<uint64_t>(root->greatestClusterSize, MostClusterSectors());
  std::vector<uint64_t> made;
  for (uint64_t i = root->clustersReferenced; i < limit; ++i) {
    // Past the cluster whose heap would lie before the device at the least
    // size, no guess is left.
    if (HeapBefore(root->firstSector, i, 2, least) < 0) return;
    for (uint64_t spc = least; spc <= greatest; spc <<= 1) {
      const int64_t heap = HeapBefore(root->firstSector, i, 2, spc);
      if (heap < 0) break;
      if (made.size() >= kGuessesPerGroup) {
        // The sweep stops here: what it would still have guessed is noted.
        uint64_t dropped = 0;
        for (uint64_t s = least; s <= greatest; s <<= 1) {
          // Cluster numbers whose heap is not negative: up to sector / s + 2.
          const uint64_t last = std::min<uint64_t>(limit - 1, root->firstSector / s + 2);
          const uint64_t first = s >= spc ? i : i + 1;
          if (last >= first) dropped += last - first + 1;
        }
        if (m_builder && dropped) m_builder->NoteCap(kRootGuessCapName, dropped);
        return;
      }
      if (!RootGuess(root, heap, spc, static_cast<uint32_t>(i), made)) return;
    }
  }
}

void ExFatCandidateSet::CandidatesFromSubdirectories(ExFatDirectoryGroup* a, ExFatDirectoryGroup* b, int minimum) {
  if (a == b) return;
  const uint64_t distance =
      b->firstSector > a->firstSector ? b->firstSector - a->firstSector : a->firstSector - b->firstSector;
  const uint64_t greatest = std::min<uint64_t>(a->greatestClusterSize, MostClusterSectors());
  int best = 0, walks = 0;
  uint64_t bestHeap = 0, bestSpc = 0;
  std::vector<ExFatDirectoryGroup*> bestGroups;
  for (uint64_t spc = PowerOfTwoAtLeast(std::max<uint32_t>(1, a->leastClusterSize)); spc <= greatest; spc <<= 1) {
    if (!b->AcceptsClusterSectors(spc) || spc < a->sectorCount || distance % spc != 0) continue;
    for (uint32_t c : a->subdirClusters) {
      if (c > b->highestCluster || !Spend(1 + m_candidates.size() / 16)) break;
      const int64_t signedHeap = HeapBefore(b->firstSector, c, 2, spc);
      if (signedHeap < 0) continue;
      const uint64_t heap = static_cast<uint64_t>(signedHeap);
      if (a->firstSector < heap || (a->firstSector - heap) / spc < 3) continue;
      if (Find(heap, spc) || m_setAside.count({heap, spc})) continue;
      if ((a->firstSector - heap) / spc + 2 > a->highestCluster) continue;
      if (++walks > kMostWalksPerMatch) {
        if (m_builder) m_builder->NoteCap(kMatchWalkCapName, 1);
        break;
      }
      std::vector<ExFatDirectoryGroup*> found;
      const int weight = ValidateTree(a, heap, spc, minimum, &found);
      if (weight < kLeastMatchWeight || weight <= best) continue;
      best = weight;
      bestHeap = heap;
      bestSpc = spc;
      bestGroups = std::move(found);
    }
  }
  if (!best) return;
  CExFatPartitionEx* c = Find(bestHeap, bestSpc);
  if (c)
    c->flags |= CExFatPartitionEx::kFromSubdirectories;
  else
    c = AddInferred(bestHeap, bestSpc, CExFatPartition::kEndOfChain, 0, CExFatPartitionEx::kFromSubdirectories);
  Attach(*c, bestGroups, best);
}

void ExFatCandidateSet::CandidatesFromGeometry(ExFatDirectoryGroup* g) {
  // The group is taken to be the folder's first cluster, and its lowest
  // first cluster the one right after it.
  if (g->lowestCluster < 3 || !CExFatPartition::IsClusterNumber(g->lowestCluster) || g->highestCluster < 2) return;
  const uint64_t greatest = std::min<uint64_t>(g->greatestClusterSize, MostClusterSectors());
  std::vector<std::pair<uint64_t, uint64_t>> guesses;
  for (uint64_t spc = PowerOfTwoAtLeast(std::max<uint32_t>(1, g->leastClusterSize)); spc <= greatest; spc <<= 1) {
    if (spc < g->sectorCount) continue;
    const int64_t heap = HeapBefore(g->firstSector, g->lowestCluster, 3, spc);
    if (heap < 0) break;
    if (ClusterSector(static_cast<uint64_t>(heap), g->highestCluster, spc) >= m_deviceSectors) break;
    if (guesses.size() == kGuessesPerGroup) {
      if (m_builder) m_builder->NoteCap(kGeometryCapName, 1);
      break;
    }
    guesses.emplace_back(static_cast<uint64_t>(heap), spc);
  }
  for (const auto& [heap, spc] : guesses)
    if (CExFatPartitionEx* c = Find(heap, spc)) {
      c->flags |= CExFatPartitionEx::kFromGeometry;
      Attach(*c, {g}, 1);
      return;
    }
  for (const auto& [heap, spc] : guesses) {
    if (m_setAside.count({heap, spc})) continue;
    Attach(*AddInferred(heap, spc, CExFatPartition::kEndOfChain, 0, CExFatPartitionEx::kFromGeometry), {g}, 1);
  }
}

// ---- the final choice ----

bool ExFatCandidateSet::Gather(CExFatPartitionEx& c) {
  const uint64_t spc = c.GetClusterSectors();
  if (spc == 0) return false;
  const uint64_t heap = c.GetHeapStart();
  const uint64_t end = c.GetVolumeStart() + c.GetVolumeLength();
  const bool rootKnown = CExFatPartition::IsClusterNumber(c.GetRootCluster());
  c.alignedSectors.clear();
  c.otherSectors.clear();
  for (auto it = m_bySector.lower_bound(heap); it != m_bySector.end() && it->first < end; ++it) {
    ExFatDirectoryGroup* g = it->second;
    if (!Spend(1)) break;
    if (IsClaimed(g) || g->firstSector + g->sectorCount > end || !g->AcceptsClusterSectors(spc)) continue;
    const bool aligned = (g->firstSector - heap) % spc == 0;
    if (g->IsRoot()) {
      const uint64_t cluster = (g->firstSector - heap) / spc + 2;
      if (aligned && (!rootKnown || cluster == c.GetRootCluster())) {
        c.alignedSectors.insert(g->firstSector);
        Attach(c, {g}, std::max(1, c.groupWeights[g->firstSector]));
      }
      continue;
    }
    if (g->firstSector - heap < 2 * spc) continue;
    (aligned ? c.alignedSectors : c.otherSectors).insert(g->firstSector);
    if (!aligned || c.groups.count(g)) continue;
    std::vector<ExFatDirectoryGroup*> found;
    const int weight = ValidateTree(g, heap, spc, 1, &found);
    if (weight) {
      Attach(c, found, weight);
      for (const ExFatDirectoryGroup* f : found)
        if (f->firstSector >= heap && (f->firstSector - heap) % spc == 0) c.alignedSectors.insert(f->firstSector);
    } else if (FoldersDisjoint({g}, spc)) {
      // A group alone is not asked to have its folders' first clusters begin
      // right after its own: a deleted folder's files seldom do, and they
      // would be lost.
      Attach(c, {g}, 1);
    }
  }
  // Groups attached while processing count as directory sectors too.
  for (const ExFatDirectoryGroup* g : c.groups)
    if (g->firstSector >= heap && (g->firstSector - heap) % spc == 0) c.alignedSectors.insert(g->firstSector);
  return !c.alignedSectors.empty() && !c.groups.empty();
}

void ExFatCandidateSet::Resolve() {
  // Claims are made anew, in ranking order.
  for (ExFatDirectoryGroup* g : m_groups) g->flags &= ~ExFatDirectoryGroup::kClaimed;
  m_workLeft = kWorkPerResolve;
  Sort();
  std::vector<std::unique_ptr<CExFatPartitionEx>> kept, bootOnly;
  for (auto& c : m_candidates) {
    bool overlaps = false;
    for (const ExFatDirectoryGroup* g : c->groups) overlaps = overlaps || IsClaimed(g);
    if (!overlaps && Gather(*c)) {
      for (ExFatDirectoryGroup* g : c->groups) g->flags |= ExFatDirectoryGroup::kClaimed;
      kept.push_back(std::move(c));
      continue;
    }
    m_setAside.insert({c->GetHeapStart(), c->GetClusterSectors()});
    // A boot sector is evidence enough where no volume has directories.
    if (!overlaps && (c->flags & CExFatPartitionEx::kBootFlags)) bootOnly.push_back(std::move(c));
  }
  m_candidates = kept.empty() ? std::move(bootOnly) : std::move(kept);
}

void ExFatCandidateSet::FitInferred() {
  for (const auto& c : m_candidates) {
    if (c->flags & CExFatPartitionEx::kBootFlags) continue;
    const uint64_t heap = c->GetHeapStart(), spc = c->GetClusterSectors();
    uint64_t end = c->GetVolumeStart() + c->GetVolumeLength();
    for (const auto& other : m_candidates)
      if ((other->flags & CExFatPartitionEx::kBootFlags) && other->GetVolumeStart() > heap &&
          other->GetVolumeStart() < end)
        end = other->GetVolumeStart();
    c->SetVolumeLength(end - c->GetVolumeStart());
    c->SetClusterCount(
        static_cast<uint32_t>(std::min<uint64_t>({c->GetClusterCount() ? c->GetClusterCount() : ~0u,
                                                  c->GetVolumeLength() / spc, CExFatPartition::kLastCluster - 1})));
    // The FAT nearest before the heap that holds an entry for every
    // cluster: exFAT keeps its FATs ahead of its heap, two at most, the
    // heap aligned to at most the largest cluster.
    const uint64_t needed = (uint64_t(c->GetClusterCount()) + 2) * 4;
    const uint64_t fatSectors = (needed + m_sectorSize - 1) / m_sectorSize;
    const uint64_t widest = 2 * fatSectors + MostClusterSectors();
    auto it = m_fatStarts.lower_bound(heap);
    while (it != m_fatStarts.begin()) {
      --it;
      if (heap - *it < fatSectors) continue;
      if (heap - *it > widest) break;
      c->inferredFatStart = *it;
      c->inferredFatSectors = static_cast<uint32_t>(std::min<uint64_t>(fatSectors, 0xFFFFFFFFu));
      break;
    }
    c->SyncBaseFields();
  }
}

void ExFatCandidateSet::Collect(std::vector<std::unique_ptr<CExFatPartitionEx>>& out) {
  Sort();
  std::vector<std::unique_ptr<CExFatPartitionEx>> left = std::move(m_candidates);
  m_candidates.clear();
  for (size_t i = 0; i < left.size(); ++i) {
    if (!left[i]) continue;
    CExFatPartitionEx& first = *left[i];
    // Candidates with the same groups at no higher weights say nothing more.
    for (size_t j = i + 1; j < left.size(); ++j) {
      if (!left[j] || left[j]->groupWeights.empty()) continue;
      bool covered = true;
      for (const auto& [sector, weight] : left[j]->groupWeights) {
        const auto at = first.groupWeights.find(sector);
        if (at == first.groupWeights.end() || at->second < weight) {
          covered = false;
          break;
        }
      }
      if (covered) left[j].reset();
    }
    // Directory sectors off the grid before the first aligned one (for a
    // volume from a boot sector: before its end) count with the others.
    const uint64_t firstAligned = first.alignedSectors.empty() ? ~0ull : *first.alignedSectors.begin();
    const uint64_t bound =
        (first.flags & CExFatPartitionEx::kBootFlags) ? first.GetVolumeStart() + first.GetVolumeLength() : firstAligned;
    for (auto it = first.otherSectors.begin(); it != first.otherSectors.end() && *it < bound;)
      first.alignedSectors.insert(*it), it = first.otherSectors.erase(it);
    ScoreExFatCandidate(first);
    first.SyncBaseFields();
    out.push_back(std::move(left[i]));
  }
}

void ExFatCandidateSet::Finish(std::vector<std::unique_ptr<CExFatPartitionEx>>& out) {
  while (m_next < m_groups.size()) ProcessNext();
  if (!m_groups.empty()) {
    Resolve();
    // The groups no candidate claimed, matched with their near neighbours
    // and taken for the first cluster of their folders.
    std::vector<ExFatDirectoryGroup*> open;
    for (ExFatDirectoryGroup* g : m_groups)
      if (!IsClaimed(g)) open.push_back(g);
    for (size_t i = 0; i < open.size(); ++i)
      if (!open[i]->subdirClusters.empty() && !IsClaimed(open[i])) {
        m_workLeft = kWorkPerGroup;
        MatchNeighbours(open, i, 8, 8, kFinalMatchWeight);
      }
    for (ExFatDirectoryGroup* g : open)
      if (!IsClaimed(g) && !(g->flags & ExFatDirectoryGroup::kBeginsWithContinuation) && !g->IsRoot())
        CandidatesFromGeometry(g);
    Resolve();
    FitInferred();
  }
  if (m_builder && m_checksRefused) m_builder->NoteCap(kCheckCapName, m_checksRefused);
  m_checksRefused = 0;
  Collect(out);
}

void ExFatCandidateSet::RebuildExFatTree(CExFatPartitionEx& p, std::vector<CFileNode*>& out, IStorageDevice* device) {
  const uint64_t spc = p.GetClusterSectors();
  if (spc == 0) return;
  p.UpdateClusterSize();
  const uint64_t clusterBytes = p.GetClusterSize() ? p.GetClusterSize() : 512;
  const uint64_t heap = p.GetHeapStart();
  const uint64_t maxClusters = std::max<uint64_t>(1, kLargestFolder / clusterBytes);
  const uint64_t rootSector =
      CExFatPartition::IsClusterNumber(p.GetRootCluster()) ? p.ClusterToOffset(p.GetRootCluster()) : ~0ull;

  std::map<uint64_t, ExFatDirectoryGroup*> groups;  // by first sector
  for (ExFatDirectoryGroup* g : p.groups) groups.emplace(g->firstSector, g);
  // What is allocated now, for the deleted files: the bitmap the root
  // names, else what the tree's live files and folders hold.
  const auto rootGroup = groups.find(rootSector);
  if (rootGroup != groups.end() && rootGroup->second->bitmapLength != 0)
    p.LoadAllocationBitmap(device, rootGroup->second->bitmapFirstCluster, rootGroup->second->bitmapLength);
  p.DeferDeletedFiles();

  // A node's id is the place of its File entry; a folder whose entry was
  // not found is known by the place of its first cluster (FatNodeIds.h).
  const uint32_t sectorSize = p.GetSectorSize();
  auto idOf = [sectorSize](const ExFatEntrySetRecord& s) { return FatEntryNodeId(s.position, sectorSize, s.offset); };
  // The folder each cluster belongs to, by the cluster's first sector. Live
  // folders are entered first: a cluster a deleted folder held and a live
  // one holds now is the live one's.
  struct Owner {
    int64_t id;
  };
  std::unordered_map<uint64_t, Owner> owners;
  auto enter = [&](uint32_t first, uint64_t clusters, bool contiguous, int64_t id) {
    uint32_t c = first;
    for (uint64_t i = 0; i < clusters && CExFatPartition::IsClusterNumber(c); ++i) {
      owners.emplace(p.ClusterToOffset(c), Owner{id});
      if (i + 1 < clusters) c = p.GetNextCluster(c, contiguous);
    }
  };
  // The root directory has no size of its own: its chain as far as the FAT
  // leads.
  if (rootSector != ~0ull) enter(p.GetRootCluster(), maxClusters, false, -1);
  for (bool live : {true, false})
    for (const auto& [sector, g] : groups)
      for (const ExFatEntrySetRecord& s : live ? g->inUse : g->deleted) {
        if (!(s.attributes & kFileAttributeDirectory) || s.size == 0 || s.size >= kLargestFolder) continue;
        if (!CExFatPartition::IsClusterNumber(s.firstCluster)) continue;
        enter(s.firstCluster, (s.size + clusterBytes - 1) / clusterBytes, s.noFatChain != 0, idOf(s));
      }

  // A group chain's parent: the folder its first cluster belongs to, else
  // the chain's own first sector (the folder whose entry was not found).
  auto chainParent = [&](const ExFatDirectoryGroup* g) -> int64_t {
    if (g->firstSector == rootSector) return -1;
    const auto it = owners.find(g->firstSector);
    return it != owners.end() ? it->second.id : FatClusterFolderId(g->firstSector, sectorSize);
  };
  auto createNodes = [&](const ExFatDirectoryGroup* g, int64_t parent) {
    for (const auto* list : {&g->inUse, &g->deleted})
      for (const ExFatEntrySetRecord& s : *list) {
        int64_t parentId = parent;
        if (s.position >= heap) {
          const auto it = owners.find(heap + (s.position - heap) / spc * spc);
          if (it != owners.end()) parentId = it->second.id;
        }
        CFileNode* node = p.CreateFileNode(s);
        if (!node) continue;
        if (!node->GetProperties()) {
          DestroyFileNode(node);
          continue;
        }
        node->SetId(idOf(s));
        node->SetParentId(parentId);
        out.push_back(node);
      }
  };
  std::unordered_set<const ExFatDirectoryGroup*> done;
  for (const auto& [sector, g] : groups) {
    if (g->previous && p.groups.count(g->previous)) continue;
    const int64_t parent = chainParent(g);
    for (ExFatDirectoryGroup* at = g; at && p.groups.count(at) && done.insert(at).second; at = at->next)
      createNodes(at, parent);
  }
  // Continuations whose chain head is not this partition's, and chains
  // that loop.
  for (const auto& [sector, g] : groups)
    if (done.insert(g).second) createNodes(g, chainParent(g));

  // What lies in a deleted folder is deleted too.
  std::unordered_map<int64_t, const CFileNode*> folders;
  for (const CFileNode* n : out) {
    if (!(n->GetProperties()->GetAttributes() & kFileAttributeDirectory)) continue;
    auto [it, added] = folders.emplace(n->GetId(), n);
    if (!added && IsDeletedNode(it->second) && !IsDeletedNode(n)) it->second = n;
  }
  std::unordered_map<int64_t, bool> underDeleted;  // folder id: it or a folder above it is deleted
  auto isUnderDeleted = [&](int64_t id) {
    std::vector<int64_t> path;
    std::unordered_set<int64_t> seen;
    bool result = false;
    for (int64_t at = id; at != -1 && seen.insert(at).second;) {
      const auto known = underDeleted.find(at);
      if (known != underDeleted.end()) {
        result = known->second;
        break;
      }
      const auto folder = folders.find(at);
      if (folder == folders.end()) break;
      path.push_back(at);
      if (IsDeletedNode(folder->second)) {
        result = true;
        break;
      }
      at = folder->second->GetParentId();
    }
    for (int64_t at : path) underDeleted[at] = result;
    return result;
  };
  for (CFileNode* n : out)
    if (!IsDeletedNode(n) && isUnderDeleted(n->GetParentId())) n->GetProperties()->SetDeleted(1);
  p.ResolveDeletedFiles(out);

  // Recycled files take the names their information files hold.
  CRecyclePendingList pending;
  for (CFileNode* n : out) {
    if (!IsRecycleName(n->GetProperties()->GetName()) || IsRecycleBinFolder(n)) continue;
    CFileNode* partner = MatchRecyclePair(pending, n);
    if (!partner) continue;
    const bool info = IsRecycleInfoFile(n);
    RestoreRecycledName(device, info ? partner : n, info ? n : partner, heap, static_cast<uint32_t>(spc));
  }
}
