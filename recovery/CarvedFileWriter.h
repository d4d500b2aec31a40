// Writing the carved files of a RAW search out of the scanned device.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class IStorageDevice;
namespace platform {
class OutputFolder;
}

struct CarvedFile {
  uint64_t startSector;
  uint64_t size;  // clipped at the device's end
  std::string name;
};

// Writes each of `files` (in start order) as the new file `name` in
// `folder`, its bytes read from `device`. A file that cannot be read or
// written whole is not left, and the failure is said on `err`. Answers
// whether every file was written.
bool WriteCarvedFiles(IStorageDevice* device, platform::OutputFolder& folder, const std::vector<CarvedFile>& files,
                      FILE* err);
