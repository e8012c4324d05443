// The window's compression made without zlib's search, against zlib itself: for every
// data and every size of the pieces zlib is given the data in, the stream must be byte for
// byte the one zlib's deflate writes at level 9 with libpng's settings (15-bit window,
// memory level 8, default strategy, no flush until the end).
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "deflate/exact_deflate.h"

namespace {

using Bytes = std::vector<uint8_t>;

// zlib's level 9 (deflate.c's configuration table): after a match of ZlibGoodMatch bytes
// or more, a search walks a quarter of the chain. No match is LongerThanAnyMatch long.
constexpr int ZlibGoodMatch = 32, ZlibLazyMatch = 258, ZlibNiceMatch = 258, ZlibChain = 4096;
constexpr int LongerThanAnyMatch = 259;

// zlib's stream of data given to it chunk bytes at a time, as libpng gives it rows; with
// another goodMatch, zlib's level 9 so tuned.
Bytes ZlibStream(const Bytes& data, size_t chunk, int goodMatch = ZlibGoodMatch) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  if (goodMatch != ZlibGoodMatch) {
    EXPECT_EQ(deflateTune(&z, goodMatch, ZlibLazyMatch, ZlibNiceMatch, ZlibChain), Z_OK);
  }
  Bytes out(deflateBound(&z, uLong(data.size())) + 64);
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  for (size_t at = 0; at < data.size(); at += chunk) {
    z.next_in = const_cast<uint8_t*>(data.data() + at);
    z.avail_in = uInt(std::min(chunk, data.size() - at));
    EXPECT_EQ(deflate(&z, Z_NO_FLUSH), Z_OK);
  }
  z.avail_in = 0;
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Bytes RandomBytes(size_t n, uint32_t seed, uint32_t alphabet = 256) {
  std::mt19937 random(seed);
  Bytes b(n);
  for (uint8_t& x : b) x = uint8_t(random() % alphabet);
  return b;
}

// Runs of one byte of every length up to 600, each followed by a few other bytes, some
// alike: the ends of runs, where a longer match is an earlier run as long.
Bytes RunsOfEveryLength() {
  Bytes b;
  std::mt19937 random(3);
  for (int length = 1; length <= 600; length += 1 + length / 40)
    for (int again = 0; again < 3; ++again) {
      b.insert(b.end(), size_t(length), uint8_t(again == 2 ? 0x55 : 0));
      b.push_back(uint8_t(1 + random() % 4));
      b.push_back(uint8_t(random() % 3));
    }
  return b;
}

// A picture's rows as the window gives them: a filter byte 0, then RGBA pixels of a soft
// shadow (black, its alpha falling off from a few discs) under a tiled, coloured text.
Bytes SoftShadowRows(int width, int height) {
  Bytes b;
  for (int y = 0; y < height; ++y) {
    b.push_back(0);
    for (int x = 0; x < width; ++x) {
      const int cx = (x % 90) - 45, cy = y - height / 2;
      const int d2 = cx * cx + cy * cy;
      const int alpha = d2 >= 1600 ? 0 : 255 - d2 * 255 / 1600;
      const bool ink = d2 < 300 && (x / 7 + y / 5) % 3 != 0;
      if (ink)
        b.insert(b.end(), {uint8_t(x * 7 % 13 * 19), uint8_t(y % 11 * 23), 200, 255});
      else
        b.insert(b.end(), {0, 0, 0, uint8_t(alpha / 2)});
    }
  }
  return b;
}

// A unique stretch of 40 bytes, then filler, then the stretch again distance bytes after
// its start: a match exactly that far back, and one byte less and more than that.
Bytes RepeatAt(size_t distance) {
  Bytes stretch = RandomBytes(40, 11);
  Bytes b = stretch;
  Bytes filler = RandomBytes(distance - stretch.size(), 12, 200);
  for (uint8_t& x : filler) x = uint8_t(x | 1);  // never the stretch's own bytes in a row
  b.insert(b.end(), filler.begin(), filler.end());
  b.insert(b.end(), stretch.begin(), stretch.end());
  b.insert(b.end(), 300, 7);
  return b;
}

// Three bytes, then distance - 3 other bytes, then the three again: a 3-byte match that
// zlib keeps only up to 4096 bytes back.
Bytes ThreeBytesAt(size_t distance) {
  Bytes b = {0xF1, 0xF2, 0xF3};
  for (size_t i = 3; i < distance; ++i) b.push_back(uint8_t(i % 200));
  b.insert(b.end(), {0xF1, 0xF2, 0xF3, 0x01, 0xF4, 0xF5});
  return b;
}

// A long match, then more entries of its hash than zlib's chain reaches (4096, or 1024
// after a match of 32 bytes), then the match's start again: zlib stops short of it. The
// entries start with a byte that differs only in its top bits, so they are the same hash
// but not the same bytes.
Bytes PastTheChain(size_t entries, bool afterLongMatch) {
  Bytes target = RandomBytes(100, 21);
  target[0] = 0x41, target[1] = 'b', target[2] = 'c';
  Bytes b = target;
  for (size_t i = 0; i < entries; ++i) b.insert(b.end(), {uint8_t(0x61 + 32 * (i % 3)), 'b', 'c', uint8_t(i)});
  if (afterLongMatch) {
    Bytes longer = RandomBytes(40, 22);
    b.insert(b.end(), longer.begin(), longer.end());
    b.insert(b.end(), longer.begin(), longer.end());
    b.pop_back();
  }
  b.insert(b.end(), target.begin(), target.end());
  return b;
}

// A match of 36 bytes, then at the next position one of 100 bytes whose start lies 2000
// entries down its hash chain (entries of the same hash, other bytes): after a match of 32
// bytes or more zlib walks only a quarter of its chain, 1024 entries, and keeps the 36;
// the whole chain would give a literal and the 100.
Bytes LongerMatchPastTheShortChain() {
  Bytes target = RandomBytes(100, 23);
  target[0] = 0x41, target[1] = 'b', target[2] = 'c';
  Bytes b = {0x01};  // position 0 is never a match
  b.insert(b.end(), target.begin(), target.end());
  for (size_t i = 0; i < 2000; ++i) b.insert(b.end(), {uint8_t(0x61 + 32 * (i % 3)), 'b', 'c', uint8_t(i)});
  constexpr uint8_t Before = 0xEE;  // the byte before both later copies, not before the first
  b.push_back(Before);
  b.insert(b.end(), target.begin(), target.begin() + 35);
  b.insert(b.end(), {uint8_t(target[35] ^ 0x80), 0x05, 0x06});
  b.push_back(Before);
  b.insert(b.end(), target.begin(), target.end());
  return b;
}

// Fifteen bytes above 143, none repeated, as a fuzzer found them: in the fixed codes 9 bits
// each, with the block's 3 bits and the end's 7 that is 19 bytes, as many as zlib weighs
// the stored block at (its bytes and 4 of lengths), and zlib stores a block that is no
// larger.
const Bytes StoredAsSmallAsCoded = {0xE9, 0xC8, 0xCB, 0xCC, 0xF6, 0xCD, 0xAC, 0xDC,
                                    0xCB, 0xB6, 0xB7, 0xEB, 0xEF, 0xAC, 0xAC};

// Symbol counts in the Fibonacci sequence, which would give codes longer than 15 bits.
Bytes FibonacciLiterals() {
  Bytes b;
  uint32_t a = 1, c = 1;
  for (int symbol = 0; symbol < 22 && b.size() < 30000; ++symbol) {
    for (uint32_t k = 0; k < a; ++k) b.push_back(uint8_t(symbol * 11 + (k & 1) * 128));
    const uint32_t next = a + c;
    a = c;
    c = next;
  }
  std::shuffle(b.begin(), b.end(), std::mt19937(5));
  return b;
}

struct Case {
  const char* Name;
  std::function<Bytes()> Make;
  std::vector<size_t> Chunks;
};

}  // namespace

TEST(ExactDeflate, WritesZlibsOwnStream) {
  const std::vector<size_t> rows = {4001, 7861};
  const std::vector<size_t> odd = {1, 262, 7, 32768 - 262, 32768, 100000};
  const Case cases[] = {
      {"empty", [] { return Bytes(); }, {1}},
      {"one byte", [] { return Bytes{9}; }, {1}},
      {"three bytes", [] { return Bytes{1, 2, 3}; }, {1, 2}},
      {"a megabyte of zeros", [] { return Bytes(1 << 20, 0); }, rows},
      {"random bytes: stored blocks", [] { return RandomBytes(200000, 1); }, odd},
      {"four letters", [] { return RandomBytes(300000, 2, 4); }, rows},
      {"runs of every length", RunsOfEveryLength, rows},
      {"a soft shadow", [] { return SoftShadowRows(700, 180); }, {2801, 1000, 65536}},
      {"a match 32505 back", [] { return RepeatAt(32505); }, odd},
      {"a match 32506 back", [] { return RepeatAt(32506); }, odd},
      {"a match 32507 back", [] { return RepeatAt(32507); }, odd},
      {"a match 65536 back", [] { return RepeatAt(65536); }, odd},
      {"three bytes 4096 back", [] { return ThreeBytesAt(4096); }, rows},
      {"three bytes 4097 back", [] { return ThreeBytesAt(4097); }, rows},
      {"4000 entries of the hash", [] { return PastTheChain(4000, false); }, rows},
      {"5000 entries of the hash", [] { return PastTheChain(5000, false); }, rows},
      {"1000 entries after a long match", [] { return PastTheChain(1000, true); }, rows},
      {"1100 entries after a long match", [] { return PastTheChain(1100, true); }, rows},
      {"a stored block as small as the coded one", [] { return StoredAsSmallAsCoded; }, {1, 15}},
      {"a longer match past the short chain", LongerMatchPastTheShortChain, {1, 4001, 65536}},
      {"Fibonacci counts of literals", FibonacciLiterals, rows},
  };
  for (const Case& c : cases) {
    const Bytes data = c.Make();
    for (size_t chunk : c.Chunks) {
      SCOPED_TRACE(std::string(c.Name) + ", given " + std::to_string(chunk) + " bytes at a time");
      Bytes stream;
      ASSERT_TRUE(DeflateExactly(data.data(), data.size(), chunk, stream));
      const Bytes expected = ZlibStream(data, chunk);
      ASSERT_EQ(stream.size(), expected.size());
      EXPECT_TRUE(stream == expected) << "first difference at byte "
                                      << std::mismatch(stream.begin(), stream.end(), expected.begin()).first - stream.begin();
    }
  }
}

// Where the window slides depends on how much zlib had been given: with rows of many
// sizes over data whose matches are always near the window's edge, every stream must
// still be zlib's.
TEST(ExactDeflate, FollowsZlibWhereverItsWindowSlides) {
  Bytes data = RandomBytes(32506, 31, 16);
  for (int copy = 0; copy < 5; ++copy) {
    Bytes again(data.end() - 32506, data.end());
    for (size_t i = 0; i < again.size(); i += 97) again[i] ^= 0x20;
    data.insert(data.end(), again.begin(), again.end());
  }
  for (size_t chunk : {size_t(1), size_t(255), size_t(261), size_t(4096), size_t(32506),
                       size_t(32767), size_t(40000), size_t(65535)}) {
    SCOPED_TRACE("given " + std::to_string(chunk) + " bytes at a time");
    Bytes stream;
    ASSERT_TRUE(DeflateExactly(data.data(), data.size(), chunk, stream));
    EXPECT_TRUE(stream == ZlibStream(data, chunk));
  }
}

// zlib's hash of three bytes (deflate.c: five bits a byte, in 15).
uint32_t ZlibHash(const uint8_t* p) { return ((p[0] << 10) ^ (p[1] << 5) ^ p[2]) & 0x7FFF; }

// zlib slides its window, when it reads, once the position is 65274 into it; the position
// the window then starts at is never a match, though 32506 back is near enough for a
// chain's first entry. Here the only earlier bytes of a hash are at 32768 and the same
// bytes come again at 65274: zlib takes the match if its window was full there (no read,
// no slide), and not if the data it had been given ended 261 bytes on.
TEST(ExactDeflate, TheWindowsStartIsNoMatchOnceItSlid) {
  constexpr size_t Start = 32768, Again = 65274, MinLookahead = 262;
  const Bytes pattern = {0xC5, 0xD7, 0xE9, 0xFB, 0x8D, 0x9F, 0xA1, 0xB3};
  Bytes data = RandomBytes(Again + 2000, 41, 64);
  std::copy(pattern.begin(), pattern.end(), data.begin() + Start);
  std::copy(pattern.begin(), pattern.end(), data.begin() + Again);
  const uint32_t hash = ZlibHash(pattern.data());
  for (size_t at = 0; at + 2 < data.size(); ++at) {
    if (at == Start || at == Again) {
      at += pattern.size() - 1;
      continue;
    }
    while (ZlibHash(&data[at]) == hash) data[at + 2] = uint8_t((data[at + 2] + 1) % 64);
  }
  // Given all at once the window is full at 65274; given 65535 bytes first, it reads there.
  for (size_t chunk : {size_t(1) << 20, Again + MinLookahead - 1}) {
    SCOPED_TRACE("given " + std::to_string(chunk) + " bytes at a time");
    Bytes stream;
    ASSERT_TRUE(DeflateExactly(data.data(), data.size(), chunk, stream));
    EXPECT_TRUE(stream == ZlibStream(data, chunk));
  }
  EXPECT_NE(ZlibStream(data, size_t(1) << 20), ZlibStream(data, Again + MinLookahead - 1))
      << "the two ways no longer differ: the case no longer reaches the window's start";
}

// Two of the cases above reach the rules they are there for: zlib's stream of the first
// changes when its chain is never shortened, and zlib stores the second (its third byte
// begins with the last block's header, stored: 1, 00).
TEST(ExactDeflate, TheShortChainAndTieCasesReachTheirRules) {
  const Bytes data = LongerMatchPastTheShortChain();
  EXPECT_NE(ZlibStream(data, 4001), ZlibStream(data, 4001, LongerThanAnyMatch))
      << "zlib's stream is the same with the whole chain: the case no longer tests the short one";
  EXPECT_EQ(ZlibStream(StoredAsSmallAsCoded, 15).at(2) & 7, 1);
}

TEST(ExactDeflate, RefusesWhatItCannotMake) {
  Bytes stream = {1, 2, 3};
  const uint8_t byte = 0;
  EXPECT_FALSE(DeflateExactly(&byte, 1, 0, stream));
  EXPECT_TRUE(stream.empty());
  stream = {1};
  EXPECT_FALSE(DeflateExactly(&byte, MaxDeflateExactlyInput + 1, 1, stream));
  EXPECT_TRUE(stream.empty());
}
