// The four-byte header of an MPEG audio frame (MPEG-1, MPEG-2 and the
// MPEG-2.5 extension; Layers I, II and III) and the length of its frame.
// The frame sync (eleven set bits) is the caller's to check.
#pragma once

#include <cstddef>
#include <cstdint>

struct MpegAudioFrameHeader {
  uint8_t lsf = 0;  // 0 for MPEG-1, 1 for MPEG-2 and MPEG-2.5
  int version = 0;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  int layer = 0;    // 0 Layer I, 1 Layer II, 2 Layer III
  int emphasis = 0;
  int channelMode = 0;           // 3: single channel
  int sampleRate = 0;            // Hz
  int bitRate = 0;               // bit/s
  int padding = 0;               // 0 or 1
  int crcProtected = 0;          // 1: a 16-bit CRC follows the header
  uint16_t allocationTable = 0;  // Layer II bit-allocation table, 0 to 4

  void Clear() { allocationTable = 0; }
  // Decodes `b` (four bytes). FALSE for the reserved version, layer,
  // sample-rate and emphasis codes, the bit-rate code 15, free format, and
  // (Layer II of MPEG-1) a bit rate the channel mode does not allow.
  int Parse(const uint8_t* b);
  // The frame's length in bytes, header included.
  uint32_t FrameLength() const;
  int IsSingleChannel() const { return channelMode == 3; }
  // Where the main data of the Layer III frame whose first `n` bytes are at
  // `frame` begins, in bytes before the frame (its side information's
  // main_data_begin: what it takes from the bit reservoir, 0 in a stream's
  // first frame); -1 for another layer or too few bytes.
  int MainDataBegin(const uint8_t* frame, size_t n) const;
};
