#include "carving/CarvedSpan.h"

#include <algorithm>

#include "scan/CRawFileInfo.h"
#include "scan/IFileProperties.h"

uint64_t OwnedSpanBytes(const CRawFileInfo& file, bool ownKind) {
  const uint64_t size = file.GetFileSize();
  if (!(file.GetRecoveryMarks() & kRecoveryMarkDamaged)) return size;
  const uint64_t checked = file.GetCheckedSize();
  if (checked != CRawFileInfo::kCheckedUnknown) return std::min(checked, size);
  return ownKind ? size : 0;
}
