// What both texture fuzz targets do with a decode: the slot's record must match the
// handle, a pixel buffer is read whole (so a buffer smaller than its record says shows up
// under the address sanitizer) and tiled into a small fill picture, as the renderer does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/bitmap_services.h"
#include "image/image_model.h"

inline void CheckDecodedTexture(ImageHandle bitmap, int32_t slot) {
  constexpr int32_t FillWidth = 37;
  constexpr int32_t FillHeight = 11;
  RasterImage record = RasterImageRecord(slot);
  if (bitmap != record.Bitmap) __builtin_trap();
  const PixelBuffer* buffer = BitmapPixelBuffer(bitmap);
  if (buffer) {
    if (buffer->Width != record.Width || buffer->Height != record.Height) __builtin_trap();
    uint32_t sum = 0;
    for (int32_t y = 0; y < buffer->Height; ++y) {
      const uint8_t* row = buffer->Pixels + static_cast<ptrdiff_t>(y) * buffer->Pitch;
      for (int32_t x = 0; x < buffer->Width * buffer->BytesPerPixel; ++x) sum += row[x];
    }
    std::vector<uint8_t> fill(4 * FillWidth * FillHeight);
    TileBitmapPattern(buffer->Pixels, buffer->Width, buffer->Height, buffer->Pitch,
                      buffer->BytesPerPixel, fill.data(), FillWidth, FillHeight,
                      4 * FillWidth);
    if (sum == 0xFFFFFFFFu) fill[0] ^= 1;  // keeps the reads from being optimised away
  }
  FreeRasterImage(slot);
}
