// What both texture fuzz targets do with a decode: a loaded texture's size must be its
// picture's, its pixels are read whole (so a buffer smaller than its size says shows up
// under the address sanitizer) and tiled into a small fill picture, as the renderer does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/texture_loader.h"
#include "image/picture.h"

inline void CheckDecodedTexture(const LoadedTexture& load) {
  constexpr int32_t FillWidth = 37;
  constexpr int32_t FillHeight = 11;
  if (!load) {
    if (!load.Image.Pixels.Empty()) __builtin_trap();
    return;
  }
  const Texture& texture = load.Image;
  if (texture.Pixels.Empty()) return;  // an icon: no pixels
  const PictureView buffer = texture.Pattern();
  if (buffer.Width != texture.Width || buffer.Height != texture.Height) __builtin_trap();
  uint32_t sum = 0;
  for (int32_t y = 0; y < buffer.Height; ++y) {
    const uint8_t* row = buffer.Pixels + static_cast<ptrdiff_t>(y) * buffer.Pitch;
    for (int32_t x = 0; x < buffer.Width * buffer.BytesPerPixel; ++x) sum += row[x];
  }
  std::vector<uint8_t> fill(4 * FillWidth * FillHeight);
  TilePattern(PictureView{fill.data(), FillWidth, FillHeight, 4 * FillWidth, 4}, buffer);
  if (sum == 0xFFFFFFFFu) fill[0] ^= 1;  // keeps the reads from being optimised away
}
