// A found file whose bytes on disk are not its content but an encoding of
// it (an HFS+ file compressed by the system, a compressed NTFS file, or one
// whose valid data ends before its size): the engine that knows the
// encoding registers a factory (RegisterContentDecoder in
// ScanEngineRegistry.h), and CFileDataReader reads such a file through the
// decoder it answers instead of straight through the runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CFileNode;

class IFileContentDecoder {
 public:
  virtual ~IFileContentDecoder() = default;
  // Up to `size` bytes of the content from `offset`, which lies below the
  // content's size (the file size its properties give): 1 with
  // `bytesRead` set, 0 when the stored bytes cannot be read or decoded.
  virtual int Read(uint64_t offset, uint8_t* destination, uint32_t size, uint32_t& bytesRead) = 0;
  // How many leading bytes of the content the stored bytes can give: less
  // than the content's size where they are cut short (the rest of the
  // content lay in what is gone); UINT64_MAX for all of it.
  virtual uint64_t HeldContentBytes() const { return UINT64_MAX; }
  // The first byte at or after `offset` that the content holds as data
  // rather than as a hole (zeros its stored form keeps no room for), and in
  // `end` where that data ends: a writer leaves the holes holes. Every byte
  // is data unless the decoder tells otherwise.
  virtual uint64_t DataAt(uint64_t offset, uint64_t& end) const {
    end = UINT64_MAX;
    return offset;
  }
  // Decodes the whole content, as far as its stored form holds it, and
  // answers whether all of it decodes. A decoder whose parts can be damaged
  // alone (an NTFS compression unit) gives zeros in place of what does not
  // decode and answers false; one whose reads fail instead answers true.
  virtual bool CheckWhole() { return true; }
  // Whether a read so far gave zeros in place of a part that did not decode.
  virtual bool GaveGuess() const { return false; }
};

// The bytes the node's runs hold, in their order: the stored form that a
// decoder decodes. Up to `size` bytes from `offset`; 1 with `bytesRead` set
// (fewer than asked where the runs end), 0 for a failed device read.
using StoredBytesReader = std::function<int(uint64_t offset, uint8_t* destination, uint32_t size, uint32_t& bytesRead)>;

// What a factory answers for a node.
enum class EContentDecoding {
  Plain,    // the runs hold the content as it is
  Decoder,  // `decoder` reads the content
  Refused,  // encoded, and it cannot be decoded: `why` says why
};

// Looks at one node: `stored` reads its runs, which hold `storedBytes` bytes
// (0 without runs) in clusters of `clusterBytes`.
using ContentDecoderFactory = std::function<EContentDecoding(
    CFileNode* node, const StoredBytesReader& stored, uint64_t storedBytes, uint64_t clusterBytes,
    std::unique_ptr<IFileContentDecoder>& decoder, std::string& why)>;
