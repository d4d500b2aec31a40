#include "scan/CFileDataReader.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "scan/CFileNode.h"
#include "scan/IFileProperties.h"
#include "storage/IStorageDevice.h"
#include "storage/SafeAlloc.h"
#include "scan/ScanEngineRegistry.h"

namespace {
// The largest cluster any supported file system uses (exFAT, 32 MiB); a
// larger geometry is damaged and is not read.
constexpr uint64_t kMaxClusterBytes = 32ull << 20;
// The most bytes one device read asks for.
constexpr uint64_t kMaxDeviceRead = 8ull << 20;

// Byte `clusters` x `clusterBytes`, held at UINT64_MAX.
uint64_t ClusterBytes(uint64_t clusters, uint64_t clusterBytes) {
  return clusterBytes != 0 && clusters > UINT64_MAX / clusterBytes ? UINT64_MAX : clusters * clusterBytes;
}

// The virtual cluster where the runs stop holding the file (see HeldBytes).
uint64_t HeldClusters(const std::vector<DataRun>& runs, bool holesRecorded) {
  uint64_t first = 0, held = 0;
  for (const DataRun& run : runs) {
    if (run.length > UINT64_MAX - first) return UINT64_MAX;
    first += run.length;
    if (!run.IsSparse() || holesRecorded) held = first;
  }
  return held;
}

// How many clusters from the runs' start lie on a device of `deviceSectors`
// sectors: up to the first cluster of data past its end (a disk cut short).
uint64_t ClustersOnDevice(const std::vector<DataRun>& runs, uint64_t partitionStart, uint64_t sectorsPerCluster,
                          uint64_t deviceSectors) {
  uint64_t clusters = 0;
  for (const DataRun& run : runs) {
    uint64_t on = run.length;
    if (!run.IsSparse()) {
      const uint64_t room = deviceSectors > partitionStart ? (deviceSectors - partitionStart) / sectorsPerCluster : 0;
      on = run.start >= room ? 0 : std::min(run.length, room - run.start);
    }
    if (on > UINT64_MAX - clusters) return UINT64_MAX;
    clusters += on;
    if (on < run.length) break;
  }
  return clusters;
}
}  // namespace

uint64_t CFileDataReader::HeldBytes(const IFileProperties& file, const IDataRunList& list, uint64_t clusterBytes) {
  const uint64_t size = file.GetFileSize() > 0 ? static_cast<uint64_t>(file.GetFileSize()) : 0;
  if (list.IsResident()) return size;
  // An encoded file's runs hold its stored form; its decoder gives the
  // content whole (or fails).
  if (file.IsContentEncoded() && HasContentDecoder(file.GetSearchKind())) return size;
  // Holes where the map could not be read are the file's, wherever they lie.
  const bool holesRecorded = GetEngineRow(file.GetSearchKind()).runsRecordHoles || file.GetUnplacedBytes() != 0;
  return std::min(size, ClusterBytes(HeldClusters(list.Runs(), holesRecorded), clusterBytes));
}

CFileDataReader::~CFileDataReader() {
  Close();
}

int CFileDataReader::OpenAt(IStorageDevice* device, CFileNode* node, uint64_t partitionStartSector,
                            int sectorsPerCluster) {
  Close();
  m_failure.clear();
  if (!device || !node || sectorsPerCluster <= 0) return 0;
  const int sectorSize = device->GetSectorSize();
  if (sectorSize <= 0) return 0;
  const uint64_t clusterBytes = static_cast<uint64_t>(sectorSize) * static_cast<uint64_t>(sectorsPerCluster);
  if (clusterBytes > kMaxClusterBytes) return 0;
  IFileProperties* props = node->GetProperties();
  if (!props) return 0;
  if (props->IsContentEncrypted()) {
    m_failure = "its content is encrypted: its clusters hold ciphertext that only its owner's key decrypts";
    return 0;
  }
  if (props->GetFileSize() <= 0) return 0;
  std::unique_ptr<IDataRunList> list(props->GetDataRunList());

  m_resident = list && list->IsResident() != 0;
  uint64_t first = 0;
  if (list)
    for (const DataRun& run : list->Runs()) {
      if (run.length == 0) continue;
      m_runs.push_back(run);
      m_runFirst.push_back(first);
      // Runs come from disk: the part of a list past 2^64 clusters is dropped.
      if (run.length > UINT64_MAX - first) break;
      first += run.length;
    }
  m_device = device;
  m_node = node;
  m_sectorSize = static_cast<uint32_t>(sectorSize);
  m_bytesPerCluster = static_cast<uint32_t>(clusterBytes);
  m_sectorsPerCluster = sectorsPerCluster;
  m_fileSize = static_cast<uint64_t>(props->GetFileSize());
  m_heldSize = list ? HeldBytes(*props, *list, clusterBytes) : 0;
  m_unplacedBytes = props->GetUnplacedBytes();
  m_partitionStart = partitionStartSector;
  m_bufferBytes = (kResidentCapacity + m_sectorSize - 1) / m_sectorSize * m_sectorSize;
  m_buffer = AllocBuffer(m_bufferBytes);
  if (m_resident) return m_buffer ? 1 : 0;
  // The runs' bytes, for a decoder that reads the stored form: those on the
  // device (a disk cut short holds only the first ones).
  const uint64_t runBytes = ClusterBytes(
      std::min(first, ClustersOnDevice(m_runs, partitionStartSector, static_cast<uint64_t>(sectorsPerCluster),
                                       device->GetSectorCount())),
      clusterBytes);
  m_storedBytes = runBytes;
  const StoredBytesReader stored = [this, runBytes](uint64_t offset, uint8_t* destination, uint32_t size,
                                                    uint32_t& bytesRead) {
    return ReadRuns(offset, destination, size, bytesRead, runBytes);
  };
  std::unique_ptr<IFileContentDecoder> decoder;
  switch (OpenContentDecoder(node, stored, runBytes, clusterBytes, decoder, m_failure)) {
    case EContentDecoding::Decoder:
      if (decoder) {
        m_decoder = std::move(decoder);
        // The decoder gives the content, as far as its stored form holds it.
        m_heldSize = std::min(m_fileSize, m_decoder->HeldContentBytes());
        return 1;
      }
      break;
    case EContentDecoding::Refused:
      break;
    case EContentDecoding::Plain:
      m_failure.clear();
      if (list) return 1;
      break;
  }
  const std::string why = m_failure;
  Close();
  m_failure = why;
  return 0;
}

int CFileDataReader::Open(IStorageDevice* device, CFileNode* node) {
  if (!device || !node) return 0;
  uint64_t start = 0;
  int sectorsPerCluster = 0;
  if (!node->GetPartitionGeometry(start, sectorsPerCluster)) return 0;
  return OpenAt(device, node, start, sectorsPerCluster);
}

int CFileDataReader::Read(uint64_t offset, void* destination, uint32_t size, uint32_t& bytesRead) {
  bytesRead = 0;
  if (!m_device || !m_node || !m_buffer || !destination) return 0;
  if (offset >= m_fileSize) return 0;
  if (size > m_fileSize - offset) size = static_cast<uint32_t>(m_fileSize - offset);
  auto* out = static_cast<uint8_t*>(destination);
  if (m_decoder) return m_decoder->Read(offset, out, size, bytesRead);
  if (m_resident) return ReadResident(offset, out, size, bytesRead);
  return ReadRuns(offset, out, size, bytesRead, m_fileSize);
}

int CFileDataReader::ReadRuns(uint64_t offset, uint8_t* out, uint32_t size, uint32_t& bytesRead, uint64_t limit) {
  bytesRead = 0;
  if (!m_device || !m_buffer || !out) return 0;
  if (offset >= limit) return 1;
  if (size > limit - offset) size = static_cast<uint32_t>(limit - offset);
  if (m_runs.empty()) return 1;

  const uint64_t clusterBytes = m_bytesPerCluster;
  const uint64_t end = offset + size;
  uint64_t pos = offset;
  uint32_t done = 0;
  // The last run that begins at or before the first cluster asked for.
  size_t i = static_cast<size_t>(std::upper_bound(m_runFirst.begin(), m_runFirst.end(), pos / clusterBytes) -
                                 m_runFirst.begin()) -
             1;
  for (; i < m_runs.size() && pos < end; ++i) {
    const DataRun& run = m_runs[i];
    const uint64_t into = pos / clusterBytes - m_runFirst[i];  // clusters into the run
    if (into >= run.length) continue;
    const uint64_t within = pos % clusterBytes;
    // What the request takes of this run, up to the run's end.
    uint64_t n = end - pos;
    const uint64_t left = run.length - into;
    if (left <= (n + within) / clusterBytes) n = left * clusterBytes - within;
    if (run.IsSparse()) {
      std::memset(out + done, 0, n);
    } else {
      const uint64_t onDisk = run.start + into;
      if (onDisk < run.start || onDisk > (UINT64_MAX - m_partitionStart) / static_cast<uint64_t>(m_sectorsPerCluster))
        return 0;
      const uint64_t sector = onDisk * static_cast<uint64_t>(m_sectorsPerCluster) + m_partitionStart;
      if (!ReadSpan(sector, within, out + done, n)) return 0;
    }
    done += static_cast<uint32_t>(n);
    pos += n;
  }
  bytesRead = done;
  return 1;
}

uint64_t CFileDataReader::DataAt(uint64_t offset, uint64_t& end) const {
  end = m_heldSize;
  if (offset >= m_heldSize) return m_heldSize;
  if (m_decoder) {
    // What the decoder says, held inside what the reader gives.
    const uint64_t start = std::max(offset, m_decoder->DataAt(offset, end));
    if (start >= m_heldSize) {
      end = m_heldSize;
      return m_heldSize;
    }
    if (end <= start || end > m_heldSize) end = m_heldSize;
    return start;
  }
  if (m_resident || m_runs.empty() || m_bytesPerCluster == 0) return offset;
  const uint64_t clusterBytes = m_bytesPerCluster;
  // The run holding the offset's cluster, then the first run of data from there.
  size_t i = static_cast<size_t>(std::upper_bound(m_runFirst.begin(), m_runFirst.end(), offset / clusterBytes) -
                                 m_runFirst.begin()) -
             1;
  uint64_t start = offset;
  while (i < m_runs.size() && m_runs[i].IsSparse()) {
    ++i;
    if (i < m_runs.size()) start = ClusterBytes(m_runFirst[i], clusterBytes);
  }
  if (i >= m_runs.size() || start >= m_heldSize) return m_heldSize;
  size_t j = i;
  while (j < m_runs.size() && !m_runs[j].IsSparse()) ++j;
  if (j < m_runs.size()) end = std::min(m_heldSize, ClusterBytes(m_runFirst[j], clusterBytes));
  return start;
}

int CFileDataReader::ReadSpan(uint64_t sector, uint64_t skip, uint8_t* destination, uint64_t length) {
  const uint64_t sectorSize = m_sectorSize;
  if (skip / sectorSize > UINT64_MAX - sector) return 0;
  sector += skip / sectorSize;
  skip %= sectorSize;
  while (length > 0) {
    if (skip == 0 && length >= m_bufferBytes) {
      // Whole sectors go straight to the destination.
      const uint64_t count = std::min(length, kMaxDeviceRead) / sectorSize;
      if (!m_device->ReadSectors(destination, sector, count)) return 0;
      sector += count;
      destination += count * sectorSize;
      length -= count * sectorSize;
      continue;
    }
    // A partial sector at either end, or a short span: through the buffer.
    const uint64_t count =
        std::min<uint64_t>((skip + length + sectorSize - 1) / sectorSize, m_bufferBytes / sectorSize);
    if (!m_device->ReadSectors(m_buffer, sector, count)) return 0;
    const uint64_t n = std::min(count * sectorSize - skip, length);
    std::memcpy(destination, m_buffer + skip, n);
    sector += count;
    destination += n;
    length -= n;
    skip = 0;
  }
  return 1;
}

uint64_t CFileDataReader::UnreadBytes() const {
  if (!m_device || m_resident) return 0;
  return UnreadRunBytes(m_device, m_runs, m_partitionStart, m_sectorsPerCluster,
                        m_decoder ? m_storedBytes : m_heldSize) +
         m_unplacedBytes;
}

uint64_t CFileDataReader::UnreadRunBytes(IStorageDevice* device, const std::vector<DataRun>& runs,
                                         uint64_t partitionStart, int sectorsPerCluster, uint64_t limit) {
  if (!device || sectorsPerCluster <= 0 || limit == 0) return 0;
  const uint64_t ss = static_cast<uint64_t>(device->GetSectorSize());
  const uint64_t spc = static_cast<uint64_t>(sectorsPerCluster);
  const uint64_t clusterBytes = ss * spc;
  // A disk without unread sectors (the common case) is told at once.
  if (ss == 0 || !device->UnreadSectors(0, device->GetSectorCount())) return 0;
  uint64_t total = 0, pos = 0;
  std::vector<BadSectorRange> unread;
  for (const DataRun& run : runs) {
    if (pos >= limit) break;
    const uint64_t bytes = std::min(ClusterBytes(run.length, clusterBytes), limit - pos);
    pos = bytes > UINT64_MAX - pos ? UINT64_MAX : pos + bytes;
    if (run.IsSparse() || run.length == 0 || run.start > (UINT64_MAX - partitionStart) / spc) continue;
    const uint64_t sector = run.start * spc + partitionStart;
    unread.clear();
    if (!device->UnreadSectors(sector, (bytes + ss - 1) / ss, &unread)) continue;
    for (const BadSectorRange& r : unread) {
      // The run's bytes in the unread sectors, the last partial sector cut at the run's end.
      const uint64_t from = (r.startSector - sector) * ss;
      const uint64_t to = std::min(bytes, (r.endSector - sector + 1) * ss);
      if (to > from) total += to - from;
    }
  }
  return total;
}

int CFileDataReader::ReadResident(uint64_t offset, uint8_t* destination, uint32_t size, uint32_t& bytesRead) {
  uint64_t length = 0;
  if (!ReadResidentData(m_node, m_device, length, m_buffer, m_bufferBytes)) return 0;
  // A reader that claims more than the buffer holds is not believed.
  if (length > m_bufferBytes || offset >= length) return 0;
  const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(size, length - offset));
  std::memcpy(destination, m_buffer + offset, n);
  bytesRead = n;
  return 1;
}

bool CFileDataReader::CheckWhole() {
  return m_decoder ? m_decoder->CheckWhole() : true;
}

bool CFileDataReader::GaveGuess() const {
  return m_decoder && m_decoder->GaveGuess();
}

void CFileDataReader::Close() {
  if (m_buffer) FreeBuffer(m_buffer);
  m_buffer = nullptr;
  m_bufferBytes = 0;
  m_device = nullptr;
  m_node = nullptr;
  m_bytesPerCluster = 0;
  m_sectorsPerCluster = 0;
  m_sectorSize = 0;
  m_fileSize = 0;
  m_heldSize = 0;
  m_partitionStart = 0;
  m_storedBytes = 0;
  m_unplacedBytes = 0;
  m_resident = false;
  m_runs.clear();
  m_runFirst.clear();
  m_decoder.reset();
}
