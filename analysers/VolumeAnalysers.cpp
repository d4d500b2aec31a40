#include "analysers/VolumeAnalysers.h"

#include "ext2/Ext2EngineRow.h"
#include "fat/FatEngineRow.h"
#include "hfsplus/HFSPlusEngineRow.h"
#include "ntfs/NTFSEngineRow.h"

void RegisterVolumeAnalysers() {
  RegisterNTFSVolumeAnalyser();
  RegisterFatVolumeAnalyser();
  RegisterExFatVolumeAnalyser();
  RegisterHFSPlusVolumeAnalyser();
  RegisterExt2VolumeAnalyser();
}
