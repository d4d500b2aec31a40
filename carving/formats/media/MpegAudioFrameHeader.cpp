#include "carving/formats/media/MpegAudioFrameHeader.h"

namespace {

// kbit/s by table row and bit-rate code 0 to 14 (0: free format).
constexpr int kBitRates[5][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 Layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 Layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 Layer III
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2/2.5 Layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG-2/2.5 Layers II, III
};

// Hz by version code (0 MPEG-2.5, 2 MPEG-2, 3 MPEG-1) and sample-rate code.
constexpr int kSampleRates[4][3] = {
    {11025, 12000, 8000},
    {0, 0, 0},
    {22050, 24000, 16000},
    {44100, 48000, 32000},
};

}  // namespace

int MpegAudioFrameHeader::Parse(const uint8_t* b) {
  if (!b) return 0;
  version = (b[1] >> 3) & 3;
  if (version == 1) return 0;
  layer = 3 - ((b[1] >> 1) & 3);
  if (layer == 3) return 0;
  lsf = version == 3 ? 0 : 1;
  const int bitRateCode = b[2] >> 4;
  if (bitRateCode == 15) return 0;
  const int row = lsf ? (layer == 0 ? 3 : 4) : layer;
  const int kbits = kBitRates[row][bitRateCode];
  if (kbits == 0) return 0;
  const int sampleRateCode = (b[2] >> 2) & 3;
  if (sampleRateCode == 3) return 0;
  emphasis = b[3] & 3;
  if (emphasis == 2) return 0;
  bitRate = kbits * 1000;
  sampleRate = kSampleRates[version][sampleRateCode];
  padding = (b[2] >> 1) & 1;
  crcProtected = (b[1] & 1) ? 0 : 1;
  channelMode = b[3] >> 6;

  if (layer == 1) {
    if (!lsf) {
      const bool single = IsSingleChannel();
      if (single && (kbits == 224 || kbits == 256 || kbits == 320 || kbits == 384)) return 0;
      if (!single && (kbits == 32 || kbits == 48 || kbits == 56 || kbits == 80)) return 0;
      const int perChannel = single ? kbits : kbits / 2;
      if (perChannel == 32 || perChannel == 48)
        allocationTable = sampleRate == 32000 ? 3 : 2;
      else if (perChannel == 56 || perChannel == 64 || perChannel == 80)
        allocationTable = 0;
      else if (perChannel >= 96 && perChannel <= 192)
        allocationTable = sampleRate == 48000 ? 0 : 1;
    } else {
      allocationTable = 4;
    }
  }
  return 1;
}

uint32_t MpegAudioFrameHeader::FrameLength() const {
  if (sampleRate <= 0 || bitRate <= 0 || layer < 0 || layer > 2) return 0;
  static constexpr uint32_t kCoefficient[2][3] = {{12, 144, 144}, {12, 144, 72}};
  const uint32_t slot = layer == 0 ? 4 : 1;
  const uint64_t slots =
      uint64_t{kCoefficient[lsf ? 1 : 0][layer]} * static_cast<uint32_t>(bitRate) / static_cast<uint32_t>(sampleRate) +
      static_cast<uint32_t>(padding);
  return static_cast<uint32_t>(slots * slot);
}

int MpegAudioFrameHeader::MainDataBegin(const uint8_t* frame, size_t n) const {
  const size_t side = crcProtected ? 6 : 4;  // the side information follows the header and its CRC
  if (layer != 2 || !frame || n < side + 2) return -1;
  // Nine bits in MPEG-1, eight in MPEG-2 and MPEG-2.5.
  return lsf ? frame[side] : (frame[side] << 1 | frame[side + 1] >> 7);
}
