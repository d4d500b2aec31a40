#include "carving/formats/pictures/FileMRWAnalyser.h"

#include <cstring>

#include "include/ByteOrder.h"
#include "scan/CRawFileInfo.h"
#include "carving/CSectorWindowReader.h"
#include "storage/IStorageDevice.h"

FileMRWAnalyser::FileMRWAnalyser() : IRawFileAnalyser(kTypeId) {}

uint64_t FileMRWAnalyser::SizeFromHeader(const uint8_t* header) {
  const uint64_t block = ReadBE32(header + 4);
  const uint64_t width = ReadBE16(header + 24), height = ReadBE16(header + 26), bits = header[32];
  return block + width * height * bits / 8 + 8;
}

int FileMRWAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  static const uint8_t kKey[4] = {0x00, 'M', 'R', 'M'};
  if (!sector || memcmp(sector, kKey, 4) != 0) return 0;
  if (info) info->SetFileType(kTypeId);
  return 1;
}

int FileMRWAnalyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  if (!info || !device) return 0;
  CSectorWindowReader reader(device, info->GetStartSector());
  uint8_t header[kHeaderBytes];
  if (reader.Read(0, header, sizeof header) != sizeof header) return 0;
  const uint64_t size = SizeFromHeader(header);
  info->SetFileSize(reader.ClipToDeviceEnd(size) < size ? 0 : size);
  return 1;
}

const RawFormatRow& FileMRWAnalyser::Format() {
  static const RawFormatRow row = RawFormatRow(kTypeId, "MRW", "MRW").Key(0x00, 0x4d, 0x52, 0x4d).OutsideFullList();
  return row;
}
