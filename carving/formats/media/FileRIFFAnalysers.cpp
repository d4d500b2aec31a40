#include "carving/formats/media/FileRIFFAnalysers.h"

#include <cstring>

#include "include/ByteOrder.h"
#include "scan/CRawFileInfo.h"
#include "carving/CSectorWindowReader.h"
#include "carving/TextEndMarker.h"
#include "scan/IFileProperties.h"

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

namespace {

// How the chunks inside a container fill it.
enum class Tiling { Tiled, Broken, Unknown };

// Steps over the chunks from `from` to `end` of the file: each an id of
// four printable letters, a 32-bit length (`bigEndian` or not), its data
// and a pad byte after an odd length. Tiled when they end at `end` (the
// last one's pad byte may lie past it); Broken when an id is no id, a chunk
// passes `end` or bytes too few for a chunk are left; Unknown when the
// bytes cannot be read or the chunks are too many to look at.
Tiling WalkChunks(CSectorWindowReader& reader, uint64_t from, uint64_t end, bool bigEndian) {
  constexpr int kMostChunks = 1 << 16;
  uint64_t p = from;
  for (int steps = 0; p < end; ++steps) {
    if (steps == kMostChunks) return Tiling::Unknown;
    if (end - p < 8) return Tiling::Broken;
    uint8_t h[8];
    if (reader.Read(p, h, sizeof h) != sizeof h) return Tiling::Unknown;
    for (int i = 0; i < 4; ++i)
      if (h[i] < 0x20 || h[i] > 0x7E) return Tiling::Broken;
    const uint64_t length = bigEndian ? ReadBE32(h + 4) : ReadLE32(h + 4);
    if (length > end - p - 8) return Tiling::Broken;
    p += 8 + length + (length & 1);
  }
  return Tiling::Tiled;
}

// The size a container's walk gives: `size` proven when its chunks tile it,
// marked damaged when they break off inside it.
void StoreTiledSize(CRawFileInfo* info, uint64_t size, Tiling tiling) {
  if (tiling == Tiling::Broken) info->AddRecoveryMarks(kRecoveryMarkDamaged);
  info->SetSizeProven(tiling == Tiling::Tiled);
  info->SetFileSize(size);
}

}  // namespace

int FileRIFFAnalyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  if (!info) return 0;
  info->SetSizeProven(false);
  CSectorWindowReader reader(device, info->GetStartSector());
  uint8_t header[12];
  if (reader.Read(0, header, sizeof header) != sizeof header || memcmp(header, "RIFF", 4) != 0) return 0;
  // The chunk: its 8 header bytes, its data, the pad byte of an odd length.
  // A length the device cannot hold tells no size.
  const uint64_t length = ReadLE32(header + 4);
  if (reader.PassesDeviceEnd(8 + length + (length & 1))) return 0;
  uint64_t size = reader.ClipToDeviceEnd(8 + length + (length & 1));
  Tiling tiling = length < 4 ? Tiling::Broken : WalkChunks(reader, 12, 8 + length, false);
  // An AVI file past 1 GiB goes on in further "AVIX" containers, each
  // filled by its own chunks.
  if (tiling == Tiling::Tiled && memcmp(header + 8, "AVI ", 4) == 0) {
    constexpr int kMostParts = 1 << 12;
    for (int part = 0; part < kMostParts; ++part) {
      uint8_t next[12];
      if (reader.Read(size, next, sizeof next) != sizeof next || memcmp(next, "RIFF", 4) != 0 ||
          memcmp(next + 8, "AVIX", 4) != 0)
        break;
      const uint64_t more = ReadLE32(next + 4);
      if (more < 4 || reader.PassesDeviceEnd(size + 8 + more + (more & 1)) ||
          WalkChunks(reader, size + 12, size + 8 + more, false) != Tiling::Tiled)
        break;
      size = reader.ClipToDeviceEnd(size + 8 + more + (more & 1));
    }
  }
  StoreTiledSize(info, size, tiling);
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
  info->SetSizeProven(false);
  CSectorWindowReader reader(device, info->GetStartSector());
  uint8_t header[12];
  uint64_t size = 0;
  if (reader.Read(0, header, sizeof header) == sizeof header && IsAiffForm(header)) {
    size = uint64_t{ReadBE32(header + 4)} + 8;
    // A length that passes the device's end tells no size.
    if (reader.PassesDeviceEnd(size)) size = 0;
    size = reader.ClipToDeviceEnd(size);
  }
  if (!size) {
    info->SetFileSize(0);
    return 1;
  }
  StoreTiledSize(info, size, size < 12 ? Tiling::Broken : WalkChunks(reader, 12, size, true));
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
