#include "tools/vtctl/VtHistory.h"

#include <cstdio>
#include <string>

#include "erasure/runs/CEraseRun.h"

bool PrintRunHistory(const CEraseRun& run) {
  const std::string note = RunHistoryText(run.History());
  if (!note.empty()) printf("history: %s\n", note.c_str());
  return run.History().Recorded();
}
