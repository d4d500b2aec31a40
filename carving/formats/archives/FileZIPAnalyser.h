// The carving analyser of ZIP archives, which also tells the ZIP-based
// documents apart: Office Open XML word processing, spreadsheet and
// presentation files (DOCX, XLSX, PPTX) and CorelDRAW drawings. The first
// entry's name becomes the carved file's name prefix.
//
// The size is found by a walk over the archive's records, entry by entry,
// whatever the layout: each local file header (with any compression method
// the application note names, encrypted or not) and its data (its sizes
// from the header, from its Zip64 field, or, for an entry written to a
// stream, from the data descriptor after the data: for data of a method
// decoded here the one right behind the end of its stream, else the first
// one whose compressed size is its distance from the data's start; of 32-
// or 64-bit sizes, with its signature or without one, the form a record
// follows), then the central directory, the Zip64 end records and the end
// record with its comment. Every size read is checked before it is used: a
// local header whose sizes break the format's rules (sizes of FFFFFFFF
// without a Zip64 field, a stored entry whose two sizes differ) ends the
// walk before it, and an entry is taken only when a record of the archive
// follows its data (or, at the archive's end, the data lies within the
// device). No size is taken from bytes the walk did not check. The walk
// steps from header to header past the maximum carved size too: an archive
// whose end record, central directory and local headers agree has its size
// proven and keeps it; any other that passes the maximum is cut there and
// noted as a cap, as is one whose data descriptor lies beyond it (found
// only by reading the data).
//
// Every entry's data within the maximum carved size is checked against its
// CRC-32 and size: stored data as it is, deflate, bzip2, LZMA and XZ data
// decoded (ZipEntryDecoder). Encrypted data (traditional or AES) and data
// of other methods (deflate64, Zstandard, PPMd...) cannot be: their sizes
// and the records that follow them decide alone.
//
// An archive that fails its own checks is carved, and marked damaged: an
// entry whose data is not its CRC-32's or size's, local headers and a
// central directory that disagree (count, CRC-32s, compressed sizes,
// offsets), an end record that does not describe the central directory
// (its comment is then none of the archive's), no end record at all (the
// walk met bytes of another kind first, or an entry written to a stream
// whose data or descriptor is not whole: the archive ends before it; zeros
// behind a cut stream end it where they begin; a directory cut short ends
// after its last header that names one of the entries by CRC-32,
// compressed size and name, the lengths of a header cut inside being
// other bytes), or an entry whose data the device's end cuts (the archive
// is carved up to there; a header whose entry no device of this length
// could hold gives nothing). An entry whose sizes its local header told
// and that no record follows is checked: whole, it ends the archive (its
// directory is lost); broken (the archive was cut inside it), the archive
// ends before it, after its last whole entry, or, for a first entry, where
// its deflated data stops inflating whole, its other data (or data not
// checked here) carried on to its declared end, up to the next carved
// file's header there, without the zeros at its end (where its bytes were
// lost: any behind data that fails its check, kCutZeros behind data not
// checked here), its checked size no more than its data's start. A first
// entry written to a stream whose stream breaks off before its descriptor
// is kept as far as the stream decodes (CutFirstEntryEnd), marked damaged;
// a first entry of other data whose descriptor never comes (stored,
// encrypted) makes no archive: nothing tells where its data ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "carving/formats/RawFormat.h"
#include "scan/IRawFileAnalyser.h"

class ZipEntryDecoder;

class FileZIPAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 72;
  static constexpr int kDocxTypeId = 73;
  static constexpr int kXlsxTypeId = 74;
  static constexpr int kPptxTypeId = 75;
  static constexpr int kCdrTypeId = 13;
  // A local file header is taken with a name up to this long (and a
  // compression method the application note names).
  static constexpr size_t kLongestName = 1040;
  // The bytes of a record looked at: a central directory header's fixed
  // part and as much of its name as of a local header's.
  static constexpr size_t kRecordBytes = 46 + kLongestName;
  // The longest name prefix kept (bytes, cut at a character boundary).
  static constexpr size_t kPrefixBytes = 64;
  // The longest Zip64 end record taken (its fixed part and extensible data).
  static constexpr uint64_t kLongestZip64End = 65536;
  // A run of zeros this long in the data of a first entry cut inside is
  // where its bytes were lost: no compressed stream holds so many, nor
  // does data not checked here end in them.
  static constexpr uint64_t kCutZeros = 4096;
  // A first entry written to a stream, cut inside its deflated data before
  // a whole block, makes an archive when its data inflates for this many
  // bytes at least (other bytes break within a few dozen as good as
  // always).
  static constexpr uint64_t kLeastInflated = 64;
  // The most local entries whose records a central directory header is
  // checked against (beyond them, headers are taken as they are).
  static constexpr size_t kMostKeys = size_t{1} << 20;

  FileZIPAnalyser();
  ~FileZIPAnalyser() override;
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
  int FindFileSize(CRawFileInfo* info, IStorageDevice* device) override;
  std::string GetNamePrefix() override { return m_namePrefix; }

  // Sets the Office and CorelDRAW flags from the first entry's name.
  void DetectOfficeContainer(const std::string& firstName);
  bool IsOfficeContainer() const { return m_office; }
  bool IsCorelDrawContainer() const { return m_corelDraw; }

 private:
  ZipEntryDecoder& Decoder();

  std::unique_ptr<ZipEntryDecoder> m_decoder;  // made at the first entry whose data is decoded
  bool m_office = false;
  bool m_corelDraw = false;
  std::string m_namePrefix;
};
