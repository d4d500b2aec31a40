#include "carving/formats/media/FileRIFFAnalysers.h"

#include <cstring>

#include "include/ByteOrder.h"
#include "scan/CRawFileInfo.h"
#include "carving/CSectorWindowReader.h"
#include "carving/TextEndMarker.h"

bool FileRIFFAnalyser::IsRiffForm(const char* form, const char* chunk, const uint8_t* sector) {
  return sector && form && chunk && strlen(form) == 4 && strlen(chunk) == 4 && StartsWithLetters(sector + 8, form) &&
         StartsWithLetters(sector + 12, chunk);
}

bool FileRIFFAnalyser::IsWaveFile(const uint8_t* sector) {
  return IsRiffForm("WAVE", "fmt ", sector);
}

bool FileRIFFAnalyser::IsAviFile(const uint8_t* sector) {
  return IsRiffForm("AVI ", "LIST", sector);
}

bool FileRIFFAnalyser::IsAniFile(const uint8_t* sector) {
  return IsRiffForm("ACON", "LIST", sector) || IsRiffForm("ACON", "anih", sector);
}

bool FileRIFFAnalyser::IsCmxFile(const uint8_t* sector) {
  return sector && memcmp(sector + 8, "CMX1", 4) == 0 && memcmp(sector + 20, "{Corel Binary Meta File}", 24) == 0;
}

bool FileRIFFAnalyser::IsClkFile(const uint8_t* sector) {
  return IsRiffForm("CARC", "vrsn", sector);
}

bool FileRIFFAnalyser::IsCslFile(const uint8_t* sector) {
  return IsRiffForm("CSL2", "vrsn", sector);
}

bool FileRIFFAnalyser::IsCdrFile(const uint8_t* sector) {
  // "cdr8" is listed apart from "CDR8": the comparison ignores case anyway.
  for (const char* form : {"CDR7", "CDR8", "cdr8", "CDR9", "CDRA", "CDRB", "CDRC"})
    if (IsRiffForm(form, "vrsn", sector)) return true;
  return false;
}

int FileRIFFAnalyser::KindOf(const uint8_t* sector) {
  if (IsWaveFile(sector)) return kWavTypeId;
  if (IsAviFile(sector)) return kAviTypeId;
  if (IsAniFile(sector)) return kAniTypeId;
  if (IsCmxFile(sector)) return kCmxTypeId;
  if (IsClkFile(sector)) return kClkTypeId;
  if (IsCslFile(sector)) return kCslTypeId;
  if (IsCdrFile(sector)) return kCdrTypeId;
  return kTypeId;
}

int FileRIFFAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  if (!sector || memcmp(sector, "RIFF", 4) != 0) return 0;
  if (info) {
    info->SetFileType(KindOf(sector));
    info->SetFileSize(0);
  }
  return 1;
}

int FileRIFFAnalyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  if (!info) return 0;
  CSectorWindowReader reader(device, info->GetStartSector());
  uint8_t header[8];
  if (reader.Read(0, header, sizeof header) != sizeof header || memcmp(header, "RIFF", 4) != 0) return 0;
  // The chunk: its 8 header bytes, its data, the pad byte of an odd length.
  // A length the device cannot hold tells no size.
  const uint64_t length = ReadLE32(header + 4);
  if (reader.PassesDeviceEnd(8 + length + (length & 1))) return 0;
  info->SetFileSize(reader.ClipToDeviceEnd(8 + length + (length & 1)));
  return 1;
}

namespace {

// "FORM" and the form type of uncompressed or compressed AIFF audio.
bool IsAiffForm(const uint8_t* b) {
  return memcmp(b, "FORM", 4) == 0 && (memcmp(b + 8, "AIFF", 4) == 0 || memcmp(b + 8, "AIFC", 4) == 0);
}

}  // namespace

int CFileAIFAnalyzer::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  if (!sector || !IsAiffForm(sector)) return 0;
  if (info) {
    info->SetFileType(kTypeId);
    info->SetFileSize(0);
  }
  return 1;
}

int CFileAIFAnalyzer::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  if (!info || !device) return 0;
  CSectorWindowReader reader(device, info->GetStartSector());
  uint8_t header[12];
  uint64_t size = 0;
  if (reader.Read(0, header, sizeof header) == sizeof header && IsAiffForm(header)) {
    size = uint64_t{ReadBE32(header + 4)} + 8;
    // A length that passes the device's end tells no size.
    if (reader.PassesDeviceEnd(size)) size = 0;
    size = reader.ClipToDeviceEnd(size);
  }
  info->SetFileSize(size);
  return 1;
}

const RawFormatRow& FileRIFFAnalyser::Format() {
  static const RawFormatRow row = RawFormatRow(kTypeId, "RIFF", "RIFF Multimedia file")
                                      .Type(kWavTypeId, "WAV", "WAVE Multimedia file")
                                      .Type(kAviTypeId, "AVI", "Audio Video Interleave file")
                                      .Type(kAniTypeId, "ANI", "ANI file")
                                      .Type(kCmxTypeId, "CMX", "Corel Draw Vector Image file")
                                      .Type(kClkTypeId, "CLK", "Corel Draw Corel RAVE Image file")
                                      .Type(kCslTypeId, "CSL", "CSL file")
                                      .Type(kCdrTypeId, "CDR", "COREL Darw file")
                                      .Key("RIFF")
                                      .PartsOfFamily(kTypeId);
  return row;
}

const RawFormatRow& CFileAIFAnalyzer::Format() {
  static const RawFormatRow row = RawFormatRow(kTypeId, "AIFF", "AIForAIFF file").Key("FORM").Holds(8, "AIFC");
  return row;
}
