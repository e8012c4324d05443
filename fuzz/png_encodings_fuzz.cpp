// Any small picture through the fast and small PNG encodings, with every filter
// strategy and palette choice, read back by libpng's own reader: the file must decode
// to exactly the pixels given.
//
// Input layout: byte 0 picks the pixel size, row order, encoding and palette use; byte 1
// the strategy; bytes 2 and 3 the width and height (1 to 64); byte 4 how the pixels are
// made (any bytes, a few colours from the input, grey, or opaque) and the row padding;
// the rest is the pixels' source, repeated as needed.
#include <png.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codecs/png_encoder.h"
#include "codecs/png_encodings.h"

namespace {

constexpr size_t HeaderBytes = 5;
constexpr int32_t MaxSide = 64;
constexpr int PixelKinds = 4;
enum PixelKind { AnyBytes, FewColours, GreyPixels, OpaquePixels };
constexpr int MaxFewColours = 300;  // beyond a palette's room, so both sides are reached

// The pixels, blue, green, red (and alpha), as the encoder takes them.
std::vector<uint8_t> MakePixels(const uint8_t* source, size_t size, int32_t width, int32_t height,
                                int32_t pitch, int32_t bpp, PixelKind kind, int colours) {
  std::vector<uint8_t> pixels(size_t(pitch) * size_t(height), 0);
  size_t at = 0;
  auto next = [&]() { return size ? source[at++ % size] : uint8_t(at++); };
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* p = &pixels[size_t(y) * size_t(pitch) + size_t(x) * size_t(bpp)];
      if (kind == FewColours) {
        // Colour n is a fixed mix of n, so the same n gives the same pixel.
        const uint32_t n = next() % uint32_t(colours);
        const uint8_t c[4] = {uint8_t(n * 37), uint8_t(n * 11), uint8_t(n / 3), uint8_t(n < 5 ? 0 : n)};
        std::memcpy(p, c, size_t(bpp));
        continue;
      }
      for (int32_t k = 0; k < bpp; ++k) p[k] = next();
      if (kind == GreyPixels) p[1] = p[2] = p[0];
      if (kind == OpaquePixels && bpp == 4) p[3] = 255;
    }
  return pixels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < HeaderBytes) return 0;
  const int32_t bpp = (data[0] & 1) ? 4 : 3;
  const int32_t rowOrder = (data[0] & 2) ? RowsBottomUp : 0;
  const int32_t encoding = (data[0] & 4) ? PngSmall : PngFast;
  const PaletteUse palette = PaletteUse((data[0] >> 3) % 3);
  const int32_t strategy = int32_t(data[1] % (LastStrategy + 2)) - 1;
  const int32_t width = 1 + data[2] % MaxSide, height = 1 + data[3] % MaxSide;
  const PixelKind kind = PixelKind(data[4] % PixelKinds);
  const int32_t pitch = width * bpp + (data[4] >> 2) % 4;
  const int colours = 1 + (data[4] >> 4) * (MaxFewColours / 16);
  const std::vector<uint8_t> pixels = MakePixels(data + HeaderBytes, size - HeaderBytes, width, height,
                                                 pitch, bpp, kind, colours);

  std::vector<uint8_t> file;
  if (!EncodeCompactPngAs(pixels.data(), width, height, pitch, rowOrder, bpp, encoding, strategy,
                          palette, file))
    __builtin_trap();

  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) __builtin_trap();
  if (int32_t(image.width) != width || int32_t(image.height) != height) __builtin_trap();
  image.format = PNG_FORMAT_BGRA;
  std::vector<uint8_t> decoded(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, decoded.data(), 0, nullptr)) __builtin_trap();
  for (int32_t y = 0; y < height; ++y) {
    const int32_t row = (rowOrder & RowsBottomUp) ? height - 1 - y : y;
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t* given = &pixels[size_t(row) * size_t(pitch) + size_t(x) * size_t(bpp)];
      const uint8_t* read = &decoded[(size_t(y) * size_t(width) + size_t(x)) * 4];
      if (std::memcmp(given, read, 3) != 0 || read[3] != (bpp == 4 ? given[3] : 255)) __builtin_trap();
    }
  }
  return 0;
}
