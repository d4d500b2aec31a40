// A recovery run in this process with its listing and messages caught, as
// vtctl recover would print them.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "recovery/RecoveryRun.h"
#include "tests/support/VtctlRecover.h"

namespace testutil {

inline RecoverOutcome RunRecoveryCaptured(const RecoveryRequest& request) {
  char* out = nullptr;
  char* err = nullptr;
  size_t outSize = 0, errSize = 0;
  FILE* outStream = open_memstream(&out, &outSize);
  FILE* errStream = open_memstream(&err, &errSize);
  RecoverOutcome outcome;
  outcome.exitCode = RunRecovery(request, outStream, errStream);
  fclose(outStream);
  fclose(errStream);
  outcome.out.assign(out, outSize);
  outcome.err.assign(err, errSize);
  free(out);
  free(err);
  return outcome;
}

}  // namespace testutil
