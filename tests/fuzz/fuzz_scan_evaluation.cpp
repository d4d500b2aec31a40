// The choice among the partitions a complete search found: candidates read
// from the input, some of them listed by the disk's tables, anywhere on a
// device of any size (the free-interval cuts meet starts and sizes up to
// the ends of 64 bits). The first byte: bit 0 many choices, bits 1-2 the
// sector size; then the device's sectors (8 bytes) and 20 bytes a
// candidate: start (8), sector count (8), points (2), record matches (1)
// and a byte whose bit 0 marks it listed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "scan/CEvaluation.h"
#include "scan/CSearchedPartitionInfo.h"

namespace {

uint64_t Read64(const uint8_t* p) {
  uint64_t v = 0;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  const bool many = data[0] & 1;
  const uint32_t bytesPerSector = 512u << ((data[0] >> 1) & 3);
  const uint64_t deviceSectors = Read64(data + 1);
  std::vector<std::unique_ptr<CSearchedPartitionInfo>> owned;
  for (size_t at = 9; at + 20 <= size && owned.size() < 64; at += 20) {
    auto p = std::make_unique<CSearchedPartitionInfo>(static_cast<int>(bytesPerSector));
    p->SetStartSector(Read64(data + at));
    p->SetSectorCount(Read64(data + at + 8));
    p->SetPoints(static_cast<uint64_t>(data[at + 16]) | static_cast<uint64_t>(data[at + 17]) << 8);
    p->SetRecordMatchCount(data[at + 18]);
    p->SetListed(data[at + 19] & 1);
    owned.push_back(std::move(p));
  }
  CEvaluation evaluation;
  evaluation.Init(deviceSectors, many ? 1 : 0, bytesPerSector);
  uint64_t dropped = 0;
  evaluation.SetCapNote([&dropped](const char*, uint64_t n) { dropped += n; });
  for (const auto& p : owned) evaluation.AddCandidate(p.get());
  std::vector<CSearchedPartitionInfo*> result;
  evaluation.GetResult(result);

  // Every result is chosen, given once; the guesses stay within the cap and
  // every chosen candidate left out is counted.
  std::set<const CSearchedPartitionInfo*> given(result.begin(), result.end());
  if (given.size() != result.size()) __builtin_trap();
  size_t guessed = 0, chosen = 0;
  for (const CSearchedPartitionInfo* p : result) {
    if (!p->GetChosen()) __builtin_trap();
    guessed += !p->IsListed();
  }
  if (guessed > evaluation.GetMaxChoices()) __builtin_trap();
  // One listed candidate is given at every listed start.
  std::map<uint64_t, size_t> listedAt;
  for (const auto& p : owned) {
    chosen += p->GetChosen() != 0;
    if (p->IsListed()) listedAt.emplace(p->GetStartSector(), 0);
    if (!(p->GetScore() >= 0 && p->GetScore() <= 1)) __builtin_trap();
  }
  for (const CSearchedPartitionInfo* p : result)
    if (p->IsListed()) ++listedAt[p->GetStartSector()];
  for (const auto& [start, count] : listedAt)
    if (count != 1) __builtin_trap();
  if (chosen != result.size() + dropped) __builtin_trap();
  return 0;
}
