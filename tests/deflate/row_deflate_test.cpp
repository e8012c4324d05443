// The deflate compressor of the fast PNG encoding, read back by zlib's own inflate: every
// stream must be a whole zlib stream of exactly the bytes given, whatever their sizes,
// repeats and distances, and the same bytes must give the same stream on every call and
// on every thread.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "deflate/row_deflate.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The bytes zlib inflates the stream to, and whether it found the stream whole: its
// header, every block, the Adler-32 at the end, and nothing after it.
bool Inflate(const Bytes& stream, Bytes& out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  out.clear();
  uint8_t chunk[1 << 16];
  z.next_in = const_cast<uint8_t*>(stream.data());
  z.avail_in = uInt(stream.size());
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    status = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
  }
  const bool whole = status == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return whole;
}

size_t Zlib9Size(const Bytes& data) {
  uLongf size = compressBound(uLong(data.size()));
  Bytes out(size);
  compress2(out.data(), &size, data.data(), uLong(data.size()), 9);
  return size;
}

Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes b(n);
  for (uint8_t& x : b) x = uint8_t(random());
  return b;
}

// Rows of rowBytes, each a filter byte and samples: a picture whose rows repeat some rows
// up, with a few bytes changed, as a tiled texture's label is.
Bytes RepeatingRows(size_t rowBytes, size_t rows, size_t period, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes b = RandomBytes(rowBytes * period, seed);
  for (size_t y = period; y < rows; ++y) {
    const Bytes above(b.end() - ptrdiff_t(rowBytes * period), b.end() - ptrdiff_t(rowBytes * (period - 1)));
    b.insert(b.end(), above.begin(), above.end());
    for (int k = 0; k < 5; ++k) b[y * rowBytes + random() % rowBytes] = uint8_t(random());
  }
  return b;
}

// Bytes whose only repeats are a block copied exactly distance bytes after itself.
Bytes RepeatAtDistance(size_t distance, size_t length) {
  Bytes b = RandomBytes(distance, 7);
  b.insert(b.end(), b.begin(), b.begin() + ptrdiff_t(length));
  return b;
}

// Literals whose counts grow as Fibonacci's numbers, shuffled: their Huffman code, if
// it were not limited, would need codes of up to 25 bits, past deflate's 15.
Bytes FibonacciLiterals() {
  Bytes b;
  for (size_t symbol = 0, count = 1, next = 1; symbol < 26; ++symbol) {
    b.insert(b.end(), count, uint8_t(symbol));
    const size_t sum = count + next;
    count = next;
    next = sum;
  }
  std::shuffle(b.begin(), b.end(), std::mt19937(8));
  return b;
}

struct Case {
  const char* Name;
  Bytes Data;
  size_t RowBytes;
};

std::vector<Case> Cases() {
  Bytes text;
  for (int i = 0; i < 2000; ++i) text.insert(text.end(), {'a', 'b', 'c', uint8_t('0' + i % 7)});
  Bytes zerosThenOne(1 << 20, 0);
  zerosThenOne.push_back(1);
  Bytes shortZeroRuns;
  for (int run = 1; run < 400; run += 3) {
    shortZeroRuns.insert(shortZeroRuns.end(), size_t(run), 0);
    shortZeroRuns.push_back(uint8_t(run));
  }
  return {
      {"nothing", {}, 1},
      {"one byte", {42}, 1},
      {"three bytes", {1, 2, 3}, 3},
      {"eight equal bytes", Bytes(8, 9), 4},
      {"a megabyte of zeros and a one", zerosThenOne, 1 + 4 * 1400},
      {"zero runs of every length to 400", shortZeroRuns, 100},
      {"random bytes, no repeats", RandomBytes(100000, 1), 1 + 4 * 250},
      {"literals of very uneven counts", FibonacciLiterals(), 1000},
      {"short repeats", text, 9},
      {"short repeats, no rows given", text, 0},
      {"rows repeating the row above", RepeatingRows(1 + 4 * 300, 60, 1, 2), 1 + 4 * 300},
      {"rows repeating four rows up", RepeatingRows(1 + 4 * 300, 60, 4, 3), 1 + 4 * 300},
      {"rows repeating seven rows up", RepeatingRows(1 + 3 * 500, 40, 7, 4), 1 + 3 * 500},
      {"rows longer than the window", RepeatingRows(40001, 4, 1, 5), 40001},
      {"a copy 32767 bytes back", RepeatAtDistance(32767, 3000), 1000},
      {"a copy 32768 bytes back", RepeatAtDistance(32768, 3000), 1000},
      {"a copy 32769 bytes back", RepeatAtDistance(32769, 3000), 1000},
      {"a copy 9000 bytes back, three bytes long", RepeatAtDistance(9000, 3), 1000},
  };
}

TEST(RowDeflate, InflatesToTheBytesGiven) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.Name);
    Bytes stream, back;
    ASSERT_TRUE(DeflateRows(c.Data.data(), c.Data.size(), c.RowBytes, stream));
    ASSERT_TRUE(Inflate(stream, back));
    EXPECT_TRUE(back == c.Data) << "inflated " << back.size() << " bytes of " << c.Data.size();
  }
}

// Random bytes cost a few bits a block more than stored ones; anything with repeats is
// far smaller than its bytes.
TEST(RowDeflate, CompressesRepeatsAndBarelyGrowsRandomBytes) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.Name);
    Bytes stream;
    ASSERT_TRUE(DeflateRows(c.Data.data(), c.Data.size(), c.RowBytes, stream));
    EXPECT_LE(stream.size(), c.Data.size() + c.Data.size() / 50 + 16);
  }
  const Bytes rows = RepeatingRows(1 + 4 * 300, 60, 1, 2);
  Bytes stream;
  ASSERT_TRUE(DeflateRows(rows.data(), rows.size(), 1 + 4 * 300, stream));
  EXPECT_LT(stream.size(), rows.size() / 20);
}

// The rows a label's texture repeats are what the search is for: there the stream is
// smaller than zlib's level 9 makes of the same bytes.
TEST(RowDeflate, RepeatingRowsSmallerThanZlibsStrongest) {
  for (size_t period : {1, 2, 4}) {
    SCOPED_TRACE(period);
    const Bytes rows = RepeatingRows(1 + 4 * 700, 70, period, uint32_t(10 + period));
    Bytes stream;
    ASSERT_TRUE(DeflateRows(rows.data(), rows.size(), 1 + 4 * 700, stream));
    EXPECT_LT(stream.size(), Zlib9Size(rows));
  }
}

// The tables kept between calls leave no trace: a stream does not depend on what came
// before it. New threads start with tables of their own, and give the stream to expect.
TEST(RowDeflate, SameStreamOnEveryCallAndThread) {
  Bytes a = RepeatingRows(1 + 4 * 300, 50, 2, 20);
  std::fill(a.begin() + 20000, a.begin() + 26000, 0);  // a run of zeros, taken whole
  const Bytes b(1 << 20, 0);
  Bytes fromThreads[2];
  bool ok[2] = {};
  std::thread threads[2];
  for (int t = 0; t < 2; ++t)
    threads[t] = std::thread([&, t] { ok[t] = DeflateRows(a.data(), a.size(), 1 + 4 * 300, fromThreads[t]); });
  for (std::thread& t : threads) t.join();
  ASSERT_TRUE(ok[0] && ok[1]);
  EXPECT_TRUE(fromThreads[1] == fromThreads[0]);
  Bytes other, again;
  ASSERT_TRUE(DeflateRows(b.data(), b.size(), 1 + 4 * 300, other));
  ASSERT_TRUE(DeflateRows(a.data(), a.size(), 1 + 4 * 300, again));
  EXPECT_TRUE(again == fromThreads[0]);
}

TEST(RowDeflate, RefusesWhatItCannotTake) {
  Bytes stream{1, 2, 3};
  EXPECT_FALSE(DeflateRows(nullptr, 10, 1, stream));
  EXPECT_TRUE(stream.empty());
  const uint8_t byte = 0;
  EXPECT_FALSE(DeflateRows(&byte, MaxDeflateRowsInput + 1, 1, stream));
  EXPECT_TRUE(stream.empty());
}

}  // namespace
