#include "storage/CSectorReader.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <vector>

#include "libs/runlog/RunLog.h"
#include "platform/RawDisk.h"

namespace {
bool IsMediaError(int error) {
  return platform::ClassifyReadError(error) == platform::ReadErrorClass::Media;
}
}  // namespace

int CSectorReader::ReadSector(platform::IRawDisk* disk, void* buffer, uint64_t first, uint64_t count, int skip,
                              int* error) {
  int dummy = 0;
  if (!error) error = &dummy;
  *error = 0;
  const uint64_t ss = static_cast<uint64_t>(m_sectorSize);
  if (count >= (uint64_t{1} << 32) / ss) {
    LogInfo("Read of %" PRIu64 " sectors refused: too many for one read", count);
    return 0;
  }
  const size_t bytes = static_cast<size_t>(count * ss);
  if (!disk) {
    LogInfo("Read of %" PRIu64 " sectors at %" PRIu64 " refused: no disk", count, first);
    if (buffer) memset(buffer, 0, bytes);
    return 0;
  }
  if (!buffer) return 0;
  const uint64_t sectors = disk->ByteSize() / ss;
  if (first > sectors || count > sectors - first) {
    LogInfo("Read of %" PRIu64 " sectors at %" PRIu64 " passes the end of %s (%" PRIu64 " sectors)", count, first,
            disk->Path().c_str(), sectors);
    *error = ERANGE;
    return 0;
  }
  auto* out = static_cast<uint8_t*>(buffer);
  if (skip && count > 0 && m_badSectors.Intersects(first, first + count - 1))
    return Salvage(disk, out, first, count, error);
  const int err = disk->ReadAt(buffer, first * ss, bytes);
  if (err == 0) return 1;
  ++m_failedReads;
  *error = err;
  LogInfo("Read of %" PRIu64 " sectors at %" PRIu64 " on %s failed: %s", count, first, disk->Path().c_str(),
          strerror(err));
  if (!IsMediaError(err) || !skip) return 0;
  // Only the sectors that fail are lost: the rest of the request is read.
  *error = 0;
  if (count == 1) {
    memset(out, 0, bytes);
    MarkRunFrom(disk, first);
    return 1;
  }
  const uint64_t half = count / 2;
  return Salvage(disk, out, first, half, error) && Salvage(disk, out + half * ss, first + half, count - half, error);
}

int CSectorReader::Salvage(platform::IRawDisk* disk, uint8_t* buffer, uint64_t first, uint64_t count, int* error) {
  const uint64_t ss = static_cast<uint64_t>(m_sectorSize);
  std::vector<BadSectorRange> known;
  m_badSectors.Unread(first, first + count - 1, &known);
  uint64_t at = first;
  const uint64_t end = first + count;
  for (const BadSectorRange& r : known) {
    if (r.startSector > at && !ReadPiece(disk, buffer + (at - first) * ss, at, r.startSector - at, error)) return 0;
    memset(buffer + (r.startSector - first) * ss, 0, static_cast<size_t>((r.endSector - r.startSector + 1) * ss));
    at = r.endSector + 1;
  }
  return at >= end || ReadPiece(disk, buffer + (at - first) * ss, at, end - at, error);
}

int CSectorReader::ReadPiece(platform::IRawDisk* disk, uint8_t* buffer, uint64_t first, uint64_t count, int* error) {
  const uint64_t ss = static_cast<uint64_t>(m_sectorSize);
  const int err = disk->ReadAt(buffer, first * ss, static_cast<size_t>(count * ss));
  if (err == 0) return 1;
  ++m_failedReads;
  if (!IsMediaError(err)) {
    *error = err;
    LogInfo("Read of %" PRIu64 " sectors at %" PRIu64 " on %s failed: %s", count, first, disk->Path().c_str(),
            strerror(err));
    return 0;
  }
  if (count == 1) {
    memset(buffer, 0, static_cast<size_t>(ss));
    MarkRunFrom(disk, first);
    return 1;
  }
  // The halves are read around what the other half's failure recorded.
  const uint64_t half = count / 2;
  return Salvage(disk, buffer, first, half, error) && Salvage(disk, buffer + half * ss, first + half, count - half, error);
}

int CSectorReader::ProbeSector(platform::IRawDisk* disk, uint64_t sector) {
  if (m_badSectors.Intersects(sector, sector)) return EIO;  // known: not read again
  const size_t ss = static_cast<size_t>(m_sectorSize);
  std::vector<uint8_t> probe(ss);
  const int err = disk->ReadAt(probe.data(), sector * ss, ss);
  if (err) ++m_failedReads;
  return err;
}

void CSectorReader::MarkRunFrom(platform::IRawDisk* disk, uint64_t bad) {
  const uint64_t sectors = disk->ByteSize() / static_cast<uint64_t>(m_sectorSize);
  // lastBad failed; `good` reads, or is the disk's end.
  uint64_t lastBad = bad, good = sectors;
  for (uint64_t step = 1; lastBad + 1 < sectors; step = step > UINT64_MAX / 2 ? UINT64_MAX : step * 2) {
    const uint64_t probe = step >= sectors - bad ? sectors - 1 : bad + step;
    if (probe <= lastBad) break;
    const int err = ProbeSector(disk, probe);
    if (!IsMediaError(err)) {
      good = probe;
      break;
    }
    lastBad = probe;
  }
  // The first sector after lastBad that reads, found by halving the gap.
  uint64_t lo = lastBad, hi = good;
  while (hi - lo > 1) {
    const uint64_t mid = lo + (hi - lo) / 2;
    if (IsMediaError(ProbeSector(disk, mid)))
      lo = mid;
    else
      hi = mid;
  }
  m_badSectors.Add(bad, hi - 1);
  LogInfo("Sectors %" PRIu64 " to %" PRIu64 " of %s cannot be read: taken for zeros", bad, hi - 1,
          disk->Path().c_str());
}
