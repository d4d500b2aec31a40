// What one RAW search run hands down to the analysers it calls: the largest
// carved size, the file types selected, the progress sink (asked whether to
// go on) and the stop flag, and the analyser set. The search controller
// makes it when the search starts and makes it current on its thread for
// each call into the analysers (RawRunScope); two runs on two threads never
// see each other's. An analyser called outside a run (the FAT engine's
// cluster checks, the carved-file tree's sizing, tests) sees the process's
// scan options and progress holder instead.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

class CRawAnalyserRegistry;
class IScanProgressSink;

struct RawRunContext {
  uint64_t maxCarvedSize = 0;      // bytes; 0: no bound
  std::vector<int> selectedTypes;  // empty: every type
  IScanProgressSink* sink = nullptr;
  const std::atomic<int>* stop = nullptr;  // nonzero: the matcher stops
  CRawAnalyserRegistry* analysers = nullptr;

  // A run of the process's scan options (its sink and analyser set unset).
  static RawRunContext FromScanOptions();
  // False once the sink says stop (not the stop flag: the caller asks it).
  bool SinkGoesOn() const;
  bool StopFlagSet() const { return stop && stop->load() != 0; }
};

// Makes `run` the current run of this thread for its lifetime.
class RawRunScope {
 public:
  explicit RawRunScope(const RawRunContext& run);
  ~RawRunScope();
  RawRunScope(const RawRunScope&) = delete;
  RawRunScope& operator=(const RawRunScope&) = delete;

 private:
  const RawRunContext* m_outer;
};

// The run under way on this thread, or null.
const RawRunContext* CurrentRawRun();
// The largest carved size of the current run (outside a run: the scan
// options').
uint64_t RawMaxCarvedSize();
// Whether the current run's sink lets it go on (outside a run: the process's
// progress holder).
bool RawRunGoesOn();
