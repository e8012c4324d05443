// Joining deflate data compressed in parts.
//
// A PNG's image data is one zlib stream, and a compressor fills it from one thread. A
// large picture can still be compressed by two threads at once: its rows are cut in two,
// each part is compressed on its own into raw deflate data, and the two are joined. The
// join rests on three facts of the format (RFC 1951):
// - Blocks follow one another with nothing between them, and only the block whose
//   BFINAL bit is set ends the data. So the first part's last block, made final by its
//   compressor, is made not final by clearing that one bit.
// - A block need not end on a byte boundary, but the second part begins on one (its
//   compressor started at bit 0). An empty stored block bridges the two: its 3 header
//   bits, zeros up to the next byte, then LEN 0 and NLEN 0xFFFF. Decoders read it as no
//   data at all; it costs 4 or 5 bytes.
// - A match may reach back into earlier blocks, but none of the second part's does, as
//   its compressor never saw the first part. The joined data therefore decodes to the
//   first part's bytes followed by the second's; the second only loses the matches it
//   could have found in the first (on labels, under 1 % of the size).
// The one thing not known without reading the first part is where its last block
// begins: a compressor cuts its blocks where the statistics change. FindLastBlock walks
// the blocks, decoding every code of the compressed blocks (but copying nothing), which
// costs a small part of compressing them.
#include "deflate/stream_joining.h"

#include <algorithm>
#include <cstring>

#include "deflate/deflate_format.h"

namespace {

constexpr int StoredBlock = 0, FixedBlock = 1, DynamicBlock = 2;
constexpr uint8_t EmptyStoredBlockLengths[4] = {0x00, 0x00, 0xFF, 0xFF};  // LEN, NLEN
constexpr int StoredHeaderBits = 3;

// The data's bits, least significant first; bits past the end read as zeros, and
// Position then passes the data's 8 * size bits, which every loop checks.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : Data(data), Size(size) {}
  size_t Position() const { return 8 * Next - size_t(Count); }
  bool PastEnd() const { return Position() > 8 * Size; }
  // The next count bits (at most 32), not taken.
  uint32_t Peek(int count) {
    if (Count < count) Refill();
    return uint32_t(Bits & ((uint64_t(1) << count) - 1));
  }
  // Takes count bits (at most the count last peeked).
  void Skip(int count) {
    Bits >>= count;
    Count -= count;
  }
  uint32_t Take(int count) {
    const uint32_t value = Peek(count);
    Skip(count);
    return value;
  }
  void SkipToByte() { Skip(Count % 8); }
  // Goes on at a byte (whole bits have been taken: after SkipToByte).
  void MoveToByte(size_t byte) {
    Next = byte;
    Bits = 0;
    Count = 0;
  }

 private:
  void Refill() {
    for (; Count <= 56; Count += 8, ++Next) Bits |= uint64_t(Next < Size ? Data[Next] : 0) << Count;
  }
  const uint8_t* Data;
  size_t Size;
  size_t Next = 0;  // the next byte to read into Bits
  uint64_t Bits = 0;
  int Count = 0;
};

// A canonical code for decoding, each symbol with the extra bits that follow its code
// (a length's or a distance's): the codes of at most FastBits bits found with one look
// at a table, longer ones code length by code length.
constexpr int FastBits = 10;
constexpr int SymbolBits = 9, CodeLengthBits = 4;
constexpr int MaxExtraBits = 13;
struct DecodingCode {
  // symbol | code length << SymbolBits | (code length + extra bits) << (SymbolBits +
  // CodeLengthBits); 0 where a code is longer than FastBits
  uint32_t Fast[1 << FastBits];
  int16_t PerLength[MaxCodeBits + 1];
  int16_t Symbols[FixedLitLenSymbols];  // by length, then by symbol
  const uint8_t* Extra;                 // per symbol; null for none
};

// The extra bits of each literal/length symbol and of each distance symbol.
struct ExtraBitTables {
  uint8_t LitLen[FixedLitLenSymbols] = {}, Dist[DistSymbols] = {};
  constexpr ExtraBitTables() {
    for (int s = 0; s < LengthCodes; ++s) LitLen[FirstLengthSymbol + s] = LengthExtra[s];
    for (int s = 0; s < DistSymbols; ++s) Dist[s] = DistanceExtra[s];
  }
};
constexpr ExtraBitTables ExtraBits;

// The code of the lengths of count symbols; false when the lengths ask for more codes
// than there are (a code may be incomplete: a lone distance code is allowed).
bool MakeDecodingCode(const uint8_t* lengths, int count, const uint8_t* extra, DecodingCode& code) {
  std::fill(std::begin(code.PerLength), std::end(code.PerLength), int16_t(0));
  for (int s = 0; s < count; ++s) ++code.PerLength[lengths[s]];
  code.PerLength[0] = 0;
  int left = 1;
  for (int bits = 1; bits <= MaxCodeBits; ++bits) {
    left = 2 * left - code.PerLength[bits];
    if (left < 0) return false;
  }
  int16_t offset[MaxCodeBits + 2] = {};
  for (int bits = 1; bits <= MaxCodeBits; ++bits) offset[bits + 1] = int16_t(offset[bits] + code.PerLength[bits]);
  for (int s = 0; s < count; ++s)
    if (lengths[s]) code.Symbols[offset[lengths[s]]++] = int16_t(s);
  code.Extra = extra;
  uint16_t reversed[FixedLitLenSymbols] = {};
  AssignCodes(lengths, count, reversed);
  std::fill(std::begin(code.Fast), std::end(code.Fast), 0u);
  for (int s = 0; s < count; ++s) {
    if (!lengths[s] || lengths[s] > FastBits) continue;
    const uint32_t skip = lengths[s] + (extra ? extra[s] : 0);
    const uint32_t entry = uint32_t(s) | uint32_t(lengths[s]) << SymbolBits | skip << (SymbolBits + CodeLengthBits);
    for (uint32_t at = reversed[s]; at < (1u << FastBits); at += 1u << lengths[s]) code.Fast[at] = entry;
  }
  return true;
}

// Takes the next code in the code and the extra bits of its symbol: the symbol, or -1
// where the bits are no code of it.
int TakeCode(BitReader& in, const DecodingCode& code) {
  const uint32_t bits = in.Peek(MaxCodeBits + MaxExtraBits);
  if (const uint32_t entry = code.Fast[bits & ((1u << FastBits) - 1)]) {
    in.Skip(int(entry >> (SymbolBits + CodeLengthBits)));
    return int(entry & ((1u << SymbolBits) - 1));
  }
  // Codes are sent most significant bit first: the code so far grows a bit at a time,
  // and the codes of each length follow those of the length before.
  int value = 0, first = 0, index = 0;
  for (int length = 1; length <= MaxCodeBits; ++length) {
    value |= int(bits >> (length - 1)) & 1;
    const int count = code.PerLength[length];
    if (value - first < count) {
      const int symbol = code.Symbols[index + value - first];
      in.Skip(length + (code.Extra ? code.Extra[symbol] : 0));
      return symbol;
    }
    index += count;
    first = (first + count) << 1;
    value <<= 1;
  }
  return -1;
}

// Reads a block's own codes (after its header).
bool ReadDynamicCodes(BitReader& in, DecodingCode& litLen, DecodingCode& dist) {
  const int litLenCount = int(in.Take(5)) + 257, distCount = int(in.Take(5)) + 1;
  const int codeLengthCount = int(in.Take(4)) + 4;
  if (litLenCount > LitLenSymbols || distCount > DistSymbols) return false;
  uint8_t codeLengthLengths[CodeLengthSymbols] = {};
  for (int i = 0; i < codeLengthCount; ++i) codeLengthLengths[CodeLengthOrder[i]] = uint8_t(in.Take(3));
  DecodingCode codeLengths;
  if (!MakeDecodingCode(codeLengthLengths, CodeLengthSymbols, nullptr, codeLengths)) return false;
  uint8_t lengths[LitLenSymbols + DistSymbols] = {};
  for (int at = 0; at < litLenCount + distCount;) {
    const int symbol = TakeCode(in, codeLengths);
    if (symbol < 0 || in.PastEnd()) return false;
    if (symbol < RepeatPrevious) {
      lengths[at++] = uint8_t(symbol);
      continue;
    }
    if (symbol == RepeatPrevious && at == 0) return false;
    const uint8_t repeated = symbol == RepeatPrevious ? lengths[at - 1] : 0;
    const int times = symbol == RepeatPrevious ? 3 + int(in.Take(2))
                      : symbol == RepeatZero   ? 3 + int(in.Take(3))
                                               : 11 + int(in.Take(7));
    if (at + times > litLenCount + distCount) return false;
    std::fill(lengths + at, lengths + at + times, repeated);
    at += times;
  }
  if (!lengths[EndOfBlock]) return false;
  return MakeDecodingCode(lengths, litLenCount, ExtraBits.LitLen, litLen) &&
         MakeDecodingCode(lengths + litLenCount, distCount, ExtraBits.Dist, dist);
}

// Takes a compressed block's codes through its end-of-block symbol.
bool SkipSymbols(BitReader& in, const DecodingCode& litLen, const DecodingCode& dist) {
  for (;;) {
    const int symbol = TakeCode(in, litLen);
    if (symbol < 0 || in.PastEnd()) return false;
    if (symbol < EndOfBlock) continue;
    if (symbol == EndOfBlock) return true;
    if (symbol - FirstLengthSymbol >= LengthCodes) return false;
    const int distance = TakeCode(in, dist);
    if (distance < 0 || distance >= DistSymbols) return false;
  }
}

}  // namespace

bool FindLastBlock(const uint8_t* data, size_t size, DeflateLastBlock& last) {
  if (!data || !size) return false;
  BitReader in(data, size);
  // Made on the first use (C++ guards a local constant's making against other threads)
  // and only read after.
  static const struct FixedDecoding {
    DecodingCode LitLen, Dist;
    FixedDecoding() {
      MakeDecodingCode(FixedDeflateCodes.LitLen, FixedLitLenSymbols, ExtraBits.LitLen, LitLen);
      MakeDecodingCode(FixedDeflateCodes.Dist, DistSymbols, ExtraBits.Dist, Dist);
    }
  } fixed;
  DecodingCode litLen, dist;
  for (;;) {
    const size_t header = in.Position();
    const bool final = in.Take(1);
    const int type = int(in.Take(2));
    if (type == StoredBlock) {
      in.SkipToByte();
      const uint32_t length = in.Take(16), inverse = in.Take(16);
      if (length != (~inverse & 0xFFFF)) return false;
      const size_t end = in.Position() / 8 + length;
      if (end > size) return false;
      in.MoveToByte(end);
    } else if (type == FixedBlock) {
      if (!SkipSymbols(in, fixed.LitLen, fixed.Dist)) return false;
    } else if (type == DynamicBlock) {
      if (!ReadDynamicCodes(in, litLen, dist) || !SkipSymbols(in, litLen, dist)) return false;
    } else {
      return false;
    }
    if (in.PastEnd()) return false;
    if (final) {
      last.HeaderBit = header;
      last.EndBit = in.Position();
      return true;
    }
  }
}

bool AppendOpenDeflate(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  DeflateLastBlock last;
  if (!FindLastBlock(data, size, last)) return false;
  const size_t at = out.size();
  // The data's bits, then the stored block's header bits, all zeros, and its padding.
  const size_t bytes = (last.EndBit + StoredHeaderBits + 7) / 8;
  out.resize(at + bytes, 0);
  std::memcpy(out.data() + at, data, (last.EndBit + 7) / 8);
  uint8_t* open = out.data() + at;
  open[last.EndBit / 8] &= uint8_t((1u << (last.EndBit % 8)) - 1);
  open[last.HeaderBit / 8] &= uint8_t(~(1u << (last.HeaderBit % 8)));
  out.insert(out.end(), std::begin(EmptyStoredBlockLengths), std::end(EmptyStoredBlockLengths));
  return true;
}
