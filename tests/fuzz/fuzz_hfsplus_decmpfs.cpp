// The content of a compressed HFS+ file (decmpfs) from fuzzed bytes: after
// a first byte of switches, two bytes give the length of the
// com.apple.decmpfs attribute (big-endian), which follows; the rest is the
// resource fork, read as the runs give it (its last byte fails to read when
// the first input byte is odd). The content is read from its start in pieces of odd sizes, and
// at a few places, up to 1 MiB; every read stays within what was asked and
// a read past the content's end gives nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hfsplus/CHFSPlusCompressedContent.h"
#include "tests/fuzz/FuzzContentDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const size_t attributeLength = std::min<size_t>((size_t(data[1]) << 8) | data[2], size - 3);
  const std::vector<uint8_t> attribute(data + 3, data + 3 + attributeLength);
  const uint8_t* fork = data + 3 + attributeLength;
  const uint64_t forkBytes = size - 3 - attributeLength;
  const StoredBytesReader reader = FuzzStoredBytes(fork, forkBytes, data[0] & 1);
  std::unique_ptr<IFileContentDecoder> decoder;
  std::string why;
  const EContentDecoding answer = CHFSPlusCompressedContent::Open(attribute, forkBytes, reader, decoder, why);
  FuzzCheck((answer == EContentDecoding::Decoder) == (decoder != nullptr));
  FuzzCheck(answer != EContentDecoding::Refused || !why.empty());
  if (!decoder) return 0;
  FuzzReadContent(*decoder, static_cast<CHFSPlusCompressedContent*>(decoder.get())->GetSize(), 1u << 20);
  return 0;
}
