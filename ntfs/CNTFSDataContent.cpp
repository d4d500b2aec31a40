#include "ntfs/CNTFSDataContent.h"

#include <algorithm>
#include <cstring>

#include "ntfs/CNTFSFileProperties.h"
#include "ntfs/Lznt1.h"
#include "scan/CFileNode.h"

namespace {

constexpr uint8_t kLznt1 = 1;

// `clusters` x `clusterBytes`, held at UINT64_MAX.
uint64_t Times(uint64_t clusters, uint64_t clusterBytes) {
  return clusterBytes != 0 && clusters > UINT64_MAX / clusterBytes ? UINT64_MAX : clusters * clusterBytes;
}

}  // namespace

std::unique_ptr<CNTFSDataContent> CNTFSDataContent::Open(const Shape& shape, const std::vector<DataRun>& runs,
                                                         const StoredBytesReader& stored, uint64_t storedBytes,
                                                         std::string& why) {
  if (shape.clusterBytes == 0) {
    why = "its cluster size is not known";
    return nullptr;
  }
  std::unique_ptr<CNTFSDataContent> c(new CNTFSDataContent);
  if (shape.unitShift != 0) {
    if (shape.unitShift >= 32 || Times(uint64_t(1) << shape.unitShift, shape.clusterBytes) > kMaxUnitBytes) {
      why = "its compression unit of 2^" + std::to_string(shape.unitShift) + " clusters is larger than " +
            std::to_string(kMaxUnitBytes) + " bytes";
      return nullptr;
    }
    c->m_unitClusters = uint64_t(1) << shape.unitShift;
    c->m_unitBytes = c->m_unitClusters * shape.clusterBytes;
  }
  c->m_size = shape.size;
  c->m_initialized = std::min(shape.initialized, shape.size);
  c->m_clusterBytes = shape.clusterBytes;
  for (const DataRun& run : runs) {
    if (run.length == 0) continue;
    c->m_runs.push_back(run);
    c->m_runFirst.push_back(c->m_runEnd);
    // Runs come from disk: the part of a list past 2^64 clusters is dropped.
    if (run.length > UINT64_MAX - c->m_runEnd) {
      c->m_runs.back().length = UINT64_MAX - c->m_runEnd;
      c->m_runEnd = UINT64_MAX;
      break;
    }
    c->m_runEnd += run.length;
  }
  c->m_stored = stored;
  c->m_storedBytes = storedBytes;

  // Where the runs stop holding the content: at their end, or at the first
  // cluster of data the device does not hold. A compressed unit is held
  // whole or not at all.
  const uint64_t limit = std::min(c->m_runEnd, storedBytes / shape.clusterBytes);
  uint64_t held = Times(limit, shape.clusterBytes);
  if (c->m_unitClusters != 0 && limit % c->m_unitClusters != 0) {
    const uint64_t unit = limit / c->m_unitClusters;
    if (c->KindOf(unit) == UnitKind::Compressed)
      held = limit == c->m_runEnd ? Times(unit + 1, c->m_unitBytes) : Times(unit, c->m_unitBytes);
  }
  c->m_held = std::min(held, shape.size);
  return c;
}

size_t CNTFSDataContent::RunAt(uint64_t vcn) const {
  if (vcn >= m_runEnd) return m_runs.size();
  return static_cast<size_t>(std::upper_bound(m_runFirst.begin(), m_runFirst.end(), vcn) - m_runFirst.begin()) - 1;
}

CNTFSDataContent::UnitKind CNTFSDataContent::KindOf(uint64_t unit) const {
  if (unit > UINT64_MAX / m_unitClusters) return UnitKind::Missing;
  const uint64_t first = unit * m_unitClusters;
  if (first >= m_runEnd) return UnitKind::Missing;
  const uint64_t last = first > UINT64_MAX - m_unitClusters ? UINT64_MAX : first + m_unitClusters;
  uint64_t allocated = 0, sparse = 0;
  for (size_t i = RunAt(first); i < m_runs.size() && m_runFirst[i] < last; ++i) {
    const uint64_t from = std::max(first, m_runFirst[i]);
    const uint64_t to = std::min(last, m_runFirst[i] + m_runs[i].length);
    (m_runs[i].IsSparse() ? sparse : allocated) += to - from;
  }
  if (allocated == 0) return UnitKind::Sparse;
  return sparse == 0 ? UnitKind::Stored : UnitKind::Compressed;
}

bool CNTFSDataContent::IsHole(uint64_t vcn, uint64_t granule) const {
  const uint64_t last = vcn > UINT64_MAX - granule ? UINT64_MAX : vcn + granule;
  uint64_t covered = vcn;
  for (size_t i = RunAt(vcn); i < m_runs.size() && m_runs[i].IsSparse() && covered < last; ++i)
    covered = m_runFirst[i] + m_runs[i].length;
  return covered >= last;
}

int CNTFSDataContent::ReadStored(uint64_t offset, uint8_t* destination, uint32_t size, uint32_t& bytesRead) {
  bytesRead = 0;
  if (!m_stored) return 0;
  if (!m_stored(offset, destination, size, bytesRead)) {
    bytesRead = 0;
    return 0;
  }
  bytesRead = std::min(bytesRead, size);
  return 1;
}

CNTFSDataContent::Load CNTFSDataContent::LoadUnit(uint64_t unit) {
  if (unit == m_unitIndex) return Load::Done;
  m_unitIndex = UINT64_MAX;
  // KindOf found the unit in the runs.
  const uint64_t first = unit * m_unitClusters;
  const uint64_t last = first > UINT64_MAX - m_unitClusters ? UINT64_MAX : first + m_unitClusters;
  m_packed.clear();
  for (size_t i = RunAt(first); i < m_runs.size() && m_runFirst[i] < last; ++i) {
    if (m_runs[i].IsSparse()) continue;
    const uint64_t from = std::max(first, m_runFirst[i]);
    const uint64_t to = std::min(last, m_runFirst[i] + m_runs[i].length);
    const size_t at = m_packed.size();
    const uint32_t bytes = static_cast<uint32_t>((to - from) * m_clusterBytes);  // at most one unit
    m_packed.resize(at + bytes);
    uint32_t got = 0;
    if (!ReadStored(from * m_clusterBytes, m_packed.data() + at, bytes, got)) return Load::Failed;
    if (got < bytes) return Load::Missing;
  }
  m_unit.resize(static_cast<size_t>(m_unitBytes));
  m_unitDamaged = !lznt1::DecompressUnit(m_packed.data(), m_packed.size(), m_unit.data(), m_unit.size());
  m_unitIndex = unit;
  return Load::Done;
}

int CNTFSDataContent::Read(uint64_t offset, uint8_t* destination, uint32_t size, uint32_t& bytesRead) {
  bytesRead = 0;
  if (!destination) return 0;
  if (offset >= m_held) return 1;
  if (size > m_held - offset) size = static_cast<uint32_t>(m_held - offset);
  while (bytesRead < size) {
    const uint64_t at = offset + bytesRead;
    uint8_t* out = destination + bytesRead;
    uint32_t want = size - bytesRead;
    if (at >= m_initialized) {
      // Past the valid data: zeros, whatever the clusters hold.
      std::memset(out, 0, want);
      bytesRead += want;
      break;
    }
    want = static_cast<uint32_t>(std::min<uint64_t>(want, m_initialized - at));
    uint32_t got = 0;
    if (m_unitClusters == 0) {
      if (!ReadStored(at, out, want, got)) {
        bytesRead = 0;
        return 0;
      }
      bytesRead += got;
      if (got < want) return 1;
      continue;
    }
    const uint64_t unit = at / m_unitBytes, within = at % m_unitBytes;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(want, m_unitBytes - within));
    switch (KindOf(unit)) {
      case UnitKind::Sparse:
        std::memset(out, 0, n);
        break;
      case UnitKind::Stored:
        if (!ReadStored(at, out, n, got)) {
          bytesRead = 0;
          return 0;
        }
        if (got < n) {
          bytesRead += got;
          return 1;
        }
        break;
      case UnitKind::Compressed:
        switch (LoadUnit(unit)) {
          case Load::Failed:
            bytesRead = 0;
            return 0;
          case Load::Missing:
            return 1;
          case Load::Done:
            break;
        }
        std::memcpy(out, m_unit.data() + within, n);
        if (m_unitDamaged) m_gaveGuess = true;
        break;
      case UnitKind::Missing:
        return 1;
    }
    bytesRead += n;
  }
  return 1;
}

uint64_t CNTFSDataContent::DataAt(uint64_t offset, uint64_t& end) const {
  end = UINT64_MAX;
  if (offset >= m_initialized || offset >= m_held) return UINT64_MAX;
  // Holes come whole: units of a compressed file, clusters of another.
  const uint64_t granule = m_unitClusters ? m_unitClusters : 1;
  const uint64_t granuleBytes = granule * m_clusterBytes;
  uint64_t start = offset;
  const uint64_t vcn = offset / granuleBytes * granule;
  if (IsHole(vcn, granule)) {
    // Past the sparse runs that hold it, to the granule where data begins.
    size_t i = RunAt(vcn);
    uint64_t dataVcn = vcn;
    for (; i < m_runs.size() && m_runs[i].IsSparse(); ++i) dataVcn = m_runFirst[i] + m_runs[i].length;
    if (i >= m_runs.size()) return UINT64_MAX;
    start = Times(dataVcn / granule * granule, m_clusterBytes);
  }
  if (start >= m_initialized) return UINT64_MAX;
  // The data ends at the first granule after it that is a hole.
  const uint64_t startGranule = start / granuleBytes * granule;
  const uint64_t from = startGranule > UINT64_MAX - granule ? UINT64_MAX : startGranule + granule;
  for (size_t i = RunAt(from); i < m_runs.size(); ++i) {
    if (!m_runs[i].IsSparse()) continue;
    const uint64_t holeFrom = std::max(from, m_runFirst[i]);
    while (i + 1 < m_runs.size() && m_runs[i + 1].IsSparse()) ++i;
    const uint64_t holeTo = m_runFirst[i] + m_runs[i].length;
    const uint64_t granuleFrom = (holeFrom + granule - 1) / granule * granule;
    if (granuleFrom >= holeFrom && granuleFrom <= holeTo && holeTo - granuleFrom >= granule) {
      end = Times(granuleFrom, m_clusterBytes);
      break;
    }
  }
  end = std::min(end, m_initialized);
  return start;
}

bool CNTFSDataContent::CheckWhole() {
  if (m_whole >= 0) return m_whole != 0;
  if (m_unitClusters == 0) {
    m_whole = 1;
    return true;
  }
  const uint64_t content = std::min(m_held, m_initialized);
  const uint64_t units = content / m_unitBytes + (content % m_unitBytes ? 1 : 0);
  for (uint64_t unit = 0; unit < units;) {
    switch (KindOf(unit)) {
      case UnitKind::Sparse: {
        // Past the sparse runs at once: a hole may span many units.
        uint64_t vcn = unit * m_unitClusters;
        for (size_t i = RunAt(vcn); i < m_runs.size() && m_runs[i].IsSparse(); ++i)
          vcn = m_runFirst[i] + m_runs[i].length;
        unit = std::max(unit + 1, vcn / m_unitClusters);
        continue;
      }
      case UnitKind::Compressed:
        switch (LoadUnit(unit)) {
          case Load::Failed:
            return true;  // a read that fails is no decoding fault: the read says so
          case Load::Missing:
            break;
          case Load::Done:
            if (m_unitDamaged) {
              m_whole = 0;
              return false;
            }
            break;
        }
        break;
      case UnitKind::Stored:
      case UnitKind::Missing:
        break;
    }
    ++unit;
  }
  m_whole = 1;
  return true;
}

EContentDecoding DecodeNTFSFile(CFileNode* node, const StoredBytesReader& stored, uint64_t storedBytes,
                                uint64_t clusterBytes, std::unique_ptr<IFileContentDecoder>& decoder,
                                std::string& why) {
  decoder.reset();
  const auto* properties = node ? dynamic_cast<const CNTFSFileProperties*>(node->GetProperties()) : nullptr;
  if (!properties || (properties->GetAttributes() & kFileAttributeDirectory)) return EContentDecoding::Plain;
  const NTFSStoredForm& form = properties->GetStoredForm();
  if (form.reparseTag == kNTFSReparseTagWof) {
    why =
        "Windows compressed it (WOF: its content lies compressed in its WofCompressedData stream), which is not "
        "supported";
    return EContentDecoding::Refused;
  }
  if (form.reparseTag == kNTFSReparseTagDedup) {
    why = "Windows deduplicated it (its content lies in the volume's chunk store), which is not supported";
    return EContentDecoding::Refused;
  }
  const int64_t size = properties->GetFileSize();
  const std::unique_ptr<IDataRunList> list(properties->GetDataRunList());
  if (size <= 0 || !list || list->IsResident()) return EContentDecoding::Plain;
  if (form.compression == 0 && form.initialized >= static_cast<uint64_t>(size)) return EContentDecoding::Plain;
  if (form.compression != 0 && (form.compression != kLznt1 || form.unitShift == 0)) {
    why = form.compression != kLznt1
              ? "it is compressed with method " + std::to_string(form.compression) + ", which is not supported"
              : "it is compressed and its compression unit is not given";
    return EContentDecoding::Refused;
  }
  CNTFSDataContent::Shape shape;
  shape.size = static_cast<uint64_t>(size);
  shape.initialized = form.initialized;
  shape.clusterBytes = clusterBytes;
  shape.unitShift = form.compression ? form.unitShift : 0;
  std::unique_ptr<CNTFSDataContent> content = CNTFSDataContent::Open(shape, list->Runs(), stored, storedBytes, why);
  if (!content) return EContentDecoding::Refused;
  decoder = std::move(content);
  return EContentDecoding::Decoder;
}
