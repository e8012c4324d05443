// Any bytes through the compressor of the window's exact PNGs, against zlib itself: the
// stream must be byte for byte the one zlib's deflate writes at level 9 with libpng's
// settings when given the data the same number of bytes at a time.
//
// Input layout: bytes 0 and 1 the bytes given at a time (1 to 65536, little-endian, plus
// one); then the commands of deflate_data.h that build the data.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/deflate_data.h"
#include "deflate/exact_deflate.h"

namespace {

constexpr size_t HeaderBytes = 2;

std::vector<uint8_t> ZlibStream(const std::vector<uint8_t>& data, size_t chunk) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) __builtin_trap();
  std::vector<uint8_t> out(deflateBound(&z, uLong(data.size())) + 64);
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  for (size_t at = 0; at < data.size(); at += chunk) {
    z.next_in = const_cast<uint8_t*>(data.data() + at);
    z.avail_in = uInt(std::min(chunk, data.size() - at));
    if (deflate(&z, Z_NO_FLUSH) != Z_OK) __builtin_trap();
  }
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) __builtin_trap();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < HeaderBytes) return 0;
  const size_t chunk = 1 + (size_t(input[0]) | size_t(input[1]) << 8);
  const std::vector<uint8_t> data = MakeDeflateData(input + HeaderBytes, size - HeaderBytes);
  std::vector<uint8_t> stream;
  if (!DeflateExactly(data.data(), data.size(), chunk, stream)) __builtin_trap();
  if (stream != ZlibStream(data, chunk)) __builtin_trap();
  return 0;
}
