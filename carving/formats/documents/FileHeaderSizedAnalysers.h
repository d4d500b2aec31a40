// Carving analysers whose size follows from the first sector alone:
// TrueType fonts, Windows and enhanced metafiles, WordPerfect family files,
// Money and Access databases, bitmaps and 3D Studio meshes. MatchHeader
// sets the type and the size; a header whose size comes out 0 is declined.
// Only the Access analyser reads on, counting its database pages.
#pragma once

#include <cstdint>

#include "scan/IRawFileAnalyser.h"
#include "carving/formats/RawFormat.h"

// 00 01 00 00: a table directory of 1 to 31 tables, at least half of them
// with a tag known here; the size is the directory and every table, each
// rounded up to four bytes.
class FileTTFAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 65;
  FileTTFAnalyser() : IRawFileAnalyser(kTypeId) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
};

// A standard metafile (01 00 09 00) or a placeable one (D7 CD C6 9A, its
// header's checksum right); sized by the metafile header's size in words.
class FileWMFAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 70;
  FileWMFAnalyser() : IRawFileAnalyser(kTypeId) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
};

// FF "WPC": WordPerfect documents (68), graphics (69, WPG) and
// presentations (61, SHW), told by their product and version words.
class FileWPDAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 68;
  FileWPDAnalyser() : IRawFileAnalyser(kTypeId) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
};

// "MSISAM Database" at 4; always sized 1 MiB (the file tells no size).
class FileMNYAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 40;
  static constexpr uint64_t kFixedSize = 0x100000;
  FileMNYAnalyser() : IRawFileAnalyser(kTypeId) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
};

// "Standard Jet DB" (39) or "Standard ACE DB" (76, ACCDB); sized by
// counting 4096-byte pages up to the first that begins with a zero byte.
class FileMDBAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 39;
  static constexpr int kAccdbTypeId = 76;
  static constexpr uint64_t kPageBytes = 4096;
  static constexpr uint64_t kPageLimit = 0x63FFFFF;
  FileMDBAnalyser() : IRawFileAnalyser(kTypeId) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
  int FindFileSize(CRawFileInfo* info, IStorageDevice* device) override;
};

// An enhanced metafile's header record (" EMF" at 40); sized by its
// byte count.
class FileEMFAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 26;
  FileEMFAnalyser() : IRawFileAnalyser(kTypeId) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
};

// "BM" with zero reserved words; carved only with a DIB header of 40, 52,
// 56, 64, 108 or 124 bytes, its pixels behind the header and the file's
// size past them (other headers are typed but declined).
class FileBMPAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 11;
  FileBMPAnalyser() : IRawFileAnalyser(kTypeId) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
};

// A 3D Studio main chunk (4D 4D) holding the editor chunk (3D 3D) at 16.
class File3DSAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 1;
  File3DSAnalyser() : IRawFileAnalyser(kTypeId) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
};
