// What the exFAT sector scan handed out, as text that two scans of the same
// bytes can be compared by: each group with its sets, its flags and the
// groups it joins, then the joins and the candidates' partitions.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fat/ExFatCandidateSet.h"
#include "fat/ExFatDirectoryGroup.h"
#include "fat/ExFatEntryScanner.h"

namespace testutil {

inline std::string SummarizeExFatScan(const std::vector<std::unique_ptr<ExFatDirectoryGroup>>& groups,
                                      const ExFatEntryScanner& scanner, ExFatCandidateSet& candidates) {
  std::map<const ExFatDirectoryGroup*, size_t> index;
  for (size_t i = 0; i < groups.size(); ++i) index[groups[i].get()] = i + 1;
  const auto at = [&](const ExFatDirectoryGroup* g) { return g && index.count(g) ? index[g] : 0; };
  std::ostringstream out;
  for (const auto& g : groups) {
    out << "group " << g->firstSector << "+" << g->sectorCount << " flags " << g->flags << " clusters "
        << g->lowestCluster << "-" << g->highestCluster << " sizes " << g->leastClusterSize << "-"
        << g->greatestClusterSize << " referenced " << g->clustersReferenced << " bitmap " << g->bitmapClusters << ","
        << g->bitmapFirstCluster << "," << g->bitmapLength << " upcase " << g->upcaseCluster << ","
        << g->upcaseLength << " subdirs " << g->subdirClusters.size() << " previous " << at(g->previous) << " next "
        << at(g->next) << " label";
    for (char16_t c : g->label) out << " " << static_cast<unsigned>(c);
    out << "\n";
    for (const auto* list : {&g->inUse, &g->deleted})
      for (const ExFatEntrySetRecord& s : *list)
        out << "  set " << s.position << ":" << s.offset << " " << static_cast<int>(s.inUse) << " " << s.name << " "
            << s.firstCluster << " " << s.size << " " << s.attributes << "\n";
  }
  for (const auto& j : scanner.Joins()) out << "join " << j.first << " " << j.second << "\n";
  std::vector<std::unique_ptr<CExFatPartitionEx>> found;
  candidates.Finish(found);
  for (const auto& p : found)
    out << "partition " << p->GetStartSector() << " " << p->GetClusterStartSector() << " "
        << p->GetSectorsPerCluster() << " " << p->GetScore() << "\n";
  return out.str();
}

// The scan of the `size` bytes at `bytes` in place, in blocks of `block`
// sectors as the complete search reads a device, sorting out the quiet
// sectors `when` (in pieces of `pieceSectors`): what it handed out.
inline std::string ScanExFatInPlace(const uint8_t* bytes, uint64_t size, uint32_t sectorSize, uint64_t block,
                                    ExFatScanBuffer::QuietSort when, uint32_t pieceSectors) {
  const uint64_t sectors = size / sectorSize;
  ExFatEntryScanner scanner;
  ExFatCandidateSet candidates;
  scanner.SetGeometry(sectors, sectorSize);
  candidates.SetGeometry(sectorSize, sectors);
  std::vector<std::unique_ptr<ExFatDirectoryGroup>> groups;
  const ExFatGroupSink sink = [&](std::unique_ptr<ExFatDirectoryGroup> g) { groups.push_back(std::move(g)); };
  ExFatScanBuffer buffer;
  buffer.Reset(sectorSize, block);
  buffer.SetSortQuiet(when, pieceSectors);
  for (uint64_t first = 0; first < sectors; first += block) {
    const uint64_t n = first + block <= sectors ? block : sectors - first;
    const uint8_t* at = bytes + first * sectorSize;
    if (buffer.AnalyzeInPlace(first, n, at, scanner, candidates, sink)) continue;
    std::memcpy(buffer.Prepare(n), at, static_cast<size_t>(n * sectorSize));
    buffer.Analyze(first, n, true, scanner, candidates, sink);
  }
  buffer.Finish(scanner, candidates, sink);
  std::string summary = SummarizeExFatScan(groups, scanner, candidates);
  scanner.Clear();
  return summary;
}

}  // namespace testutil
