// The PNG encodings of glimmet-render beyond the window's file: the same pixels written
// faster or smaller, with libdeflate instead of libpng and zlib; and the window's file
// itself, byte for byte, made without libpng where that is faster.
#pragma once

#include <cstdint>
#include <vector>

#include "codecs/png_encoder.h"  // PngEncoding

// Registers EncodeCompactPng with the PNG encoder (RegisterCompactPngEncoder), as
// glimmet-render does; the window registers none, so libpng writes all its files.
void RegisterPngEncodings();

// The whole PNG file of pixel rows of 3 or 4 bytes per pixel (blue, green, red, then
// straight alpha), rowOrder as for the encoder registry (RowsBottomUp), in a compact
// encoding, into file. Only IHDR, PLTE and tRNS (for a palette), IDAT and IEND
// are written, so the bytes depend on the pixels alone. For PngExact, the window's file
// as libpng writes it, where it can be made here: more than 16 KiB of image data, with
// the zlib and libpng whose bytes are repeated; false elsewhere, for libpng to write.
// False too when the size is not a PNG's, the encoding is none of these, or there is no
// memory.
bool EncodeCompactPng(const uint8_t* pixels, int32_t width, int32_t height, int32_t pitch,
                      int32_t rowOrder, int32_t bytesPerPixel, int32_t encoding,
                      std::vector<uint8_t>& file);

// The same with the encoding's choices made by the caller, so that tests reach each of
// them: strategy 0 to 4, that row filter for every row; PerRowFilters, each row's
// filter chosen; UpWhereRowsRepeat, Up for the rows that repeat the row above (fewer
// than three quarters of the pixels that are not transparent black changed) and None
// for the others; EncodingsOwnStrategy, the encoding's own choice. palette says whether
// a palette is used where the colours fit one.
constexpr int32_t EncodingsOwnStrategy = -1;
constexpr int32_t PerRowFilters = 5;
constexpr int32_t UpWhereRowsRepeat = 6;
constexpr int32_t LastStrategy = UpWhereRowsRepeat;
enum PaletteUse { PaletteWhereSmaller, AlwaysPalette, NoPalette };
bool EncodeCompactPngAs(const uint8_t* pixels, int32_t width, int32_t height, int32_t pitch,
                        int32_t rowOrder, int32_t bytesPerPixel, int32_t encoding,
                        int32_t strategy, PaletteUse palette, std::vector<uint8_t>& file);

// The zlib and libpng a program runs with, as zlibVersion() and png_access_version_number()
// give them (10640 for libpng 1.6.40).
struct PngLibraries {
  const char* Zlib;
  uint32_t Libpng;
};
// Those this program runs with.
PngLibraries RunningPngLibraries();
// Whether those libraries write the bytes the window's file is made of here: zlib 1.2.13
// and libpng 1.6.x, the ones exact_deflate repeats.
bool WritesExactsBytes(const PngLibraries& libraries);
// EncodeCompactPng's PngExact as it would be with those libraries: false, leaving the file
// to libpng, unless they write the bytes made here.
bool EncodeWindowsPng(const uint8_t* pixels, int32_t width, int32_t height, int32_t pitch,
                      int32_t rowOrder, int32_t bytesPerPixel, const PngLibraries& libraries,
                      std::vector<uint8_t>& file);
