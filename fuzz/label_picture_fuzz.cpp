// Any small text picture outlined, shadowed and padded with any style the command line
// accepts (widths, offsets and blurs kept small so that a run stays quick): the sanitizers
// watch the stroke, the blur and the blend, and two properties are checked on every input:
// a style with nothing in it leaves the picture as it was, and padding only adds a
// transparent border around the picture made without it.
//
// Input layout: bytes 0 and 1 the picture's width and height (1 to 48); byte 2 the
// outline's width in tenths of a pixel; byte 3 flags (bit 0 a shadow, bit 1 a textured
// outline); bytes 4 and 5 the shadow's offsets (signed, in quarters); byte 6 its blur in
// quarters of a pixel; bytes 7 to 10 the alphas of the outline's and the shadow's colours
// and their red; bytes 11 to 14 the padding (0 to 7 a side); the rest the picture's pixels
// (blue, green, red, alpha), repeated as needed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "codecs/texture_loader.h"
#include "image/picture.h"
#include "label/layers.h"

namespace {

constexpr size_t HeaderBytes = 15;
constexpr int32_t MaxSide = 48;
constexpr int32_t TextureSide = 5;

// A picture of width x height pixels, its bytes those of source, repeated; empty when it
// cannot be made.
Picture MakePicture(int32_t width, int32_t height, int32_t depth, const uint8_t* source, size_t size) {
  MadePicture made = NewPicture(width, height, depth);
  if (!made) return Picture{};
  const PictureView b = made.Image.View();
  size_t at = 0;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width * b.BytesPerPixel; ++x)
      b.Pixels[size_t(y) * size_t(b.Pitch) + size_t(x)] = size ? source[at++ % size] : 0;
  return std::move(made.Image);
}

// A text picture. A text picture is transparent black wherever nothing is drawn, so a
// pixel of alpha 0 is made all 0.
Picture MakeTextPicture(const uint8_t* source, size_t size, int32_t width, int32_t height) {
  Picture picture = MakePicture(width, height, 32, source, size);
  const PictureView b = picture.View();
  for (int32_t y = 0; y < b.Height; ++y)
    for (int32_t x = 0; x < b.Width; ++x) {
      uint8_t* p = b.At(x, y);
      if (p[3] == 0) std::memset(p, 0, 4);
    }
  return picture;
}

// A picture as rows top first, 4 bytes a pixel.
std::vector<uint8_t> RowsOf(const Picture& picture, int32_t& width, int32_t& height) {
  if (picture.Empty()) __builtin_trap();
  const PictureView b = picture.View();
  width = b.Width;
  height = b.Height;
  std::vector<uint8_t> rows;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = b.At(0, y);
    rows.insert(rows.end(), row, row + size_t(width) * 4);
  }
  return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < HeaderBytes) return 0;
  const int32_t width = 1 + data[0] % MaxSide, height = 1 + data[1] % MaxSide;
  const uint8_t* pixels = data + HeaderBytes;
  const size_t pixelBytes = size - HeaderBytes;

  LabelStyle style;
  style.OutlineWidth = data[2] / 10.0;
  style.Shadow = data[3] & 1;
  Texture outline;
  outline.Pixels = MakePicture(TextureSide, TextureSide, 24, pixels, pixelBytes);
  if ((data[3] & 2) && !outline.Pixels.Empty()) style.OutlineTexture = &outline;
  style.ShadowX = int8_t(data[4]) / 4;
  style.ShadowY = int8_t(data[5]) / 4;
  style.ShadowBlur = data[6] / 4.0;
  style.OutlineColour = MakeRGBA(data[9], 0x20, 0x40, data[7]);
  style.ShadowColour = MakeRGBA(data[10], 0x10, 0x30, data[8]);
  LabelStyle padded = style;
  for (int side = 0; side < LabelSides; ++side) padded.Padding[side] = data[11 + side] % 8;

  // The picture as it is, then with the style without padding.
  Picture text = MakeTextPicture(pixels, pixelBytes, width, height);
  if (text.Empty()) return 0;
  int32_t w0 = 0, h0 = 0;
  const std::vector<uint8_t> original = RowsOf(text, w0, h0);
  const MadePicture decorated = DecorateLabelPicture(std::move(text), style);
  if (!decorated) __builtin_trap();
  int32_t w1 = 0, h1 = 0;
  const std::vector<uint8_t> plain = RowsOf(decorated.Image, w1, h1);
  if (LabelStyleIsPlain(style) && (w1 != w0 || h1 != h0 || plain != original)) __builtin_trap();

  // With padding: the same picture inside a transparent border of those sides.
  Picture again = MakeTextPicture(pixels, pixelBytes, width, height);
  if (again.Empty()) return 0;
  const MadePicture padding = DecorateLabelPicture(std::move(again), padded);
  if (!padding) __builtin_trap();
  int32_t w2 = 0, h2 = 0;
  const std::vector<uint8_t> framed = RowsOf(padding.Image, w2, h2);
  const int32_t top = padded.Padding[TopSide], left = padded.Padding[LeftSide];
  if (w2 != w1 + left + padded.Padding[RightSide] || h2 != h1 + top + padded.Padding[BottomSide])
    __builtin_trap();
  for (int32_t y = 0; y < h2; ++y)
    for (int32_t x = 0; x < w2; ++x) {
      const uint8_t* p = &framed[(size_t(y) * size_t(w2) + size_t(x)) * 4];
      const bool inside = x >= left && x < left + w1 && y >= top && y < top + h1;
      if (inside ? std::memcmp(p, &plain[(size_t(y - top) * size_t(w1) + size_t(x - left)) * 4], 4) != 0
                 : p[3] != 0)
        __builtin_trap();
    }
  return 0;
}
