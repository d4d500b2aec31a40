// Carving analysers of archives and compressed files: TAR, LZH and gzip
// (found without a key, in any sector), RAR 1.5 to 4, Microsoft cabinets and
// StuffIt 5 and StuffIt X archives. TAR and LZH step from member header to
// member header, RAR walks its block chain, gzip inflates its members,
// cabinets and StuffIt 5 archives tell their
// size in the header, StuffIt X archives end with a closing record found in
// a zero-tailed sector.
//
// Every walk but gzip's is bounded by the maximum carved size; a walk cut
// at its bound notes its cap. A member, block or archive size the device cannot hold
// ends the walk before it (or declines the file). No size passes the
// device's end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "carving/formats/RawFormat.h"
#include "scan/IRawFileAnalyser.h"

class CSectorWindowReader;
class RawDeflateInflater;

// A tar archive: "ustar" at 257 of a header whose checksum is right. The
// walk steps over every member (directories and empty files included) and
// ends at the two zero blocks that end the archive, taking the zero blocks
// after them up to the end of the archive's last 10240-byte record where
// its writer pads records (numbers that end in a NUL, as GNU tar and
// Python's tarfile write them; libarchive's, which end in a blank, pad no
// record in a file).
//
// An archive without them was cut, and is marked damaged: one whose next
// header is other bytes ends before it where the member before it looks
// whole (no data, or its last block padded with zeros; "ustar" in the
// broken header, or kEndBlockZeros zero bytes first: the end blocks cut;
// a zero byte alone begins as many blocks of other bytes), else after
// that member's header alone; and one whose last member's data holds zeros
// where its bytes were lost ends where they begin. Such zeros: any after
// text (which holds no zero byte), 16 after other bytes without a zero
// (compressed, random), 512 elsewhere; the archive that two zero blocks
// seem to end is taken as cut when its last member's data ends in such
// zeros. (A last file of the archive that ends in 512 zero bytes or more
// is taken for cut there; one cut exactly at a member's end, zeros after
// it, looks whole.) A zero block alone, or a member the device's end cuts,
// ends it cut there.
class FileTARAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 63;
  static constexpr uint64_t kBlockBytes = 512;
  // GNU tar writes whole records of 20 blocks.
  static constexpr uint64_t kRecordBytes = 10240;
  // A block where the next header should be that begins with this many
  // zero bytes, then other bytes, is the end blocks cut.
  static constexpr size_t kEndBlockZeros = 16;

  FileTARAnalyser() : IRawFileAnalyser(kTypeId) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
  int FindFileSize(CRawFileInfo* info, IStorageDevice* device) override;
};

// The number of a tar header's numeric field of `width` characters: octal
// digits after leading blanks, up to the first character that is none; or,
// when the first byte has its top bit set, the base-256 number of the bytes
// after it (saturated at 2^64 - 1).
uint64_t ParseTarOctal(const uint8_t* field, size_t width = 12);
// Whether the 512 bytes at `block` are a tar header by their checksum (the
// unsigned or the signed byte sum, the checksum field counted as blanks).
bool HasTarChecksum(const uint8_t* block);

// An LZH archive: members of the LHA methods ("-lh0-" to "-lh7-", the
// folder method "-lhd-", "-lzs-", "-lz4-", "-lz5-") with headers of level
// 0 to 3. A member is its header and the packed size at 7: the header of
// level 0 or 1 is 2 + the size at byte 0 long (its checksum at 1 must hold;
// level 1's packed size counts its extension headers), that of level 2 the
// 16-bit size at 0, that of level 3 the 32-bit size at 24. The walk ends
// at the first bytes that are no member, taking the archive's closing
// zero byte.
class FileLZHAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 36;

  FileLZHAnalyser() : IRawFileAnalyser(kTypeId) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
  int FindFileSize(CRawFileInfo* info, IStorageDevice* device) override;
};

// A gzip file: one member or several back to back, each a header
// (IsGzipHeader), its deflate stream and a trailer of the CRC-32 and
// length of what the stream inflates to; the first member's stream has no
// fault before its first whole block, or before its first kLeastInflated
// bytes, as far as the first sector holds it (other bytes seldom inflate
// for long). The size
// is found by inflating: the file ends with the trailer of the last member
// that inflates whole. The stored name of the first member becomes the
// name prefix.
//
// A member whose stream breaks off (bytes that do not inflate, the data
// ending) or whose trailer does not match what it inflated to is part of
// the file up to the end of its last whole deflate block (its trailer, for
// a trailer that does not match) when it has one, and the file is marked
// damaged; where a run of kCutZeros zero bytes in it tells its bytes were
// lost, up to where they begin, all it holds before them (whatever
// inflated after them), without the zeros right before its end. A first
// member without a whole block is kept as far as its stream inflates (all
// a reader gets of it), up to such zeros and without the zeros right
// before its end, damaged (no file when that is less than kLeastInflated
// bytes of its stream); a later one so only where such zeros end it, else
// it is lost: the file ends after its last whole member, damaged (so where
// bytes after a whole member begin 1F 8B but start no member).
// The streams are inflated to their ends, past the maximum carved size:
// members that all inflate whole, their trailers matching, prove the
// file's size (SetSizeProven), which that maximum then does not cut. The
// output is counted and thrown away.
class FileGZAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 31;
  // A name or comment running past this offset drops the file (a cap).
  static constexpr uint64_t kCommentLimit = 0x1400000;
  // A run of zero bytes this long inside a member that breaks off is where
  // its bytes were lost: the member ends where it begins.
  static constexpr uint64_t kCutZeros = 4096;
  // A first member that breaks off before its first whole block makes a
  // file when its stream inflates for this many bytes at least (other
  // bytes break within a few dozen as good as always).
  static constexpr size_t kLeastInflated = 64;
  static constexpr size_t kLongestName = 259;

  FileGZAnalyser();
  ~FileGZAnalyser() override;
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
  int FindFileSize(CRawFileInfo* info, IStorageDevice* device) override;
  // The stored name of the file sized last ("" without one).
  std::string GetNamePrefix() override { return m_namePrefix; }

 private:
  // One member's outcome, offsets from the file's start.
  struct Member {
    enum Kind {
      kNone,     // no member here: no header, or no whole deflate block
      kWhole,    // inflated to its end; its trailer matches
      kDamaged,  // broken off, or its trailer does not match
      kDropped,  // its name or comment passes the comment limit
    } kind = kNone;
    uint64_t end = 0;           // where the part of the file it proves ends
    const char* cap = nullptr;  // the limit that dropped it
  };
  // The member whose header starts at `at`; the first member's name is
  // kept in `name` when given.
  Member SizeMember(CSectorWindowReader& reader, uint64_t at, std::string* name);

  // Whether the `length` bytes at `bytes`, a stream's first, inflate
  // without a fault before a whole block.
  bool StreamStartInflates(const uint8_t* bytes, size_t length);

  std::unique_ptr<RawDeflateInflater> m_inflater;
  std::string m_namePrefix;
};

// Whether `bytes` (10 readable) begin a gzip member: 1F 8B, deflate, no
// reserved flag bit, extra flags of 0, 2 (best compression) or 4
// (fastest), any system.
bool IsGzipHeader(const uint8_t* bytes);

// "Rar!" 1A 07 00: an archive of format 1.5 to 4 (RAR 5, "Rar!" 1A 07 01,
// is not recognised). The walk goes from the archive header from block to
// block while the blocks are of a known type and size, then takes the
// end-of-archive block when it follows.
class FileRARAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 58;
  FileRARAnalyser() : IRawFileAnalyser(kTypeId) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
  int FindFileSize(CRawFileInfo* info, IStorageDevice* device) override;
};

// Whether the `length` bytes at `bytes` begin a RAR block header of a known
// type whose fields are plausible.
bool IsRarBlockHeader(const uint8_t* bytes, size_t length);
// The size of that block, header and data, in `size`; false when the bytes
// are no such header or its size fields are not usable.
bool GetRarBlockSize(const uint8_t* bytes, size_t length, uint64_t& size);

// "MSCF" (or "mscf"): a cabinet of version 1.3 whose reserved fields are
// zero; the header's cabinet size is the size.
class FileCABAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 12;

  FileCABAnalyser() : IRawFileAnalyser(kTypeId) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
};

// "StuffIt" then a blank (StuffIt 5, type 92, sized by its header) or "!"
// (StuffIt X, type 93, ended by its closing record). The analyser keeps its
// own type id 92 for both: only the record carries the file's type.
class FileSITAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 92;
  static constexpr int kStuffItXTypeId = 93;
  FileSITAnalyser() : IRawFileAnalyser(kTypeId) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
  int FindFileSize(CRawFileInfo* info, IStorageDevice* device) override;
};

// "Stuf" "fIt": the first seven bytes of both StuffIt formats.
bool IsStuffItSignature(const uint8_t* sector);
// The unsigned number of `width` (3 or 4) bytes, big-endian or
// little-endian; 0 for any other width.
uint64_t ReadStuffItNumber(const uint8_t* bytes, int width, bool bigEndian);
