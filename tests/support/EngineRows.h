// The rows of every engine (their rules for trees, searches and reads),
// without their searches: for tests and fuzz targets that build an engine's
// nodes and trees, or run one engine's search, by hand.
#pragma once

#include "carving/RawEngineRow.h"
#include "ext2/Ext2EngineRow.h"
#include "fat/FatEngineRow.h"
#include "hfsplus/HFSPlusEngineRow.h"
#include "ntfs/NTFSEngineRow.h"

namespace testutil {

inline void RegisterEveryEngineRow() {
  RegisterNTFSEngineRow();
  RegisterFatEngineRow();
  RegisterExFatEngineRow();
  RegisterExt2EngineRow();
  RegisterHFSPlusEngineRow();
  RegisterRawEngineRow();
}

}  // namespace testutil
