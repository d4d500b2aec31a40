#include "carving/RawRunContext.h"

#include "carving/CRawSearchProgress.h"
#include "storage/CScanOptions.h"
#include "scan/IScanProgressSink.h"

namespace {

thread_local const RawRunContext* t_current = nullptr;

}  // namespace

RawRunContext RawRunContext::FromScanOptions() {
  const CScanOptions* options = GetScanOptions();
  RawRunContext run;
  run.maxCarvedSize = options->raw.maxCarvedSize;
  run.selectedTypes = options->raw.enabledFileTypes;
  run.stop = &options->raw.stopMatching;
  return run;
}

bool RawRunContext::SinkGoesOn() const {
  return !sink || sink->ShouldContinue() != 0;
}

RawRunScope::RawRunScope(const RawRunContext& run) : m_outer(t_current) {
  t_current = &run;
}

RawRunScope::~RawRunScope() {
  t_current = m_outer;
}

const RawRunContext* CurrentRawRun() {
  return t_current;
}

uint64_t RawMaxCarvedSize() {
  return t_current ? t_current->maxCarvedSize : GetScanOptions()->raw.maxCarvedSize;
}

bool RawRunGoesOn() {
  return t_current ? t_current->SinkGoesOn() : CRawSearchProgress::Instance().Continue() != 0;
}
