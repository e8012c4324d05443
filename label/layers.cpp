// The layers of a label (layers.h): the coverage planes of the stroke and the
// shadow are made at the size of what they hold, then painted into the grown picture
// with the text picture over them.
#include "label/layers.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>
#include <vector>

#include "codecs/texture_loader.h"
#include "label/outline.h"
#include "label/shadow.h"

namespace {

constexpr int32_t PixelBytes = 4;
constexpr int AlphaByte = 3;

// A coverage plane and its size.
struct Plane {
  int32_t Width = 0, Height = 0;
  std::vector<uint8_t> Values;
  uint8_t& At(int32_t x, int32_t y) { return Values[size_t(y) * size_t(Width) + size_t(x)]; }
};

// c x a / 255, rounded half up.
uint8_t Scale(uint32_t c, uint32_t a) { return uint8_t((c * a + 127) / 255); }

// The outline's coverage of a pixel where the stroke covers stroke and the glyphs glyph:
// the part of what the glyphs leave uncovered that the stroke covers,
// (stroke - glyph) / (255 - glyph), rounded half up; none where the glyphs cover whole.
uint8_t OutlineCoverage(uint32_t stroke, uint32_t glyph) {
  if (glyph >= stroke) return 0;
  const uint32_t open = 255 - glyph;
  return uint8_t(((stroke - glyph) * 255 + open / 2) / open);
}

// a mod b for b > 0, never negative: a corner brought within one period of the tiles.
int32_t Wrap(int64_t a, int32_t b) {
  const int64_t r = a % b;
  return int32_t(r < 0 ? r + b : r);
}

// The stroke's colours for every pixel of its box, rows bottom-up: the texture tiled from
// the corner (x, y) of the box, white for an icon.
void TileOutlineTexture(const Texture& texture, int32_t width, int32_t height, int64_t x, int64_t y,
                        std::vector<uint8_t>& tiles) {
  tiles.assign(size_t(width) * size_t(height) * PixelBytes, 255);
  const PictureView pattern = texture.Pattern();
  if (!pattern.Drawable()) return;
  TilePattern(PictureView{tiles.data(), width, height, width * PixelBytes, PixelBytes}, pattern,
              Wrap(x, pattern.Width), Wrap(y, pattern.Height));
}

MadePicture Refused(PictureFailure failure) {
  MadePicture refused;
  refused.Failure = failure;
  return refused;
}

}  // namespace

bool LabelStyleIsPlain(const LabelStyle& style) {
  for (int32_t side : style.Padding)
    if (side != 0) return false;
  return !(style.OutlineWidth > 0) && !style.Shadow;
}

void BlendPixelOver(uint8_t* target, const uint8_t* source) {
  const uint32_t as = source[AlphaByte], ad = target[AlphaByte];
  if (as == 0) return;
  if (as == 255 || ad == 0) {
    std::copy(source, source + PixelBytes, target);
    return;
  }
  const uint32_t weight = as * 255 + ad * (255 - as);  // the new alpha times 255
  for (int c = 0; c < AlphaByte; ++c)
    target[c] = uint8_t((source[c] * as * 255 + target[c] * ad * (255 - as) + weight / 2) / weight);
  target[AlphaByte] = uint8_t((weight + 127) / 255);
}

LabelGrowth DecorationGrowth(const LabelStyle& style) {
  const int32_t blur = style.Shadow ? BlurReach(style.ShadowBlur) : 0;
  const int64_t dx = style.Shadow ? style.ShadowX : 0, dy = style.Shadow ? style.ShadowY : 0;
  LabelGrowth growth;
  growth.Reach = OutlineReach(style.OutlineWidth);
  // Without a shadow its reach and offsets are 0, so it adds nothing on any side.
  growth.Left = style.Padding[LeftSide] + std::max<int64_t>(0, blur - dx);
  growth.Top = style.Padding[TopSide] + std::max<int64_t>(0, blur - dy);
  growth.Right = style.Padding[RightSide] + std::max<int64_t>(0, dx + blur);
  growth.Bottom = style.Padding[BottomSide] + std::max<int64_t>(0, dy + blur);
  return growth;
}

MadePicture DecorateLabelPicture(Picture textPicture, const LabelStyle& style, const LabelDecorationFrame& frame) {
  if (textPicture.Empty() || textPicture.BytesPerPixel() != PixelBytes) return Refused(PictureFailure::BadSize);
  const PictureView* glyphs = frame.Coverage;
  if (glyphs && (glyphs->Width != textPicture.Width() || glyphs->Height != textPicture.Height() ||
                 glyphs->BytesPerPixel != PixelBytes))
    return Refused(PictureFailure::BadSize);
  if (LabelStyleIsPlain(style)) {
    MadePicture same;
    same.Image = std::move(textPicture);
    return same;
  }
  const PictureView textView = textPicture.View();
  const PictureView* text = &textView;
  if (!glyphs) glyphs = text;
  const bool outlined = style.OutlineWidth > 0;
  const int32_t blur = style.Shadow ? BlurReach(style.ShadowBlur) : 0;
  const int64_t dx = style.Shadow ? style.ShadowX : 0, dy = style.Shadow ? style.ShadowY : 0;
  const LabelGrowth growth = DecorationGrowth(style);
  const int32_t reach = growth.Reach;

  // The outline's box, and where it lies in the grown picture.
  const int64_t boxWidth = int64_t(text->Width) + 2 * reach, boxHeight = int64_t(text->Height) + 2 * reach;
  const int64_t left = growth.Left, top = growth.Top, right = growth.Right, bottom = growth.Bottom;
  const int64_t width = left + boxWidth + right, height = top + boxHeight + bottom;
  if (width > MaxImageSide || height > MaxImageSide) return Refused(PictureFailure::TooLarge);

  MadePicture grown;
  try {
    Plane cover;  // the glyphs' coverage, then the stroke, in the outline's box
    cover.Width = int32_t(boxWidth);
    cover.Height = int32_t(boxHeight);
    cover.Values.assign(size_t(boxWidth) * size_t(boxHeight), 0);
    for (int32_t y = 0; y < text->Height; ++y) {
      const uint8_t* source = glyphs->At(0, y);
      uint8_t* target = &cover.At(reach, y + reach);
      for (int32_t x = 0; x < text->Width; ++x) target[x] = source[x * PixelBytes + AlphaByte];
    }
    if (outlined) {
      std::vector<uint8_t> stroke(cover.Values.size());
      if (!StrokeCoverage(cover.Values.data(), cover.Width, cover.Height, style.OutlineWidth,
                          stroke.data()))
        return Refused(PictureFailure::NoMemory);
      cover.Values.swap(stroke);
    }
    grown = NewPicture(int32_t(width), int32_t(height), 32);
    if (!grown) return grown;
    const PictureView out = grown.Image.View();

    if (style.Shadow) {
      Plane shadow;
      shadow.Width = cover.Width + 2 * blur;
      shadow.Height = cover.Height + 2 * blur;
      shadow.Values.assign(size_t(shadow.Width) * size_t(shadow.Height), 0);
      for (int32_t y = 0; y < cover.Height; ++y)
        std::copy_n(&cover.At(0, y), cover.Width, &shadow.At(blur, y + blur));
      if (!BlurCoverage(shadow.Values.data(), shadow.Width, shadow.Height, style.ShadowBlur))
        return Refused(PictureFailure::NoMemory);
      const uint8_t colour[PixelBytes] = {uint8_t(BlueOf(style.ShadowColour)),
                                          uint8_t(GreenOf(style.ShadowColour)),
                                          uint8_t(RedOf(style.ShadowColour)), 0};
      const int32_t x0 = int32_t(left + dx - blur), y0 = int32_t(top + dy - blur);
      for (int32_t y = 0; y < shadow.Height; ++y) {
        const uint8_t* values = &shadow.At(0, y);
        uint8_t* row = out.At(x0, y0 + y);
        for (int32_t x = 0; x < shadow.Width; ++x) {
          const uint8_t alpha = Scale(values[x], AlphaOf(style.ShadowColour));
          if (alpha == 0) continue;
          uint8_t* p = row + x * PixelBytes;
          std::copy(colour, colour + AlphaByte, p);
          p[AlphaByte] = alpha;
        }
      }
    }

    if (outlined) {
      std::vector<uint8_t> tiles;
      const bool textured = style.OutlineTexture != nullptr;
      // The box lies reach pixels up and left of the text picture.
      if (textured)
        TileOutlineTexture(*style.OutlineTexture, cover.Width, cover.Height, frame.TextureX + reach,
                           frame.TextureY + reach, tiles);
      const uint32_t colourAlpha = AlphaOf(style.OutlineColour);
      uint8_t pixel[PixelBytes] = {uint8_t(BlueOf(style.OutlineColour)),
                                   uint8_t(GreenOf(style.OutlineColour)),
                                   uint8_t(RedOf(style.OutlineColour)), 0};
      for (int32_t y = 0; y < cover.Height; ++y) {
        const uint8_t* values = &cover.At(0, y);
        uint8_t* row = out.At(int32_t(left), int32_t(top) + y);
        const int32_t textY = y - reach;
        const bool textRow = textY >= 0 && textY < text->Height;
        for (int32_t x = 0; x < cover.Width; ++x) {
          const int32_t textX = x - reach;
          const uint32_t glyph =
              textRow && textX >= 0 && textX < text->Width ? glyphs->At(textX, textY)[AlphaByte] : 0;
          const uint8_t coverage = OutlineCoverage(values[x], glyph);
          if (coverage == 0) continue;  // nothing to blend
          if (textured)
            std::copy_n(&tiles[(size_t(cover.Height - 1 - y) * size_t(cover.Width) + size_t(x)) * PixelBytes],
                        AlphaByte, pixel);
          pixel[AlphaByte] = Scale(coverage, colourAlpha);
          BlendPixelOver(row + x * PixelBytes, pixel);
        }
      }
    }
  } catch (const std::bad_alloc&) {
    return Refused(PictureFailure::NoMemory);
  }

  const PictureView out = grown.Image.View();
  for (int32_t y = 0; y < text->Height; ++y) {
    const uint8_t* source = text->At(0, y);
    uint8_t* target = out.At(int32_t(left) + reach, int32_t(top) + reach + y);
    for (int32_t x = 0; x < text->Width; ++x)
      BlendPixelOver(target + x * PixelBytes, source + x * PixelBytes);
  }
  return grown;
}
