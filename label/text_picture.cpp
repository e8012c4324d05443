// The passes that build a text picture (text_picture.h).
#include "label/text_picture.h"

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

constexpr int KeptAllocationBytes = 64 << 20;  // blocks up to this size come from the heap
constexpr ColourValue OpaqueBlack = 0xFF000000u;  // only its alpha is written

constexpr uint32_t Opaque = 255;

// A channel times an alpha, both bytes, rounded to the nearest, halves up.
uint8_t TimesAlpha(uint32_t value, uint32_t alpha) { return uint8_t((value * alpha + Opaque / 2) / Opaque); }

// Every pixel's alpha times the paint's; a pixel left with no alpha is cleared whole.
void MultiplyAlpha(const PictureView& picture, uint32_t alpha) {
  for (int32_t y = 0; y < picture.Height; ++y)
    for (int32_t x = 0; x < picture.Width; ++x) {
      uint8_t* p = picture.At(x, y);
      p[3] = TimesAlpha(p[3], alpha);
      if (p[3] == 0) p[0] = p[1] = p[2] = 0;
    }
}

// The gradient over the frame's box gives each covered pixel its colour and its alpha
// times the coverage (the white text's alpha). False when no memory can be had.
bool PaintWithGradient(const PictureView& picture, const Gradient& gradient, const FillFrame& frame) {
  MadePicture painted = CreatePicture(picture.Width, picture.Height, 32, TransparentBackground);
  if (!painted) return false;
  const PictureView colours = painted.Image.View();
  std::string error;
  const bool ownBox = frame.BoxWidth <= 0 || frame.BoxHeight <= 0;
  if (!PaintGradient(gradient, colours.Pixels, colours.Width, colours.Height, colours.Pitch,
                     ownBox ? 0 : double(frame.BoxLeft), ownBox ? 0 : double(frame.BoxTop),
                     ownBox ? colours.Width : double(frame.BoxWidth),
                     ownBox ? colours.Height : double(frame.BoxHeight), error))
    return false;
  for (int32_t y = 0; y < picture.Height; ++y)
    for (int32_t x = 0; x < picture.Width; ++x) {
      uint8_t* p = picture.At(x, y);
      const uint8_t* g = colours.At(x, y);
      p[3] = TimesAlpha(p[3], g[3]);
      for (int c = 0; c < 3; ++c) p[c] = p[3] == 0 ? 0 : g[c];
    }
  return true;
}

// One coordinate of the texture's corner, brought within one period of the pattern so
// that it fits the tiling's 32 bits; the tiles fall where they did.
int32_t WithinPeriod(int64_t corner, int32_t period) {
  const int64_t r = corner % period;
  return int32_t(r < 0 ? r + period : r);
}

}  // namespace

// The picture's size is the text's measure, grown here and only here: by the rows of ink
// above and below the cell, the text moved down by those above, and by the columns of ink
// before and past its width, the text moved right by those before.
TextPictureSize MeasureTextPicture(const LaidOutText& text) {
  TextPictureSize size;
  size.Width = text.Width;
  size.Height = text.Height;
  if (size.Height > 0) {
    size.TextTop = text.InkAbove;
    size.Height = int32_t(std::min<int64_t>(int64_t(size.Height) + text.InkAbove + text.InkBelow, INT32_MAX));
    size.TextLeft = text.InkLeft;
    size.TextRight = text.InkRight;
    size.Width = int32_t(std::min<int64_t>(int64_t(text.InkLeft) + size.Width + text.InkRight, INT32_MAX));
  }
  return size;
}

void DrawWhiteText(const PictureView& picture, const LaidOutText& text, const TextPictureSize& size,
                   bool colourInColour) {
  DrawTextAt(picture, DrawAlphaBlend, text, size.TextLeft, size.TextTop, OpaqueWhite, TransparentBlack,
             colourInColour);
}

// An icon cannot serve as a pattern: it gives white.
void FillWithTexture(const PictureView& fill, const Texture& texture) {
  if (texture.Pixels.Empty())
    FillBox(fill, DrawDefault, 0, 0, fill.Width, fill.Height, OpaqueWhite);
  else
    TilePattern(fill, texture.Pattern());
  for (int32_t y = 0; y < fill.Height; ++y) FillBox(fill, DrawAlphaChannel, 0, y, fill.Width, 1, OpaqueBlack);
}

void DrawColourGlyphs(const PictureView& picture, const LaidOutText& text,
                      const TextPictureSize& size, bool colourInColour) {
  if (colourInColour) DrawColourGlyphsAt(picture, text, size.TextLeft, size.TextTop);
}

MadePicture MakeTextPicture(const LaidOutText& text, const TextPictureSize& size,
                            const Texture& texture, bool colourInColour, const GlyphPaint& paint,
                            const FillFrame& frame) {
  MadePicture made = CreatePicture(size.Width, size.Height, 32, TransparentBackground);
  if (!made) return made;
  const PictureView picture = made.Image.View();
  DrawWhiteText(picture, text, size, colourInColour);
  // White ANDed with an icon's white fill stays as it is.
  const PictureView pattern = texture.Pattern();
  const bool textured =
      texture.Pixels.Empty() || AndTiledPattern(picture, pattern, WithinPeriod(frame.TextureX, pattern.Width),
                                                WithinPeriod(frame.TextureY, pattern.Height));
  if (!textured || (paint.Fill && !PaintWithGradient(picture, *paint.Fill, frame))) {
    made.Image = Picture{};
    made.Failure = PictureFailure::NoMemory;
    return made;
  }
  if (!paint.Fill && paint.Alpha != Opaque) MultiplyAlpha(picture, paint.Alpha);
  DrawColourGlyphs(picture, text, size, colourInColour);
  return made;
}

void KeepFreedImageMemory() {
  mallopt(M_MMAP_THRESHOLD, KeptAllocationBytes);
  mallopt(M_TRIM_THRESHOLD, 2 * KeptAllocationBytes);
}
