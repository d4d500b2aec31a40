// The tags MP3 files carry around their frames, written byte by byte from
// the formats' public layouts: ID3v2.2 tags before the audio, APE tags,
// Lyrics3 blocks and ID3v1 trailers behind it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/carving/AnalyserHarness.h"

namespace carvingtest {

// An ID3v2.2 tag of `frames` (a three-letter id and the content each: a
// 24-bit big-endian size between them), `padding` zero bytes after them;
// its size sync-safe.
inline std::string Id3v22Tag(const std::vector<std::pair<std::string, std::string>>& frames, size_t padding = 0) {
  std::string body;
  for (const auto& [id, content] : frames) {
    const size_t n = content.size();
    body +=
        id +
        std::string{static_cast<char>(n >> 16 & 0xFF), static_cast<char>(n >> 8 & 0xFF), static_cast<char>(n & 0xFF)} +
        content;
  }
  body.append(padding, '\0');
  const size_t n = body.size();
  const std::string size{static_cast<char>(n >> 21 & 0x7F), static_cast<char>(n >> 14 & 0x7F),
                         static_cast<char>(n >> 7 & 0x7F), static_cast<char>(n & 0x7F)};
  return std::string("ID3\x02\x00\x00", 6) + size + body;
}

// One item of an APE tag: its key, its value and its flags (0 for UTF-8
// text, 2 for binary).
struct ApeItem {
  std::string key, value;
  uint32_t flags = 0;
};

// The 32-byte header or footer of an APE tag of version 2000 whose items
// hold `itemBytes` bytes: its size counts them and the footer. Bit 31 of the
// flags: the tag has a header; bit 29: this is the header.
inline std::string ApeRecord(size_t itemBytes, size_t items, bool header, bool tagHasHeader) {
  const uint32_t flags = (tagHasHeader ? 0x80000000u : 0) | (header ? 0x20000000u : 0);
  return std::string("APETAGEX") + Le32(2000) + Le32(static_cast<uint32_t>(itemBytes + 32)) +
         Le32(static_cast<uint32_t>(items)) + Le32(flags) + std::string(8, '\0');
}

// The items of an APE tag, one after another.
inline std::string ApeItems(const std::vector<ApeItem>& items) {
  std::string body;
  for (const ApeItem& i : items)
    body += Le32(static_cast<uint32_t>(i.value.size())) + Le32(i.flags) + i.key + std::string(1, '\0') + i.value;
  return body;
}

// An APE tag of version 2000: `items`, with or without its header.
inline std::string ApeTag(const std::vector<ApeItem>& items, bool header) {
  const std::string body = ApeItems(items);
  return (header ? ApeRecord(body.size(), items.size(), true, true) : std::string()) + body +
         ApeRecord(body.size(), items.size(), false, header);
}

// An ID3v1 trailer: "TAG", title, artist, album (empty), year, comment
// (empty) and genre 0.
inline std::string Id3v1Trailer(const std::string& title, const std::string& artist, const std::string& year) {
  std::string t = "TAG";
  for (const auto& field : {std::make_pair(title, 30), std::make_pair(artist, 30), std::make_pair(std::string(), 30),
                            std::make_pair(year, 4), std::make_pair(std::string(), 31)}) {
    std::string f = field.first;
    f.resize(static_cast<size_t>(field.second), '\0');
    t += f;
  }
  return t;
}

// A Lyrics3 block of version 2: "LYRICSBEGIN", `fields` (a three-letter
// id and the data each, the data's size in five digits between them), the
// block's size up to there in six digits and "LYRICS200".
inline std::string Lyrics3v2(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string block = "LYRICSBEGIN";
  char digits[8];
  for (const auto& [id, data] : fields) {
    snprintf(digits, sizeof digits, "%05zu", data.size());
    block += id + digits + data;
  }
  snprintf(digits, sizeof digits, "%06zu", block.size());
  return block + digits + "LYRICS200";
}

// A Lyrics3 block of version 1: "LYRICSBEGIN", the lyrics, "LYRICSEND".
inline std::string Lyrics3v1(const std::string& lyrics) {
  return "LYRICSBEGIN" + lyrics + "LYRICSEND";
}

}  // namespace carvingtest
