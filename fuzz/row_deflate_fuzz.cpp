// Any bytes through the fast PNG encoding's deflate compressor, read back by zlib's own
// inflate: the stream must be whole and hold exactly the bytes given, and a second call
// must give the same stream.
//
// Input layout: bytes 0 and 1 the row length (0 to 65535, little-endian); then the
// commands of deflate_data.h that build the data.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/deflate_data.h"
#include "deflate/row_deflate.h"

namespace {

constexpr size_t HeaderBytes = 2;

bool Inflates(const std::vector<uint8_t>& stream, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out(data.size() + 1);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<uint8_t*>(stream.data());
  z.avail_in = uInt(stream.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  const int status = inflate(&z, Z_FINISH);
  const bool same = status == Z_STREAM_END && z.avail_in == 0 && z.total_out == data.size() &&
                    std::equal(data.begin(), data.end(), out.begin());
  inflateEnd(&z);
  return same;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < HeaderBytes) return 0;
  const size_t rowBytes = size_t(input[0]) | size_t(input[1]) << 8;
  const std::vector<uint8_t> data = MakeDeflateData(input + HeaderBytes, size - HeaderBytes);
  std::vector<uint8_t> stream, again;
  if (!DeflateRows(data.data(), data.size(), rowBytes, stream)) __builtin_trap();
  if (!Inflates(stream, data)) __builtin_trap();
  if (!DeflateRows(data.data(), data.size(), rowBytes, again) || again != stream) __builtin_trap();
  return 0;
}
