// The engine's diagnostic text (key and record dumps, failed reads, journal
// positions) goes to the run log, one log line per printed line, so a tool
// whose standard output carries its result keeps it clean. A failure
// (HFSPlusError) goes there too, and to the run's error record with its code.
#pragma once

#include "hfsplus/HFSPlusStructs.h"
#include "libs/runlog/RunLog.h"
#include "scan/EngineError.h"

// The failures the engine notes in the run's error record (EngineErrorRecord.h).
namespace hfs_error {
// The device refused a read of the volume.
constexpr int kReadFailed = MakeEngineError(0x2F8, kHFSDeviceError);
// A file's extents end before the bytes asked of it, or a read of them fell short.
constexpr int kShortRead = MakeEngineError(0x2F9, kHFSShortRead);
// An attribute record is stored in a form this reader does not read.
constexpr int kUnsupportedAttribute = MakeEngineError(0x2FA, kHFSUnsupported);
// A compressed file has no readable compression header.
constexpr int kNoCompressionHeader = MakeEngineError(0x2FB, kHFSMissing);
// The volume's allocation blocks are no whole number of the device's
// sectors: its block numbers cannot be counted in them.
constexpr int kBlocksBelowSectors = MakeEngineError(0x2FC, kHFSUnsupported);
}  // namespace hfs_error

// printf-like; the text is collected until a '\n' ends the line, which is
// then written to the run log. Lines are kept per thread.
void HFSPlusPrint(const char* format, ...) RUNLOG_PRINTF(1, 2);

// A failure: the line (printf-like, without its line end) goes to the run
// log as HFSPlusPrint writes it and to the run's error record with `code`
// and `routine`; answers `code`.
int HFSPlusError(int code, const char* routine, const char* format, ...) RUNLOG_PRINTF(3, 4);
