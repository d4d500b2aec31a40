// The marks a destructive run checks its target by, read from any bytes: a
// volume's first bytes (boot sector, superblock) and a disk's first sectors
// (MBR, GPT header; the first byte of the input picks 512- or 4096-byte
// sectors). Nothing is read past the input; bytes too short for a file
// system name none; a known file system is told by its marks, anything
// else by a digest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/VolumeIdentity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Copied so that the sanitizer sees any read past the input's end.
  const std::vector<uint8_t> bytes(data, data + size);
  platform::VolumeMarks volume;
  platform::ParseVolumeMarks(bytes.data(), bytes.size(), &volume);
  if (size < 512 && !volume.fileSystem.empty()) abort();
  if (volume.fileSystem.empty() ? !volume.serial.empty() || !volume.label.empty() : volume.digest != 0) abort();
  if (volume.label.size() > 16 || volume.serial.size() > 32) abort();

  platform::DiskMarks disk;
  const int sectorSize = size > 0 && (data[0] & 1) ? 4096 : 512;
  platform::ParseTableMarks(bytes.data(), bytes.size(), sectorSize, &disk);
  if (disk.gpt && size < static_cast<size_t>(sectorSize) + 92) abort();
  if (disk.mbr && size < 512) abort();
  return 0;
}
