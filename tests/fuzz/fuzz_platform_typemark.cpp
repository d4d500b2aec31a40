// The plan of the NTFS type marking (MBR, extended chains, GPT) on a disk
// made from the input. The first byte picks the disk and the extent: bit 0
// makes the sectors 4096 bytes; bit 1 rewrites the CRCs of the GPT header
// at sector 1 and of its entry array, and bit 2 those of the header its
// alternate field names, so the input reaches the entries; bit 3 takes the
// extent from the first MBR entry, bit 4 from the first GPT entry,
// otherwise the next 8 bytes give it. Every edit must be a whole sector
// inside the disk that differs from the disk's sector only in the bytes the
// marking may change.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "include/ByteOrder.h"
#include "platform/PartitionTypeMark.h"

namespace {

void FixGptCrcs(std::vector<uint8_t>& image, size_t ss, uint64_t lba) {
  if (lba >= image.size() / ss) return;
  uint8_t* h = image.data() + lba * ss;
  const uint64_t arrayLba = ReadLE64(h + 72);
  const uint64_t bytes = uint64_t{ReadLE32(h + 80)} * ReadLE32(h + 84);
  if (arrayLba < image.size() / ss && bytes <= image.size() - arrayLba * ss)
    WriteLE32(h + 88, platform::GptCrc32(image.data() + arrayLba * ss, static_cast<size_t>(bytes)));
  const uint32_t headerSize = ReadLE32(h + 12);
  if (headerSize < 92 || headerSize > ss) return;
  WriteLE32(h + 16, 0);
  WriteLE32(h + 16, platform::GptCrc32(h, headerSize));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  const uint8_t mode = data[0];
  uint64_t start = ReadLE32(data + 1);
  uint64_t count = ReadLE32(data + 5);
  data += 9;
  size -= 9;
  const size_t ss = (mode & 1) ? 4096 : 512;
  std::vector<uint8_t> image(data, data + size);
  image.resize((image.size() + ss - 1) / ss * ss + 2 * ss, 0);
  if (mode & 2) FixGptCrcs(image, ss, 1);
  if ((mode & 4) && image.size() >= 2 * ss) FixGptCrcs(image, ss, ReadLE64(image.data() + ss + 32));
  if (mode & 8) {
    start = ReadLE32(image.data() + 446 + 8);
    count = ReadLE32(image.data() + 446 + 12);
  } else if ((mode & 16) && image.size() >= 2 * ss) {
    const uint64_t arrayLba = ReadLE64(image.data() + ss + 72);
    if (arrayLba < image.size() / ss && image.size() - arrayLba * ss >= 128) {
      start = ReadLE64(image.data() + arrayLba * ss + 32);
      count = ReadLE64(image.data() + arrayLba * ss + 40) - start + 1;
    }
  }
  const uint64_t sectors = image.size() / ss;
  const platform::TableSectorReader read = [&](uint64_t lba, uint64_t n, std::vector<uint8_t>* out, std::string*) {
    if (lba >= sectors || n > sectors - lba) __builtin_trap();  // the planner checks before it reads
    out->assign(image.begin() + static_cast<std::ptrdiff_t>(lba * ss),
                image.begin() + static_cast<std::ptrdiff_t>((lba + n) * ss));
    return true;
  };
  platform::PartitionTypeMark mark;
  std::vector<platform::TableSectorEdit> edits;
  std::string why;
  const bool planned =
      platform::PlanNtfsTypeMark(read, static_cast<uint32_t>(ss), sectors, start, count, &mark, &edits, &why);
  if (!planned && !edits.empty()) __builtin_trap();
  if ((mark == platform::PartitionTypeMark::Marked) != !edits.empty()) __builtin_trap();
  if (edits.size() > 6) __builtin_trap();
  for (const platform::TableSectorEdit& edit : edits) {
    if (edit.lba >= sectors || edit.bytes.size() != ss) __builtin_trap();
    size_t changed = 0;
    for (size_t i = 0; i < ss; ++i) changed += edit.bytes[i] != image[edit.lba * ss + i];
    // One type byte (MBR), one type GUID (GPT entry), two checksums (GPT header).
    if (changed == 0 || changed > 16) __builtin_trap();
  }
  return 0;
}
