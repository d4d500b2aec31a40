// The exFAT candidate set over fuzzed directory groups: the input is read as
// a list of records (a group with its entry sets and its join to the group
// before, an up-case sector, a FAT start, a boot sector, or a tick of the
// scan that also walks a tree on a fuzzed grid). The groups are processed as
// the scan would hand them over, the candidates chosen, and the trees of the
// chosen ones rebuilt (recycled names read from a small device).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fat/CExFatDBR.h"
#include "scan/CFileNode.h"
#include "fat/ExFatCandidateSet.h"
#include "fat/ExFatDirectoryGroup.h"
#include "tests/fuzz/FuzzMemoryDevice.h"
#include "tests/support/RecordingTreeBuilder.h"
#include "tests/support/EngineRows.h"

namespace {

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  bool More() const { return m_at < m_size; }
  uint64_t Take(int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint64_t(m_at < m_size ? m_data[m_at++] : 0) << (8 * i);
    return v;
  }
  const uint8_t* Bytes(size_t n) {
    if (m_size - m_at < n) return nullptr;
    const uint8_t* p = m_data + m_at;
    m_at += n;
    return p;
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_at = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool rows = (testutil::RegisterEveryEngineRow(), true);
  (void)rows;
  Reader in(data, size);
  const uint32_t sectorSize = (in.Take(1) & 1) ? 4096 : 512;
  // Up to 2^40 sectors: the grids reach far, the reads stay in the device.
  const uint64_t deviceSectors = in.Take(4) << (in.Take(1) & 8);
  testutil::RecordingTreeBuilder builder(false);
  ExFatCandidateSet set;
  set.SetGeometry(sectorSize, deviceSectors);
  set.SetTreeBuilder(&builder);
  std::vector<std::unique_ptr<ExFatDirectoryGroup>> groups;
  uint64_t sector = 0;
  while (in.More() && groups.size() < 4096) {
    const uint8_t kind = static_cast<uint8_t>(in.Take(1));
    switch (kind % 5) {
      case 0: {
        auto g = std::make_unique<ExFatDirectoryGroup>();
        sector += 1 + in.Take(2);
        g->firstSector = sector;
        g->sectorCount = 1 + static_cast<uint32_t>(in.Take(1));
        sector += g->sectorCount;
        g->flags = static_cast<uint32_t>(in.Take(1)) & 0x1F;
        const int sets = static_cast<int>(in.Take(1) & 15);
        for (int i = 0; i < sets; ++i) {
          ExFatEntrySetRecord r;
          r.firstCluster = static_cast<uint32_t>(in.Take(4));
          r.size = in.Take(4) << (in.Take(1) & 16);
          const uint8_t bits = static_cast<uint8_t>(in.Take(1));
          r.attributes = (bits & 1) ? 0x10 : 0x20;
          r.inUse = (bits & 2) ? 1 : 0;
          r.noFatChain = (bits & 4) ? 1 : 0;
          r.name = (bits & 8) ? "$RAB12C.txt" : (bits & 16) ? "$IAB12C.txt" : "f";
          r.position = g->firstSector;
          g->FinishSet(r);
        }
        g->clustersReferenced = static_cast<uint32_t>(in.Take(4));
        g->bitmapClusters = static_cast<uint32_t>(in.Take(4));
        g->upcaseCluster = static_cast<uint32_t>(in.Take(4));
        g->upcaseLength = in.Take(2);
        g->ComputeClusterSizeBounds(sectorSize);
        // Joined to the group before, as a set cut at its end makes them.
        if ((kind & 0x80) && !groups.empty() && !groups.back()->next) {
          groups.back()->next = g.get();
          g->previous = groups.back().get();
        }
        set.AddGroup(g.get());
        groups.push_back(std::move(g));
        break;
      }
      case 1:
        set.AddUpcaseSector(in.Take(4));
        break;
      case 2:
        set.AddFatStart(in.Take(4));
        break;
      case 3: {
        set.Tick(in.Take(5));
        if (!groups.empty()) {
          ExFatDirectoryGroup* g = groups[static_cast<size_t>(in.Take(2)) % groups.size()].get();
          set.ValidateTree(g, in.Take(4), uint64_t(1) << (in.Take(1) & 15), static_cast<int>(in.Take(1)));
        }
        break;
      }
      case 4: {
        const uint8_t* boot = in.Bytes(512);
        if (!boot) break;
        // A boot sector of the device's sectors, or of larger ones counted
        // in the device's.
        const CExFatDBR own(boot);
        if (!own.IsValidOn(sectorSize)) break;
        const CExFatDBR dbr = own.InDeviceSectors(sectorSize);
        if (!dbr.IsValid(sectorSize) ||
            dbr.GetBytesPerSector() * dbr.GetSectorsPerCluster() != own.GetBytesPerSector() * own.GetSectorsPerCluster())
          __builtin_trap();
        set.AddExFatBootCandidate(in.Take(4), dbr);
        break;
      }
    }
  }
  std::vector<std::unique_ptr<CExFatPartitionEx>> out;
  set.Finish(out);
  MemoryDevice device(std::vector<uint8_t>(64 * 512, 0x24), 512);
  for (size_t i = 0; i < out.size() && i < 8; ++i) {
    std::vector<CFileNode*> nodes;
    ExFatCandidateSet::RebuildExFatTree(*out[i], nodes, &device);
    for (CFileNode* n : nodes) DestroyFileNode(n);
  }
  return 0;
}
