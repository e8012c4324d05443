// The text picture, shared by the window and the command-line renderer: the text drawn
// white with its coverage as alpha on a transparent 32-bit picture, ANDed with an opaque
// fill that tiles the texture from the picture's top-left corner, or from the corner its
// frame gives (white for an icon).
//
// Facts, written once:
// - The picture is as wide as the text (advance plus overhang) grown by the columns of
//   ink before its left edge and past that width, and as high as its cell grown by the
//   rows of ink above and below it; the cell's top-left lies at (TextLeft, TextTop). A
//   text whose ink lies inside that box keeps the box's size, every byte the same.
// - Each byte of a text pixel ANDed with the fill pixel's (blue, green, red, 255): white
//   text takes the texture's colour and keeps its coverage as alpha, transparent pixels
//   stay 0.
// - A glyph paint changes the textured text before the colour glyphs: its alpha
//   multiplies every pixel's (rounded to the nearest, halves up), or its gradient, laid
//   over the frame's box (the whole text picture unless told; pixel centres,
//   gradient.h), gives each covered pixel its colour and its alpha times the coverage.
//   A pixel whose alpha becomes 0 is 0.
// - The texture's top-left pixel lies at the frame's texture corner (the picture's
//   top-left unless told), and repeats across and down from there, either way.
// - Colour glyphs, when kept in colour, are drawn over the textured text afterwards.
#pragma once

#include <cstdint>
#include <string>

#include "codecs/texture_loader.h"
#include "image/gradient.h"
#include "image/picture.h"
#include "text/fonts_text.h"

constexpr ColourValue OpaqueWhite = 0xFFFFFFFFu;  // MakeRGBA(255, 255, 255, 255)
constexpr ColourValue TransparentBlack = 0;

// What is done to the textured text beyond the texture: its alpha multiplied, or a
// gradient in place of the texture's colours (the texture is then white: an icon's).
struct GlyphPaint {
  uint8_t Alpha = 255;
  const Gradient* Fill = nullptr;
};

// Where a text picture lies in what its fill is laid over, in the picture's own
// coordinates: the corner the texture is tiled from, and the gradient's box (a box of no
// width: the picture itself). One line of a label of several lies in the frame of them
// all, so the fill runs on from line to line.
struct FillFrame {
  int64_t TextureX = 0, TextureY = 0;
  int64_t BoxLeft = 0, BoxTop = 0, BoxWidth = 0, BoxHeight = 0;
};

// The size of a text's picture, the row of its cell's top and the column of its left
// edge, and the columns of ink right of the text's width.
struct TextPictureSize {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t TextTop = 0;
  int32_t TextLeft = 0;
  int32_t TextRight = 0;
};

// The picture size of a laid-out text: 0 by 0 for an empty one. A text whose ink lies
// inside its box gets the box's size, TextTop and TextLeft 0.
TextPictureSize MeasureTextPicture(const LaidOutText& text);

// Draws the text white with its coverage as alpha on picture, its cell's top-left where
// the size puts it; colour glyphs are left out when colourInColour says they keep their
// colours.
void DrawWhiteText(const PictureView& picture, const LaidOutText& text, const TextPictureSize& size,
                   bool colourInColour);
// Fills a 32-bit fill picture with the texture tiled from its top-left corner (white for
// an icon), then makes it opaque through the alpha-channel mode, a row at a time.
void FillWithTexture(const PictureView& fill, const Texture& texture);
// Draws the colour glyphs in their own colours over the textured text, when they keep
// their colours.
void DrawColourGlyphs(const PictureView& picture, const LaidOutText& text,
                      const TextPictureSize& size, bool colourInColour);

// The whole text picture of a laid-out text at its measured size, the AND made in place
// with the texture tiled in the frame (no second picture), then the paint applied. Its
// failure says why there is none: a side of 0 (an empty text), beyond MaxImageSide, or
// no memory.
MadePicture MakeTextPicture(const LaidOutText& text, const TextPictureSize& size,
                            const Texture& texture, bool colourInColour,
                            const GlyphPaint& paint = GlyphPaint(), const FillFrame& frame = FillFrame());

// Every rendering frees and makes again images of a few megabytes (and libpng's zlib
// state on a save). Kept in the heap rather than handed back to the system, their memory
// is reused by the next rendering instead of being faulted in page by page again. Called
// once at start-up.
void KeepFreedImageMemory();
