// The deflate format and its zlib stream, for the compressor written here (exact_deflate,
// for the window's own PNG files): the format's facts, the tables of its alphabets, its
// canonical and fixed codes, the length of a match, and the writing of bits.
//
// Facts of the formats, written once (RFC 1950 zlib, RFC 1951 deflate):
// - A zlib stream is two header bytes (CMF 0x78: deflate with a 32 KB window; FLG such
//   that CMF * 256 + FLG is a multiple of 31), the deflate data, and the Adler-32 of
//   the uncompressed bytes, most significant byte first.
// - Deflate data is a run of blocks, packed into bytes from the least significant bit.
//   Huffman codes go most significant bit first, every other field least significant
//   first. A block starts with BFINAL (1 bit, set on the last block) and BTYPE (2 bits:
//   1 for the fixed codes, 2 for codes sent in the block).
// - A block's symbols come from two alphabets. Literal/length: 0 to 255 a literal byte,
//   256 the end of the block, 257 to 285 the lengths 3 to 258 of a match, with extra
//   bits. Distance: 0 to 29, the distances 1 to 32768, with extra bits. A match copies
//   its length of bytes from its distance back, and may overlap the bytes it writes.
// - A block with its own codes sends HLIT - 257 (5 bits), HDIST - 1 (5), HCLEN - 4 (4);
//   HCLEN 3-bit lengths of the code-length alphabet, in the order 16, 17, 18, 0, 8, 7,
//   9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15; then the HLIT literal/length and HDIST
//   distance code lengths in that alphabet: 0 to 15 a length, 16 the length before
//   repeated 3 to 6 times (2 extra bits), 17 a zero 3 to 10 times (3 extra bits), 18 a
//   zero 11 to 138 times (7 extra bits). Codes are canonical (shorter codes first, then
//   by symbol), of at most 15 bits, 7 for the code-length alphabet.
// - The fixed codes: literal/length 0 to 143 8 bits, 144 to 255 9, 256 to 279 7, 280
//   to 287 8; every distance 5 bits.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

constexpr uint8_t ZlibMethod = 0x78;  // deflate, 32 KB window
// FLG for ZlibMethod with the FLEVEL given (0 fastest to 3 slowest, 2 the default), no
// dictionary, and the FCHECK that makes CMF * 256 + FLG a multiple of 31.
constexpr uint8_t ZlibFlags(int levelField) {
  const int flags = levelField << 6;
  return uint8_t(flags + 31 - (ZlibMethod * 256 + flags) % 31);
}
constexpr int32_t DeflateWindow = 1 << 15;
constexpr int32_t DeflateMinMatch = 3, DeflateMaxMatch = 258;

constexpr int LitLenSymbols = 286, DistSymbols = 30, CodeLengthSymbols = 19;
constexpr int LengthCodes = LitLenSymbols - 257;
constexpr int FixedLitLenSymbols = 288;
constexpr int EndOfBlock = 256, FirstLengthSymbol = 257;
constexpr int MaxCodeBits = 15, MaxCodeLengthBits = 7;
constexpr int RepeatPrevious = 16, RepeatZero = 17, RepeatZeroLong = 18;
constexpr uint8_t CodeLengthOrder[CodeLengthSymbols] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                        11, 4,  12, 3, 13, 2, 14, 1, 15};
constexpr uint8_t CodeLengthExtra[CodeLengthSymbols] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                        0, 0, 0, 0, 0, 0, 2, 3, 7};
constexpr uint16_t LengthBase[LengthCodes] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                     31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t LengthExtra[LengthCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                     2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t DistanceBase[DistSymbols] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                       33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                       1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t DistanceExtra[DistSymbols] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                       6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The length and distance codes of every length and distance, looked up per symbol.
struct DeflateCodeTables {
  uint8_t LengthCode[DeflateMaxMatch + 1];
  uint8_t DistanceCode[512];  // distances 1 to 256, then (distance - 1) >> 7 from 256 on
  DeflateCodeTables() {
    for (int code = 0; code < LengthCodes; ++code)
      for (int length = LengthBase[code]; length < LengthBase[code] + (1 << LengthExtra[code]); ++length)
        if (length <= DeflateMaxMatch) LengthCode[length] = uint8_t(code);
    LengthCode[DeflateMaxMatch] = LengthCodes - 1;  // 258 has its own code, not 227 + 31 of the one before
    for (int code = 0, distance = 1; distance <= DeflateWindow; ++distance) {
      while (code + 1 < DistSymbols && DistanceBase[code + 1] <= distance) ++code;
      if (distance <= 256) DistanceCode[distance - 1] = uint8_t(code);
      else if (((distance - 1) & 127) == 0) DistanceCode[256 + ((distance - 1) >> 7)] = uint8_t(code);
    }
  }
  int Distance(int distance) const {
    return distance <= 256 ? DistanceCode[distance - 1] : DistanceCode[256 + ((distance - 1) >> 7)];
  }
};
inline const DeflateCodeTables DeflateCodes;

// The canonical codes of the lengths, bit-reversed, as they go out least significant
// bit first.
inline void AssignCodes(const uint8_t* lengths, int count, uint16_t* codes) {
  int perLength[MaxCodeBits + 1] = {}, next[MaxCodeBits + 1] = {};
  for (int s = 0; s < count; ++s) ++perLength[lengths[s]];
  perLength[0] = 0;
  for (int bits = 1, code = 0; bits <= MaxCodeBits; ++bits) {
    code = (code + perLength[bits - 1]) << 1;
    next[bits] = code;
  }
  for (int s = 0; s < count; ++s) {
    if (!lengths[s]) continue;
    const uint32_t code = uint32_t(next[lengths[s]]++);
    uint32_t reversed = 0;
    for (int k = 0; k < lengths[s]; ++k) reversed |= ((code >> k) & 1) << (lengths[s] - 1 - k);
    codes[s] = uint16_t(reversed);
  }
}

// The fixed codes (RFC 1951, 3.2.6): their lengths and codes.
struct FixedCodes {
  uint8_t LitLen[FixedLitLenSymbols], Dist[DistSymbols];
  uint16_t LitLenCode[FixedLitLenSymbols], DistCode[DistSymbols];
  FixedCodes() {
    for (int s = 0; s < FixedLitLenSymbols; ++s) LitLen[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    std::fill(std::begin(Dist), std::end(Dist), 5);
    AssignCodes(LitLen, FixedLitLenSymbols, LitLenCode);
    AssignCodes(Dist, DistSymbols, DistCode);
  }
};
inline const FixedCodes FixedDeflateCodes;

// ---- Matches

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// How many bytes at a and b agree, up to limit.
inline int32_t MatchLength(const uint8_t* a, const uint8_t* b, int32_t limit) {
  int32_t n = 0;
  for (; n + 8 <= limit; n += 8) {
    const uint64_t x = Load64(a + n) ^ Load64(b + n);
    if (x) return n + (__builtin_ctzll(x) >> 3);
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// ---- Bits out

struct BitWriter {
  std::vector<uint8_t>& Out;
  uint64_t Bits = 0;
  int Count = 0;
};

// Adds the count low bits of value (count at most 32, value no wider).
inline void PutBits(BitWriter& w, uint32_t value, int count) {
  w.Bits |= uint64_t(value) << w.Count;
  w.Count += count;
  if (w.Count >= 32) {
    for (int i = 0; i < 4; ++i) w.Out.push_back(uint8_t(w.Bits >> (8 * i)));
    w.Bits >>= 32;
    w.Count -= 32;
  }
}

// Writes out the last bits, padded with zeros to a whole byte.
inline void FlushBits(BitWriter& w) {
  for (; w.Count > 0; w.Count -= 8, w.Bits >>= 8) w.Out.push_back(uint8_t(w.Bits));
  w.Count = 0;
}
