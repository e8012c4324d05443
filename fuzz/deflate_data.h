// The data the deflate fuzz target compresses, built from the fuzz input by commands, so
// that a small input makes long repeats, runs of zeros and matches past the window.
//
// Commands: a byte c below FirstRepeat copies the next c + 1 input bytes; FirstRepeat and
// above repeats earlier data: the next two bytes a distance (1 to 65536, little-endian,
// plus one) and the next one a length (4 times it plus 3); a distance past the data so far
// gives zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr uint8_t FirstRepeat = 192;
constexpr size_t MaxDeflateData = 1 << 20;

inline std::vector<uint8_t> MakeDeflateData(const uint8_t* in, size_t size) {
  std::vector<uint8_t> data;
  for (size_t at = 0; at < size && data.size() < MaxDeflateData;) {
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
