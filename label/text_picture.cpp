// The passes that build a text picture (text_picture.h).
#include "label/text_picture.h"

#include <malloc.h>

#include <algorithm>
#include <cstdint>

namespace {

constexpr int KeptAllocationBytes = 64 << 20;  // blocks up to this size come from the heap
constexpr ColourValue OpaqueBlack = 0xFF000000u;  // only its alpha is written

}  // namespace

// The picture's size is the text's measure, grown here and only here: by the rows of ink
// above and below the cell, the text moved down by those above.
TextPictureSize MeasureTextPicture(const LaidOutText& text) {
  TextPictureSize size;
  size.Width = text.Width;
  size.Height = text.Height;
  if (size.Height > 0) {
    size.TextTop = text.InkAbove;
    size.Height = int32_t(std::min<int64_t>(int64_t(size.Height) + text.InkAbove + text.InkBelow, INT32_MAX));
  }
  return size;
}

void DrawWhiteText(const PictureView& picture, const LaidOutText& text, int32_t textTop,
                   bool colourInColour) {
  DrawTextAt(picture, DrawAlphaBlend, text, 0, textTop, OpaqueWhite, TransparentBlack, colourInColour);
}

// An icon cannot serve as a pattern: it gives white.
void FillWithTexture(const PictureView& fill, const Texture& texture) {
  if (texture.Pixels.Empty())
    FillBox(fill, DrawDefault, 0, 0, fill.Width, fill.Height, OpaqueWhite);
  else
    TilePattern(fill, texture.Pattern());
  for (int32_t y = 0; y < fill.Height; ++y) FillBox(fill, DrawAlphaChannel, 0, y, fill.Width, 1, OpaqueBlack);
}

void DrawColourGlyphs(const PictureView& picture, const LaidOutText& text, int32_t textTop,
                      bool colourInColour) {
  if (colourInColour) DrawColourGlyphsAt(picture, text, 0, textTop);
}

MadePicture MakeTextPicture(const LaidOutText& text, const TextPictureSize& size,
                            const Texture& texture, bool colourInColour) {
  MadePicture made = CreatePicture(size.Width, size.Height, 32, TransparentBackground);
  if (!made) return made;
  const PictureView picture = made.Image.View();
  DrawWhiteText(picture, text, size.TextTop, colourInColour);
  // White ANDed with an icon's white fill stays as it is.
  if (!texture.Pixels.Empty() && !AndTiledPattern(picture, texture.Pattern())) {
    made.Image = Picture{};
    made.Failure = PictureFailure::NoMemory;
    return made;
  }
  DrawColourGlyphs(picture, text, size.TextTop, colourInColour);
  return made;
}

void KeepFreedImageMemory() {
  mallopt(M_MMAP_THRESHOLD, KeptAllocationBytes);
  mallopt(M_TRIM_THRESHOLD, 2 * KeptAllocationBytes);
}
