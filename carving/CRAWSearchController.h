// The complete search that carves: every sector of every block is offered to
// the RAW analysers of the registry; each file they recognise becomes a
// record of the recovery's found-file store. Sizes the headers do not tell
// are worked out once the read-ahead ring holds the file's block and the
// blocks after it, so that most sizing reads come from memory (in start
// order, so that the parts of a file sized already are known as such); what is
// still unsized when the search ends is sized then, and what stays at size
// 0 is sized when the carved files are placed in the tree. A size a header
// told that passes the maximum carved size waits the same way for its
// analyser to confirm it from the file's structure. A record found
// by its content alone (MPEG audio frames without a tag, which any audio
// stream or container holds) is dropped where it starts inside a file
// sized before it, and so is a record of a part family inside the file of
// its family sized last, where that file owns the span it lies in
// (CarvedSpan.h: a whole file all of it, a damaged one as far as its
// structure was checked); in the rest of a damaged file's span such a
// record stays only when it sizes whole (a file of its own that the cut
// file's carried span reached over). Files the
// analysers cut at their own limits are counted by cap after each call,
// and logged and noted to the tree builder when the search ends.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "carving/CBufferStorageDevice.h"
#include "carving/CarvingCaps.h"
#include "carving/RawRunContext.h"
#include "scan/CRawFileInfo.h"
#include "scan/ICompleteFileSystemSearchController.h"
#include "scan/IRawFileAnalyser.h"

class CRAWSearchController : public ICompleteFileSystemSearchController {
 public:
  // Blocks the ring keeps: as many as fit in kRingBytes, at least 2 and at
  // most kRingBlocks. Files longer than what the ring holds ahead of their
  // block are sized by reads of the device: only the reads come from
  // memory or not, never the answers.
  static constexpr int kRingBlocks = 20;
  static constexpr uint64_t kRingBytes = uint64_t{2} << 20;
  static int RingBlocks(uint64_t blockBytes);
  // Zero bytes behind the block's last sector, so that an analyser may read
  // 4096 bytes from any sector of the block.
  static constexpr size_t kBlockTailBytes = 4096;

  static CRAWSearchController* Create() { return new CRAWSearchController; }
  CRAWSearchController() = default;
  ~CRAWSearchController() override;

  void SetTreeBuilder(IDirecotryTreeBuilder* builder) override { m_treeBuilder = builder; }
  void GetPartitions(std::vector<CSearchedPartitionInfo*>&) override {}
  void SetDevice(IStorageDevice* device) override { m_device = device; }
  void SetSearchOption(int sectorsPerBlock) override { m_sectorsPerBlock = sectorsPerBlock; }
  void StartSearch() override;
  void EndSearch() override;
  void AnalyzeBlock(uint64_t firstSector, uint64_t sectorCount) override;
  void SetFoundFileStore(CFoundFileStore* store) override { m_store = store; }
  void BuildPartitionTrees(std::vector<CSearchedPartitionInfo*>&) override {}
  void BuildLostFiles(std::vector<CSearchedPartitionInfo*>&) override {}
  int IsNodeInPartition(CFileNode*, CSearchedPartitionInfo*) override { return 1; }
  int LoadNodeDataRuns(CFileNode*, CSearchedPartitionInfo*) override { return 1; }
  void SaveSearchState(IScanStream*) override {}
  void LoadSearchState(IScanStream*) override {}
  ECompleteSearchKind GetSearchKind() override { return ECompleteSearchKind::RAW; }
  void SetProgressSink(IScanProgressSink* sink) override;

  // Tests: the ring and the records waiting for a size.
  CBufferStorageDevice& GetRing() { return m_ring; }
  size_t GetPendingCount() const { return m_pending.size(); }
  bool WasCancelled() const { return m_cancelled; }

 private:
  // One piece of at most a block.
  void AnalyzePiece(uint64_t first, uint64_t count);
  // Offers each sector of the block buffer; false when the search was told
  // to stop.
  bool MatchSectors(uint64_t first, uint64_t count);
  // Offers the first `count` sectors of the block buffer to copies of the
  // fallback list (when it is `offered` any) ahead of MatchSectors, in parts spread over the worker
  // pool; MatchSectors takes the answers of the sectors whose key found
  // nothing, in sector order, and looks at the sectors no part reached
  // (a stop asked meanwhile) itself.
  void LookAheadFallback(uint64_t count, bool offered);
  void LookAtPart(size_t part, uint64_t end);
  // Sizes the pending records that start before `limit`; false when told
  // to stop.
  bool SizePending(uint64_t limit);
  // Where a record starts: outside every span that could hold it as a
  // part; in the span a sized file owns (one of that file's parts); or in
  // the span of a damaged file past what that file owns (a file of its own
  // only when it sizes whole).
  enum class Span { Outside, Owned, NotOwned };
  // A record that starts inside the file its analyser (or one of its
  // family) sized last, when that family's files hold parts that begin as
  // its files do (a tar or LZH archive's member headers, a ZIP archive's
  // local headers, the packs of an MPEG program stream, the pages of an Ogg
  // stream, a RIFF chunk list, the boxes of an ISO media file), is one of
  // that file's parts where that file owns the span; a record found by its
  // `content` alone, where it starts inside a file sized before it.
  Span WhereItStarts(const CRawFileInfo* record, bool content) const;
  // Notes the extent of a sized record for WhereItStarts.
  void NoteSizedExtent(const CRawFileInfo* record);
  // The sector past the span `record` owns for a record found by its
  // content alone.
  uint64_t ContentOwnedEnd(const CRawFileInfo* record) const;
  // The sector past the end of `record` (its start when it has no size).
  uint64_t EndSector(const CRawFileInfo* record) const;
  // Takes the files that headers sized and that start before `sector`
  // into the end of the files sized so far.
  void FoldHeaderSizedBefore(uint64_t sector);
  // Sizes `record`; with `onlyWhole`, false (and no cap noted) when it is
  // damaged or stays without a size.
  bool SizeRecord(CRawFileInfo* record, bool onlyWhole = false);
  // A size past the maximum carved size is cut there (a cap, noted unless
  // `noteCut` is false; the file marked damaged) unless the file's
  // structure proves it, and one past the device's end, counted from the
  // file's start, at the device's end (a proven one is then marked damaged:
  // its rest is missing).
  void BoundSize(CRawFileInfo* record, bool noteCut);
  bool StopAsked();
  // Adds what the analysers noted on this thread to the search's caps.
  void TakeCaps();
  // Logs each cap and notes it through the tree builder, once a search.
  void ReportCaps();

  IStorageDevice* m_device = nullptr;
  IScanProgressSink* m_sink = nullptr;
  // The run's options, sink, stop flag and analysers, made when the search
  // starts and current on this thread while the analysers are called.
  RawRunContext m_run;
  int m_ringBlocks = 2;
  int m_sectorsPerBlock = 0;
  int m_sectorSize = 512;
  CFoundFileStore* m_store = nullptr;
  IDirecotryTreeBuilder* m_treeBuilder = nullptr;
  CBufferStorageDevice m_ring;
  // A record waiting for its size; `content` for one found by its content
  // alone (MPEG audio frames without a tag), which is no file of its own
  // where it starts inside a file sized before it.
  struct Pending {
    CRawFileInfo* record;
    bool content;
  };
  std::deque<Pending> m_pending;
  // The files their headers sized, in start order, not yet taken into
  // m_sizedEnd: first sector, sector past the end, sector past the span
  // they own for a record found by its content.
  struct HeaderSized {
    uint64_t start, end, owned;
  };
  std::deque<HeaderSized> m_headerSized;
  // The furthest end (a sector) of the files sized so far, in start order,
  // and of the spans they own for a record found by its content.
  uint64_t m_sizedEnd = 0;
  uint64_t m_ownedEnd = 0;
  std::unique_ptr<CRawFileInfo> m_scratch;  // the record analysers fill in
  // What the fallback list made of a sector of the block: the analyser that
  // claimed it (its index in the list, -1 for none) and its record, and the
  // caps noted while the list looked at it.
  struct FallbackAnswer {
    uint32_t sector;
    int analyser;
    std::unique_ptr<CRawFileInfo> record;
    CarvingCapCounts caps;
  };
  // A part of the block the fallback copies looked at: its sectors up to
  // `looked`, the answers of those a copy claimed or that noted a cap.
  struct FallbackPart {
    uint64_t looked = 0;
    std::vector<FallbackAnswer> answers;
  };
  static constexpr uint64_t kPartSectors = 256;
  std::vector<FallbackPart> m_parts;
  // Copies of the fallback list, one for each part under way; none when
  // the list has no copies to make.
  using AnalyserSet = std::vector<std::unique_ptr<IRawFileAnalyser>>;
  std::vector<AnalyserSet> m_freeCopies;
  std::mutex m_copiesLock;
  bool m_copiesMade = false;
  std::unique_ptr<uint8_t[]> m_block;
  size_t m_blockBytes = 0;
  bool m_cancelled = false;
  // The last file sized in each family of analysers whose parts look like
  // its files: family, first sector, sector past the end, sector past the
  // span it owns.
  struct SizedExtent {
    int family;
    uint64_t start, end, owned;
  };
  std::vector<SizedExtent> m_lastSized;
  CarvingCapCounts m_caps;  // files the analysers' own limits cut, by cap
};

ICompleteFileSystemSearchController* CreateRawCompleteSearch();
