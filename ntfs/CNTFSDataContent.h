// The content of an NTFS file whose runs do not hold it as it is:
//  - a compressed $DATA (LZNT1, ntfs/Lznt1.h): the content is cut into
//    compression units of 2^unit-shift clusters. A unit whose clusters are
//    all sparse is zeros; one whose clusters in the runs are all allocated
//    holds its bytes as they are; one that is partly allocated and partly
//    sparse holds, in its allocated clusters (in their order), the LZNT1
//    chunks of its bytes. A unit that does not decode gives what its chunks
//    gave up to the damage and zeros for the rest, and the content says so
//    (GaveGuess, CheckWhole): it is never given back as its stored bytes.
//  - a $DATA whose valid data length (initialized size) is smaller than its
//    size: the bytes from there on are zeros, whatever the clusters hold.
// The runs hold the content up to where they end or leave the device: a
// compressed unit whose clusters of data are not all there is not held,
// and the content ends before it (HeldContentBytes).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "scan/IDataRunList.h"
#include "scan/IFileContentDecoder.h"

class CNTFSDataContent : public IFileContentDecoder {
 public:
  // The largest compression unit read (NTFS writes 16 clusters of at most
  // 4 KiB).
  static constexpr uint64_t kMaxUnitBytes = 1u << 20;

  struct Shape {
    uint64_t size = 0;                  // the data size
    uint64_t initialized = UINT64_MAX;  // the valid data length
    uint64_t clusterBytes = 0;
    uint32_t unitShift = 0;  // log2 of the clusters of a compression unit; 0: not compressed
  };

  // The content of a file of `shape` whose runs, in VCN order (sparse runs
  // marked), are `runs`, read through `stored`, which holds `storedBytes`
  // bytes of them. Null (with `why`) for a cluster size of 0 or a
  // compression unit larger than kMaxUnitBytes.
  static std::unique_ptr<CNTFSDataContent> Open(const Shape& shape, const std::vector<DataRun>& runs,
                                                const StoredBytesReader& stored, uint64_t storedBytes,
                                                std::string& why);

  int Read(uint64_t offset, uint8_t* destination, uint32_t size, uint32_t& bytesRead) override;
  uint64_t HeldContentBytes() const override { return m_held; }
  // Holes: the units (clusters, for a file not compressed) that are all
  // sparse, and everything past the valid data length.
  uint64_t DataAt(uint64_t offset, uint64_t& end) const override;
  bool CheckWhole() override;
  bool GaveGuess() const override { return m_gaveGuess; }

 private:
  enum class UnitKind { Sparse, Stored, Compressed, Missing };
  enum class Load { Done, Missing, Failed };

  CNTFSDataContent() = default;
  // The index of the run holding `vcn` (m_runs.size() past the runs).
  size_t RunAt(uint64_t vcn) const;
  // What the runs hold of `unit`: its allocated and sparse clusters.
  UnitKind KindOf(uint64_t unit) const;
  // The unit into m_unit.
  Load LoadUnit(uint64_t unit);
  // Whether the `granule` clusters from `vcn` all lie in sparse runs.
  bool IsHole(uint64_t vcn, uint64_t granule) const;
  // Up to `size` stored bytes from `offset` (short where the runs end).
  int ReadStored(uint64_t offset, uint8_t* destination, uint32_t size, uint32_t& bytesRead);

  uint64_t m_size = 0;
  uint64_t m_initialized = 0;
  uint64_t m_clusterBytes = 0;
  uint64_t m_unitClusters = 0;  // 0: not compressed
  uint64_t m_unitBytes = 0;
  uint64_t m_held = 0;
  std::vector<DataRun> m_runs;
  std::vector<uint64_t> m_runFirst;  // the VCN where each run begins
  uint64_t m_runEnd = 0;             // the VCN past the last run
  StoredBytesReader m_stored;
  uint64_t m_storedBytes = 0;
  std::vector<uint8_t> m_packed;
  std::vector<uint8_t> m_unit;  // unit m_unitIndex, decoded
  uint64_t m_unitIndex = UINT64_MAX;
  bool m_unitDamaged = false;  // m_unit did not decode whole
  bool m_gaveGuess = false;
  int m_whole = -1;  // CheckWhole's answer, once known
};

// The decoder's factory (ContentDecoderFactory) for the nodes of NTFS trees:
// a decoder for a compressed file or one whose valid data ends before its
// size, Plain for any other, Refused for a compression method other than
// LZNT1 and for a file whose content Windows keeps elsewhere (WOF
// compression, deduplication).
EContentDecoding DecodeNTFSFile(CFileNode* node, const StoredBytesReader& stored, uint64_t storedBytes,
                                uint64_t clusterBytes, std::unique_ptr<IFileContentDecoder>& decoder, std::string& why);
