// Carving analysers of text and page-description documents, whose end is
// known only by a closing text: PDF (and Illustrator files saved as PDF),
// Encapsulated PostScript, SVG drawings, rich text, AutoCAD drawing
// exchange text and FreeHand 11 drawings.
#pragma once

#include <cstddef>
#include <cstdint>

#include "carving/formats/RawFormat.h"
#include "scan/IRawFileAnalyser.h"

// "%PDF-". The size is found by a walk of the file's own items, from its
// header on: comments, objects ("N G obj" to "endobj", a stream in one
// stepped over by its direct /Length, else up to its "endstream"),
// cross-reference tables, trailers and "startxref", up to an "%%EOF" (any
// case) and the line end after it. A revision appended after it (an
// incremental update) is followed on to its own "%%EOF". A little stray
// text between items is let pass; where the items stop before an end
// marker (bytes of another kind, an object without its end, a stream whose
// end is not found before the next carved file's header or a following
// "%PDF-", the data's end) a piece of the file is missing: it ends after
// its last whole item and is marked damaged. Without a whole item, a
// deflated stream whose end is lost (a document of one page picture, cut)
// ends the file as far as its data inflates (its zeros behind the cut
// left out), before the next carved file's header; no file when there is
// neither. A deflated stream whose /Length names another object ends where
// its deflate data ends, "endstream" right behind it. A file that carries an Illustrator header becomes type 5.
// Walks at most 200 MiB (and no further than the maximum carved size; the
// cut is noted, and an item that runs on to that limit is no whole item). A
// file whose last "startxref" (in the kilobyte before the "%%EOF" the walk
// ended at) names no offset inside it where a cross-reference table or
// stream begins is marked damaged.
class FilePDFAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 50;
  static constexpr int kIllustratorTypeId = 5;
  static constexpr uint64_t kWalkLimit = 209715200;

  FilePDFAnalyser() : IRawFileAnalyser(kTypeId) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
  int FindFileSize(CRawFileInfo* info, IStorageDevice* device) override;
  // Whether the text after an "%%EOF" (up to its first zero byte) starts
  // another revision: it holds " 0 obj", or "xref", "trailer" or
  // "startxref" followed by a line end.
  virtual bool HasIncrementalUpdate(const char* text);
};

// "%!PS-Adobe" on a first line of printable characters (sized by
// FindFileSize), or the binary header of a DOS EPS file with a preview
// (sized from its section table).
class FileEPSAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 27;

  FileEPSAnalyser() : IRawFileAnalyser(kTypeId) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
  // The end is a line that begins with "%%EOF", and its line end: the
  // first such line, or the last that follows a line that begins with
  // "%%Trailer" (after an end the search goes on while the bytes are text,
  // up to the next document's first line); one inside an embedded
  // document, between "%%BeginDocument" and "%%EndDocument", is not the
  // file's. Where Illustrator's private data follows it, the end is
  // "%AI9_PrivateDataEnd" and its line end. Without either, the position
  // the search reached (a quarter of the maximum carved size at most).
  int FindFileSize(CRawFileInfo* info, IStorageDevice* device) override;
};

// An SVG drawing: an XML declaration whose first 2048 bytes open an <svg>
// element (and no <html> element before it), or a text whose root element
// is svg (SvgRootElement). The end is where the svg element closes, the
// svg elements inside it counted, and the line end after it, whatever
// follows; within 1 MiB. A zero byte before it (the text ended) ends a
// drawing with a declaration there; one without is no drawing without its
// closing tag.
class FileSVGAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 91;
  static constexpr uint64_t kScanLimit = 0x100000;

  FileSVGAnalyser() : IRawFileAnalyser(kTypeId) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
  int FindFileSize(CRawFileInfo* info, IStorageDevice* device) override;
};

// Where the svg root element opens in the `n` bytes of text at `text` (up
// to a zero byte): after an optional UTF-8 byte-order mark and a prolog of
// blanks, XML declaration, processing instructions, comments and document
// type, a start tag "<svg" of well-formed attributes that ends in the
// text; one attribute at least after a prolog, the svg namespace among
// them without one. -1 when the text does not open so.
int SvgRootElement(const uint8_t* text, size_t n);

// "{\rtf": the size is where the braces opened by the file balance
// (a brace or backslash escaped by a backslash is text, no group), and the
// line end after the closing brace.
class FileRTFAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 60;

  FileRTFAnalyser() : IRawFileAnalyser(kTypeId) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
  int FindFileSize(CRawFileInfo* info, IStorageDevice* device) override;
};

// A drawing exchange file that opens with its HEADER section (CR LF or LF
// line ends); the end is the group code 0 and "EOF", each on a line of the
// line end its first line has (a zero byte before it ends the text).
class FileDXFAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 25;

  FileDXFAnalyser() : IRawFileAnalyser(kTypeId) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
  int FindFileSize(CRawFileInfo* info, IStorageDevice* device) override;
};

// A FreeHand 11 drawing; the end lies 9 bytes past the 11-byte "Decode"
// record that closes it, looked for up to the first sector of zeros after
// the start; without it, that sector (or the maximum carved size, a cap).
class FileFH11Analyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 29;

  FileFH11Analyser() : IRawFileAnalyser(kTypeId) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
  int FindFileSize(CRawFileInfo* info, IStorageDevice* device) override;
};
