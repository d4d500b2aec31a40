// The free-cluster count of a FAT volume made from the input. The first
// five bytes pick the volume: bit 0 of the first gives the boot sector its
// signature and jump (so that the input reaches the geometry), bit 1 makes
// every read past the input's bytes fail (else they read zeros, as a sparse
// image does); the next four give the volume's size in KiB (at most
// 64 MiB). The rest are the volume's first bytes. A count must describe a
// table inside the volume, never count more free clusters than there are,
// and a count stopped at the first free cluster must agree with the whole.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "include/ByteOrder.h"
#include "platform/FatAllocation.h"
#include "platform/RawDisk.h"

namespace {

class MemoryVolume : public platform::IRawDisk {
 public:
  MemoryVolume(std::vector<uint8_t> bytes, uint64_t size, bool failPastBytes)
      : m_bytes(std::move(bytes)), m_size(size), m_failPastBytes(failPastBytes) {}
  int ReadAt(void* buffer, uint64_t offset, size_t length) override {
    if (offset > m_size || length > m_size - offset) return ERANGE;
    if (m_failPastBytes && offset + length > m_bytes.size()) return EIO;
    auto* out = static_cast<uint8_t*>(buffer);
    memset(out, 0, length);
    if (offset < m_bytes.size())
      memcpy(out, m_bytes.data() + offset, std::min<uint64_t>(length, m_bytes.size() - offset));
    return 0;
  }
  int SectorSize() const override { return 512; }
  uint64_t ByteSize() const override { return m_size; }
  const std::string& Path() const override { return m_path; }

 private:
  std::vector<uint8_t> m_bytes;
  uint64_t m_size;
  bool m_failPastBytes;
  std::string m_path = "fuzz";
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  std::vector<uint8_t> bytes(data + 5, data + size);
  if ((data[0] & 1) && bytes.size() >= 512) {
    bytes[0] = 0xEB;
    bytes[510] = 0x55;
    bytes[511] = 0xAA;
  }
  const uint64_t volumeBytes = std::max<uint64_t>(bytes.size(), uint64_t{ReadLE32(data + 1) % (64u << 10)} << 10);
  MemoryVolume volume(bytes, volumeBytes, (data[0] & 2) != 0);
  platform::FatGeometry g;
  uint64_t free = 0;
  std::string why;
  if (!platform::CountFatFreeClusters(volume, 0, &g, &free, &why)) {
    if (why.empty()) abort();
    return 0;
  }
  if (g.bits != 12 && g.bits != 16 && g.bits != 32) abort();
  if (free > g.clusters || g.clusters == 0 || g.ClusterBytes() == 0) abort();
  if (g.fatOffset > volumeBytes || g.fatUsedBytes > volumeBytes - g.fatOffset) abort();
  if (g.clusters > volumeBytes / g.ClusterBytes()) abort();
  platform::FatGeometry again;
  uint64_t first = 0;
  if (!platform::CountFatFreeClusters(volume, 1, &again, &first, &why)) abort();
  if (first > free || (free > 0 && first == 0) || again.clusters != g.clusters) abort();
  return 0;
}
