// The carving analyser of MP3 files that start with an ID3v2.3 or ID3v2.4
// tag (file type 43). It reads the tag's title ("TIT2"), artist ("TPE1")
// and year ("TYER"), steps over the MPEG audio frames behind the tag, and
// ends the file at an ID3v1 "TAG" trailer (whose title, artist and year
// stand in for missing tag frames) or where another tagged file starts on a
// sector boundary. The carved file is named "title_artist" (UTF-8), dated
// by the year, and given the artist as raw type 2.
//
// Known limits: an MP3 file without an ID3v2.3 or 2.4 tag is not found, and
// ID3v2.4 frame sizes are read as plain 32-bit numbers, as ID3v2.3 ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "IRawFileAnalyser.h"

// The 28-bit number of an ID3v2 "sync-safe" integer (four bytes of seven
// bits each); FALSE for a null pointer or a byte with its top bit set.
int ReadSyncSafeInt(const uint8_t* bytes, uint32_t* value);

// The text of an ID3v2 text frame: `data` is the frame's content (its first
// byte the text encoding), `n` the bytes of it at hand. ISO-8859-1 (0),
// UTF-16 with the byte-order mark FF FE (1) and UTF-8 (3) become UTF-8 in
// `destination`, cut at a character boundary to fit with the terminating
// zero; other encodings (and UTF-16 of the other byte order) leave it
// empty. Reads at most 2 x (destinationSize - 1) bytes after the encoding
// (and mark) bytes, never past `n`.
void DecodeId3Text(const uint8_t* data, uint64_t n, char* destination, size_t destinationSize);

// Every one of the `count` bytes at `bytes` is 0.
int IsAllZero(const uint8_t* bytes, size_t count);

class FileMP3Analyser : public IRawFileAnalyser {
 public:
  static constexpr int kTypeId = 43;
  // The raw-file type of a file whose artist is known.
  static constexpr int kArtistRawType = 2;
  // The texts' buffers, terminating zero included.
  static constexpr size_t kTextBytes = 260;

  FileMP3Analyser() : IRawFileAnalyser(kTypeId) {}

  // Sectors starting "ID3" with the major version 3 or 4.
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
  int FindFileSize(CRawFileInfo* info, IStorageDevice* device) override;
  std::string GetNamePrefix() override { return m_namePrefix; }
  std::string GetDateText() override { return m_year; }
  void GetRawFileType(int* id, std::string& name) override;

 private:
  void Reset();

  std::string m_namePrefix;
  std::string m_year;
  std::string m_artist;
  int m_rawTypeId = -1;
};
