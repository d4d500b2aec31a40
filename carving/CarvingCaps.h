// Caps of the carving analysers. An analyser whose own limit cuts the file
// it is sizing short (a walk bound, a scan limit, a size it falls back to)
// notes the cap by its name; whoever called the analyser takes the counts
// afterwards on the same thread and reports them, so that no cut is silent.
// The cut file itself is marked damaged by that caller: a count on a cap's
// line alone would leave a file that passes for whole.
//
// The counts live in a table of the calling thread: noting takes no lock
// and allocates nothing. Names are static strings, compared by address.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

class CRawFileInfo;
class IRawFileAnalyser;
class IStorageDevice;

// A cap's name and how many files it cut.
using CarvingCapCounts = std::vector<std::pair<const char*, uint64_t>>;

// One file cut at the limit called `name` (a string that lives for the
// whole program).
void NoteCarvingCap(const char* name);

// The counts noted on this thread since the last call; the table is left
// empty. Nothing is allocated when nothing was noted.
CarvingCapCounts TakeCarvingCaps();

// How many cuts this thread has noted since it started (taking the counts
// leaves it as it is): a caller that sees it change across a call into an
// analyser knows that the analyser cut the file it was looking at.
uint64_t CarvingCapsNoted();

// Adds `taken` into `sum`, by name.
void AddCarvingCaps(CarvingCapCounts& sum, const CarvingCapCounts& taken);

// The cap of carved files whose size passed the scan options' maximum
// carved size: no carved file is larger.
extern const char* const kMaxCarvedSizeCapName;
// Cuts `file` at `most` bytes (0: no bound) unless its structure proves its
// size, and marks it damaged when it does: what is left of it is not the
// whole file. True when it was cut; the caller counts the cut.
bool CutAtMaxCarvedSize(CRawFileInfo& file, uint64_t most);
// Cuts `file` at `most` as CutAtMaxCarvedSize does, then at the `room`
// bytes the device holds from its start: a size its structure proves that
// passes the device's end leaves it damaged. True when `most` cut it.
bool BoundCarvedFile(CRawFileInfo& file, uint64_t most, uint64_t room);

// Sizes the carved file `record` with `analyser` over `device`: a size its
// header told is confirmed, else its size is found (0: no file). An
// analyser that throws leaves the size unproven; one that cut the file at
// a limit of its own leaves it marked damaged. Answers the caps noted
// while sizing it (taken from this thread's counts, which the caller
// emptied before). The search and the
// carved-file tree size files by it alike.
CarvingCapCounts SizeCarvedFile(IRawFileAnalyser& analyser, CRawFileInfo& record, IStorageDevice* device);
