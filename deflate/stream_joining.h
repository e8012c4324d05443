// Deflate data compressed in parts, each on its own and at the same time, joined into
// the data of one stream, as a PNG's image data must be (see stream_joining.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Where the last block of whole raw deflate data lies. Bits count from the least
// significant bit of the first byte: HeaderBit is the last block's BFINAL bit, EndBit the
// bit after its last code (its end-of-block symbol, or its last stored byte).
struct DeflateLastBlock {
  size_t HeaderBit = 0;
  size_t EndBit = 0;
};

// The last block of the raw deflate data (no zlib header) of size bytes; false when the
// data is not whole deflate data, its last block the one marked final, within those bytes.
bool FindLastBlock(const uint8_t* data, size_t size, DeflateLastBlock& last);

// Appends to out the raw deflate data of size bytes, its last block no longer final, then
// an empty stored block, which ends on a byte boundary: data that further raw deflate
// data, appended as it is, goes on from. That further data must have been compressed on
// its own (no match reaching back before its start), as a compressor given only its part
// does; the whole then decodes to the parts' bytes in order. The last part is appended
// unchanged, its final block ending the whole. False, out as it was, when FindLastBlock
// fails on the data.
bool AppendOpenDeflate(const uint8_t* data, size_t size, std::vector<uint8_t>& out);
