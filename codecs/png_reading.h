// PNG data held in memory, read through libpng: the bytes come from a buffer, a read past
// its end is a libpng error, errors jump back to the caller's setjmp (png_jmpbuf) and no
// error or warning text is printed.
#pragma once

#include <png.h>

#include <cstddef>
#include <cstdint>

// The buffer libpng reads from and how far it has got; it must outlive the read struct.
struct PngMemorySource {
  const uint8_t* Data;
  size_t Size;
  size_t At;
  int ReadPastEnd = 0;  // set when libpng asked for bytes beyond the data
};

// A libpng read struct over source with the silent handlers, or null when libpng cannot
// make one. The caller destroys it with png_destroy_read_struct.
png_structp CreatePngMemoryReader(PngMemorySource* source);
