// The window's PNG compression written without zlib's search: the very zlib stream that
// libpng's zlib (1.2.13, level 9) makes of a picture's rows, found in a fraction of its
// time on pictures whose bytes zlib's hash chains search slowly (soft shadows, outlines).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The largest input DeflateExactly takes: positions are kept in 32 bits.
constexpr size_t MaxDeflateExactlyInput = (size_t(1) << 31) - 1024;

// The zlib stream (RFC 1950) that zlib 1.2.13's deflate writes of size bytes of data at
// level 9 with a 15-bit window, memory level 8 and the default strategy, when the data
// is given to it chunkBytes at a time with no flush until the end (libpng gives it one
// filtered row at a time), into stream. False when size is over MaxDeflateExactlyInput,
// chunkBytes is 0, or there is no memory.
bool DeflateExactly(const uint8_t* data, size_t size, size_t chunkBytes,
                    std::vector<uint8_t>& stream);
