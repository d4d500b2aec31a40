// Reads the contents of a found file straight from the device through its
// node's data runs. A run {start, length} covers the clusters start ..
// start + length - 1; cluster c lies at sector c x sectors per cluster +
// partition start sector. Clusters of a sparse run read as zeros. Runs that
// continue each other on disk are read in large device reads, straight into
// the caller's buffer; only the partial sectors at either end of a request go
// through the reader's own staging buffer.
//
// Data an NTFS file keeps inside its own file record (a resident list) is
// read through the resident-data reader the NTFS engine registers
// (RegisterResidentDataReader in ScanEngineRegistry.h); with none
// registered, Read answers 0 for such a file.
//
// A file whose runs hold an encoding of its content (an HFS+ or NTFS
// compressed file) is read through the decoder its engine's factory answers
// (RegisterContentDecoder): the decoder reads the runs' bytes through this
// reader and gives back the content. A file whose encoding cannot be
// decoded (an unknown compression method) does not open, and GetFailure
// says why; nor does a file whose content is encrypted
// (IFileProperties::IsContentEncrypted): its runs hold only ciphertext.
//
// Ownership: the reader owns its staging buffer and a copy of the node's
// runs, taken when it opens (the list the properties hand out is deleted at
// once). It does not own the device or the node: both stay the caller's and
// must outlive the reader's use of them, up to Close or the destructor; a
// change to the node's runs after opening is not seen until it opens again.
// Every operation answers 1 (done) or 0 (failed), never -1. After an Open or
// OpenAt that answers 0 the reader holds nothing. A Read that answers 1 has
// written `bytesRead` bytes to the destination, which may be fewer than asked
// when the runs end before the file does; a Read that answers 0 sets
// `bytesRead` to 0 and leaves the destination's contents undefined.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "scan/IDataRunList.h"
#include "scan/IFileContentDecoder.h"

class CFileNode;
class IFileProperties;
class IStorageDevice;

class CFileDataReader {
 public:
  CFileDataReader() = default;
  CFileDataReader(const CFileDataReader&) = delete;
  CFileDataReader& operator=(const CFileDataReader&) = delete;
  ~CFileDataReader();

  // 1 when the node can be read with this geometry; 0 for a null device or
  // node, no cluster size, a node without properties, an empty file, a
  // node without data runs (and no decoder), one whose encoding cannot be
  // decoded or one whose content is encrypted.
  int OpenAt(IStorageDevice* device, CFileNode* node, uint64_t partitionStartSector, int sectorsPerCluster);
  // The same with the geometry of the node's file system
  // (CFileNode::GetPartitionGeometry); 0 when the node has none.
  int Open(IStorageDevice* device, CFileNode* node);
  // Reads up to `size` bytes from `offset`, cut at the file size. 0 for an
  // offset at or past the end, a failed device read, or a resident value
  // that cannot be read or ends at or before the offset.
  int Read(uint64_t offset, void* destination, uint32_t size, uint32_t& bytesRead);
  // Frees the buffer and forgets the device, the node and the runs.
  void Close();
  // Why the last Open or OpenAt answered 0, when the file's engine said
  // (its content is encrypted or cannot be decoded); empty otherwise.
  const std::string& GetFailure() const { return m_failure; }

  // The bytes of the open file its runs hold (HeldBytes); a resident value
  // holds what it holds, up to the file size; a file read through a
  // decoder, its size, cut where its stored form is cut short (the
  // decoder's HeldContentBytes). 0 when nothing is open.
  uint64_t HeldSize() const { return m_heldSize; }
  // The first byte at or after `offset` that lies in no hole of the runs
  // (for a file read through a decoder, in no hole the decoder tells), and
  // in `end` where that stretch of data ends (the next hole, or
  // HeldSize()); HeldSize() when no data is left. A writer skips the holes
  // instead of writing their zeros.
  uint64_t DataAt(uint64_t offset, uint64_t& end) const;

  // Whether the whole content of the open file decodes (CheckWhole of its
  // decoder; true for a file read as its runs hold it). May read the whole
  // stored form.
  bool CheckWhole();
  // Whether a read gave zeros in place of a part of the content that did
  // not decode (a damaged compression unit): what was read is in part a
  // guess.
  bool GaveGuess() const;

  // How many of the file's bytes its runs `list` hold, with clusters of
  // `clusterBytes`: its size, cut where the runs end. A hole counts where
  // the file system records its holes as runs (NTFS, Ext2: a hole out to
  // the size is a run of its own there), or where the map could not be read
  // (IFileProperties::GetUnplacedBytes); elsewhere a hole past the last
  // cluster of data is not held. A resident list, or
  // an encoded file (IFileProperties::IsContentEncoded, of a kind with a
  // content decoder, which tells what its stored form holds once it is
  // open: HeldSize): the size.
  static uint64_t HeldBytes(const IFileProperties& file, const IDataRunList& list, uint64_t clusterBytes);

  // How many of the open file's bytes lie in sectors the device could not
  // read so far (IStorageDevice::UnreadSectors), zeros standing in for
  // them: of the bytes it holds, or of a decoded file's stored form; and
  // those whose place its map could not tell (GetUnplacedBytes of its
  // properties when it was opened). 0 when nothing is open or the data lies
  // in its record.
  uint64_t UnreadBytes() const;
  // The same for runs `runs` of a file whose first `limit` bytes they hold,
  // with its partition's geometry, without opening it.
  static uint64_t UnreadRunBytes(IStorageDevice* device, const std::vector<DataRun>& runs, uint64_t partitionStart,
                                 int sectorsPerCluster, uint64_t limit);

  // The most bytes a resident value may hold to be read.
  static constexpr uint32_t kResidentCapacity = 64u << 10;

 private:
  int ReadResident(uint64_t offset, uint8_t* destination, uint32_t size, uint32_t& bytesRead);
  // The runs' bytes from `offset`, cut at `limit`: 1 with no bytes at or
  // past it.
  int ReadRuns(uint64_t offset, uint8_t* destination, uint32_t size, uint32_t& bytesRead, uint64_t limit);
  // `length` bytes starting `skip` bytes into sector `sector`.
  int ReadSpan(uint64_t sector, uint64_t skip, uint8_t* destination, uint64_t length);

  IStorageDevice* m_device = nullptr;
  CFileNode* m_node = nullptr;
  uint32_t m_bytesPerCluster = 0;
  int m_sectorsPerCluster = 0;
  uint32_t m_sectorSize = 0;
  uint64_t m_fileSize = 0;
  uint64_t m_heldSize = 0;
  uint64_t m_partitionStart = 0;
  uint64_t m_storedBytes = 0;  // the bytes of the runs on the device (a decoder's stored form)
  uint64_t m_unplacedBytes = 0;
  bool m_resident = false;
  std::vector<DataRun> m_runs;
  std::vector<uint64_t> m_runFirst;  // the virtual cluster where each run begins
  uint8_t* m_buffer = nullptr;       // staging buffer of m_bufferBytes
  uint32_t m_bufferBytes = 0;
  std::unique_ptr<IFileContentDecoder> m_decoder;
  std::string m_failure;
};
