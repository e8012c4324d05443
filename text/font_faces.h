// Fonts: a face that fontconfig matched (font_matching.h), opened by FreeType and sized
// from a height request, with its metrics and the layout options it is drawn with.
//
// Facts, written once:
// - A height request is signed: negative asks for an em size of |height| pixels, positive
//   for a cell height (ascent + descent) of that many pixels, 0 for ZeroHeightEmPixels.
//   Requests beyond MaxFontPixelHeight are refused. A request is given in 64ths of a
//   pixel (FontHeight26), so that a fractional size is asked for as it is; a whole-pixel
//   request n is FontHeight26{64 x n} and sizes the font as a whole one always has.
//   fontconfig matches on the request rounded to whole pixels, halves away from zero.
// - Ascent and descent are the OS/2 table's usWinAscent and usWinDescent scaled to the
//   pixel size; a face without them uses hhea's ascender and descender.
// - A colour face of bitmap strikes only (CBDT, sbix) is drawn at the em the request
//   makes, chosen or a fallback alike: the strike nearest that em (or, for a cell height,
//   the strike whose cell is nearest it) scaled by em / the strike's ppem, its ascent and
//   descent the strike's scaled so, rounded to the nearest pixel. Any other bitmap face
//   is drawn at its strike nearest the request, unscaled.
#pragma once

#include <cstdint>
#include <string>

#include "text/text_line.h"

// The em in pixels for a height request of 0: the drawing's default font until a font is
// chosen, and a font asked for at 0 points.
constexpr int32_t ZeroHeightEmPixels = 16;
constexpr int32_t MaxFontPixelHeight = 2048;
// No font is made whose cell (ascent + descent) is taller than this, whatever its metrics.
constexpr int32_t MaxFontCellHeight = 2 * MaxFontPixelHeight;

// A height request in 64ths of a pixel (26.6), signed as the facts say. A type of its
// own, so that a whole-pixel height is never taken for one by mistake.
struct FontHeight26 {
  int64_t Value;
};
constexpr int64_t FontHeightUnitsPerPixel = 64;

// The request of a whole number of pixels.
constexpr FontHeight26 WholePixelHeight(int32_t height) { return FontHeight26{height * FontHeightUnitsPerPixel}; }

// A font from a face name and a height request, weight 400 and upright; null when none
// can be made.
RasterFont* CreateRasterFont(const std::string& face, FontHeight26 height);
// A font from a fontconfig pattern ("DejaVu Sans:bold", "Noto Sans:style=Light Italic")
// and a height request, which replaces the pattern's own sizes. A number after
// "weight=" is on the OpenType scale (400 regular, 700 bold), as fonts and CSS give it;
// fontconfig's names (bold, light) keep their meaning. A pattern that names a file
// ("file=PATH:index=N", as fontconfig writes a face) makes that file's font. Null when
// the pattern does not parse or no font can be made.
RasterFont* CreateRasterFontFromPattern(const std::string& pattern, FontHeight26 height);
// A font from the face at index of a font file (TrueType, OpenType, a collection), drawn
// with the rendering settings fontconfig gives a request for that face. Null when the
// file is no font or holds no face at that index.
RasterFont* CreateRasterFontFromFile(const std::string& file, int32_t index, FontHeight26 height);
// The same at a whole-pixel height request.
inline RasterFont* CreateRasterFont(const std::string& face, int32_t height) {
  return CreateRasterFont(face, WholePixelHeight(height));
}
inline RasterFont* CreateRasterFontFromPattern(const std::string& pattern, int32_t height) {
  return CreateRasterFontFromPattern(pattern, WholePixelHeight(height));
}
inline RasterFont* CreateRasterFontFromFile(const std::string& file, int32_t index, int32_t height) {
  return CreateRasterFontFromFile(file, index, WholePixelHeight(height));
}
// What fontconfig gave in place of the face a font was asked for: empty when it is that
// face (one of its family names is a family asked for, and the style, weight, width and
// slant asked for are its own, italic and oblique alike), else the face's family, with
// its style when the family was right. Empty for a font made from a file.
std::string RasterFontSubstitute(const RasterFont* font);
// Whether that substitute is the stand-in fontconfig's configuration names for the family
// asked for (ConfiguredStandIn in font_coverage.h).
bool RasterFontSubstituteIsStandIn(const RasterFont* font);
void ReleaseRasterFont(RasterFont* font);
// Frees the rasteriser's caches (font matches, faces); fonts still held keep their faces.
void ReleaseFontRasteriser();

int RasterFontIsItalic(const RasterFont* font);
int32_t RasterFontAscent(const RasterFont* font);
// Ascent + descent: the height of every text's cell.
int32_t RasterFontCellHeight(const RasterFont* font);
// The font file fontconfig matched, and the family name inside it.
std::string RasterFontFile(const RasterFont* font);
std::string RasterFontFamily(const RasterFont* font);
// Whether the font's face has colour glyphs.
int RasterFontIsColour(const RasterFont* font);

// The layout options a font's texts are measured and drawn with (none when a font is
// made); the text drawing lays the font's texts out with them.
void SetRasterFontLayout(RasterFont* font, const TextLayoutOptions& options);
const TextLayoutOptions& RasterFontLayout(const RasterFont* font);
