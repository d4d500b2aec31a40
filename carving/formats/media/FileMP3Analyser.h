// The carving analyser of MP3 files (file type 43), found by their ID3v2
// tag (versions 2.2 to 2.4) or, without one, by their MPEG audio frames.
//
// A tagged file: the analyser reads the tag's title ("TIT2", "TT2" in
// ID3v2.2), artist ("TPE1", "TP1") and year ("TYER", "TYE"), and steps over
// the MPEG audio frames behind the tag. A stream ends where its frames stop
// or where another stream's begin: a frame of another MPEG version, layer,
// sample rate or channel count; in a stream that kept one bit rate (or one
// channel mode) for its first kSettledFrames frames and more, a frame of
// another that could be a stream's first (Layer III: its main data takes
// nothing from the frames before it); one past the frames its opening
// header tells, the same; one that opens a stream of its own (an Xing,
// Info or VBRI header, which encoders write in a stream's first frame
// only). A stream its Xing or VBRI header declares of varying bit rates is
// never ended by a bit rate. The file ends there, or at the trailers right
// behind the last frame: an APE tag (MP3Gain's, foobar2000's), a Lyrics3
// block (version 1 or 2) and an ID3v1 "TAG" trailer, in any order (their
// title, artist and year stand in for missing tag frames), or where zeros
// follow the last frame up to a sector boundary (the slack of its last
// sector, or zeros before another file: a stream behind them is a file of
// its own), or where another tagged file starts on a sector boundary or
// right behind the frames.
//
// A file without a tag starts with a chain of frames: from the sector's
// first byte, every frame header that starts within its first 4096 bytes
// (at least three of them, unless zero bytes stand where the next would
// start: the data seen ends there) lies where the header before it says
// its frame ends, and keeps the stream's version, layer and sample rate.
// The file is the chain of such frames from there, at least
// kMinChainFrames of them, as far as its stream goes (above), and the
// trailers right behind the last one; whatever follows is no part of it.
// (Random bytes pass the first test about once in 10^13 sectors.)
//
// Frames are followed to their end, past the maximum carved size: a stream
// whose every frame starts where the one before ends, from its first frame
// on, proves its size (SetSizeProven), which that maximum then does not
// cut (an audiobook of hundreds of MB).
//
// The carved file is named "title_artist" (UTF-8), dated by the year, and
// given the artist as raw type 2. A file whose first frame holds an Xing or
// Info header (LAME and ffmpeg write one) that tells more frames and bytes
// than the walk found is marked damaged: a piece of its stream is missing;
// so is one whose last frame the device's end cuts.
// So is a file without a tag that starts inside a stream: its first frame
// opens none, and it goes on with frames of a stream that end right where
// its first sector begins, by the rules above. A stream that begins inside
// a sector (right behind another MP3 file, say) is found from the first
// sector boundary its frames meet, since carved files start on sector
// boundaries: that file lacks the stream's start. One that begins on a
// sector boundary behind another stream is carved whole, from its start,
// unmarked, where the rules above end the stream before it there.
//
// Known limit: ID3v2.4 frame sizes are read as plain 32-bit numbers, as
// ID3v2.3 ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "carving/formats/RawFormat.h"
#include "scan/IRawFileAnalyser.h"

class CSectorWindowReader;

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
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 43;
  // The raw-file type of a file whose artist is known.
  static constexpr int kArtistRawType = 2;
  // The texts' buffers, terminating zero included.
  static constexpr size_t kTextBytes = 260;
  // The frames a file without a tag holds at least (a fifth of a second).
  static constexpr uint64_t kMinChainFrames = 8;
  // The frame headers the first 4096 bytes of such a file hold at least.
  static constexpr int kMinFramesInSector = 3;
  // The frames of audio after which a stream that kept one bit rate (or
  // channel mode) all along keeps it: about a second of Layer III at 44.1
  // kHz.
  static constexpr uint64_t kSettledFrames = 40;

  FileMP3Analyser() : IRawFileAnalyser(kTypeId) {}

  // Sectors starting "ID3" with the major version 2, 3 or 4, or a chain of
  // frames.
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
  int FindFileSize(CRawFileInfo* info, IStorageDevice* device) override;
  std::string GetNamePrefix() override { return m_namePrefix; }
  std::string GetDateText() override { return m_year; }
  void GetRawFileType(int* id, std::string& name) override;

  // Whether the 4096 bytes at `sector` open a chain of frames (above).
  static bool StartsFrameChain(const uint8_t* sector);
  // Whether a file of this analyser starting with `sector` is one found by
  // its frames alone (no tag).
  static bool IsUntagged(const uint8_t* sector);

 private:
  void Reset();
  // Names and dates the file of `info` from the texts, and stores `size`.
  void StoreFile(CRawFileInfo* info, uint64_t size, const char* title, const char* artist, const char* year);

  std::string m_namePrefix;
  std::string m_year;
  std::string m_artist;
  int m_rawTypeId = -1;
};
