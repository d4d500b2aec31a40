#include "storage/CSectorReader.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <map>

#include "libs/runlog/RunLog.h"
#include "platform/RawDisk.h"

// What the readers of the same bytes in sectors of the same size know of
// them: the sectors that could not be read, counted from the first whole
// sector of the place, and the lock a reader holds while it reads them
// skipping bad sectors.
struct CSectorReader::Shared {
  std::mutex turn;
  CBadSectorMap unread;
};

// One request being read: the disk, the caller's buffer and the record.
struct CSectorReader::Read {
  platform::IRawDisk* disk = nullptr;
  uint8_t* buffer = nullptr;  // holds the request's sectors from `first` on
  uint64_t first = 0;
  uint64_t sectorSize = 512;
  uint64_t diskSectors = 0;
  uint64_t requestSectors = 0;  // the most one read that may fail asks for; 0: any
  Binding at;

  uint8_t* Place(uint64_t sector) const { return buffer + (sector - first) * sectorSize; }
  bool Recorded(uint64_t sector) const { return at.shared->unread.Intersects(at.origin + sector, at.origin + sector); }
  bool AnyRecorded(uint64_t from, uint64_t last) const {
    return at.shared->unread.Intersects(at.origin + from, at.origin + last);
  }
  // The first recorded range meeting from..last, in the reader's sectors.
  bool FirstRecorded(uint64_t from, uint64_t last, BadSectorRange* out) const {
    if (!at.shared->unread.FirstIn(at.origin + from, at.origin + last, out)) return false;
    out->startSector -= at.origin;
    out->endSector -= at.origin;
    return true;
  }
};

namespace {

bool IsMediaError(int error) {
  return platform::ClassifyReadError(error) == platform::ReadErrorClass::Media;
}

// The places a search can tell apart with `probes` probes of which at most
// `failures` fail: the sum of C(probes, i) for i = 0..failures (saturating).
uint64_t Reach(uint64_t probes, uint64_t failures) {
  uint64_t sum = 0, term = 1;
  for (uint64_t i = 0; i <= failures && i <= probes; ++i) {
    if (i > 0) {
      if (term > UINT64_MAX / (probes - i + 1)) return UINT64_MAX;
      term = term * (probes - i + 1) / i;
    }
    if (sum > UINT64_MAX - term) return UINT64_MAX;
    sum += term;
  }
  return sum;
}

// The failed reads a search among `candidates` places may spend: a third
// of log2 of their number, rounded up, at least 1.
uint64_t FailureBudget(uint64_t candidates) {
  uint64_t bits = 0;
  while (bits < 64 && (uint64_t{1} << bits) < candidates) ++bits;
  return std::max<uint64_t>(1, (bits + 2) / 3);
}

// How many of `candidates` places (2 or more) a probe leaves on the side
// where it fails, `*budget` failures being left: no more than the rest of
// the search can still tell apart with one failure less, so that the search
// ends within its budget; at least one, and one at least on the other side.
// Probes that read cost nothing but time: the fewer failures a search may
// spend, the more probes it takes (at most about 8/3 x log2 of the
// candidates with the budget above).
uint64_t FailingSide(uint64_t candidates, uint64_t* budget) {
  if (*budget == 0) *budget = 1;
  uint64_t probes = *budget;
  while (Reach(probes, *budget) < candidates) {
    // A search that spent its budget on probes that misled it (a sector
    // that reads once and fails once) gets one failure more.
    if (++probes > 256) probes = ++*budget;
  }
  return std::min(std::max<uint64_t>(Reach(probes - 1, *budget - 1), 1), candidates - 1);
}

// The shared records, by place and sector size; each lives as long as a
// reader uses it.
std::mutex g_sharedLock;
std::map<std::string, std::weak_ptr<void>>& SharedRecords() {
  static std::map<std::string, std::weak_ptr<void>> records;
  return records;
}

}  // namespace

CSectorReader::CSectorReader() {
  m_binding.shared = std::make_shared<Shared>();
}

CSectorReader::~CSectorReader() = default;

CSectorReader::Binding CSectorReader::Bound() const {
  std::lock_guard<std::mutex> guard(m_bindLock);
  return m_binding;
}

void CSectorReader::SetSectorSize(int bytes) {
  const int size = bytes > 0 ? bytes : 512;
  std::lock_guard<std::mutex> guard(m_bindLock);
  if (size == m_sectorSize) return;
  m_sectorSize = size;
  Rebind(size);
}

void CSectorReader::ShareWith(const platform::RawPlace& place) {
  std::lock_guard<std::mutex> guard(m_bindLock);
  if (place.whole == m_whole && place.offset == m_placeOffset) return;
  m_whole = place.whole;
  m_placeOffset = place.offset;
  Rebind(m_sectorSize);
}

// Call with m_bindLock held. A reader whose place changed (another disk
// behind the node) starts from what is known of the new one.
void CSectorReader::Rebind(int sectorSize) {
  const uint64_t ss = static_cast<uint64_t>(sectorSize);
  if (m_whole.empty()) {
    m_binding = {std::make_shared<Shared>(), 0};
    return;
  }
  // Readers whose sectors do not line up share nothing.
  const std::string key =
      m_whole + " in " + std::to_string(ss) + "-byte sectors from byte " + std::to_string(m_placeOffset % ss);
  std::lock_guard<std::mutex> guard(g_sharedLock);
  auto& records = SharedRecords();
  for (auto it = records.begin(); it != records.end();) it = it->second.expired() ? records.erase(it) : std::next(it);
  std::shared_ptr<Shared> shared = std::static_pointer_cast<Shared>(records[key].lock());
  if (!shared) {
    shared = std::make_shared<Shared>();
    records[key] = shared;
  }
  m_binding = {shared, m_placeOffset / ss};
}

void CSectorReader::MarkUnread(uint64_t sector) {
  const Binding b = Bound();
  b.shared->unread.Add(b.origin + sector, b.origin + sector);
}

uint64_t CSectorReader::Unread(uint64_t first, uint64_t last, std::vector<BadSectorRange>* out) const {
  const Binding b = Bound();
  if (last < first || last > UINT64_MAX - b.origin) return 0;
  std::vector<BadSectorRange> found;
  const uint64_t total = b.shared->unread.Unread(b.origin + first, b.origin + last, out ? &found : nullptr);
  if (out)
    for (const BadSectorRange& r : found) out->push_back({r.startSector - b.origin, r.endSector - b.origin});
  return total;
}

std::vector<BadSectorRange> CSectorReader::UnreadRanges(uint64_t sectors) const {
  std::vector<BadSectorRange> ranges;
  if (sectors > 0) Unread(0, sectors - 1, &ranges);
  return ranges;
}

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
  if (count == 0) return 1;
  Read r;
  r.disk = disk;
  r.buffer = static_cast<uint8_t*>(buffer);
  r.first = first;
  r.sectorSize = ss;
  r.diskSectors = sectors;
  r.requestSectors = disk->LargestRequestBytes() / ss;
  r.at = Bound();
  if (skip) return ReadSkipping(r, first, count, error);
  uint64_t failedFirst = 0, failedEnd = 0;
  *error = ReadSpan(r, first, first + count, false, &failedFirst, &failedEnd);
  return *error == 0;
}

int CSectorReader::ReadSpan(Read& r, uint64_t first, uint64_t end, bool bounded, uint64_t* failedFirst,
                            uint64_t* failedEnd) {
  const uint64_t most = bounded && r.requestSectors ? r.requestSectors : end - first;
  for (uint64_t at = first; at < end;) {
    const uint64_t n = std::min(most, end - at);
    const int err = r.disk->ReadAt(r.Place(at), at * r.sectorSize, static_cast<size_t>(n * r.sectorSize));
    if (err) {
      ++m_failedReads;
      *failedFirst = at;
      *failedEnd = at + n;
      // The search below a failed read stays out of the log but for what it
      // finds.
      if (!bounded || !IsMediaError(err))
        LogInfo("Read of %" PRIu64 " sectors at %" PRIu64 " on %s failed: %s", n, at, r.disk->Path().c_str(),
                strerror(err));
      return err;
    }
    at += n;
  }
  return 0;
}

int CSectorReader::ReadSkipping(Read& r, uint64_t first, uint64_t count, int* error) {
  const uint64_t end = first + count;
  // One reader of the place at a time: each reads around what the others
  // recorded before it, so that two readers that meet one run never both
  // read into it, nor both look for its ends.
  std::lock_guard<std::mutex> turn(r.at.shared->turn);
  // Once a read failed, the request's reads go out in pieces that each
  // reach the medium as one request.
  bool searching = false;
  // The sector after the last one this request read: the run of a failing
  // sector found there starts there.
  uint64_t readTo = UINT64_MAX;
  for (uint64_t at = first; at < end;) {
    BadSectorRange known;
    const bool any = r.FirstRecorded(at, end - 1, &known);
    if (any && known.startSector <= at) {
      memset(r.Place(at), 0, static_cast<size_t>((known.endSector - at + 1) * r.sectorSize));
      at = known.endSector + 1;
      continue;
    }
    const uint64_t stop = any ? known.startSector : end;
    uint64_t failedFirst = 0, failedEnd = 0;
    int err = ReadSpan(r, at, stop, searching, &failedFirst, &failedEnd);
    if (err == 0) {
      at = readTo = stop;
      continue;
    }
    if (!IsMediaError(err)) {
      *error = err;
      return 0;
    }
    searching = true;
    if (failedFirst > at) readTo = failedFirst;
    uint64_t bad = 0;
    err = FindFirstFailing(r, failedFirst, failedEnd, &bad);
    if (err) {
      *error = err;
      return 0;
    }
    if (bad > failedFirst) readTo = bad;
    RecordRunAround(r, bad, readTo == bad);
    at = bad;  // recorded now: zeros from here to the run's end
  }
  return 1;
}

int CSectorReader::FindFirstFailing(Read& r, uint64_t first, uint64_t end, uint64_t* bad) {
  uint64_t lo = first, hi = end;  // [lo, hi) fails; the sectors before lo read
  // A read that starts inside a run fails at its first sector: one failed
  // read tells so.
  if (hi - lo > 1) {
    uint64_t failedFirst = 0, failedEnd = 0;
    const int err = ReadSpan(r, lo, lo + 1, true, &failedFirst, &failedEnd);
    if (err && !IsMediaError(err)) return err;
    if (err)
      hi = lo + 1;
    else
      ++lo;
  }
  uint64_t budget = FailureBudget(hi - lo);
  while (hi - lo > 1) {
    const uint64_t q = lo + FailingSide(hi - lo, &budget);
    uint64_t failedFirst = 0, failedEnd = 0;
    const int err = ReadSpan(r, lo, q, true, &failedFirst, &failedEnd);
    if (err == 0) {
      lo = q;
      continue;
    }
    if (!IsMediaError(err)) return err;
    lo = failedFirst;
    hi = failedEnd;
    if (budget > 1) --budget;
  }
  *bad = lo;
  return 0;
}

int CSectorReader::ProbeSector(Read& r, uint64_t sector) {
  if (r.Recorded(sector)) return EIO;  // known: not read again
  std::vector<uint8_t> probe(static_cast<size_t>(r.sectorSize));
  const int err = r.disk->ReadAt(probe.data(), sector * r.sectorSize, probe.size());
  if (err) ++m_failedReads;
  return err;
}

void CSectorReader::RecordRunAround(Read& r, uint64_t bad, bool afterGood) {
  const uint64_t sectors = r.diskSectors;
  // Forwards: lastBad failed; `good` reads, or is the disk's end.
  uint64_t lastBad = bad, good = sectors;
  for (uint64_t step = 1; lastBad + 1 < sectors; step = step > UINT64_MAX / 2 ? UINT64_MAX : step * 2) {
    const uint64_t probe = step >= sectors - bad ? sectors - 1 : bad + step;
    if (probe <= lastBad) break;
    if (!IsMediaError(ProbeSector(r, probe))) {
      good = probe;
      break;
    }
    lastBad = probe;
  }
  // The first sector after lastBad that reads: a probe that fails leaves
  // few candidates behind it, one that reads many.
  uint64_t budget = FailureBudget(good - lastBad);
  while (good - lastBad > 1) {
    const uint64_t q = good - FailingSide(good - lastBad, &budget);
    if (IsMediaError(ProbeSector(r, q))) {
      lastBad = q;
      if (budget > 1) --budget;
    } else {
      good = q;
    }
  }
  // Backwards, unless the run is known to start at `bad`: firstBad failed;
  // `below` reads.
  uint64_t firstBad = bad;
  if (!afterGood && bad > 0 && !r.Recorded(bad - 1)) {
    bool readBelow = false;
    uint64_t below = 0;
    for (uint64_t step = 1; firstBad > 0; step = step > UINT64_MAX / 2 ? UINT64_MAX : step * 2) {
      const uint64_t probe = step >= bad ? 0 : bad - step;
      if (probe >= firstBad) break;
      if (!IsMediaError(ProbeSector(r, probe))) {
        readBelow = true;
        below = probe;
        break;
      }
      firstBad = probe;
    }
    budget = FailureBudget(firstBad - below);
    while (readBelow && firstBad - below > 1) {
      const uint64_t q = below + FailingSide(firstBad - below, &budget);
      if (IsMediaError(ProbeSector(r, q))) {
        firstBad = q;
        if (budget > 1) --budget;
      } else {
        below = q;
      }
    }
  }
  r.at.shared->unread.Add(r.at.origin + firstBad, r.at.origin + good - 1);
  LogInfo("Sectors %" PRIu64 " to %" PRIu64 " of %s cannot be read: taken for zeros", firstBad, good - 1,
          r.disk->Path().c_str());
}
