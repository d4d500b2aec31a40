// Carving analysers of document stores, mail stores, help files, databases
// and drawings: compiled HTML help, WinHelp, OneNote sections, Outlook
// stores, Outlook Express mail folders and SQLite databases (Final Cut Pro
// events among them) are sized from their headers or their pages; AutoCAD
// drawings from their section locators or from the copy of their header
// that closes the file.
#pragma once

#include <cstdint>
#include <vector>

#include "scan/IRawFileAnalyser.h"
#include "carving/formats/RawFormat.h"

// "ITSF" with a 96-byte header, its two GUIDs (the second one may repeat
// the first, as Free Pascal's chmcmd writes it) and header section 0 behind
// it; sized by the file length that section holds.
class FileCHMAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 14;
  static constexpr uint32_t kHeaderLength = 96;

  FileCHMAnalyser() : IRawFileAnalyser(kTypeId) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
};

// 3F 5F 03 00; sized by the file size at 12 (at least 512 bytes and not
// below the directory's start).
class FileHLPAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 32;
  static constexpr uint32_t kMinSize = 512;

  FileHLPAnalyser() : IRawFileAnalyser(kTypeId) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
};

// A OneNote section's file-type GUID; sized by the expected file length
// (its low 32 bits), 3 MiB when that is 0 or above 1 GiB.
class FileONEAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 49;
  static constexpr uint64_t kFallbackSize = 0x300000;
  static constexpr uint32_t kMaxSize = 0x40000000;

  FileONEAnalyser() : IRawFileAnalyser(kTypeId) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
};

// "!BDN"; sized by the end-of-file offset of its root record: 32 bits at
// 168 for an ANSI store (format 14), the low 32 bits of the 64-bit field
// at 184 for a Unicode store (format 23), 1 MiB for other formats.
class FilePSTAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 56;
  static constexpr uint64_t kFallbackSize = 0x100000;

  FilePSTAnalyser() : IRawFileAnalyser(kTypeId) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
};

// An Outlook Express folder or message store (one of three 16-byte
// signatures) or "JMF6" 03 00 10 00; sized by the file size at 124.
class FileDBXAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 21;

  FileDBXAnalyser() : IRawFileAnalyser(kTypeId) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
};

// An SQLite database: "SQLite format 3" and its zero byte, a page size
// SQLite writes (a power of two from 512 to 65536, the value 1 standing
// for 65536), the payload fractions 64, 32 and 32 and file format numbers
// 1 or 2. The size is the header's page count times the page size when
// the count is valid (not 0, written by the change that wrote the change
// counter, whose number the header repeats at 92) and the device holds
// it; otherwise (databases of SQLite before 3.7.0) the pages from the
// second on are counted while each begins with a page-type byte (1, 2, 4,
// 5, 8, 10 or 13) or with a zero byte, up to six zero-led pages in a row;
// zero-led pages at the end are not counted.
// A size from the page count is proven (the maximum carved size does not
// cut it) when a sample of the pages it spans, the first and the last
// among them, are each what a page of the database can be (a b-tree page
// whose header fits, an overflow or freelist trunk page that begins with
// a page number of the database, a freelist leaf, a pointer-map page); a
// sampled page that is none marks the database damaged (its pages break
// off inside it).
// A database is a plain SQLite database (type 111), or a Final Cut Pro
// event (type 110) when its schema, the table of page 1, names the event
// store's tables ZCOLLECTION and ZCOLLECTIONMD.
class FileFCPEVENTAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 110;
  static constexpr int kSqliteTypeId = 111;
  static constexpr uint64_t kMaxZeroPages = 5;
  // The schema pages read at most, and how deep its tree is followed.
  static constexpr int kMaxSchemaPages = 64;
  static constexpr int kMaxSchemaDepth = 4;

  FileFCPEVENTAnalyser() : IRawFileAnalyser(kTypeId) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
  int FindFileSize(CRawFileInfo* info, IStorageDevice* device) override;
  // The page size of an SQLite header's big-endian field at 16; 0 when it
  // is none SQLite writes.
  static uint64_t PageSize(uint16_t field);
  // Whether the first 100 bytes at `head` are an SQLite header by the rules
  // above.
  static bool IsHeader(const uint8_t* head);
  // The size the header's page count tells, 0 when the count is not valid.
  static uint64_t HeaderSize(const uint8_t* head);

 private:
  std::vector<uint8_t> m_page;  // one page of the schema
};

// "AC1009", "AC1012" to "AC1015", "AC1018", "AC1021" or "AC1024" and two
// zero bytes. R13 to R2000 drawings are sized by the section locator that
// lies last (the file must hold its preview image); R2004 and later by the
// copy of the 16 bytes at 128 that the format writes near the file's end,
// searched from 256 on in sectors whose last two bytes are zero; a search
// that runs into another drawing's header ends before it. R11/R12
// drawings are never sized.
class FileDWGAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 24;
  static constexpr unsigned kMaxLocators = 100;
  static constexpr uint64_t kSearchStart = 256;

  FileDWGAnalyser() : IRawFileAnalyser(kTypeId) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
  int FindFileSize(CRawFileInfo* info, IStorageDevice* device) override;

 private:
  // The sector size of the device the last FindFileSize read.
  int64_t m_sectorSize = 0;
};
