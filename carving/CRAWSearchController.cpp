#include "carving/CRAWSearchController.h"

#include <algorithm>
#include <cstring>

#include "carving/CRAWFileProperties.h"
#include "carving/CarvedSpan.h"
#include "carving/CRawAnalyserRegistry.h"
#include "carving/CarvingCaps.h"
#include "carving/RawRunContext.h"
#include "carving/TextEndMarker.h"
#include "carving/formats/RawFormat.h"
#include "carving/formats/RawFormatList.h"
#include "libs/runlog/RunLog.h"
#include "platform/WorkerPool.h"
#include "scan/CFoundFileStore.h"
#include "scan/CRawFileInfo.h"
#include "scan/IDirecotryTreeBuilder.h"
#include "scan/IFileProperties.h"
#include "scan/IRawFileAnalyser.h"

namespace {

// The analysers whose files hold parts that begin as their files (or
// those of a kin format) do: the family of such an analyser by its type id,
// 0 for the others. No other kind of file is told apart from the parts of
// one of these (a picture stored in an archive is carved all the same).
int PartFamily(int analyserTypeId) {
  const RawFormatRow* format = RawFormatOfType(analyserTypeId);
  return format ? format->partFamily : 0;
}

// Whether the analyser finds files by their content alone (some of them).
bool FindsByContent(int analyserTypeId) {
  const RawFormatRow* format = RawFormatOfType(analyserTypeId);
  return format && format->sizedByContent;
}

// An analyser that throws counts as one that did not match. A header whose
// analyser cut the size it tells at a limit of its own (it noted a cap
// while matching) leaves its record marked damaged.
bool Matches(IRawFileAnalyser* analyser, const uint8_t* sector, CRawFileInfo* record) {
  const uint64_t noted = CarvingCapsNoted();
  try {
    if (analyser->MatchHeader(sector, record) == 0) return false;
  } catch (...) {
    return false;
  }
  if (CarvingCapsNoted() != noted) record->AddRecoveryMarks(kRecoveryMarkDamaged);
  return true;
}

}  // namespace

CRAWSearchController::~CRAWSearchController() {
  m_pending.clear();
  m_ring.Close();
}

void CRAWSearchController::SetProgressSink(IScanProgressSink* sink) {
  m_sink = sink;
  m_run.sink = sink;
}

void CRAWSearchController::StartSearch() {
  m_run = RawRunContext::FromScanOptions();
  m_run.sink = m_sink;
  m_run.analysers = &CRawAnalyserRegistry::Instance();
  m_run.analysers->SelectFallbackTypes(m_run.selectedTypes);
  m_run.analysers->RebuildSignatureMap(m_run.selectedTypes);
  m_sectorSize = m_device ? m_device->GetSectorSize() : 512;
  if (m_sectorSize <= 0) m_sectorSize = 512;
  if (m_sectorsPerBlock <= 0) m_sectorsPerBlock = 8192;
  m_blockBytes = static_cast<size_t>(m_sectorsPerBlock) * static_cast<size_t>(m_sectorSize);
  m_ringBlocks = RingBlocks(m_blockBytes);
  m_ring.Attach(m_device, 0, m_sectorSize, m_sectorsPerBlock, m_ringBlocks);
  m_block.reset(new uint8_t[m_blockBytes + kBlockTailBytes]);
  std::memset(m_block.get(), 0, m_blockBytes + kBlockTailBytes);
  m_pending.clear();
  m_headerSized.clear();
  m_sizedEnd = 0;
  m_ownedEnd = 0;
  m_cancelled = false;
  m_lastSized.clear();
  m_caps.clear();
  TakeCarvingCaps();  // what an earlier caller of the analysers left on this thread
  m_parts.clear();
  m_freeCopies.clear();
  // One copy of the fallback list for each thread that may look at a part,
  // made here: the parts only take them.
  const size_t listed = m_run.analysers->GetAnalyserList(0).size();
  m_copiesMade = listed > 0;
  for (unsigned t = 0; m_copiesMade && t <= platform::WorkerPool::Shared().Threads(); ++t) {
    AnalyserSet copy = m_run.analysers->CopyFallbackList();
    m_copiesMade = copy.size() == listed;
    m_freeCopies.push_back(std::move(copy));
  }
  if (!m_copiesMade) m_freeCopies.clear();
}

int CRAWSearchController::RingBlocks(uint64_t blockBytes) {
  const uint64_t fit = blockBytes ? kRingBytes / blockBytes : kRingBlocks;
  return static_cast<int>(std::clamp<uint64_t>(fit, 2, kRingBlocks));
}

bool CRAWSearchController::StopAsked() {
  const bool goOn = m_run.SinkGoesOn();
  if (m_run.StopFlagSet()) m_cancelled = true;
  return m_cancelled || !goOn;
}

void CRAWSearchController::AnalyzeBlock(uint64_t firstSector, uint64_t sectorCount) {
  if (!m_block || !m_device) return;
  const RawRunScope scope(m_run);
  const uint64_t per = static_cast<uint64_t>(m_sectorsPerBlock);
  while (sectorCount) {
    const uint64_t n = std::min(sectorCount, per);
    AnalyzePiece(firstSector, n);
    firstSector += n;
    sectorCount -= n;
  }
}

void CRAWSearchController::AnalyzePiece(uint64_t first, uint64_t count) {
  const CRawAnalyserRegistry& registry = *m_run.analysers;
  // Only a selection without any analyser leaves nothing to do.
  if (registry.GetAnalyserList(0).empty() && registry.GetSignatureMap().empty()) return;

  const size_t bytes = static_cast<size_t>(count) * static_cast<size_t>(m_sectorSize);
  if (!m_device->ReadSectors(m_block.get(), first, count)) {
    m_ring.AppendUnreadableBlock(count);
    return;
  }
  // A short block leaves no bytes of the previous one behind it.
  std::memset(m_block.get() + bytes, 0, m_blockBytes + kBlockTailBytes - bytes);

  const bool goOn = MatchSectors(first, count);
  TakeCaps();
  m_ring.AppendBlock(m_block.get(), count);
  if (!goOn) return;
  // A record is sized once the ring holds its block and the blocks after it.
  const uint64_t held = m_ring.GetWindowStart() + m_ring.GetHeldSectors();
  const uint64_t ahead = static_cast<uint64_t>(m_ringBlocks - 1) * static_cast<uint64_t>(m_sectorsPerBlock);
  if (held > ahead) SizePending(held - ahead);
  // No record waiting before them: the files headers sized count now.
  FoldHeaderSizedBefore(m_pending.empty() ? ~0ull : m_pending.front().record->GetStartSector());
}

bool CRAWSearchController::MatchSectors(uint64_t first, uint64_t count) {
  const CRawAnalyserRegistry& registry = *m_run.analysers;
  const CRawAnalyserRegistry::AnalyserList fallback = registry.GetAnalyserList(0);
  LookAheadFallback(count, !fallback.empty());
  size_t answer = 0;  // in the answers of the part of sector i
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* sector = m_block.get() + i * static_cast<uint64_t>(m_sectorSize);
    if (i % kPartSectors == 0) answer = 0;
    if (StopAsked()) return false;
    uint32_t word;
    std::memcpy(&word, sector, 4);
    if (word == 0) continue;

    // Each analyser gets a clean record: those that decline leave values
    // behind. A record is allocated only when the last one was accepted.
    if (!m_scratch) m_scratch.reset(new CRawFileInfo);
    std::unique_ptr<CRawFileInfo>& record = m_scratch;
    IRawFileAnalyser* matchedBy = nullptr;
    IRawFileAnalyser* keyed = registry.FindBySector(sector);
    if (keyed) {
      *record = CRawFileInfo();
      if (Matches(keyed, sector, record.get())) matchedBy = keyed;
    }
    if (!matchedBy && i < m_parts[i / kPartSectors].looked) {
      // A copy of the list looked at it already.
      std::vector<FallbackAnswer>& answers = m_parts[i / kPartSectors].answers;
      while (answer < answers.size() && answers[answer].sector < i) ++answer;
      if (answer < answers.size() && answers[answer].sector == i) {
        FallbackAnswer& a = answers[answer];
        for (const auto& cap : a.caps)
          for (uint64_t n = 0; n < cap.second; ++n) NoteCarvingCap(cap.first);
        if (a.analyser >= 0) {
          record.swap(a.record);
          matchedBy = fallback[static_cast<size_t>(a.analyser)];
        }
      }
    } else if (!matchedBy) {
      for (IRawFileAnalyser* a : fallback) {
        if (m_run.StopFlagSet()) {
          m_cancelled = true;
          return false;
        }
        *record = CRawFileInfo();
        if (Matches(a, sector, record.get())) {
          matchedBy = a;
          break;
        }
      }
    }
    if (!matchedBy || !m_store) continue;
    // A size told by the header that the device cannot hold is no size:
    // the header is no file's.
    if (record->GetFileSize() && PassesDeviceEnd(m_device, first + i, record->GetFileSize())) continue;
    record->SetStartSector(first + i);
    record->SetAnalyser(matchedBy);
    record->SetAnalyserTypeId(matchedBy->GetTypeId());
    CRawFileInfo* stored = record.get();
    if (!m_store->AddFile(stored)) continue;
    record.release();  // the store's now
    if (stored->GetFileSize() == 0) {
      const RawFormatRow* format = RawFormatOfType(matchedBy->GetTypeId());
      const bool content = format && format->sizedByContent && format->sizedByContent(sector);
      m_pending.push_back({stored, content});
    } else if (m_run.maxCarvedSize && stored->GetFileSize() > m_run.maxCarvedSize) {
      // A header size past the maximum waits until its structure can be
      // looked at, which may confirm it.
      m_pending.push_back({stored, false});
    } else {
      BoundSize(stored, true);  // a size told by the header
      m_headerSized.push_back({stored->GetStartSector(), EndSector(stored), ContentOwnedEnd(stored)});
    }
  }
  return true;
}

void CRAWSearchController::LookAheadFallback(uint64_t count, bool offered) {
  const size_t parts = static_cast<size_t>((count + kPartSectors - 1) / kPartSectors);
  if (m_parts.size() < parts) m_parts.resize(parts);
  for (FallbackPart& part : m_parts) {
    part.looked = 0;
    part.answers.clear();
  }
  if (!m_copiesMade || !offered || parts == 0) return;
  // A block whose every sector begins with a zero word (a block of zeros)
  // has nothing for the parts to look at: the helpers are not woken for it.
  bool anything = false;
  for (uint64_t i = 0; i < count && !anything; ++i) {
    uint32_t word;
    std::memcpy(&word, m_block.get() + i * static_cast<uint64_t>(m_sectorSize), 4);
    anything = word != 0;
  }
  if (!anything) return;
  // The caps this thread holds stay before those the parts note.
  const CarvingCapCounts before = TakeCarvingCaps();
  platform::WorkerPool::Shared().ForEach(
      parts, [&](size_t p) { LookAtPart(p, std::min<uint64_t>(count, (p + 1) * kPartSectors)); });
  for (const auto& cap : before)
    for (uint64_t n = 0; n < cap.second; ++n) NoteCarvingCap(cap.first);
}

void CRAWSearchController::LookAtPart(size_t p, uint64_t end) {
  AnalyserSet copies;
  {
    std::lock_guard<std::mutex> hold(m_copiesLock);
    if (m_freeCopies.empty()) return;  // not looked at: MatchSectors looks itself
    copies = std::move(m_freeCopies.back());
    m_freeCopies.pop_back();
  }
  FallbackPart& part = m_parts[p];
  const RawRunScope scope(m_run);
  TakeCarvingCaps();  // none of this search's
  std::unique_ptr<CRawFileInfo> record;
  uint64_t i = p * kPartSectors;
  for (; i < end && !m_run.StopFlagSet(); ++i) {
    const uint8_t* sector = m_block.get() + i * static_cast<uint64_t>(m_sectorSize);
    uint32_t word;
    std::memcpy(&word, sector, 4);
    if (word == 0) continue;
    int matched = -1;
    for (size_t k = 0; k < copies.size() && matched < 0; ++k) {
      if (!record) record.reset(new CRawFileInfo);
      *record = CRawFileInfo();
      if (Matches(copies[k].get(), sector, record.get())) matched = static_cast<int>(k);
    }
    CarvingCapCounts caps = TakeCarvingCaps();
    if (matched >= 0 || !caps.empty())
      part.answers.push_back(
          {static_cast<uint32_t>(i), matched, matched >= 0 ? std::move(record) : nullptr, std::move(caps)});
  }
  part.looked = i;
  std::lock_guard<std::mutex> hold(m_copiesLock);
  m_freeCopies.push_back(std::move(copies));
}

uint64_t CRAWSearchController::EndSector(const CRawFileInfo* record) const {
  const uint64_t sectorSize = static_cast<uint64_t>(m_sectorSize);
  return record->GetStartSector() + (record->GetFileSize() + sectorSize - 1) / sectorSize;
}

uint64_t CRAWSearchController::ContentOwnedEnd(const CRawFileInfo* record) const {
  const uint64_t sectorSize = static_cast<uint64_t>(m_sectorSize);
  const uint64_t owned = OwnedSpanBytes(*record, FindsByContent(record->GetAnalyserTypeId()));
  return record->GetStartSector() + (owned + sectorSize - 1) / sectorSize;
}

void CRAWSearchController::FoldHeaderSizedBefore(uint64_t sector) {
  while (!m_headerSized.empty() && m_headerSized.front().start < sector) {
    m_sizedEnd = std::max(m_sizedEnd, m_headerSized.front().end);
    m_ownedEnd = std::max(m_ownedEnd, m_headerSized.front().owned);
    m_headerSized.pop_front();
  }
}

bool CRAWSearchController::SizeRecord(CRawFileInfo* record, bool onlyWhole) {
  if (!record || !record->GetAnalyser()) return !onlyWhole;
  // A file its analyser cut at a limit of its own is noted once, under
  // that limit, and marked; the maximum carved size bounds it all the same.
  TakeCaps();
  const CarvingCapCounts noted = SizeCarvedFile(*record->GetAnalyser(), *record, &m_ring);
  BoundSize(record, noted.empty());
  if (onlyWhole && (record->GetFileSize() == 0 || (record->GetRecoveryMarks() & kRecoveryMarkDamaged))) {
    TakeCarvingCaps();  // a file that is not kept cuts nothing
    return false;
  }
  AddCarvingCaps(m_caps, noted);
  TakeCaps();
  return true;
}

void CRAWSearchController::TakeCaps() {
  const CarvingCapCounts taken = TakeCarvingCaps();
  if (!taken.empty()) AddCarvingCaps(m_caps, taken);
}

void CRAWSearchController::ReportCaps() {
  for (const auto& cap : m_caps) {
    LogInfo("RAW search: cap \"%s\" cut %llu", cap.first, static_cast<unsigned long long>(cap.second));
    if (m_treeBuilder) m_treeBuilder->NoteCap(cap.first, cap.second);
  }
  m_caps.clear();
}

void CRAWSearchController::BoundSize(CRawFileInfo* record, bool noteCut) {
  // A size its structure proves is cut by the device's end alone.
  const uint64_t total = m_device ? m_device->GetSectorCount() : 0;
  const uint64_t start = record->GetStartSector();
  const uint64_t room = start < total ? (total - start) * static_cast<uint64_t>(m_sectorSize) : 0;
  if (BoundCarvedFile(*record, m_run.maxCarvedSize, room) && noteCut) NoteCarvingCap(kMaxCarvedSizeCapName);
}

bool CRAWSearchController::SizePending(uint64_t limit) {
  while (!m_pending.empty()) {
    const Pending next = m_pending.front();
    CRawFileInfo* record = next.record;
    if (record->GetStartSector() >= limit) return true;
    if (StopAsked()) return false;
    m_pending.pop_front();
    FoldHeaderSizedBefore(record->GetStartSector());
    // A part of a sized file is none of its own; in a damaged file's span
    // past what it owns, only a file that sizes whole is.
    const Span span = WhereItStarts(record, next.content);
    if (span == Span::Owned || !SizeRecord(record, span == Span::NotOwned)) {
      m_store->RemoveFile(record);
      continue;
    }
    NoteSizedExtent(record);
    m_sizedEnd = std::max(m_sizedEnd, EndSector(record));
    m_ownedEnd = std::max(m_ownedEnd, ContentOwnedEnd(record));
  }
  return true;
}

void CRAWSearchController::NoteSizedExtent(const CRawFileInfo* record) {
  const int id = PartFamily(record->GetAnalyserTypeId());
  if (id == 0 || record->GetFileSize() == 0) return;
  const uint64_t sectorSize = static_cast<uint64_t>(m_sectorSize);
  const uint64_t owned = record->GetStartSector() + (OwnedSpanBytes(*record, true) + sectorSize - 1) / sectorSize;
  const SizedExtent extent{id, record->GetStartSector(), EndSector(record), owned};
  for (SizedExtent& e : m_lastSized) {
    if (e.family != id) continue;
    e = extent;
    return;
  }
  m_lastSized.push_back(extent);
}

CRAWSearchController::Span CRAWSearchController::WhereItStarts(const CRawFileInfo* record, bool content) const {
  const int id = PartFamily(record->GetAnalyserTypeId());
  const uint64_t start = record->GetStartSector();
  for (const SizedExtent& e : m_lastSized) {
    if (!id || e.family != id) continue;
    if (start <= e.start || start >= e.end) break;
    return start < e.owned ? Span::Owned : Span::NotOwned;
  }
  if (!content || start >= m_sizedEnd) return Span::Outside;
  return start < m_ownedEnd ? Span::Owned : Span::NotOwned;
}

void CRAWSearchController::EndSearch() {
  const RawRunScope scope(m_run);
  if (m_block) SizePending(~0ull);
  m_pending.clear();
  m_headerSized.clear();
  m_block.reset();
  ReportCaps();
}

ICompleteFileSystemSearchController* CreateRawCompleteSearch() {
  return CRAWSearchController::Create();
}
