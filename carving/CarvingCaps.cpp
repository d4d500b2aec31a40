#include "carving/CarvingCaps.h"

#include <cstddef>

#include "scan/CRawFileInfo.h"
#include "scan/IFileProperties.h"
#include "scan/IRawFileAnalyser.h"

namespace {

// More names than the analysers have; should it ever fill, the rest is
// counted under one name rather than lost.
constexpr size_t kTableSize = 96;
const char* const kOtherCapsName = "carved files cut at other limits";

struct CapTable {
  std::pair<const char*, uint64_t> slots[kTableSize];
  size_t used = 0;
  uint64_t noted = 0;  // every cut noted, taken or not
};

thread_local CapTable t_caps;

}  // namespace

void NoteCarvingCap(const char* name) {
  CapTable& table = t_caps;
  ++table.noted;
  for (size_t i = 0; i < table.used; ++i) {
    if (table.slots[i].first == name) {
      ++table.slots[i].second;
      return;
    }
  }
  if (table.used == kTableSize - 1 && name != kOtherCapsName) name = kOtherCapsName;
  if (table.used < kTableSize) {
    table.slots[table.used++] = {name, 1};
    return;
  }
  ++table.slots[kTableSize - 1].second;  // the last slot is the other caps'
}

CarvingCapCounts TakeCarvingCaps() {
  CapTable& table = t_caps;
  if (table.used == 0) return {};
  CarvingCapCounts taken(table.slots, table.slots + table.used);
  table.used = 0;
  return taken;
}

uint64_t CarvingCapsNoted() {
  return t_caps.noted;
}

void AddCarvingCaps(CarvingCapCounts& sum, const CarvingCapCounts& taken) {
  for (const auto& cap : taken) {
    bool found = false;
    for (auto& s : sum) {
      if (s.first != cap.first) continue;
      s.second += cap.second;
      found = true;
      break;
    }
    if (!found) sum.push_back(cap);
  }
}

const char* const kMaxCarvedSizeCapName = "carved files cut at the maximum carved size";

bool CutAtMaxCarvedSize(CRawFileInfo& file, uint64_t most) {
  if (most == 0 || file.GetFileSize() <= most || file.IsSizeProven()) return false;
  file.SetFileSize(most);
  file.AddRecoveryMarks(kRecoveryMarkDamaged);
  return true;
}

bool BoundCarvedFile(CRawFileInfo& file, uint64_t most, uint64_t room) {
  const bool cut = CutAtMaxCarvedSize(file, most);
  if (file.GetFileSize() > room) {
    // A file its structure sizes past the device's end lacks its rest.
    if (file.IsSizeProven()) file.AddRecoveryMarks(kRecoveryMarkDamaged);
    file.SetFileSize(room);
  }
  return cut;
}

CarvingCapCounts SizeCarvedFile(IRawFileAnalyser& analyser, CRawFileInfo& record, IStorageDevice* device) {
  const uint64_t told = record.GetFileSize();  // by the header, 0 for none
  try {
    if (told)
      analyser.ConfirmHeaderSize(&record, device);
    else
      analyser.FindFileSize(&record, device);
  } catch (...) {
    record.SetSizeProven(false);
    record.SetCheckedSize(CRawFileInfo::kCheckedUnknown);
    if (!told) record.SetFileSize(0);
  }
  if (told) record.SetFileSize(told);
  CarvingCapCounts noted = TakeCarvingCaps();
  if (!noted.empty()) record.AddRecoveryMarks(kRecoveryMarkDamaged);
  return noted;
}
