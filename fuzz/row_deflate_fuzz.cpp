// Any bytes through the fast PNG encoding's deflate compressor, read back by zlib's own
// inflate: the stream must be whole and hold exactly the bytes given, and a second call
// must give the same stream.
//
// Input layout: bytes 0 and 1 the row length (0 to 65535, little-endian); then commands
// that build the data: a byte c below 192 copies the next c + 1 input bytes; 192 and above
// repeats earlier data: the next two bytes a distance (1 to 65536, little-endian, plus one)
// and the next one a length (4 times it plus 3), so matches reach past the window and
// runs of zeros and blocks past 8192 symbols are made from a small input.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "raster/row_deflate.h"

namespace {

constexpr size_t HeaderBytes = 2;
constexpr uint8_t FirstRepeat = 192;
constexpr size_t MaxData = 1 << 20;

std::vector<uint8_t> MakeData(const uint8_t* in, size_t size) {
  std::vector<uint8_t> data;
  for (size_t at = 0; at < size && data.size() < MaxData;) {
    const uint8_t command = in[at++];
    if (command < FirstRepeat) {
      for (size_t k = 0; k <= command && at < size; ++k) data.push_back(in[at++]);
      continue;
    }
    if (size - at < 3) break;
    const size_t distance = 1 + (size_t(in[at]) | size_t(in[at + 1]) << 8);
    const size_t length = 3 + 4 * size_t(in[at + 2]);
    at += 3;
    if (distance > data.size()) {
      data.insert(data.end(), length, 0);
      continue;
    }
    for (size_t k = 0; k < length; ++k) data.push_back(data[data.size() - distance]);
  }
  return data;
}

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
  const std::vector<uint8_t> data = MakeData(input + HeaderBytes, size - HeaderBytes);
  std::vector<uint8_t> stream, again;
  if (!DeflateRows(data.data(), data.size(), rowBytes, stream)) __builtin_trap();
  if (!Inflates(stream, data)) __builtin_trap();
  if (!DeflateRows(data.data(), data.size(), rowBytes, again) || again != stream) __builtin_trap();
  return 0;
}
