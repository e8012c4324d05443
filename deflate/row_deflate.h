// The deflate compressor of the fast PNG encoding: one zlib stream of a PNG's filtered
// rows, its search made for pictures, where most bytes repeat those a few rows up or a
// pixel back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The largest input DeflateRows takes: positions are kept in 32 bits.
constexpr size_t MaxDeflateRowsInput = (size_t(1) << 31) - 1024;

// The zlib stream (RFC 1950) of size bytes of data, rows of rowBytes bytes each (a
// filter byte and the row's samples; 0 for data that has no rows), into stream. The tables of the search are kept
// for the next call on the same thread, so a batch of labels allocates them once.
// False when size is over MaxDeflateRowsInput or there is no memory.
bool DeflateRows(const uint8_t* data, size_t size, size_t rowBytes, std::vector<uint8_t>& stream);
