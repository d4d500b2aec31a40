#include "carving/formats/text/FileTextDocumentAnalysers.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "carving/CRawAnalyserRegistry.h"
#include "carving/CSectorWindowReader.h"
#include "carving/CarvingCaps.h"
#include "carving/RawDeflateWalk.h"
#include "carving/RawRunContext.h"
#include "carving/TextEndMarker.h"
#include "include/ByteOrder.h"
#include "scan/CRawFileInfo.h"
#include "scan/IFileProperties.h"
#include "storage/IStorageDevice.h"

namespace {

constexpr const char* kPdfCap = "PDF files cut at the walk limit";
constexpr const char* kEpsCap = "EPS files cut at the scan limit";
constexpr const char* kSvgCap = "SVG files cut at the scan limit";
constexpr const char* kRtfCap = "RTF files cut at the maximum carved size";
constexpr const char* kDxfCap = "DXF files cut at the maximum carved size";
constexpr const char* kFh11Cap = "FreeHand files cut at the maximum carved size";

bool StartsWith(const uint8_t* p, const char* text) {
  return memcmp(p, text, strlen(text)) == 0;
}

bool IsTextByte(uint8_t c) {
  return (c >= 0x20 && c <= 0x7E) || c == '\r' || c == '\n';
}

}  // namespace

// ---------------------------------------------------------------- PDF

int FilePDFAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  if (!sector || !StartsWith(sector, "%PDF-")) return 0;
  if (info) info->SetFileType(kTypeId);
  return 1;
}

bool FilePDFAnalyser::HasIncrementalUpdate(const char* text) {
  if (!text) return false;
  if (strstr(text, " 0 obj")) return true;
  for (const char* word : {"xref", "trailer", "startxref"}) {
    const size_t n = strlen(word);
    for (const char* q = strstr(text, word); q; q = strstr(q + 1, word))
      if (q[n] == '\r' || q[n] == '\n') return true;
  }
  return false;
}

namespace {

bool IsPdfSpace(uint8_t c) {
  return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '\f' || c == 0;
}

// The digits at `*p` (before `end`) as a number, `*p` moved past them;
// false when there are none or too many.
bool TakePdfNumber(const uint8_t** p, const uint8_t* end, uint64_t& value) {
  value = 0;
  const uint8_t* q = *p;
  while (q < end && *q >= '0' && *q <= '9' && q - *p < 19) value = value * 10 + (*q++ - '0');
  if (q == *p || (q < end && *q >= '0' && *q <= '9')) return false;
  *p = q;
  return true;
}

void SkipPdfSpace(const uint8_t** p, const uint8_t* end) {
  while (*p < end && IsPdfSpace(**p)) ++*p;
}

// Whether the last "startxref" of the kilobyte before the end marker at
// `eof` names an offset inside the file's `size` bytes where its
// cross-reference table ("xref") or stream ("N G obj") begins.
bool StartXrefHolds(CSectorWindowReader& reader, uint64_t eof, uint64_t size) {
  static const char kWord[] = "startxref";
  const size_t kWordLength = sizeof kWord - 1;
  uint8_t tail[1024];
  const uint64_t from = eof > sizeof tail ? eof - sizeof tail : 0;
  const size_t n = reader.Read(from, tail, static_cast<size_t>(eof - from));
  const uint8_t* word = nullptr;
  for (size_t at = 0; at + kWordLength <= n; ++at)
    if (memcmp(tail + at, kWord, kWordLength) == 0) word = tail + at;
  if (!word) return false;
  const uint8_t* q = word + kWordLength;
  SkipPdfSpace(&q, tail + n);
  uint64_t offset = 0;
  if (!TakePdfNumber(&q, tail + n, offset) || offset >= size) return false;
  uint8_t at[48];
  const size_t got = reader.Read(offset, at, sizeof at);
  const uint8_t* r = at;
  const uint8_t* end = at + got;
  if (got >= 4 && memcmp(at, "xref", 4) == 0) return true;
  uint64_t number = 0, generation = 0;
  if (!TakePdfNumber(&r, end, number)) return false;
  SkipPdfSpace(&r, end);
  if (!TakePdfNumber(&r, end, generation)) return false;
  SkipPdfSpace(&r, end);
  return end - r >= 3 && memcmp(r, "obj", 3) == 0;
}

}  // namespace

namespace {

// Bytes of text that may stand between a PDF's objects without ending it
// (its writer's slips), counted from the end of the last whole item.
constexpr uint64_t kPdfStrayText = 4096;
// The longest comment line, object body (its dictionary and the like,
// streams apart) and trailer dictionary the walk takes.
constexpr uint64_t kPdfLongestComment = 4096;
constexpr uint64_t kPdfLongestBody = 1 << 20;
constexpr uint64_t kPdfLongestTrailer = 1 << 16;
// The stream dictionary looked at for its length.
constexpr size_t kPdfDictionaryBytes = 4096;

bool IsPdfDelimiter(uint8_t c) {
  return IsPdfSpace(c) || c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
         c == '}' || c == '/' || c == '%';
}

bool IsDigit(uint8_t c) {
  return c >= '0' && c <= '9';
}

// Whether the bytes at `at` are the keyword `word`, standing apart from
// what is before and after it (the byte before is `before`).
bool KeywordAt(CSectorWindowReader& reader, uint64_t at, const char* word, uint8_t before) {
  const size_t n = strlen(word);
  uint8_t b[16];
  const size_t got = reader.ReadPadded(at, b, n + 1);
  if (got < n || memcmp(b, word, n) != 0 || !IsPdfDelimiter(before)) return false;
  return got == n || IsPdfDelimiter(b[n]);
}

// Where the object header "N G obj" at `at` ends (past "obj"), 0 for none.
uint64_t ObjectHeaderEnd(CSectorWindowReader& reader, uint64_t at) {
  uint8_t b[48];
  const size_t got = reader.ReadPadded(at, b, sizeof b);
  const uint8_t* q = b;
  const uint8_t* end = b + got;
  uint64_t number = 0, generation = 0;
  if (!TakePdfNumber(&q, end, number)) return 0;
  const uint8_t* spaced = q;
  SkipPdfSpace(&q, end);
  if (q == spaced || !TakePdfNumber(&q, end, generation)) return 0;
  spaced = q;
  SkipPdfSpace(&q, end);
  if (q == spaced || end - q < 3 || memcmp(q, "obj", 3) != 0) return 0;
  q += 3;
  if (q < end && !IsPdfDelimiter(*q)) return 0;
  return at + static_cast<uint64_t>(q - b);
}

// The direct value of the stream dictionary's /Length in `dict`; false
// when it has none or names another object.
bool DirectStreamLength(const uint8_t* dict, size_t n, uint64_t& length) {
  static const char kKey[] = "/Length";
  const size_t k = sizeof kKey - 1;
  for (size_t at = 0; at + k < n; ++at) {
    if (memcmp(dict + at, kKey, k) != 0 || !IsPdfSpace(dict[at + k])) continue;
    const uint8_t* q = dict + at + k;
    const uint8_t* end = dict + n;
    SkipPdfSpace(&q, end);
    if (!TakePdfNumber(&q, end, length)) return false;
    // "N G R": a reference to another object, whose value lies elsewhere.
    const uint8_t* r = q;
    SkipPdfSpace(&r, end);
    uint64_t generation = 0;
    if (r > q && TakePdfNumber(&r, end, generation)) {
      SkipPdfSpace(&r, end);
      if (r < end && *r == 'R') return false;
    }
    return true;
  }
  return false;
}

// Whether the stream dictionary in `dict` names /FlateDecode as the
// stream's filter (its only one, or the first of an array): its data is
// then a zlib stream.
bool FlateEncoded(const uint8_t* dict, size_t n) {
  static const char kKey[] = "/Filter";
  static const char kFlate[] = "/FlateDecode";
  const size_t k = sizeof kKey - 1;
  const size_t f = sizeof kFlate - 1;
  for (size_t at = 0; at + k < n; ++at) {
    if (memcmp(dict + at, kKey, k) != 0 || !IsPdfDelimiter(dict[at + k])) continue;
    const uint8_t* q = dict + at + k;
    const uint8_t* end = dict + n;
    SkipPdfSpace(&q, end);
    if (q < end && *q == '[') {
      ++q;
      SkipPdfSpace(&q, end);
    }
    return static_cast<size_t>(end - q) > f && memcmp(q, kFlate, f) == 0 && IsPdfDelimiter(q[f]);
  }
  return false;
}

// Whether the two bytes at `b` open a zlib stream of deflate data without
// a preset dictionary.
bool IsZlibHeader(const uint8_t* b) {
  return (b[0] & 0x0F) == 8 && (b[0] >> 4) <= 7 && !(b[1] & 0x20) && ((b[0] << 8) | b[1]) % 31 == 0;
}

// The walk of a PDF's own structure: from its header on, item by item
// (comments, objects with their streams, cross-reference tables,
// trailers, "startxref"), up to an end marker; where the items stop
// before one, the file's own bytes end after the last whole item.
class PdfWalk {
 public:
  PdfWalk(CSectorWindowReader& reader, uint64_t limit, CRawFileInfo* info)
      : m_reader(reader), m_limit(limit), m_info(info) {}

  enum class Stop {
    EndMarker,      // at an "%%EOF" (m_at on its '%')
    Broken,         // the items stopped, or another file started, first
    AtLimit,        // the walk reached its limit between items
    InItemAtLimit,  // the walk reached its limit inside an item
    DataEnded,      // the data ended first
    NextPdf,        // "%PDF-" of another file where an item would start
  };

  // Walks from `from` to the next stop; m_at is where it stopped.
  Stop Run(uint64_t from);

  uint64_t at() const { return m_at; }
  uint64_t lastWhole() const { return m_lastWhole; }
  // Where the part of a deflated stream whose end is lost ends (0: none):
  // as far as its data inflated, before any carved file's header.
  uint64_t partialEnd() const { return m_partialEnd; }
  void SetLastWhole(uint64_t at) { m_lastWhole = at; }

 private:
  // The next byte of the data from `m_at`, false past its end.
  bool Peek(uint8_t& c) { return m_reader.Read(m_at, &c, 1) == 1; }
  // The byte before `at` (a delimiter at the file's start).
  uint8_t Before(uint64_t at) {
    uint8_t c = ' ';
    if (at) m_reader.Read(at - 1, &c, 1);
    return c;
  }
  // Past the end of the line from `m_at` on, within `most` bytes.
  bool SkipLine(uint64_t most);
  // An object from its header's end `body` on; true with m_at past
  // "endobj" when it is whole.
  bool Object(uint64_t header, uint64_t body);
  // A stream whose keyword ends at `keywordEnd`, its dictionary from
  // `header` on; true with m_at past "endstream".
  bool Stream(uint64_t header, uint64_t keywordEnd);
  // The first of `words` (keywords) from `from` on, up to `most` bytes on;
  // with `headers` no sector boundary passed may start another carved
  // file. Answers the index of the word found (m_at on it), -1 for none.
  int Find(uint64_t from, uint64_t most, const char* const* words, size_t count, bool headers);
  // A deflated stream's data from `data` on, inflated: true with m_at past
  // "endstream" when its deflate stream ends right before it; false when
  // it breaks off (`lost` set, m_partialEnd moved on), and false with
  // `lost` unset when the data is no deflate stream or ends otherwise.
  bool DeflatedStream(uint64_t data, bool& lost);
  // The first sector boundary after `from`, before `end`, where another
  // carved file begins; else `end`, without the zero bytes before it.
  uint64_t BeforeNextHeader(uint64_t from, uint64_t end);
  void NoteIllustrator(uint64_t at);

  CSectorWindowReader& m_reader;
  uint64_t m_limit;
  CRawFileInfo* m_info;
  uint64_t m_at = 0;
  uint64_t m_lastWhole = 0;
  uint64_t m_partialEnd = 0;
  uint64_t m_faultEnd = 0;  // where the stream at hand inflated to, its keyword not behind, 0 for none
  bool m_atLimit = false;   // a search stopped at the limit
  std::unique_ptr<RawDeflateInflater> m_inflater;  // made at the first deflated stream that needs it
};

void PdfWalk::NoteIllustrator(uint64_t at) {
  uint8_t head[10];
  m_reader.ReadPadded(at, head, sizeof head);
  if (!StartsWith(head, "%!PS-Adobe") || m_info->GetFileType() == FilePDFAnalyser::kIllustratorTypeId) return;
  char text[4097];
  text[m_reader.Read(at, text, 4096)] = 0;
  if (strstr(text, "Adobe Illustrator")) m_info->SetFileType(FilePDFAnalyser::kIllustratorTypeId);
}

bool PdfWalk::SkipLine(uint64_t most) {
  const uint64_t bound = m_at + most;
  while (m_at < bound) {
    size_t available = 0;
    const uint8_t* d = m_reader.GetData(m_at, available);
    if (!d || !available) return false;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(available, bound - m_at));
    for (size_t i = 0; i < n; ++i) {
      if (d[i] == '\r' || d[i] == '\n') {
        m_at += i;
        m_at += LineEndAt(m_reader, m_at);
        return true;
      }
    }
    m_at += n;
  }
  return false;
}

int PdfWalk::Find(uint64_t from, uint64_t most, const char* const* words, size_t count, bool headers) {
  const uint64_t bound = std::min(from + most, m_limit + 1);
  const uint64_t sectorSize = m_reader.GetSectorSize();
  uint64_t p = from;
  while (p < bound) {
    if (headers && p % sectorSize == 0 && p > from && RunClaimsHeaderAt(m_reader, p)) return -1;
    size_t available = 0;
    const uint8_t* d = m_reader.GetData(p, available);
    if (!d || !available) return -1;
    // Up to the next sector boundary, where another file may start.
    const uint64_t boundary = headers ? (p / sectorSize + 1) * sectorSize : bound;
    const size_t n = static_cast<size_t>(std::min<uint64_t>({available, bound - p, boundary - p}));
    for (size_t i = 0; i < n; ++i) {
      const uint8_t c = d[i];
      for (size_t w = 0; w < count; ++w) {
        if (words[w][0] != c) continue;
        // The word's bytes where the window holds them, before the keyword's
        // own check.
        const size_t length = strlen(words[w]);
        if (available - i >= length && memcmp(d + i, words[w], length) != 0) continue;
        // Writers put "endstream" right behind the stream's last byte, not
        // always after a line end.
        const bool afterData = strcmp(words[w], "endstream") == 0;
        if (KeywordAt(m_reader, p + i, words[w], afterData ? ' ' : i ? d[i - 1] : Before(p + i))) {
          m_at = p + i;
          return static_cast<int>(w);
        }
      }
    }
    p += n;
  }
  m_at = p;
  if (p > m_limit) m_atLimit = true;
  return -1;
}

bool PdfWalk::Stream(uint64_t header, uint64_t keywordEnd) {
  // The data starts after the keyword's line end.
  uint64_t data = keywordEnd + LineEndAt(m_reader, keywordEnd);
  NoteIllustrator(data);
  uint8_t dict[kPdfDictionaryBytes];
  const size_t dictBytes =
      m_reader.Read(header, dict, static_cast<size_t>(std::min<uint64_t>(keywordEnd - header, sizeof dict)));
  uint64_t length = 0;
  if (DirectStreamLength(dict, dictBytes, length) && data <= m_limit && length <= m_limit - data) {
    // "endstream" where the length says, after an optional line end.
    uint64_t q = data + length;
    q += LineEndAt(m_reader, q);
    for (uint64_t tries = 0; tries < 2; ++tries) {
      if (KeywordAt(m_reader, q, "endstream", ' ')) {
        m_at = q + 9;
        return true;
      }
      q = data + length + 1 + tries;  // one stray byte of a line end
    }
  }
  // A length that names another object, or one that misses: a deflated
  // stream ends where its deflate data does, and "endstream" follows it.
  bool lost = false;
  m_faultEnd = 0;
  if (FlateEncoded(dict, dictBytes)) {
    if (DeflatedStream(data, lost)) return true;
    if (lost) return false;
  }
  // Else "endstream" is looked for, and the stream ends before the next
  // carved file.
  static const char* const kEnd[] = {"endstream"};
  if (Find(data, m_limit + 1 - std::min(data, m_limit + 1), kEnd, 1, true) != 0) {
    m_partialEnd = std::max(m_partialEnd, m_faultEnd);
    return false;
  }
  m_at += 9;
  return true;
}

uint64_t PdfWalk::BeforeNextHeader(uint64_t from, uint64_t end) {
  const uint64_t sectorSize = m_reader.GetSectorSize();
  for (uint64_t p = (from / sectorSize + 1) * sectorSize; p < end; p += sectorSize)
    if (RunClaimsHeaderAt(m_reader, p)) return p;
  // Zeros behind a cut may end a block of fixed codes before they fault:
  // those the stream took last are no part of it.
  uint8_t c = 0;
  for (uint64_t back = 0; back < sectorSize && end > from && m_reader.Read(end - 1, &c, 1) == 1 && c == 0; ++back)
    --end;
  return end;
}

bool PdfWalk::DeflatedStream(uint64_t data, bool& lost) {
  lost = false;
  uint8_t head[2];
  if (data + 2 > m_limit || m_reader.Read(data, head, 2) != 2 || !IsZlibHeader(head)) return false;
  if (!m_inflater) m_inflater.reset(new RawDeflateInflater);
  const DeflateWalk w = m_inflater->Walk(m_reader, data + 2, m_limit);
  if (w.state == DeflateWalk::kEnded) {
    // Its Adler-32, then "endstream" after an optional line end; else the
    // keyword is looked for (and where it is not found, what inflated is
    // kept).
    uint64_t q = w.end + 4;
    q += LineEndAt(m_reader, q);
    if (!KeywordAt(m_reader, q, "endstream", ' ')) {
      m_faultEnd = BeforeNextHeader(data, std::min(w.end, m_limit));
      return false;
    }
    m_at = q + 9;
    return true;
  }
  // A fault before a whole block: bytes that may be no deflate data (an
  // encrypted stream's, say); the keyword is looked for, and where it is
  // not found what inflated is kept all the same.
  if (w.state == DeflateWalk::kBroken && w.blockEnd == 0) {
    m_faultEnd = BeforeNextHeader(data, std::min(w.taken, m_limit));
    return false;
  }
  // The data breaks off (a fault, zeros, the data's end) or inflates on to
  // the limit: the stream's end is lost. What inflated is kept, up to the
  // next carved file.
  lost = true;
  if (w.state == DeflateWalk::kPastLimit) m_atLimit = true;
  m_partialEnd = std::max(m_partialEnd, BeforeNextHeader(data, std::min(w.taken, m_limit)));
  return false;
}

bool PdfWalk::Object(uint64_t header, uint64_t body) {
  static const char* const kWords[] = {"endobj", "stream", "obj"};
  uint64_t from = body;
  for (;;) {
    const int w = Find(from, kPdfLongestBody, kWords, 3, true);
    if (w == 0) {
      m_at += 6;
      m_at += LineEndAt(m_reader, m_at);
      return true;
    }
    if (w != 1) return false;  // no end, or another object's header first
    const uint64_t keywordEnd = m_at + 6;
    if (!Stream(header, keywordEnd)) return false;
    from = m_at;
  }
}

PdfWalk::Stop PdfWalk::Run(uint64_t from) {
  m_at = from;
  uint64_t strayFrom = 0;  // where stray text began, 0 for none
  uint64_t item = 0;       // where the item at hand starts
  // An item that ends whole, and one that does not (the walk stops before
  // it, unless it stopped at its limit).
  const auto whole = [&] {
    strayFrom = 0;
    m_lastWhole = std::max(m_lastWhole, m_at);
  };
  const auto broken = [&] {
    if (m_atLimit) return Stop::InItemAtLimit;
    m_at = item;
    return Stop::Broken;
  };
  for (;;) {
    if (m_at > m_limit) return Stop::AtLimit;
    uint8_t c;
    if (!Peek(c)) return Stop::DataEnded;
    if (IsPdfSpace(c) && c != 0) {
      ++m_at;
      continue;
    }
    item = m_at;
    if (c == '%') {
      uint8_t head[5];
      m_reader.ReadPadded(m_at, head, sizeof head);
      if (StartsWithLetters(head, "%%EOF")) return Stop::EndMarker;
      if (StartsWith(head, "%PDF-")) return Stop::NextPdf;
      NoteIllustrator(m_at);
      if (!SkipLine(kPdfLongestComment)) return broken();
      strayFrom = 0;  // a comment is no item of the document's own
      continue;
    }
    if (IsDigit(c)) {
      const uint64_t body = ObjectHeaderEnd(m_reader, m_at);
      if (body) {
        if (!Object(item, body)) return broken();
        whole();
        continue;
      }
    }
    const uint8_t before = Before(m_at);
    if (c == 'x' && KeywordAt(m_reader, m_at, "xref", before)) {
      // A table: subsection headers and 20-byte entries.
      m_at += 4;
      for (;;) {
        size_t available = 0;
        const uint8_t* d = m_reader.GetData(m_at, available);
        if (!d || !available) return Stop::DataEnded;
        size_t i = 0;
        while (i < available && (IsDigit(d[i]) || d[i] == 'f' || d[i] == 'n' || (IsPdfSpace(d[i]) && d[i]))) ++i;
        m_at += i;
        if (i < available) break;
        if (m_at > m_limit) return Stop::AtLimit;
      }
      // The table is whole where its trailer follows it.
      if (!KeywordAt(m_reader, m_at, "trailer", ' ')) return broken();
      whole();
      continue;
    }
    if (c == 't' && KeywordAt(m_reader, m_at, "trailer", before)) {
      static const char* const kEnd[] = {"startxref"};
      if (Find(m_at + 7, kPdfLongestTrailer, kEnd, 1, false) != 0) return broken();
      whole();
      continue;
    }
    if (c == 's' && KeywordAt(m_reader, m_at, "startxref", before)) {
      m_at += 9;
      whole();
      continue;
    }
    // Anything else: text a writer let slip between items, for a while;
    // other bytes are no part of the file.
    if (!IsTextByte(c) && c != '\t' && c != '\f') return Stop::Broken;
    if (!strayFrom) strayFrom = m_at;
    if (m_at - strayFrom >= kPdfStrayText) {
      m_at = strayFrom;
      return Stop::Broken;
    }
    ++m_at;
  }
}

}  // namespace

int FilePDFAnalyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  if (!info) return 0;
  CSectorWindowReader reader(device, info->GetStartSector());
  const uint64_t limit = WithinMaxCarvedSize(kWalkLimit);
  PdfWalk walk(reader, limit, info);
  // The header line.
  uint8_t head[5];
  if (reader.Read(0, head, sizeof head) != sizeof head || !StartsWith(head, "%PDF-")) return 0;
  uint64_t p = 5;
  uint64_t endMarker = 0;     // the "%%EOF" the walk ended at, 0 for none
  uint64_t lastRevision = 0;  // the end of the last "%%EOF" line passed, 0 for none
  bool damaged = false;
  for (;;) {
    const PdfWalk::Stop stop = walk.Run(p);
    p = walk.at();
    if (stop == PdfWalk::Stop::AtLimit || stop == PdfWalk::Stop::InItemAtLimit) NoteCarvingCap(kPdfCap);
    if (stop == PdfWalk::Stop::AtLimit) break;
    if (stop != PdfWalk::Stop::EndMarker && lastRevision && info->GetFileType() == kIllustratorTypeId) {
      // Illustrator's text after its end marker is no revision of the
      // PDF: the file ends at the marker.
      p = lastRevision;
      break;
    }
    if (stop != PdfWalk::Stop::EndMarker) {
      // The file's own items stop before its end marker: a piece of it is
      // missing, and what follows is another file's (or, where an item
      // runs on to the walk's limit, cannot be told to be its own). It
      // ends after its last whole item; without one, after the part of a
      // deflated stream whose end is lost that inflated (a document of one
      // large picture, say); no file when there is neither.
      p = walk.lastWhole() > 5 ? walk.lastWhole() : walk.partialEnd();
      if (p <= 5) return 0;
      damaged = true;
      break;
    }
    // The file ends with the line end after the marker, whatever follows,
    // unless another revision follows.
    const uint64_t after = p + 5;
    p = after + LineEndAt(reader, after);
    walk.SetLastWhole(p);
    lastRevision = p;
    if (info->GetFileType() != kIllustratorTypeId) {
      // Another revision appended to the file goes on after this one.
      char text[1025];
      text[reader.Read(after, text, 1024)] = 0;
      if (!HasIncrementalUpdate(text)) {
        endMarker = after - 5;
        break;
      }
    }
    uint8_t next[3];
    if (reader.Read(after, next, 3) != 3 || !IsTextByte(next[0]) || !IsTextByte(next[1]) || !IsTextByte(next[2])) {
      endMarker = after - 5;
      break;
    }
    // The walk goes on from the byte after the line end, where a file
    // that follows directly would start.
  }
  // The last revision's cross-reference lies where its "startxref" says,
  // unless a piece of the file is missing (or another file's end was
  // taken for its own).
  if (damaged || (endMarker && !StartXrefHolds(reader, endMarker, p))) info->AddRecoveryMarks(kRecoveryMarkDamaged);
  info->SetFileSize(ClipToDeviceEnd(device, info->GetStartSector(), p));
  return 1;
}

// ---------------------------------------------------------------- EPS

int FileEPSAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  if (!sector || (!StartsWith(sector, "%!PS") && !StartsWith(sector, "\xC5\xD0\xD3\xC6"))) return 0;
  uint64_t size = 0;
  if (StartsWith(sector, "%!PS-Adobe")) {
    // A text's first line: printable characters up to its line end (a
    // program's table of strings holds the words too).
    size_t i = 10;
    while (i < 256 && ((sector[i] >= 0x20 && sector[i] <= 0x7E) || sector[i] == '\t')) ++i;
    if (i == 256 || (sector[i] != '\r' && sector[i] != '\n')) return 0;
  } else {
    // The binary header of a file with a preview: five offset/length
    // pairs and a checksum of FF FF (none).
    const uint8_t* check = sector + 28;
    if (check[0] != 0xFF || check[1] != 0xFF) return 0;
    if (StartsWith(check + 2, "%!") || (check[2] == 0 && check[3] == 0))
      size = static_cast<uint32_t>(ReadLE32(sector + 12) + ReadLE32(sector + 16) + ReadLE32(sector + 20) +
                                   ReadLE32(sector + 24));
    else if (StartsWithLetters(check + 2, "II"))
      size = static_cast<uint32_t>(ReadLE32(sector + 4) + ReadLE32(sector + 8));
    else
      return 0;
  }
  if (info) {
    info->SetFileType(kTypeId);
    info->SetFileSize(size);
  }
  return 1;
}

namespace {

// Bytes of a PostScript text: printable ASCII and 8-bit characters, tab,
// line and form feeds, CR and the end-of-job byte 04.
bool IsPostScriptTextByte(uint8_t c) {
  return c >= 0x20 || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == 0x04;
}

// What the search for a line that begins with '%' found.
struct CommentLine {
  bool found = false;
  uint64_t at = 0;  // the '%' (found), else where the search stopped
  bool atLimit = false;
};

// The next line from `from` (1 or more) on that begins with '%': a '%' at
// the start of the text or after CR or LF, at most at `limit`. With
// `textOnly` a byte that is no PostScript text ends the search there.
CommentLine NextCommentLine(CSectorWindowReader& reader, uint64_t from, uint64_t limit, bool textOnly) {
  CommentLine line;
  uint8_t before = 0;
  uint64_t p = from;
  if (reader.Read(p - 1, &before, 1) != 1) {
    line.at = p;
    return line;
  }
  while (p <= limit) {
    size_t available = 0;
    const uint8_t* d = reader.GetData(p, available);
    if (!d || !available) break;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(available, limit - p + 1));
    for (size_t i = 0; i < n;) {
      const uint8_t* q = static_cast<const uint8_t*>(memchr(d + i, '%', n - i));
      const size_t j = q ? static_cast<size_t>(q - d) : n;
      if (textOnly) {
        const uint8_t* other = std::find_if(d + i, d + j, [](uint8_t c) { return !IsPostScriptTextByte(c); });
        if (other != d + j) {
          line.at = p + static_cast<uint64_t>(other - d);
          return line;
        }
      }
      if (!q) break;
      const uint8_t b = j ? d[j - 1] : before;
      if (b == '\n' || b == '\r') {
        line.found = true;
        line.at = p + j;
        return line;
      }
      i = j + 1;
    }
    before = d[n - 1];
    p += n;
  }
  line.at = p;
  line.atLimit = p > limit;
  return line;
}

// Where the lines of PostScript text from `from` on end: past the last
// line end before the first byte that is no text, or where the data ends;
// at most one past `limit` (`atLimit` then).
uint64_t TextLinesEnd(CSectorWindowReader& reader, uint64_t from, uint64_t limit, bool& atLimit) {
  uint64_t p = from, lineEnd = from;
  atLimit = false;
  while (p <= limit) {
    size_t available = 0;
    const uint8_t* d = reader.GetData(p, available);
    if (!d || !available) return p;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(available, limit - p + 1));
    for (size_t i = 0; i < n; ++i) {
      if (!IsPostScriptTextByte(d[i])) return lineEnd;
      if (d[i] == '\n' || d[i] == '\r') lineEnd = p + i + 1;
    }
    p += n;
  }
  atLimit = true;
  return p;
}

}  // namespace

int FileEPSAnalyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  if (!info) return 0;
  CSectorWindowReader reader(device, info->GetStartSector());
  uint8_t first;
  if (reader.Read(0, &first, 1) != 1) return 0;
  const uint64_t limit = RawMaxCarvedSize() / 4;
  // The comment lines that matter, each at the start of a line (a marker
  // inside a string or a line of code is none of them).
  auto is = [](const uint8_t* line, const char* word) { return memcmp(line, word, strlen(word)) == 0; };
  uint64_t p = 1, depth = 0, end = 0, trailerLine = 0;
  bool trailer = false;      // the document's %%Trailer came
  bool lookingOn = false;    // past an end: only text may follow
  bool privateData = false;  // inside Illustrator's private data: its end alone counts
  for (;;) {
    const CommentLine line = NextCommentLine(reader, p, limit, lookingOn);
    if (!line.found) {
      if (!end) {
        // A document whose trailer closes with no %%EOF ends with the
        // text's last line.
        bool atLimit = line.atLimit;
        end = trailerLine ? TextLinesEnd(reader, trailerLine, limit, atLimit) : line.at;
        if (atLimit) NoteCarvingCap(kEpsCap);
      }
      break;
    }
    uint8_t text[24];
    reader.ReadPadded(line.at, text, sizeof text);
    p = line.at + 1;
    if (privateData) {
      if (!is(text, "%AI9_PrivateDataEnd")) continue;
      p = line.at + 19;
      end = p + LineEndAt(reader, p);
      break;
    }
    // An embedded document's own lines are not the file's.
    if (is(text, "%%BeginDocument")) ++depth;
    if (is(text, "%%EndDocument") && depth) --depth;
    if (depth) continue;
    if (is(text, "%%Trailer")) {
      trailer = true;
      if (!end && !trailerLine) trailerLine = line.at;
    }
    // Another document's first line ends the look past an end.
    if (lookingOn && is(text, "%!PS-Adobe")) break;
    if (!is(text, "%%EOF")) continue;
    p = line.at + 5;
    const uint64_t after = p + LineEndAt(reader, p);
    // Illustrator keeps its own data behind the PostScript's end.
    uint8_t next[21];
    if (reader.ReadPadded(after, next, sizeof next) == sizeof next &&
        memcmp(next, "%AI9_PrivateDataBegin", sizeof next) == 0) {
      privateData = true;
      p = after;
      continue;
    }
    // The first %%EOF, or the last one that follows a %%Trailer: one of a
    // resource or file the document holds is followed by more of the
    // document, which the search goes on reading while it is text.
    if (!end || trailer) end = after;
    trailer = false;
    lookingOn = true;
  }
  info->SetFileSize(ClipToDeviceEnd(device, info->GetStartSector(), end));
  return 1;
}

// ---------------------------------------------------------------- SVG

namespace {

bool IsXmlBlank(uint8_t c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsXmlNameByte(uint8_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
         c == '-' || c == '.' || c >= 0x80;
}

// The offset of the first `text` in the `n` bytes at `p` from `from` on,
// or n.
size_t FindText(const uint8_t* p, size_t n, size_t from, const char* text) {
  const size_t length = strlen(text);
  const uint8_t* q = from < n ? FindBytes(p + from, n - from, reinterpret_cast<const uint8_t*>(text), length) : nullptr;
  return q ? static_cast<size_t>(q - p) : n;
}

}  // namespace

int SvgRootElement(const uint8_t* text, size_t n) {
  // Most texts show at their first byte that they open no drawing.
  if (!text || !n || (text[0] != '<' && text[0] != 0xEF && !IsXmlBlank(text[0]))) return -1;
  n = strnlen(reinterpret_cast<const char*>(text), n);
  size_t i = n >= 3 && memcmp(text, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
  // The prolog: blanks, the XML declaration and other processing
  // instructions, comments and the document type (its internal subset in
  // brackets, quoted texts in it skipped).
  bool prolog = false;
  for (;;) {
    while (i < n && IsXmlBlank(text[i])) ++i;
    if (i + 4 > n || text[i] != '<') return -1;
    size_t next = 0;
    if (text[i + 1] == '?') {
      next = FindText(text, n, i + 2, "?>") + 2;
    } else if (memcmp(text + i, "<!--", 4) == 0) {
      next = FindText(text, n, i + 4, "-->") + 3;
    } else if (i + 9 <= n && StartsWithLetters(text + i, "<!DOCTYPE")) {
      int brackets = 0;
      uint8_t quote = 0;
      for (next = i + 9; next < n; ++next) {
        const uint8_t c = text[next];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '[') {
          ++brackets;
        } else if (c == ']') {
          --brackets;
        } else if (c == '>' && brackets <= 0) {
          break;
        }
      }
      ++next;
    } else {
      break;
    }
    if (next > n) return -1;
    i = next;
    prolog = true;
  }
  if (i + 5 > n || memcmp(text + i, "<svg", 4) != 0) return -1;
  // The start tag: its attributes, each a name, "=" and a quoted value, up
  // to ">" or "/>" within the text: one at least after a prolog, the svg
  // namespace among them without one.
  size_t j = i + 4;
  int attributes = 0;
  bool svgNamespace = false;
  for (;;) {
    const size_t blanks = j;
    while (j < n && IsXmlBlank(text[j])) ++j;
    if (j >= n) return -1;
    if (text[j] == '>' || (text[j] == '/' && j + 1 < n && text[j + 1] == '>')) break;
    if (j == blanks) return -1;  // "<svgx", or attributes not apart
    const size_t name = j;
    while (j < n && IsXmlNameByte(text[j])) ++j;
    const size_t nameLength = j - name;
    while (j < n && IsXmlBlank(text[j])) ++j;
    if (nameLength == 0 || j >= n || text[j] != '=') return -1;
    ++j;
    while (j < n && IsXmlBlank(text[j])) ++j;
    if (j >= n || (text[j] != '"' && text[j] != '\'')) return -1;
    const uint8_t* close = static_cast<const uint8_t*>(memchr(text + j + 1, text[j], n - j - 1));
    if (!close || memchr(text + j + 1, '<', static_cast<size_t>(close - text) - j - 1)) return -1;
    static const char kNamespace[] = "http://www.w3.org/2000/svg";
    const size_t valueLength = static_cast<size_t>(close - text) - j - 1;
    svgNamespace =
        svgNamespace || (nameLength == 5 && memcmp(text + name, "xmlns", 5) == 0 &&
                         valueLength == sizeof kNamespace - 1 && memcmp(text + j + 1, kNamespace, valueLength) == 0);
    ++attributes;
    j = static_cast<size_t>(close - text) + 1;
  }
  if (prolog ? attributes == 0 : !svgNamespace) return -1;
  return static_cast<int>(i);
}

namespace {

// Where the comments that follow the end `at` of a drawing's root element
// (blanks between them) end, each with its line end; `at` without any.
uint64_t TakeTrailingComments(CSectorWindowReader& reader, uint64_t at, uint64_t limit) {
  static const uint8_t kClose[] = "-->";
  const TailMarker close = {kClose, 3};
  for (uint64_t p = at;;) {
    uint8_t next[64];
    const size_t got = reader.ReadPadded(p, next, sizeof next);
    size_t blanks = 0;
    while (blanks < got && IsXmlBlank(next[blanks])) ++blanks;
    if (blanks + 4 > got || memcmp(next + blanks, "<!--", 4) != 0) return at;
    const TailMarkerHit hit = SearchForMarker(reader, &close, 1, p + blanks + 4, limit, true);
    if (!hit.found) return at;
    p = hit.position + 3;
    p += LineEndAt(reader, p);
    at = p;
  }
}

}  // namespace

int FileSVGAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  if (!sector) return 0;
  // An XML declaration and an svg element within the first 2048 bytes, not
  // inside an XHTML page's html element; or a drawing whose text opens
  // with its svg element, after a prolog or none.
  bool drawing = false;
  if (StartsWith(sector, "<?xml version=\"")) {
    const int svg = ElementOpening(sector, "svg");
    const int html = ElementOpening(sector, "html");
    drawing = svg >= 0 && (html < 0 || html > svg);
  }
  if (!drawing && SvgRootElement(sector, 4096) < 0) return 0;
  if (info) {
    info->SetFileType(kTypeId);
    info->SetFileSize(0);
  }
  return 1;
}

int FileSVGAnalyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  if (!info || !device) return 0;
  CSectorWindowReader reader(device, info->GetStartSector());
  // The svg elements open and close in turn (one may hold another); the
  // drawing ends where the first one closes, with the line end after it.
  static const uint8_t kOpen[] = "<svg";
  static const uint8_t kClose[] = "</svg>";
  const TailMarker markers[] = {{kOpen, 4}, {kClose, 6}};
  const uint64_t limit = WithinMaxCarvedSize(kScanLimit);
  // A drawing without an XML declaration is one only with its closing tag;
  // its elements are counted from its root on.
  uint8_t head[4096];
  const size_t got = reader.ReadPadded(0, head, sizeof head);
  const int root = StartsWith(head, "<?xml version=\"") ? -1 : SvgRootElement(head, got);
  uint64_t depth = 0, size = 0, p = root > 0 ? static_cast<uint64_t>(root) : 0;
  for (;;) {
    const TailMarkerHit hit = SearchForMarker(reader, markers, 2, p, limit, true);
    if (!hit.found) {
      if (hit.atLimit) NoteCarvingCap(kSvgCap);
      if (root >= 0) {
        info->SetFileSize(0);
        return 0;
      }
      size = hit.position;
      break;
    }
    if (hit.marker == 1) {
      p = hit.position + 6;
      if (depth <= 1) {
        size = TakeTrailingComments(reader, p + LineEndAt(reader, p), limit);
        break;
      }
      --depth;
      continue;
    }
    // An opening: "<svg" and a blank or ">", and not closed by its own "/>".
    uint8_t tag[1024];
    const size_t got = reader.ReadPadded(hit.position, tag, sizeof tag);
    const uint8_t c = got > 4 ? tag[4] : 0;
    p = hit.position + 4;
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '>') continue;
    const uint8_t* end = got > 5 ? static_cast<const uint8_t*>(memchr(tag + 5, '>', got - 5)) : nullptr;
    if (!end || end[-1] != '/') ++depth;
  }
  info->SetFileType(kTypeId);
  info->SetFileSize(ClipToDeviceEnd(device, info->GetStartSector(), size));
  return 1;
}

// ---------------------------------------------------------------- RTF

int FileRTFAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  if (!sector || !StartsWith(sector, "{\\rtf")) return 0;
  if (info) info->SetFileType(kTypeId);
  return 1;
}

int FileRTFAnalyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  if (!info) return 0;
  CSectorWindowReader reader(device, info->GetStartSector());
  uint8_t first;
  if (reader.Read(0, &first, 1) != 1) return 0;
  const uint64_t most = RawMaxCarvedSize();
  uint64_t depth = 1;    // the opening brace at 0
  uint64_t p = 4;        // then byte 4 and the bytes from 6 on (5 is the version digit)
  bool escaped = false;  // the byte before was a backslash that escapes this one
  int result = 1;
  for (;;) {
    if (p > most) {
      NoteCarvingCap(kRtfCap);
      break;
    }
    size_t available = 0;
    const uint8_t* d = reader.GetData(p, available);
    if (!d) {
      result = 0;
      break;
    }
    const size_t span = static_cast<size_t>(std::min<uint64_t>(p == 4 ? 1 : available, most - p + 1));
    size_t i = 0;
    for (; i < span; ++i) {
      const uint8_t c = d[i];
      if (c == 0) break;
      if (escaped) {  // \{ \} \\ are text, not groups
        escaped = false;
        continue;
      }
      if (c == '\\') {
        escaped = true;
      } else if (c == '{') {
        ++depth;
      } else if (c == '}') {
        if (--depth == 0) break;
      }
    }
    if (i < span) {
      p += i;
      if (d[i] == 0) {
        result = 0;
      } else {
        ++p;
        p += LineEndAt(reader, p);  // the line end after the closing brace
      }
      break;
    }
    p = p == 4 ? 6 : p + span;
  }
  info->SetFileSize(ClipToDeviceEnd(device, info->GetStartSector(), p));
  return result;
}

// ---------------------------------------------------------------- DXF

int FileDXFAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  if (!sector || (!StartsWith(sector, "  0\r\nSECTION\r\n  2\r\nHEADER\r\n") &&
                  !StartsWith(sector, "  0\nSECTION\n  2\nHEADER\n")))
    return 0;
  if (info) info->SetFileType(kTypeId);
  return 1;
}

int FileDXFAnalyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  // The drawing ends with the line end its first line has.
  if (!info) return 0;
  CSectorWindowReader reader(device, info->GetStartSector());
  uint8_t head[4];
  if (reader.Read(0, head, sizeof head) != sizeof head) return 0;
  if (head[3] == '\n') return FindTextEndMarker(info, device, MakeTextEndMarker("0\nEOF\n", 6, 0, kDxfCap, true), 1);
  return FindTextEndMarker(info, device, MakeTextEndMarker("0\r\nEOF\r\n", 8, 0, kDxfCap, true), 1);
}

// ---------------------------------------------------------------- FreeHand 11

int FileFH11Analyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  static const uint8_t kHead[16] = {0x1C, 0x01, 0x00, 0x00, 0x02, 0x00, 0x04, 0x1C,
                                    0x01, 0x14, 0x00, 0x02, 0x00, 0x14, 0x1C, 0x01};
  if (!sector || memcmp(sector, kHead, sizeof kHead) != 0 || sector[34] != '1' || sector[35] != '1') return 0;
  if (info) info->SetFileType(kTypeId);
  return 1;
}

int FileFH11Analyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  static const uint8_t kDecode[11] = {'D', 'e', 'c', 'o', 'd', 'e', 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
  if (!info) return 0;
  CSectorWindowReader reader(device, info->GetStartSector());
  // The drawing's data ends before the first sector of zeros: the closing
  // record is looked for up to there.
  const uint64_t most = RawMaxCarvedSize();
  const uint64_t zeros = FirstZeroSector(reader, most);
  const TailMarker marker = {kDecode, sizeof kDecode};
  const TailMarkerHit hit = SearchForMarker(reader, &marker, 1, 0, std::min(zeros, most));
  if (hit.atLimit && zeros > most) NoteCarvingCap(kFh11Cap);
  // The record's nine bytes after the marker; without it, where the data
  // ended.
  const uint64_t size = hit.found ? hit.position + sizeof kDecode + 9 : std::min(hit.position, zeros);
  info->SetFileSize(ClipToDeviceEnd(device, info->GetStartSector(), size));
  return 1;
}

const RawFormatRow& FileDXFAnalyser::Format() {
  static const RawFormatRow row = RawFormatRow(kTypeId, "DXF", "AutoCad DX File")
                                      .Key(0x20, 0x20, 0x30, 0x0d)
                                      .Holds(4, "\nSECTION\r\n  2\r\nHEADER\r\n")
                                      .Key(0x20, 0x20, 0x30, 0x0a)
                                      .Holds(4, "SECTION\n  2\nHEADER\n");
  return row;
}

const RawFormatRow& FileEPSAnalyser::Format() {
  static const RawFormatRow row = RawFormatRow(kTypeId, "EPS", "Encapsulated Postscript file")
                                      .Key(0xc5, 0xd0, 0xd3, 0xc6)
                                      .Holds(28, {0xff, 0xff})
                                      .Key("%!PS")
                                      .Holds(4, "-Adobe-3.0 EPSF-3.0\n");
  return row;
}

const RawFormatRow& FileFH11Analyser::Format() {
  static const RawFormatRow row =
      RawFormatRow(kTypeId, "FH11", "Freehand 10 file")
          .Key(0x1c, 0x01, 0x00, 0x00)
          .Holds(4, {0x02, 0x00, 0x04, 0x1c, 0x01, 0x14, 0x00, 0x02, 0x00, 0x14, 0x1c, 0x01})
          .Holds(34, "11");
  return row;
}

const RawFormatRow& FilePDFAnalyser::Format() {
  static const RawFormatRow row = RawFormatRow(kTypeId, "PDF", "Adobe Portable Document")
                                      .Type(kIllustratorTypeId, "AI", "Adobe Illustrator file")
                                      .Key("%PDF")
                                      .Holds(4, "-");
  return row;
}

const RawFormatRow& FileRTFAnalyser::Format() {
  static const RawFormatRow row =
      RawFormatRow(kTypeId, "RTF", "Rich Text Document").Key(0x7b, 0x5c, 0x72, 0x74).Holds(4, "f");
  return row;
}

const RawFormatRow& FileSVGAnalyser::Format() {
  // Key-less too: a drawing may open with its svg element, a comment, a
  // byte-order mark or blanks.
  static const RawFormatRow row = RawFormatRow(kTypeId, "SVG", "ScalableVectorGraphics")
                                      .Keyless()
                                      .Holds(0, "<svg xmlns=\"http://www.w3.org/2000/svg\">")
                                      .Key(0x3c, 0x3f, 0x78, 0x6d)
                                      .Holds(4, "l version=\"1.0\" encoding=\"UTF-8\"?>\n<svg ");
  return row;
}
