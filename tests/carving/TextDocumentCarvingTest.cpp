// The tail-marker scan and the analysers of text documents and HTML pages,
// over memory devices of 512- and 4096-byte sectors in one process: each
// file lies some sectors into the device, text bytes around it, its last
// sector padded with zeros.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "carving/CSectorWindowReader.h"
#include "carving/TextEndMarker.h"
#include "carving/formats/text/FileHTMAnalysers.h"
#include "carving/formats/text/FileTextDocumentAnalysers.h"
#include "scan/CRawFileInfo.h"
#include "scan/IFileProperties.h"
#include "storage/CScanOptions.h"
#include "tests/carving/AnalyserHarness.h"
#include "tests/support/MemoryDevice.h"

using testutil::MemoryDevice;
using namespace carvingtest;

namespace {

TailMarkerHit Scan(const std::vector<uint8_t>& disk, int ss, const std::string& marker, size_t w, uint64_t limit,
                   uint64_t from = 0) {
  MemoryDevice dev(disk, ss);
  CSectorWindowReader reader(&dev, kStart);
  return ScanForTailMarker(reader, reinterpret_cast<const uint8_t*>(marker.data()), marker.size(), w, limit, from);
}

}  // namespace

TEST(TailMarkerScan, FindsTheMarkerOnlyInZeroTailedSectorsAtBothSectorSizes) {
  for (int ss : {512, 4096}) {
    SCOPED_TRACE(ss);
    const size_t s = static_cast<size_t>(ss);
    // The marker in a sector whose tail holds text is passed by; the one in
    // the padded last sector is the end.
    std::string file = Filler(s + 100) + "@END@" + Filler(3 * s) + "@END@\n";
    const size_t last = file.size() - 6;
    TailMarkerHit hit = Scan(Disk(file, ss), ss, "@END@", 2, 1 << 20);
    EXPECT_TRUE(hit.found);
    EXPECT_EQ(hit.position, last);
    // Split over a sector boundary, the second sector padded.
    file = Filler(5 * s - 3) + "@END@";
    hit = Scan(Disk(file, ss), ss, "@END@", 4, 1 << 20);
    EXPECT_TRUE(hit.found);
    EXPECT_EQ(hit.position, 5 * s - 3);
    // A tail of two zero bytes is not one of four.
    file = Filler(s) + "@END@" + Filler(s - 7) + std::string(2, '\0');
    EXPECT_FALSE(Scan(Disk(file, ss), ss, "@END@", 4, 1 << 20).found);
    EXPECT_EQ(Scan(Disk(file, ss), ss, "@END@", 2, 1 << 20).position, s);
    // Not found: the first sector position past the limit, or where the
    // device ends.
    hit = Scan(Disk(Filler(40 * s), ss), ss, "@END@", 2, 10 * s + 1);
    EXPECT_FALSE(hit.found);
    EXPECT_EQ(hit.position, 11 * s);
    hit = Scan(Disk(Filler(10 * s), ss, Filler(s)), ss, "@END@", 2, 1 << 30);
    EXPECT_FALSE(hit.found);
    EXPECT_EQ(hit.position, 11 * s);
    // A start inside a sector keeps its offset in the sector.
    hit = Scan(Disk(Filler(s) + "xy@END@", ss), ss, "@END@", 2, 1 << 20, 7);
    EXPECT_TRUE(hit.found);
    EXPECT_EQ(hit.position, s + 2);
  }
}

TEST(PdfAnalyser, RevisionsFollowingFilesAndIllustrator) {
  FilePDFAnalyser pdf;
  const std::string body = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\n" + Filler(700) +
                           "\nxref\n0 1\ntrailer\n<< >>\nstartxref\n9\n%%EOF\n";
  const std::string update = "2 0 obj\n<< >>\nendobj\nxref\n0 1\ntrailer\n<< /Prev 9 >>\nstartxref\n99\n%%EOF\n";
  for (int ss : {512, 4096}) {
    SCOPED_TRACE(ss);
    HarnessCarved c = Carve(pdf, Disk(body, ss), ss);
    EXPECT_EQ(c.matched, 1);
    EXPECT_EQ(c.type, 50);
    EXPECT_EQ(c.size, body.size());
    // An incremental update: the size runs to the second "%%EOF" + 6.
    c = Carve(pdf, Disk(body + update, ss), ss);
    EXPECT_EQ(c.size, body.size() + update.size());
    // Another PDF right behind: the first ends where the second starts.
    c = Carve(pdf, Disk(body + "%PDF-1.5\n1 0 obj\n" + Filler(100), ss), ss);
    EXPECT_EQ(c.size, body.size());
    // "%%eof" counts in any case; binary bytes right after it end the file
    // at the marker.
    std::string lower = body;
    lower.replace(lower.size() - 6, 5, "%%eof");
    EXPECT_EQ(Carve(pdf, Disk(lower + update, ss), ss).size, lower.size() + update.size());
    EXPECT_EQ(Carve(pdf, Disk(body.substr(0, body.size() - 1) + "\x01\x02" + update, ss), ss).size, body.size() - 1);
    // Old data in the slack after the line end is no part of it.
    EXPECT_EQ(Carve(pdf, Disk(body + "\x93\x01binary slack" + Filler(200), ss), ss).size, body.size());
    // Illustrator's PostScript part makes it type 5.
    c = Carve(pdf, Disk("%PDF-1.5\n%!PS-Adobe-3.0\n%%Creator: Adobe Illustrator(R) 13.0\n%%EOF\n", ss), ss);
    EXPECT_EQ(c.type, 5);
    // Without "%%EOF" before the device ends: no size.
    c = Carve(pdf, Disk("%PDF-1.4\n" + Filler(300), ss, Filler(ss)), ss);
    EXPECT_EQ(c.found, 0);
    EXPECT_EQ(c.size, 0u);
    // The walk ends past the maximum carved size.
    MaxCarvedSize small(2000);
    EXPECT_EQ(Carve(pdf, Disk("%PDF-1.4\n" + Filler(3000), ss), ss).size, 2001u);
  }
  // The text after "%%EOF" crosses the reader's window and its overlap
  // sector: it is read whole, so the update found there goes on.
  const size_t window = 128 * 512;
  const std::string head = "%PDF-1.4\n1 0 obj\n(", objectEnd = ")\nendobj\n";
  std::string file = head + Filler(window - 100 - head.size() - objectEnd.size()) + objectEnd + "%%EOF\n";
  file += "%" + Filler(700) + "\n2 0 obj\n(" + Filler(50) + objectEnd + "%%EOF\n";
  EXPECT_EQ(Carve(pdf, Disk(file, 512), 512).size, file.size());
  // "%%EOF" itself across the end of the reader's buffer (its window and
  // overlap sector) is still seen whole.
  for (int ss : {512, 4096}) {
    SCOPED_TRACE(ss);
    const size_t bufferEnd = 129 * static_cast<size_t>(ss);
    file = head + Filler(bufferEnd - 4 - head.size() - objectEnd.size()) + objectEnd + "%%EOF\n";
    EXPECT_EQ(Carve(pdf, Disk(file, ss), ss).size, file.size());
  }
  EXPECT_FALSE(pdf.HasIncrementalUpdate(nullptr));
  EXPECT_FALSE(pdf.HasIncrementalUpdate(""));
  EXPECT_FALSE(pdf.HasIncrementalUpdate("xref 0 trailer"));
  EXPECT_TRUE(pdf.HasIncrementalUpdate("\r\n12 0 obj"));
  EXPECT_TRUE(pdf.HasIncrementalUpdate("junk trailer\r\n"));
  EXPECT_TRUE(pdf.HasIncrementalUpdate("startxref\r"));
}

TEST(PdfAnalyser, ADocumentWhoseEndIsLostEndsAfterItsLastWholeObject) {
  // Objects with streams of a direct and of an indirect length (binary
  // data, "endstream" right behind it), a cross-reference table, a trailer.
  const std::string binary = Noise(300, 7) + "endobj 9 0 obj";  // an object's words inside a stream
  std::string file = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Type /Catalog >>\nendobj\n";
  const size_t first = file.size();
  file += "2 0 obj\n<< /Length " + std::to_string(binary.size()) + " >>\nstream\n" + binary + "\nendstream\nendobj\n";
  const size_t second = file.size();
  file += "3 0 obj\n<< /Length 4 0 R /Filter /FlateDecode >>\nstream\n" + binary + "endstream\nendobj\n";
  const size_t third = file.size();
  file += "4 0 obj\n" + std::to_string(binary.size()) + "\nendobj\n";
  const size_t fourth = file.size();
  file += "xref\n0 5\n0000000000 65535 f \n" + std::string(4 * 20, '0') + "\ntrailer\n<< /Size 5 /Root 1 0 R >>\n" +
          "startxref\n" + std::to_string(fourth) + "\n%%EOF\n";
  FilePDFAnalyser pdf;
  struct Row {
    const char* what;
    size_t kept;  // the bytes of the file that are left
    size_t size;  // the size carved
  };
  const Row rows[] = {
      {"whole", file.size(), file.size()},
      {"cut in the stream of a direct length", second - 40, first},
      {"cut in the stream of an indirect length", third - 100, second},
      {"cut in the cross-reference table", fourth + 30, fourth},
      {"cut in an object's dictionary", first + 12, first},
  };
  for (int ss : {512, 4096})
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.what) + " on " + std::to_string(ss));
      // Zeros behind the bytes left, then other text; or other binary bytes.
      for (const std::string& after : {std::string(), Noise(2 * ss, 9)}) {
        const HarnessCarved c = Carve(pdf, Disk(file.substr(0, row.kept), ss, after), ss);
        EXPECT_EQ(c.size, row.size);
        EXPECT_EQ(c.marks, row.kept == file.size() ? 0u : kRecoveryMarkDamaged);
      }
    }
  // No whole object: no file.
  EXPECT_EQ(Carve(pdf, Disk(file.substr(0, first - 5), 512), 512).size, 0u);
}

TEST(EpsAnalyser, EndsAtIllustratorsMarkerOrEofAndKeepsNoSectorSize) {
  FileEPSAnalyser eps;
  const std::string head = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n";
  // One analyser sizes files of 4096- and of 512-byte devices in turn.
  for (int ss : {4096, 512, 4096}) {
    SCOPED_TRACE(ss);
    const std::string plain = head + Filler(3 * 512 + 20) + "\nshowpage\n%%EOF\r\n";
    HarnessCarved c = Carve(eps, Disk(plain, ss), ss);
    EXPECT_EQ(c.matched, 1);
    EXPECT_EQ(c.type, 27);
    EXPECT_EQ(c.size, plain.size());
    const std::string ai =
        head + Filler(900) + "\n%%EOF\n%AI9_PrivateDataBegin\n" + Filler(600) + "\n%AI9_PrivateDataEnd\r\n";
    EXPECT_EQ(Carve(eps, Disk(ai, ss), ss).size, ai.size());
    // Whatever follows the end (old text in the slack), the file ends there;
    // an embedded document's "%%EOF" is not the file's.
    EXPECT_EQ(Carve(eps, Disk(plain + Filler(3000) + "\n%%EOF\n", ss), ss).size, plain.size());
    const std::string embedded =
        head + "%%BeginDocument: x.eps\n%!PS-Adobe-3.0 EPSF-3.0\n%%EOF\n%%EndDocument\n" + Filler(700) + "\n%%EOF\n";
    EXPECT_EQ(Carve(eps, Disk(embedded + Filler(900), ss), ss).size, embedded.size());
    // Only a marker that begins a line counts: ghostscript's prolog names
    // "(%%EOF)" in a line of code.
    const std::string prolog =
        head + "currentfile 1(%%EOF)/SubFileDecode filter\n%%EOFx" + Filler(500) + "\n%%Trailer\n%%EOF\n";
    EXPECT_EQ(Carve(eps, Disk(prolog, ss), ss).size, prolog.size());
    // A %%EOF of a resource the document holds, not bracketed as one, is
    // followed by more of the document: the last %%EOF after the
    // document's %%Trailer ends it. Without a %%Trailer (a resource file),
    // the first one does, whatever text follows it.
    const std::string resource = head + "%%BeginResource: font F\n" + Filler(300) + "\n%%EOF\n%%EndResource\n" +
                                 Filler(400) + "\n%%Trailer\n%%EOF\n";
    EXPECT_EQ(Carve(eps, Disk(resource + Filler(300) + "\n%%EOF\n", ss), ss).size, resource.size());
    const std::string untrailed = head + Filler(300) + "\n%%EOF\n";
    EXPECT_EQ(Carve(eps, Disk(untrailed + Filler(300) + "\n%%EOF\n", ss), ss).size, untrailed.size());
    // The look past an end stops at bytes that are no text, and at the next
    // document's first line.
    EXPECT_EQ(
        Carve(
            eps,
            Disk(resource.substr(0, resource.find("%%Trailer")) + std::string(1, '\x01') + "\n%%Trailer\n%%EOF\n", ss),
            ss)
            .size,
        resource.find("%%EndResource"));
    EXPECT_EQ(Carve(eps, Disk(untrailed + head + "%%Trailer\n%%EOF\n", ss), ss).size, untrailed.size());
    // A trailer that closes with no %%EOF: the text's last line ends the
    // document, whatever bytes that are no text follow.
    const std::string noEof = head + Filler(700) + "\nshowpage\n%%Trailer\n%%Pages: 1\n";
    EXPECT_EQ(Carve(eps, Disk(noEof + "end", ss, std::string(1, '\x01') + Filler(900)), ss).size, noEof.size());
    // No end marker: the position reached, a quarter of the maximum.
    MaxCarvedSize small(64 * 1024);
    EXPECT_EQ(Carve(eps, Disk(head + Filler(40 * 1024), ss), ss).size, 16 * 1024 + 1u);
  }
  // DOS EPS binary headers: size from the section table.
  struct Row {
    const char* name;
    uint8_t at28[4];
    int matched;
    uint64_t size;
  };
  const Row rows[] = {{"PostScript at 30", {0xFF, 0xFF, '%', '!'}, 1, 1000 + 2000 + 3000 + 4000},
                      {"no checksum, no WMF", {0xFF, 0xFF, 0, 0}, 1, 1000 + 2000 + 3000 + 4000},
                      {"ii", {0xFF, 0xFF, 'i', 'I'}, 1, 30 + 500},
                      {"checksum", {0x12, 0x34, '%', '!'}, 0, 0},
                      {"other", {0xFF, 0xFF, 'x', 'y'}, 0, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<uint8_t> sector(4096, 0);
    const uint32_t words[7] = {0xC6D3D0C5, 30, 500, 1000, 2000, 3000, 4000};
    memcpy(sector.data(), words, sizeof words);
    memcpy(sector.data() + 28, r.at28, 4);
    CRawFileInfo info;
    EXPECT_EQ(eps.MatchHeader(sector.data(), &info), r.matched);
    if (r.matched) {
      EXPECT_EQ(info.GetFileSize(), r.size);
    }
  }
  // A text's first line, not a program's table of strings (a zero byte
  // after the words) nor a line without its end.
  for (const std::string& first :
       {std::string("%!PS-Adobe-3.0\0ENSCRIPT_LIBRARY\0", 32), "%!PS-Adobe-3.0 " + Filler(300) + "\n"}) {
    std::vector<uint8_t> sector(4096, 0);
    memcpy(sector.data(), first.data(), first.size());
    EXPECT_EQ(eps.MatchHeader(sector.data(), nullptr), 0);
  }
}

TEST(SvgAnalyser, HeaderAndClosingTag) {
  FileSVGAnalyser svg;
  const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  const std::string ns = "http://www.w3.org/2000/svg";
  struct Row {
    std::string text;
    int matched;
  };
  const Row rows[] = {{decl + "<svg width=\"16\">", 1},
                      {decl + "<!-- x -->\n<svg\n   xmlns=\"x\">", 1},
                      {decl + "<svg>\n<g/>", 1},
                      {decl + "<svgx>", 0},
                      {decl + "<svg", 0},
                      {"<?xml version='1.0'?><svg width=\"1\">", 1},
                      {decl + std::string(1, '\0') + "<svg width=\"1\">", 0},
                      {decl + Filler(2100) + "<svg width=\"1\">", 0},
                      // Without a declaration: the svg element first (after a
                      // byte-order mark, blanks, comments or a document type),
                      // its start tag of well-formed attributes whole in the
                      // text, the svg namespace among them when nothing comes
                      // before it.
                      {"<svg xmlns=\"" + ns + "\" width=\"16\">", 1},
                      {"\xEF\xBB\xBF<svg viewBox='0 0 1 1' xmlns='" + ns + "'/>", 1},
                      {"\n  <svg\txmlns = \"" + ns + "\">", 1},
                      {"<!-- Created with a tool -->\n<svg width=\"5\" height=\"5\">", 1},
                      {"<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"x.dtd\" [<!ENTITY a \"<>\">]>"
                       "<svg width=\"1\">",
                       1},
                      {"<svg width=\"16\">", 0},
                      {"<svg>", 0},
                      {"<!-- x --><svg>", 0},
                      {"<svgx xmlns=\"" + ns + "\">", 0},
                      {"<svg xmlns=\"" + ns + "\" width=16>", 0},
                      {"<svg xmlns=\"" + ns + "\" width=\"1", 0},
                      {"<svg xmlns=\"" + ns + "\"" + std::string(1, '\0') + ">", 0},
                      {"<!-- never closed <svg xmlns=\"" + ns + "\">", 0},
                      {"<html><svg xmlns=\"" + ns + "\">", 0}};
  for (const Row& r : rows) {
    std::vector<uint8_t> sector(4096, 0);
    memcpy(sector.data(), r.text.data(), std::min<size_t>(r.text.size(), 4096));
    CRawFileInfo info;
    EXPECT_EQ(svg.MatchHeader(sector.data(), &info), r.matched) << r.text.substr(0, 80);
  }
  for (int ss : {512, 4096}) {
    SCOPED_TRACE(ss);
    const size_t s = static_cast<size_t>(ss);
    // The closing tag split over two sectors; the size takes the line end
    // and nothing more, whatever follows.
    std::string file = decl + "<svg width=\"1\">" + Filler(2 * s);
    file += Filler(3 * s - 3 - file.size()) + "\n</svg>\n";
    HarnessCarved c = Carve(svg, Disk(file, ss), ss);
    EXPECT_EQ(c.type, 91);
    EXPECT_EQ(c.size, file.size());
    EXPECT_EQ(Carve(svg, Disk(file + Filler(700) + "</svg>\n", ss), ss).size, file.size());
    // An svg element inside the drawing closes before the drawing does; a
    // self-closed one opens nothing.
    const std::string nested = decl + "<svg width=\"1\">\n<svg x=\"2\"><g/></svg>\n<svg y=\"3\"/>\n</svg>\n";
    EXPECT_EQ(Carve(svg, Disk(nested + Filler(300), ss), ss).size, nested.size());
    // No closing tag within 1 MiB: the byte past it.
    c = Carve(svg, Disk(decl + "<svg width=\"1\">" + Filler(0x100000 + 3 * s), ss), ss);
    EXPECT_EQ(c.size, 0x100000 + 1u);
    // A drawing without a declaration: its elements counted from its root
    // (not in the comment before it); comments after the root are the
    // drawing's; without its closing tag it is none.
    const std::string bare = "<!-- <svg> -->\n<svg xmlns=\"" + ns + "\">\n<svg x=\"2\"></svg>\n</svg>\n";
    const std::string commented = bare + "<!-- licence -->\n \n<!-- more -->\n";
    EXPECT_EQ(Carve(svg, Disk(commented + "<!-- not closed", ss), ss).size, commented.size());
    EXPECT_EQ(Carve(svg, Disk(bare + Filler(200) + "<!-- x -->\n", ss), ss).size, bare.size());
    c = Carve(svg, Disk("<svg xmlns=\"" + ns + "\">" + Filler(600), ss), ss);
    EXPECT_EQ(c.matched, 1);
    EXPECT_EQ(c.size, 0u);
  }
  CRawFileInfo info;
  EXPECT_EQ(svg.FindFileSize(&info, nullptr), 0);
}

TEST(RtfAnalyser, BracesBalanceTheFile) {
  FileRTFAnalyser rtf;
  for (int ss : {512, 4096}) {
    SCOPED_TRACE(ss);
    const std::string file = "{\\rtf1\\ansi{\\fonttbl{\\f0 Courier;}}\n" + Filler(1500) + "\\par\n}";
    // The line end after the closing brace is kept, whatever follows.
    HarnessCarved c = Carve(rtf, Disk(file + "\n" + Filler(500), ss), ss);
    EXPECT_EQ(c.type, 60);
    EXPECT_EQ(c.size, file.size() + 1);
    // The version digit is not looked at; escaped braces (and an escaped
    // backslash before a brace) are text, not groups.
    EXPECT_EQ(Carve(rtf, Disk("{\\rt{1 x}" + Filler(10) + "}", ss), ss).matched, 0);
    EXPECT_EQ(Carve(rtf, Disk("{\\rtf}" + Filler(10) + "}", ss), ss).size, 17u);
    EXPECT_EQ(Carve(rtf, Disk("{\\rtf1 \\{ x}" + Filler(10) + "}", ss), ss).size, 12u);
    EXPECT_EQ(Carve(rtf, Disk("{\\rtf1 \\} x}" + Filler(10) + "}", ss), ss).size, 12u);
    EXPECT_EQ(Carve(rtf, Disk("{\\rtf1 \\\\}" + Filler(10) + "}", ss), ss).size, 10u);
    // Cut short by zeros: FALSE, sized to the first zero.
    c = Carve(rtf, Disk("{\\rtf1{" + Filler(800), ss), ss);
    EXPECT_EQ(c.found, 0);
    EXPECT_EQ(c.size, 807u);
    // Past the maximum carved size.
    MaxCarvedSize small(3000);
    EXPECT_EQ(Carve(rtf, Disk("{\\rtf1 " + Filler(4000), ss), ss).size, 3001u);
  }
}

TEST(HtmlAnalysers, EightBitPagesEndAtTheirClosingTag) {
  FileHTMAnalyser htm;
  for (const char* head : {"<html>", "<HTML lang=en>", "<!doctype html>", "<!DOCTYPE HTML PUBLIC",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n<html xmlns=\"x\">"}) {
    std::vector<uint8_t> sector(4096, 0);
    memcpy(sector.data(), head, strlen(head));
    CRawFileInfo info;
    EXPECT_EQ(htm.MatchHeader(sector.data(), &info), 1) << head;
    EXPECT_EQ(info.GetFileType(), 33);
  }
  for (const char* head :
       {"<head>", " <html>", "<!DOCTYPE svg", "<?xml version=\"1.0\"?><svg><html>", "<?xml version=\"1.0\"?><htmlx>"}) {
    std::vector<uint8_t> sector(4096, 0);
    memcpy(sector.data(), head, strlen(head));
    EXPECT_EQ(htm.MatchHeader(sector.data(), nullptr), 0) << head;
  }
  for (int ss : {512, 4096}) {
    SCOPED_TRACE(ss);
    // The marker and its line end, whatever follows: no padding.
    std::string file = "<html>" + Filler(1300 - 7 - 6) + "</HTML>";
    EXPECT_EQ(Carve(htm, Disk(file, ss), ss).size, 1300u);
    EXPECT_EQ(Carve(htm, Disk(file + "\r\n" + Filler(900) + "</html>\n", ss), ss).size, 1302u);
    // Ending on a sector boundary.
    file = "<html>" + Filler(1536 - 7 - 6) + "</html>";
    EXPECT_EQ(Carve(htm, Disk(file, ss, std::string(2 * ss, '\0')), ss).size, 1536u);
    // A zero byte before the marker: the text ended there.
    EXPECT_EQ(Carve(htm, Disk("<html>" + Filler(200) + std::string(1, '\0') + "</html>", ss), ss).size, 206u);
  }
}

TEST(HtmlAnalysers, Utf16PagesAreWalkedByCodeUnit) {
  FileUnicodeHTMAnalyser htm;
  auto wide = [](const std::string& text) {
    std::string w = "\xFF\xFE";
    for (char c : text) {
      w += c;
      w += '\0';
    }
    return w;
  };
  for (int ss : {512, 4096}) {
    SCOPED_TRACE(ss);
    // The closing tag at byte 1000: sized 1016.
    std::string file = wide("<!DOCTYPE html>\n<html>\n" + Filler(499 - 23) + "</HTML>\r\n");
    ASSERT_EQ(file.size(), 1000u + 18);
    HarnessCarved c = Carve(htm, Disk(file, ss), ss);
    EXPECT_EQ(c.type, 33);
    EXPECT_EQ(c.size, 1016u);
    // No closing tag: the first zero code unit.
    file = wide("<html><body>" + Filler(300));
    EXPECT_EQ(Carve(htm, Disk(file, ss), ss).size, file.size());
    // Nor a zero within 1 MiB: just over 1 MiB.
    file = wide("<html><body>" + Filler(0x80000 + 10));
    EXPECT_EQ(Carve(htm, Disk(file, ss), ss).size, 0x100002u);
    // "<html>" beyond byte 498, or text that opens otherwise: no size.
    c = Carve(htm, Disk(wide("<!-- " + Filler(260) + " --><html>" + Filler(100) + "</html>\n"), ss), ss);
    EXPECT_EQ(c.matched, 1);
    EXPECT_EQ(c.found, 0);
    EXPECT_EQ(c.size, 0u);
    EXPECT_EQ(Carve(htm, Disk(wide("<p><html>" + Filler(100) + "</html>\n"), ss), ss).found, 0);
    // The closing tag across the end of the reader's buffer (its window
    // and overlap sector): read whole, sized 16 bytes past its start.
    const size_t bufferEnd = 129 * static_cast<size_t>(ss);
    file = wide("<html>" + Filler((bufferEnd - 6 - 2) / 2 - 6) + "</HTML>\r\n");
    ASSERT_EQ(file.find(std::string("<\0/\0H", 5)), bufferEnd - 6);
    EXPECT_EQ(Carve(htm, Disk(file, ss), ss).size, bufferEnd + 10);
  }
}
