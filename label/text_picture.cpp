// The three passes that build TextImage: white text on a transparent image, an opaque
// tiled fill of the same size, and a byte-wise AND of the two.
#include "label/text_picture.h"

#include <malloc.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "codecs/bitmap_services.h"
#include "codecs/texture_loader.h"

namespace {

const ColourValue OpaqueWhite = 0xFFFFFFFFu;  // MakeRGBA(255, 255, 255, 255)
const ColourValue TransparentBlack = 0;
const std::string CantLoad = "Can't load ";
constexpr int KeptAllocationBytes = 64 << 20;  // blocks up to this size come from the heap

// Every pixel of FillImage takes the blue, green and red of the texture, tiled from the
// top-left corner; an icon cannot serve as a pattern and gives white.
void TileTexture() {
  const PixelBuffer* fill = BitmapPixelBuffer(RasterImageHandle(FillImage));
  if (!fill) return;
  const PixelBuffer* texture = BitmapPixelBuffer(RasterImageHandle(TextureImage));
  if (!texture) {
    BeginDrawing(ImageDrawingTarget(FillImage));
    FillBox(0, 0, fill->Width, fill->Height, OpaqueWhite);
    EndDrawing();
    return;
  }
  TileBitmapPattern(texture->Pixels, texture->Width, texture->Height, texture->Pitch,
                    texture->BytesPerPixel, fill->Pixels, fill->Width, fill->Height,
                    fill->Pitch);
}

// Sets the alpha of every FillImage pixel to 255 through the drawing's alpha-channel
// mode, which leaves the colours as they are: one box a row, the same bytes as a read and
// a one-pixel box for every pixel.
void MakeFillOpaque(int32_t width, int32_t height) {
  if (!BeginDrawing(ImageDrawingTarget(FillImage))) return;
  ApplyDrawingMode(DrawAlphaChannel);
  for (int32_t y = 0; y < height; ++y) FillBox(0, y, width, 1, MakeRGBA(0, 0, 0, 255));
  EndDrawing();
}

// Each byte of TextImage becomes itself AND the same byte of FillImage: white text takes
// the texture's colour and keeps its coverage as alpha, transparent pixels stay 0.
void CombineTextAndFill() {
  const PixelBuffer* text = BitmapPixelBuffer(RasterImageHandle(TextImage));
  const PixelBuffer* fill = BitmapPixelBuffer(RasterImageHandle(FillImage));
  if (!text || !fill || text->Width != fill->Width || text->Height != fill->Height) return;
  size_t bytes = static_cast<size_t>(text->Pitch) * static_cast<size_t>(text->Height);
  // Eight bytes at a time: the same AND of every byte, without a loop per byte.
  size_t i = 0;
  for (; i + sizeof(uint64_t) <= bytes; i += sizeof(uint64_t)) {
    uint64_t t, f;
    std::memcpy(&t, text->Pixels + i, sizeof t);
    std::memcpy(&f, fill->Pixels + i, sizeof f);
    t &= f;
    std::memcpy(text->Pixels + i, &t, sizeof t);
  }
  for (; i < bytes; ++i) text->Pixels[i] &= fill->Pixels[i];
}

}  // namespace

// The picture's size is the text's measure, grown here and only here: by the rows of ink
// above and below the cell, the text moved down by those above.
void MeasureTextImage(const DrawingTarget& target, FontHandle font, const std::string& text,
                      int32_t& width, int32_t& height, int32_t& textTop) {
  // The result of opening is not tested: with no drawing open the measures are 0.
  BeginDrawing(target);
  ApplyDrawingFont(font);
  width = MeasureTextWidth(text);
  height = MeasureTextHeight(text);
  int32_t above = 0, below = 0;
  MeasureTextInk(text, above, below);
  EndDrawing();
  textTop = height > 0 ? above : 0;
  if (height > 0) height = int32_t(std::min<int64_t>(int64_t(height) + above + below, INT32_MAX));
}

void ComposeTextImage(FontHandle font, const std::string& text, int32_t width, int32_t height,
                      int32_t textTop) {
  CreateRasterImage(TextImage, width, height, 32, TransparentBackground);

  BeginDrawing(ImageDrawingTarget(TextImage));
  ApplyDrawingMode(DrawAlphaBlend);
  ApplyDrawingFont(font);
  DrawTextAt(0, textTop, text, OpaqueWhite, TransparentBlack);
  EndDrawing();

  CreateRasterImage(FillImage, width, height, 32, TransparentBackground);
  TileTexture();
  MakeFillOpaque(width, height);
  CombineTextAndFill();

  // Colour glyphs keep their own colours, over the textured text.
  if (!RasterImageExists(TextImage) || !ColourGlyphsInColour()) return;
  BeginDrawing(ImageDrawingTarget(TextImage));
  ApplyDrawingFont(font);
  DrawColourGlyphsAt(0, textTop, text);
  EndDrawing();
}

TextPictureResult MakeTextPicture(const DrawingTarget& target, const std::string& face,
                                  int32_t size, const std::string& text,
                                  const std::string& path, int32_t& width, int32_t& height) {
  width = 0;
  height = 0;
  TextPictureResult prepared = PrepareTextPicture(face, size, path);
  if (prepared == TextPictureMade) DrawTextPicture(target, text, width, height);
  return prepared;
}

TextPictureResult PrepareTextPicture(const std::string& face, int32_t size,
                                     const std::string& path) {
  if (path.empty()) return TextFontNotMade;
  if (!OpenFontFace(TextFont, face, size)) return TextFontNotMade;
  if (!LoadRasterImage(TextureImage, path)) return TexturePathNotLoaded;
  return TextPictureMade;
}

TextPictureResult PrepareRequestedTextPicture(const std::string& font, int32_t size,
                                              const std::string& path, bool solid,
                                              ColourValue colour) {
  if (!solid && path.empty()) return TextFontNotMade;
  if (!OpenRequestedFontFace(TextFont, font, size)) return TextFontNotMade;
  if (solid) return CreateRasterImage(TextureImage, 1, 1, 24, colour) ? TextPictureMade : TexturePathNotLoaded;
  if (!LoadRasterImage(TextureImage, path)) return TexturePathNotLoaded;
  return TextPictureMade;
}

void DrawTextPicture(const DrawingTarget& target, const std::string& text, int32_t& width,
                     int32_t& height) {
  int32_t textTop = 0;
  MeasureTextImage(target, FontFaceHandle(TextFont), text, width, height, textTop);
  ComposeTextImage(FontFaceHandle(TextFont), text, width, height, textTop);
}

std::string TextPictureFailureText(TextPictureResult result, const std::string& face,
                                   const std::string& path) {
  return CantLoad + (result == TexturePathNotLoaded ? path : face);
}

void KeepFreedImageMemory() {
  mallopt(M_MMAP_THRESHOLD, KeptAllocationBytes);
  mallopt(M_TRIM_THRESHOLD, 2 * KeptAllocationBytes);
}
