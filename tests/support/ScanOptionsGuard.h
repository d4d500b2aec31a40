// The process-wide scan options for the length of one test (or one scope):
// the guard keeps a copy of every option when it is made and puts them all
// back when it goes, also when a failed assertion ends the test early.
// Every test that changes an option holds one (a fixture as a member), so
// no test sees what another left, in whatever order the program runs them.
// Guards nest. Header-only: the programs that use it link the storage
// library.
#pragma once

#include "storage/CScanOptions.h"

namespace testutil {

// Copies every option of `from` into `to` (the options object itself is not
// copyable: it holds atomics).
inline void CopyScanOptions(const CScanOptions& from, CScanOptions& to) {
  to.analyseBootSectors = from.analyseBootSectors;
  to.skipBadSectors = from.skipBadSectors;
  to.resourceModule = from.resourceModule;
  for (size_t i = 0; i < sizeof from.fatEntryChecks / sizeof from.fatEntryChecks[0]; ++i)
    to.fatEntryChecks[i] = from.fatEntryChecks[i];
  for (size_t i = 0; i < sizeof from.ntfsOptions / sizeof from.ntfsOptions[0]; ++i)
    to.ntfsOptions[i] = from.ntfsOptions[i];
  to.raw.enabled = from.raw.enabled;
  to.raw.stopMatching = from.raw.stopMatching.load();
  to.raw.maxCarvedSize = from.raw.maxCarvedSize;
  to.raw.enabledFileTypes = from.raw.enabledFileTypes;
  to.searchedVolume = from.searchedVolume;
}

class ScanOptionsGuard {
 public:
  ScanOptionsGuard() { CopyScanOptions(*GetScanOptions(), m_saved); }
  ~ScanOptionsGuard() { CopyScanOptions(m_saved, *GetScanOptions()); }
  ScanOptionsGuard(const ScanOptionsGuard&) = delete;
  ScanOptionsGuard& operator=(const ScanOptionsGuard&) = delete;

  // The options themselves, to change for the guard's scope.
  CScanOptions* operator->() const { return GetScanOptions(); }

 private:
  CScanOptions m_saved;
};

}  // namespace testutil
