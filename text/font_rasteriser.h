// The font rasteriser: fontconfig turns a face name into a font file as the desktop does,
// FreeType renders the glyphs and HarfBuzz places them, so advances and kerning are the
// face's own. Antialiasing and hinting follow what fontconfig configures for the match.
//
// Facts, written once:
// - A height request is signed: negative asks for an em size of |height| pixels, positive
//   for a cell height (ascent + descent) of that many pixels, 0 for ZeroHeightEmPixels.
//   Requests beyond MaxFontPixelHeight are refused.
// - Ascent and descent are the OS/2 table's usWinAscent and usWinDescent scaled to the
//   pixel size; a face without them uses hhea's ascender and descender.
// - A raster is 24 bits per pixel, the bytes blue, green, red, with the top row first;
//   Pitch is the bytes from one row to the next. A colour raster has four bytes a pixel,
//   blue, green, red and alpha, the colours premultiplied by the alpha.
// - Colour glyphs: a face with colour tables (CBDT/CBLC or sbix bitmaps, COLR layers) is
//   loaded in colour (FreeType's BGRA, premultiplied). A bitmap strike of such a face
//   serving as a fallback is drawn at the line's em: its advances, offsets, bitmap sizes
//   and bearings scaled by em / strike em, rounded to the nearest, and its pixels
//   area-averaged (each destination pixel the overlap-weighted mean of the source
//   pixels it covers, rounded).
// - A character the font's face lacks is drawn from a fallback face: the first face of
//   fontconfig's sorted list for the same request (FcFontSort) whose character set has
//   it, at the font's em size in pixels, with the rendering settings fontconfig gives
//   that face, on the font's baseline. Glyphs of any face may reach above the font's
//   ascent or below its descent; MeasureLineInk says how far.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "text/text_layout.h"

// The em in pixels for a height request of 0: the drawing's default font until a font is
// chosen, and a font asked for at 0 points.
constexpr int32_t ZeroHeightEmPixels = 16;
constexpr int32_t MaxFontPixelHeight = 2048;
// No font is made whose cell (ascent + descent) is taller than this, whatever its metrics.
constexpr int32_t MaxFontCellHeight = 2 * MaxFontPixelHeight;

struct RasterFont;

// The raster that text is drawn into.
struct TextRasterView {
  uint8_t* Pixels;
  int32_t Width;
  int32_t Height;
  int32_t Pitch;
};

// One glyph as HarfBuzz placed it, in 26.6 fixed-point pixels.
struct ShapedGlyph {
  uint32_t Glyph;
  uint32_t Cluster;  // the run's cluster value of the glyph
  int32_t XAdvance;
  int32_t XOffset;
  int32_t YOffset;
};

// A font from a face name and a height request, weight 400 and upright; null when none
// can be made.
RasterFont* CreateRasterFont(const std::string& face, int32_t height);
// A font from a fontconfig pattern ("DejaVu Sans:bold", "Noto Sans:style=Light Italic")
// and a height request, which replaces the pattern's own sizes. A number after
// "weight=" is on the OpenType scale (400 regular, 700 bold), as fonts and CSS give it;
// fontconfig's names (bold, light) keep their meaning. A pattern that names a file
// ("file=PATH:index=N", as fontconfig writes a face) makes that file's font. Null when
// the pattern does not parse or no font can be made.
RasterFont* CreateRasterFontFromPattern(const std::string& pattern, int32_t height);
// A font from the face at index of a font file (TrueType, OpenType, a collection), drawn
// with the rendering settings fontconfig gives a request for that face. Null when the
// file is no font or holds no face at that index.
RasterFont* CreateRasterFontFromFile(const std::string& file, int32_t index, int32_t height);
// What fontconfig gave in place of the face a font was asked for: empty when it is that
// face (one of its family names is a family asked for, and the style, weight, width and
// slant asked for are its own, italic and oblique alike), else the face's family, with
// its style when the family was right. Empty for a font made from a file.
std::string RasterFontSubstitute(const RasterFont* font);
// Every family and style fontconfig has that match a pattern (all for an empty one), one
// "Family: Style" line each, sorted, each line once. False when the pattern does not
// parse.
bool ListFontStyles(const std::string& pattern, std::vector<std::string>& lines);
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

// The glyphs of a UTF-8 text as HarfBuzz shapes it in the font's face alone, script and
// direction guessed from the text; invalid bytes become U+FFFD.
std::vector<ShapedGlyph> ShapeRasterText(const RasterFont* font, const std::string& text);
// Draws a line laid out in font (text_layout.h) white on black with its cell's top-left
// at (x, y) and the baseline the ascent below: the cell (the line's width by the cell
// height) is painted black, then the glyphs are drawn white. antialias 0 draws one-bit
// glyphs whatever fontconfig says. Colour glyphs (emoji) count by their alpha, or with
// colourApart are left out, for RasteriseLineColour. Nothing is written outside the
// raster. Returns the line's width.
int32_t RasteriseLine(const RasterFont* font, const TextLine& line, int64_t x, int64_t y,
                      int antialias, int colourApart, const TextRasterView& raster);
// Draws only the colour glyphs of the line, each in its own colours, source over onto a
// raster of premultiplied blue, green, red and alpha (Pitch bytes a row, four a pixel),
// at the places RasteriseLine gives them. Returns how many it drew.
int32_t RasteriseLineColour(const RasterFont* font, const TextLine& line, int64_t x, int64_t y,
                            const TextRasterView& raster);
// Whether a line has a glyph in colour.
int LineHasColourGlyphs(const TextLine& line);

// The rows of ink a line laid out in font reaches above its cell's top (above) and below
// its bottom (below), as RasteriseLine draws it with antialiasing; 0 and 0 when its ink
// lies inside the cell.
void MeasureLineInk(const RasterFont* font, const TextLine& line, int32_t& above,
                    int32_t& below);

// What the layout asks of the fonts.
// Whether the font's face has a glyph for a character.
int RasterFontHasCharacter(const RasterFont* font, uint32_t codePoint);
// Which faces a fallback may come from: any, only colour faces (fontconfig's FC_COLOR,
// for emoji presentation) or only the others (text presentation).
enum FacePresentation { AnyFace, ColourFace, TextFace };
// The fallback font for characters the font's face lacks: the first face in the font's
// fallback order that has all of them (of the presentation asked for), made at the
// font's em size and kept while the font lives. Null when no other face has them all
// (or font is itself a fallback).
const RasterFont* FallbackRasterFont(const RasterFont* font, const uint32_t* codePoints,
                                     size_t count, FacePresentation presentation = AnyFace);
// Whether the font's face has colour glyphs.
int RasterFontIsColour(const RasterFont* font);
// Shapes the code points [start, start + count) of a text of length code points, the rest
// serving as context, right to left or left to right, in a script (a HarfBuzz script
// tag, 0 for none). The glyphs come in visual order. False when they cannot be had.
bool ShapeRasterRun(const RasterFont* font, const uint32_t* text, size_t length, size_t start,
                    size_t count, int rightToLeft, uint32_t script,
                    std::vector<ShapedGlyph>& glyphs,
                    const std::vector<OpenTypeFeature>& features = {});

// The layout options a font's texts are measured and drawn with (none when a font is
// made); RasterTextAdvance and RasteriseText lay out with them.
void SetRasterFontLayout(RasterFont* font, const TextLayoutOptions& options);
const TextLayoutOptions& RasterFontLayout(const RasterFont* font);
