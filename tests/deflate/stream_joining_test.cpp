// Deflate data compressed in parts and joined: zlib's inflate, reading the joined data as
// one stream, must give back the parts' bytes in order, whichever compressor made the
// parts (libdeflate at its levels, zlib with its strategies) and whatever blocks they hold
// (stored, fixed, their own codes, several of them). The last block is found where the
// format and zlib say it begins, and data that is not whole deflate data is refused.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "deflate/stream_joining.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes LibdeflateRaw(const Bytes& data, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  EXPECT_NE(c, nullptr);
  Bytes out(libdeflate_deflate_compress_bound(c, data.size()));
  out.resize(libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

// zlib's raw deflate data (no header) of data, finished, with the flush given after each
// piece of the sizes given first (Z_FULL_FLUSH ends a non-final block with an empty
// stored one); the output's size at each flush is added to flushedAt.
Bytes ZlibRaw(const Bytes& data, int level, int strategy, const std::vector<size_t>& pieces = {},
              std::vector<size_t>* flushedAt = nullptr) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
  Bytes out(deflateBound(&z, uLong(data.size())) + 64 + 8 * pieces.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  z.next_in = const_cast<uint8_t*>(data.data());
  for (size_t piece : pieces) {
    z.avail_in = uInt(piece);
    EXPECT_EQ(deflate(&z, Z_FULL_FLUSH), Z_OK);
    if (flushedAt) flushedAt->push_back(z.total_out);
  }
  z.avail_in = uInt(data.data() + data.size() - z.next_in);
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// zlib's inflate of raw deflate data that must end exactly at its final block; empty
// with failed set otherwise.
Bytes Inflate(const Bytes& stream, bool& failed) {
  z_stream z{};
  failed = inflateInit2(&z, -15) != Z_OK;
  Bytes out, room(1 << 16);
  z.next_in = const_cast<uint8_t*>(stream.data());
  z.avail_in = uInt(stream.size());
  int status = Z_OK;
  while (!failed && status == Z_OK) {
    z.next_out = room.data();
    z.avail_out = uInt(room.size());
    status = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), room.data(), z.next_out);
    failed = status != Z_OK && status != Z_STREAM_END;
  }
  failed = failed || z.avail_in != 0;
  inflateEnd(&z);
  return failed ? Bytes() : out;
}

// Data of a few kinds: what compresses to stored, fixed and dynamic blocks.
Bytes Random(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes data(size);
  for (uint8_t& b : data) b = uint8_t(random());
  return data;
}
Bytes Words(size_t size, uint32_t seed) {
  static const char* words[] = {"glyph ", "texture ", "alpha ", "coverage ", "tile ", "Hg ", "\n"};
  std::mt19937 random(seed);
  Bytes data;
  while (data.size() < size) {
    const std::string w = words[random() % 7];
    data.insert(data.end(), w.begin(), w.end());
  }
  data.resize(size);
  return data;
}
// Rows of a label: transparent runs, then a textured stretch.
Bytes Rows(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes data(size, 0);
  for (size_t at = 0; at < size; at += 997)
    for (size_t i = at + 400; i < std::min(size, at + 700); ++i) data[i] = uint8_t((i % 61) * 4 + random() % 3);
  return data;
}

struct Compressor {
  const char* Name;
  std::function<Bytes(const Bytes&)> Compress;
};

}  // namespace

TEST(StreamJoining, JoinedPartsInflateToThePartsInOrder) {
  const Compressor compressors[] = {
      {"libdeflate 0 (stored)", [](const Bytes& d) { return LibdeflateRaw(d, 0); }},
      {"libdeflate 1", [](const Bytes& d) { return LibdeflateRaw(d, 1); }},
      {"libdeflate 6", [](const Bytes& d) { return LibdeflateRaw(d, 6); }},
      {"libdeflate 12", [](const Bytes& d) { return LibdeflateRaw(d, 12); }},
      {"zlib 9", [](const Bytes& d) { return ZlibRaw(d, 9, Z_DEFAULT_STRATEGY); }},
      {"zlib fixed codes", [](const Bytes& d) { return ZlibRaw(d, 6, Z_FIXED); }},
      {"zlib Huffman only", [](const Bytes& d) { return ZlibRaw(d, 6, Z_HUFFMAN_ONLY); }},
      {"zlib runs only", [](const Bytes& d) { return ZlibRaw(d, 6, Z_RLE); }},
      // Blocks that end a full flush: the last block's header is not the first bit.
      {"zlib, flushed twice",
       [](const Bytes& d) {
         const size_t third = d.size() / 3;  // zlib has nothing to flush in an empty piece
         return ZlibRaw(d, 6, Z_DEFAULT_STRATEGY, third ? std::vector<size_t>{third, third} : std::vector<size_t>{});
       }},
  };
  const struct {
    const char* Name;
    std::vector<Bytes> Parts;
  } cases[] = {
      {"one byte each", {Bytes{'a'}, Bytes{'b'}}},
      {"an empty first part", {Bytes(), Words(3000, 1)}},
      {"an empty last part", {Words(3000, 2), Bytes()}},
      {"noise, then words", {Random(70000, 3), Words(50000, 4)}},
      {"label rows, three parts", {Rows(200000, 5), Rows(150001, 6), Rows(90000, 7)}},
      // The second part repeats the first: none of its matches may reach back into it.
      {"the same words twice", {Words(40000, 8), Words(40000, 8)}},
      {"half a megabyte of words (several blocks), then noise", {Words(1 << 19, 9), Random(5000, 10)}},
  };
  for (const Compressor& compressor : compressors)
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(compressor.Name) + ", " + c.Name);
      Bytes joined, expected;
      for (size_t i = 0; i < c.Parts.size(); ++i) {
        const Bytes part = compressor.Compress(c.Parts[i]);
        if (i + 1 < c.Parts.size()) ASSERT_TRUE(AppendOpenDeflate(part.data(), part.size(), joined));
        else joined.insert(joined.end(), part.begin(), part.end());
        expected.insert(expected.end(), c.Parts[i].begin(), c.Parts[i].end());
      }
      bool failed = false;
      const Bytes inflated = Inflate(joined, failed);
      ASSERT_FALSE(failed);
      EXPECT_TRUE(inflated == expected) << inflated.size() << " bytes, not " << expected.size();
    }
}

// Where the last block begins and ends: in the fixed-code data of "a" (RFC 1951: a 3-bit
// header, the 8-bit code of 'a', the 7-bit end of block) and, in zlib's data, at the byte
// where zlib's last full flush left off.
TEST(StreamJoining, TheLastBlockIsWhereTheFormatAndZlibPutIt) {
  DeflateLastBlock last;
  const uint8_t a[] = {0x4B, 0x04, 0x00};
  ASSERT_TRUE(FindLastBlock(a, sizeof a, last));
  EXPECT_EQ(last.HeaderBit, 0u);
  EXPECT_EQ(last.EndBit, 3u + 8u + 7u);
  for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY}) {
    SCOPED_TRACE("zlib strategy " + std::to_string(strategy));
    const Bytes data = Words(30000, 11);
    std::vector<size_t> flushedAt;
    // The last piece (under a thousand bytes) is one block of its own.
    const Bytes stream = ZlibRaw(data, 6, strategy, {12000, 17200}, &flushedAt);
    ASSERT_EQ(flushedAt.size(), 2u);
    ASSERT_TRUE(FindLastBlock(stream.data(), stream.size(), last));
    EXPECT_EQ(last.HeaderBit, 8 * flushedAt.back());
    EXPECT_EQ((last.EndBit + 7) / 8, stream.size());
  }
  // A stored final block ends on its last byte.
  const Bytes stored = LibdeflateRaw(Bytes{1, 2, 3, 4, 5}, 0);
  ASSERT_TRUE(FindLastBlock(stored.data(), stored.size(), last));
  EXPECT_EQ(last.EndBit, 8 * stored.size());
}

TEST(StreamJoining, WhatIsNotWholeDeflateDataIsRefused) {
  DeflateLastBlock last;
  Bytes joined;
  EXPECT_FALSE(FindLastBlock(nullptr, 0, last));
  const Bytes stream = LibdeflateRaw(Words(20000, 12), 6);
  // Every shorter piece of it ends inside its final block.
  for (size_t size = 0; size < stream.size(); ++size) {
    SCOPED_TRACE(size);
    EXPECT_FALSE(FindLastBlock(stream.data(), size, last));
    EXPECT_FALSE(AppendOpenDeflate(stream.data(), size, joined));
    EXPECT_TRUE(joined.empty());
  }
  const uint8_t reservedType[] = {0x07, 0x00};              // BFINAL, BTYPE 3
  const uint8_t storedLengthsDiffer[] = {0x01, 0x01, 0x00, 0xFF, 0xFF, 'x'};  // NLEN not ~LEN
  const uint8_t storedPastTheEnd[] = {0x01, 0x05, 0x00, 0xFA, 0xFF, 'x'};     // 5 bytes, 1 there
  const uint8_t noFinalBlock[] = {0x00, 0x00, 0x00, 0xFF, 0xFF};              // a full flush only
  for (const auto& bad : {Bytes(std::begin(reservedType), std::end(reservedType)),
                          Bytes(std::begin(storedLengthsDiffer), std::end(storedLengthsDiffer)),
                          Bytes(std::begin(storedPastTheEnd), std::end(storedPastTheEnd)),
                          Bytes(std::begin(noFinalBlock), std::end(noFinalBlock))})
    EXPECT_FALSE(FindLastBlock(bad.data(), bad.size(), last));
  // Noise is walked without reading outside it (the sanitized build checks), whatever it
  // is taken for.
  for (uint32_t seed = 0; seed < 2000; ++seed) {
    const Bytes noise = Random(1 + seed % 300, seed);
    FindLastBlock(noise.data(), noise.size(), last);
  }
}
