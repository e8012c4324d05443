// A label's picture beyond the text picture: an outline under the glyphs, a shadow under
// both, a transparent border around them, and the source-over blend that stacks them.
//
// Facts, written once:
// - Layers, bottom to top: the shadow, the outline, the text picture. Each is blended
//   source-over with straight alpha: a = As + Ad x (255 - As) / 255, and each colour
//   channel (Cs x As x 255 + Cd x Ad x (255 - As)) / (a x 255), rounded half up; a pixel
//   over a transparent one is itself, byte for byte, and a transparent pixel changes
//   nothing.
// - The outline is the stroke of the glyphs' coverage (outline.h; the text picture's
//   alpha unless a coverage is given) in one colour, or in a texture tiled from the
//   frame's corner, the text picture's top-left unless told (an icon gives white).
//   It covers what the stroke covers beyond the glyphs: at a pixel the glyphs cover G
//   and the stroke S (S >= G, 0 to 255), its coverage is the share of the part the
//   glyphs leave open, (S - G) / (255 - G) rounded half up (none where G is 255), and
//   its alpha that times the colour's; a texture takes the colour's place but not its
//   alpha, so "4:#00000080" with a texture is that texture at half alpha. The text over it then
//   has the stroke's own alpha, S, for an opaque outline, and as the width goes to 0
//   (S to G) the label goes to the plain one.
// - The shadow is the coverage of the text and its outline (the stroke where there is
//   one, else the glyphs' coverage), moved by (X, Y) pixels, blurred (shadow.h), its alpha
//   times the colour's.
// - The picture grows by the stroke's reach on every side, then as far as the shadow
//   reaches beyond that on each side, then by the padding; nothing is cut, and the text
//   picture keeps its pixels wherever nothing lies under it.
#pragma once

#include <cstdint>

#include "image/picture.h"

struct Texture;

constexpr ColourValue DefaultOutlineColour = 0xFF000000u;  // black
constexpr ColourValue DefaultShadowColour = 0x80000000u;   // black at half alpha
// The widest border and the longest shadow offset accepted, in pixels.
constexpr int32_t MaxLabelPadding = 4096;
constexpr int32_t MaxShadowOffset = 4096;

// Sides of the padding, in the order the command line takes them.
enum LabelSide { TopSide, RightSide, BottomSide, LeftSide, LabelSides };

struct LabelStyle {
  double OutlineWidth = 0;  // 0: no outline
  ColourValue OutlineColour = DefaultOutlineColour;
  const Texture* OutlineTexture = nullptr;  // a texture that fills the stroke, or none
  bool Shadow = false;
  int32_t ShadowX = 0;
  int32_t ShadowY = 0;
  double ShadowBlur = 0;
  ColourValue ShadowColour = DefaultShadowColour;
  int32_t Padding[LabelSides] = {0, 0, 0, 0};
};

// Whether the style changes nothing: no outline, no shadow, no padding.
bool LabelStyleIsPlain(const LabelStyle& style);

// Blends one 32-bit pixel (blue, green, red, alpha) source-over onto another.
void BlendPixelOver(uint8_t* target, const uint8_t* source);

// How far the decoration grows a text picture: the stroke's reach on every side, then,
// beyond the outline's box, the shadow's reach and the padding on each side.
struct LabelGrowth {
  int32_t Reach = 0;
  int64_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};
LabelGrowth DecorationGrowth(const LabelStyle& style);

// A point in a picture's coordinates, which may lie outside it.
struct TexturePoint {
  int64_t X = 0, Y = 0;
};

// What the decoration takes from the text beside its picture, in the text picture's
// coordinates: the glyphs' coverage, as the alpha of a picture of the same size, when
// the text picture's own alpha is not it (a translucent fill; null: it is), and the
// corner the outline's texture is tiled from.
struct LabelDecorationFrame {
  const PictureView* Coverage = nullptr;
  int64_t TextureX = 0, TextureY = 0;
};

// The 32-bit text picture outlined, shadowed and padded as the style says (itself for a
// plain style). Its failure is TooLarge when the picture would be larger than
// MaxImageSide on a side, NoMemory when the memory cannot be had, BadSize for a picture
// that is not 32 bits or a coverage of another size.
MadePicture DecorateLabelPicture(Picture text, const LabelStyle& style,
                                 const LabelDecorationFrame& frame = LabelDecorationFrame());
