// Fonts, laid-out texts, and the measuring and drawing of text on a picture. Glyphs come
// from the platform's font rasteriser (fontconfig, FreeType, HarfBuzz); what is done with
// its advance widths, cell heights and white-on-black coverage is here.
//
// Facts, written once:
// - A font's height in pixels from a size in points: -MulDiv(size, dpi, 72). Negative
//   asks for an em height, positive for a cell height, 0 for the rasteriser's default.
// - A font's ItalicOverhang: 0 for an upright font; for an italic one, "H" rasterised
//   without antialiasing into a black raster twice its advance wide, the rightmost lit
//   column n in the cell's rows gives n - advance + 2.
// - A text's width is its advance plus the overhang, its height the cell height; both 0
//   for an empty text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/picture.h"
#include "text/font_size.h"
#include "text/text_layout.h"

struct RasterFont;

// The dpi of a standard display, where nothing else is known.
constexpr int32_t StandardDisplayDpi = 96;

// A font made from a face and a size: the rasteriser's font and its overhang, released
// with it. Move-only; an empty one (default-made, moved from, or a font that could not be
// made) measures and draws nothing.
class Font {
 public:
  Font() = default;
  ~Font();
  Font(Font&& other) noexcept;
  Font& operator=(Font&& other) noexcept;
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  explicit operator bool() const { return Raster_ != nullptr; }
  const RasterFont* Raster() const { return Raster_; }
  int32_t ItalicOverhang() const { return Overhang_; }
  // The height of every text's cell; 0 for an empty font.
  int32_t CellHeight() const;
  // The layout options (OpenType features, letter spacing) its texts are laid out with
  // from now on.
  void SetLayout(const TextLayoutOptions& options);
  // What fontconfig gave in place of the face asked for; empty when it is that face
  // (RasterFontSubstitute) or the font is empty.
  std::string Substitute() const;
  // Whether that substitute is the stand-in fontconfig's configuration names for it.
  bool SubstituteIsStandIn() const;

  // Takes over a rasteriser's font (null gives an empty font).
  static Font Adopt(RasterFont* font);

 private:
  RasterFont* Raster_ = nullptr;
  int32_t Overhang_ = 0;
};

// A font from a face name and a size in points at dpi: weight 400, upright. Empty when
// the rasteriser makes none or the height is beyond what it makes.
Font MakeFont(const std::string& face, int32_t size, int32_t dpi);
// A font as glimmet-render's --font names it: a font file (FILE, or FILE:index=N for a
// face of a collection), a fontconfig pattern ("DejaVu Sans:bold"), or a face name, which
// MakeFont's own rule makes (weight 400, upright).
Font MakeRequestedFont(const std::string& font, int32_t size, int32_t dpi);
// The same at a size in points or pixels on a display of StandardDisplayDpi, fractional
// ones to the 64th of a pixel (font_size.h); a whole number of points gives the font
// MakeRequestedFont gives at that many points.
Font MakeRequestedFont(const std::string& font, const FontSize& size);
// The largest size in points MakeFont accepts at dpi; a negative size (a cell height) is
// accepted down to minus this.
int32_t LargestFontSize(int32_t dpi);

// A text laid out once in a font, for measuring and drawing it: the line, its measures
// and the ink it reaches beyond its box (the width by the cell height). It points into its
// font, which must outlive it.
struct LaidOutText {
  const RasterFont* Font = nullptr;  // null when nothing is drawn: empty or not laid out
  TextLine Line;
  int32_t Overhang = 0;  // the font's ItalicOverhang
  int32_t Width = 0;     // overhang + advance; 0 for an empty text or one not laid out
  int32_t Height = 0;    // the cell height; 0 for an empty text
  int32_t InkAbove = 0;  // rows of ink above the cell's top and below its bottom
  int32_t InkBelow = 0;
  int32_t InkLeft = 0;   // columns of ink before the cell's left edge and past the width
  int32_t InkRight = 0;
};
// The extra advances widen the line at the characters they name (a justified line); a
// direction other than FirstStrong is the line's paragraph's (a line wrapped out of it).
LaidOutText LayOutLine(const Font& font, const std::string& text,
                       const std::vector<ExtraAdvance>& extras = {},
                       TextDirection direction = TextDirection::FirstStrong);
// The advance of a text laid out in font, whole pixels, as LayOutLine's Line.Width: the
// layout alone, without measuring the ink (0 when it cannot be laid out).
int64_t TextAdvance(const Font& font, const std::string& text,
                    TextDirection direction = TextDirection::FirstStrong);

// Draws a laid-out text rasterised white on black, blended onto target in the mode with
// the front colour, the cell's top-left at (x, y): within its ink columns before x, the
// advance width (plus a positive overhang) or the width and its ink columns past it,
// whichever reaches further, and the cell and its ink rows, clipped on all four sides. The raster
// is the call's own. Colour glyphs count as coverage, or with colourApart are left out
// for DrawColourGlyphsAt. Returns the x just after the text (x when nothing is drawn: an
// empty text, or no memory for the raster).
int32_t DrawTextAt(const PictureView& target, uint32_t mode, const LaidOutText& text, int32_t x,
                   int32_t y, ColourValue front, ColourValue back, bool colourApart);
// Draws the colour glyphs of a laid-out text in their own colours, source over what the
// target holds (straight alpha on a 32-bit target), with the cell's top-left at (x, y),
// within the columns and rows DrawTextAt draws in.
void DrawColourGlyphsAt(const PictureView& target, const LaidOutText& text, int32_t x, int32_t y);

// a x b / c in 64 bits, rounded to the nearest integer, halves away from zero; -1 when c
// is 0 or the result does not fit (as the Windows call of the same name).
int32_t MulDiv(int32_t a, int32_t b, int32_t c);

// The blend of one premultiplied colour pixel (blue, green, red, alpha) onto a target
// pixel of 3 or 4 bytes, as DrawColourGlyphsAt does it.
void BlendColourPixel(uint8_t* pixel, int32_t bytesPerPixel, const uint8_t* colour);

// The blend of one raster pixel (the bytes blue, green, red) onto one target pixel of
// 3 or 4 bytes, as DrawTextAt does it in the given mode with the given front colour.
void BlendTextPixel(uint8_t* pixel, int32_t bytesPerPixel, uint32_t mode,
                    const uint8_t* rasterPixel, ColourValue front);

