// Text pictures read straight from the font files with FreeType, to check where the
// program puts glyphs and what coverage it gives them. Nothing here goes through the
// program's rasteriser: fontconfig names the file and its rendering settings, FreeType
// loads and renders each glyph, and the placement follows the face's own numbers.
//
// Facts used here:
// - A text of plain ASCII whose pairs the face does not kern and whose letters form no
//   ligature is laid out glyph by glyph: the pen starts at the cell's left edge and
//   moves by each glyph's FreeType advance (FT_Get_Advance with the load flags), kept in
//   1/64 pixels; a glyph's origin is the pen rounded to the nearest pixel, halves up.
// - The baseline lies the ascent below the cell's top; ascent and descent are the OS/2
//   table's usWinAscent and usWinDescent scaled to the em, rounded to the nearest pixel,
//   halves away from zero. The cell is the rounded sum of the advances wide and ascent
//   plus descent high.
// - Sub-pixel bitmaps hold one byte per stripe, left to right (LCD) or top to bottom
//   (LCD_V); the screen's order says which stripe is red. Where glyph bitmaps overlap,
//   the brighter value of each channel counts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_LCD_FILTER_H

// How glyphs are loaded and rendered.
struct ReferenceRendering {
  int32_t LoadFlags = FT_LOAD_DEFAULT;
  FT_Render_Mode Mode = FT_RENDER_MODE_NORMAL;
  bool Bgr = false;  // stripes in blue-green-red order
  FT_LcdFilter Filter = FT_LCD_FILTER_DEFAULT;
};

// A 24-bit raster, the bytes blue, green, red, top row first, all black when made.
struct ReferenceRaster {
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<uint8_t> Bytes;
  ReferenceRaster(int32_t width, int32_t height);
  const uint8_t* At(int32_t x, int32_t y) const;
  // K = (r + g + b) x 255 / 765, truncated; 0 outside the raster.
  uint8_t Coverage(int64_t x, int64_t y) const;
};

// One face at one em size, opened by FreeType on a library of its own.
struct ReferenceFont {
  std::string File;
  int Index = 0;
  int32_t Em = 0;
  int32_t Ascent = 0;
  int32_t Descent = 0;
  bool Italic = false;
  ReferenceRendering Rendering;
  FT_Library Library = nullptr;
  FT_Face Face = nullptr;

  ReferenceFont() = default;
  ReferenceFont(const ReferenceFont&) = delete;
  ReferenceFont& operator=(const ReferenceFont&) = delete;
  ~ReferenceFont();

  // The file at an em of em pixels. False (with the reason in Error) when FreeType does
  // not open it or it has no OS/2 table.
  bool Open(const std::string& file, int index, int32_t em, const ReferenceRendering& rendering);
  // The face fontconfig matches for a family (weight 400, upright, the em as pixel size),
  // rendered as fontconfig configures that match.
  bool Match(const std::string& family, int32_t em);
  int32_t CellHeight() const { return Ascent + Descent; }

  // The advance of a text in whole pixels. -1 (with Error set) when the text does not
  // suit: a byte outside ASCII, a character the face lacks, or a kerned pair.
  int32_t Advance(const std::string& text);
  // A text shaped whole by HarfBuzz on this face with its load flags (script and direction
  // guessed from the text): each glyph and its x (pen plus offset), and the pen's end, in
  // 26.6 pixels.
  struct ShapedGlyph {
    uint32_t Glyph;
    int64_t X26;
  };
  std::vector<ShapedGlyph> Shape(const std::string& text, int64_t& advance26);
  // Draws the text's glyphs white on black with the top-left of its cell at (x, y),
  // painting nothing else; pixels outside the raster are lost. A different rendering
  // (one-bit glyphs for the italic probe, say) may be asked for. False when a glyph
  // does not load or render.
  bool Draw(const std::string& text, int64_t x, int64_t y, ReferenceRaster& raster);
  bool Draw(const std::string& text, int64_t x, int64_t y, const ReferenceRendering& rendering,
            ReferenceRaster& raster);

  // The coverage Draw gives a text over its cell widened on the left and right to every
  // column its glyphs' ink reaches: the picture of a text none of whose ink is cut.
  struct WholeCoverage {
    int32_t Width = 0, Height = 0;
    int32_t Left = 0, Right = 0;  // columns with ink left and right of the cell
    std::vector<uint8_t> K;       // Width x Height, top row first
  };
  // Empty (with Error set) when the text does not suit Advance or Draw.
  WholeCoverage CoverageOfWholeInk(const std::string& text);

  std::string Error;

 private:
  bool Glyphs(const std::string& text, std::vector<FT_UInt>& glyphs);
};

// The rendering fontconfig configures for a match, read as the desktop's text renderers
// read it: no antialiasing gives one-bit glyphs (the mono hinter when hinted); slight
// hinting the light hinter; a sub-pixel order the LCD modes with fontconfig's filter.
ReferenceRendering RenderingOfMatch(const std::string& family, int32_t em);

// Which faces of fontconfig's list count: all, the colour faces (FC_COLOR), those of them
// without outlines (bitmap strikes only, as CBDT and sbix faces are) or the others.
enum class FaceKind { Any, Colour, ColourBitmap, Text };
struct SortedFace {
  std::string File;  // empty when no face has them
  int Index = 0;
  std::string Family;
};
// The first face of fontconfig's sorted list (FcFontSort, untrimmed) for the request the
// rasteriser makes of a family at an em of pixels (weight 400, upright) whose character
// set has every character, among the faces of that kind.
SortedFace FirstSortedFace(const std::string& family, int32_t em,
                           const std::vector<uint32_t>& characters, FaceKind kind);

// A colour glyph as FreeType gives it at a bitmap face's strike nearest an em (the strike
// whose ppem is nearest): its BGRA bitmap (premultiplied), bearing and advance, and the
// strike's ppem, ascender and descender (positive below the baseline).
struct ColourStrikeGlyph {
  int32_t Width = 0, Height = 0, Left = 0, Top = 0;
  int64_t Advance26 = 0;
  int32_t StrikeEm = 0;
  int64_t Ascender26 = 0, Descender26 = 0;
  std::vector<double> Pixels;  // blue, green, red, alpha
  // A length of the strike at an em of em pixels: scaled by em / StrikeEm, rounded to the
  // nearest pixel.
  int32_t Scaled(double length, double em) const;
  // The strike's cell at an em of em pixels: its ascender and descender scaled, each
  // rounded to the nearest pixel.
  int32_t CellAt(double em) const;
};
// The glyph of character c in the face at index of file, at the strike nearest em pixels.
// False when the face has no strike or the glyph is not in colour there.
bool LoadColourStrikeGlyph(const std::string& file, int index, uint32_t c, double em,
                           ColourStrikeGlyph& g);
