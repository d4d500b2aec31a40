// What a free-space wipe run tells the one watching it (the progress
// dialog, vtctl, the tests). Calls come from the run's thread.
#pragma once

#include <cstdint>

#include "erasure/runs/IEraseRunObserver.h"

class IFreeSpaceObserver : public IEraseRunObserver {
 public:
  // The run begins a phase: before the scrub, and again before the passes.
  virtual void Started() = 0;
  // Filler written in pass `pass` (0-based) so far, of the free bytes
  // measured when the run began; while the last pass is read back
  // (`verifying`, the methods that verify), the filler read back so far of
  // all that pass wrote.
  virtual void Progress(int pass, uint64_t bytes, uint64_t ofBytes, bool verifying) = 0;
  // Done comes after the filler is gone.
};
