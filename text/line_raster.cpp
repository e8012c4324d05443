// Line rasterising over FreeType: a laid-out line drawn white on black into a raster, its
// colour glyphs drawn apart in their own colours, and the rows of ink it reaches beyond
// its cell, so that ink is never cut.
//
// Facts used here (the interface is described in line_raster.h):
// - Sub-pixel (LCD) bitmaps hold three bytes per pixel, red, green, blue in the order of
//   the screen's stripes; LCD_V bitmaps three rows per pixel row.
// - Glyphs are drawn at whole pixels: each glyph's 26.6 place rounded, halves up, so a
//   glyph's rendering is the same wherever it stands. A font renders each glyph once per
//   mode and keeps it (RasterFont::Drawn): the ink a line measures is the lit rows of the
//   renderings its drawing then copies.
#include "text/line_raster.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "text/font_faces.h"
#include "text/raster_font.h"

#include FT_OUTLINE_H

namespace {

// Pixels around a glyph's outline box that rendering may still touch (LCD filtering).
constexpr int32_t RenderMargin = 8;
// The bytes of rendered glyphs a font keeps (a glyph at 64 points takes about 4 KiB).
constexpr size_t MaxDrawnGlyphBytes = 8 << 20;

// Lights a raster pixel to at least the given channel values (blue, green, red).
void LightPixel(const TextRasterView& raster, int64_t x, int64_t y, uint8_t red, uint8_t green,
                uint8_t blue) {
  if (x < 0 || y < 0 || x >= raster.Width || y >= raster.Height) return;
  uint8_t* p = raster.Pixels + size_t(y) * size_t(raster.Pitch) + size_t(x) * 3;
  p[0] = std::max(p[0], blue);
  p[1] = std::max(p[1], green);
  p[2] = std::max(p[2], red);
}

// Copies a rendered glyph bitmap onto the raster with its top-left at (left, top); the
// parts outside the raster are lost.
void DrawGlyphBitmap(const FT_Bitmap& bitmap, int bgr, int64_t left, int64_t top,
                     const TextRasterView& raster) {
  const unsigned char* rows = bitmap.buffer;
  if (!rows) return;
  const int64_t pitch = bitmap.pitch;
  switch (bitmap.pixel_mode) {
    case FT_PIXEL_MODE_MONO:
      for (unsigned r = 0; r < bitmap.rows; ++r)
        for (unsigned c = 0; c < bitmap.width; ++c)
          if (rows[r * pitch + c / 8] & (0x80 >> (c % 8)))
            LightPixel(raster, left + c, top + r, 255, 255, 255);
      break;
    case FT_PIXEL_MODE_GRAY: {
      // The common case, clipped once instead of at every pixel.
      const int64_t r0 = std::max<int64_t>(0, -top), c0 = std::max<int64_t>(0, -left);
      const int64_t r1 = std::min<int64_t>(bitmap.rows, raster.Height - top);
      const int64_t c1 = std::min<int64_t>(bitmap.width, raster.Width - left);
      if (c0 >= c1) break;
      for (int64_t r = r0; r < r1; ++r) {
        const unsigned char* source = rows + r * pitch;
        uint8_t* p = raster.Pixels + size_t(top + r) * size_t(raster.Pitch) + size_t(left + c0) * 3;
        for (int64_t c = c0; c < c1; ++c, p += 3) {
          const uint8_t v = source[c];
          if (!v) continue;
          p[0] = std::max(p[0], v);
          p[1] = std::max(p[1], v);
          p[2] = std::max(p[2], v);
        }
      }
      break;
    }
    case FT_PIXEL_MODE_LCD:
      for (unsigned r = 0; r < bitmap.rows; ++r)
        for (unsigned c = 0; c + 2 < bitmap.width; c += 3) {
          const unsigned char* s = rows + r * pitch + c;
          LightPixel(raster, left + c / 3, top + r, bgr ? s[2] : s[0], s[1], bgr ? s[0] : s[2]);
        }
      break;
    case FT_PIXEL_MODE_LCD_V:
      for (unsigned r = 0; r + 2 < bitmap.rows; r += 3)
        for (unsigned c = 0; c < bitmap.width; ++c) {
          const uint8_t a = rows[r * pitch + c], g = rows[(r + 1) * pitch + c],
                        b = rows[(r + 2) * pitch + c];
          LightPixel(raster, left + c, top + r / 3, bgr ? b : a, g, bgr ? a : b);
        }
      break;
    case FT_PIXEL_MODE_BGRA:
      // A colour glyph counts by its coverage only.
      for (unsigned r = 0; r < bitmap.rows; ++r)
        for (unsigned c = 0; c < bitmap.width; ++c) {
          const uint8_t v = rows[r * pitch + c * 4 + 3];
          if (v) LightPixel(raster, left + c, top + r, v, v, v);
        }
      break;
    default:
      break;
  }
}

// Paints the rectangle [x, x + w) x [y, y + h), clipped to the raster, black.
void ClearRect(const TextRasterView& raster, int64_t x, int64_t y, int64_t w, int64_t h) {
  const int64_t x0 = std::max<int64_t>(x, 0), x1 = std::min<int64_t>(x + w, raster.Width);
  const int64_t y0 = std::max<int64_t>(y, 0), y1 = std::min<int64_t>(y + h, raster.Height);
  if (x0 >= x1) return;
  for (int64_t r = y0; r < y1; ++r)
    std::memset(raster.Pixels + size_t(r) * size_t(raster.Pitch) + size_t(x0) * 3, 0,
                size_t(x1 - x0) * 3);
}

// Readies a font's face for drawing its glyphs: its size made active, the load flags
// and render mode worked out (antialias 0 makes one-bit glyphs, with the mono hinter
// when the font is hinted at all), the LCD filter of its settings set for sub-pixel
// modes. Returns the face.
FT_Face DrawIn(const RasterFont* font, int antialias, int32_t& loadFlags,
               FT_Render_Mode& mode) {
  FT_Face face = ActiveFace(font);
  loadFlags = font->Settings.LoadFlags;
  mode = font->Settings.Mode;
  if (!antialias) {
    const int32_t targetBits = FT_LOAD_TARGET_(15);
    const int hinted = !(loadFlags & FT_LOAD_NO_HINTING);
    loadFlags = (loadFlags & ~targetBits) | (hinted ? FT_LOAD_TARGET_MONO : 0);
    mode = FT_RENDER_MODE_MONO;
  }
  if (mode == FT_RENDER_MODE_LCD || mode == FT_RENDER_MODE_LCD_V)
    FT_Library_SetLcdFilter(font->Context->Library, font->Settings.Filter);
  return face;
}

// A colour picture's alpha as white coverage, its top-left at (left, top).
void DrawColourAsCoverage(const ColourGlyph& colour, int64_t left, int64_t top,
                          const TextRasterView& raster) {
  for (int32_t r = 0; r < colour.Height; ++r)
    for (int32_t c = 0; c < colour.Width; ++c) {
      const uint8_t a = colour.Pixels[(size_t(r) * size_t(colour.Width) + size_t(c)) * 4 + 3];
      if (a) LightPixel(raster, left + c, top + r, a, a, a);
    }
}

// A colour picture over a premultiplied BGRA raster, source over: each byte becomes
// the picture's plus the raster's x (255 - the picture's alpha) / 255, rounded.
void DrawColourOver(const ColourGlyph& colour, int64_t left, int64_t top,
                    const TextRasterView& raster) {
  for (int32_t r = 0; r < colour.Height; ++r) {
    const int64_t y = top + r;
    if (y < 0 || y >= raster.Height) continue;
    for (int32_t c = 0; c < colour.Width; ++c) {
      const int64_t x = left + c;
      if (x < 0 || x >= raster.Width) continue;
      const uint8_t* s = colour.Pixels.data() + (size_t(r) * size_t(colour.Width) + size_t(c)) * 4;
      if (!s[3]) continue;
      uint8_t* d = raster.Pixels + size_t(y) * size_t(raster.Pitch) + size_t(x) * 4;
      for (int k = 0; k < 4; ++k)
        d[k] = uint8_t(std::min(255, s[k] + (d[k] * (255 - s[3]) + 127) / 255));
    }
  }
}

// The lit box of a rendered glyph bitmap, rows [top, bottom) and columns [left, right) in
// pixels from its top-left; an empty box when no byte of its coverage (or a colour
// bitmap's alpha) is set. A sub-pixel bitmap's pixel is lit when any of its stripes is.
void LitBox(const FT_Bitmap& bitmap, int32_t& top, int32_t& bottom, int32_t& left,
            int32_t& right) {
  top = bottom = left = right = 0;
  if (!bitmap.buffer) return;
  const int64_t pitch = bitmap.pitch;
  const int32_t perRow = bitmap.pixel_mode == FT_PIXEL_MODE_LCD_V ? 3 : 1;
  const int32_t perColumn = bitmap.pixel_mode == FT_PIXEL_MODE_LCD ? 3 : 1;
  int32_t first = -1, last = -1, leftmost = INT32_MAX, rightmost = -1;
  for (unsigned r = 0; r < bitmap.rows; ++r) {
    const unsigned char* row = bitmap.buffer + int64_t(r) * pitch;
    int32_t rowFirst = -1, rowLast = -1;
    for (unsigned c = 0; c < bitmap.width; ++c) {
      bool lit;
      switch (bitmap.pixel_mode) {
        case FT_PIXEL_MODE_MONO: lit = row[c / 8] & (0x80 >> (c % 8)); break;
        case FT_PIXEL_MODE_BGRA: lit = row[c * 4 + 3] != 0; break;
        default: lit = row[c] != 0; break;  // one byte a pixel or a stripe
      }
      if (!lit) continue;
      if (rowFirst < 0) rowFirst = int32_t(c);
      rowLast = int32_t(c);
    }
    if (rowFirst < 0) continue;
    if (first < 0) first = int32_t(r);
    last = int32_t(r);
    leftmost = std::min(leftmost, rowFirst);
    rightmost = std::max(rightmost, rowLast);
  }
  if (first < 0) return;
  top = first / perRow;
  bottom = last / perRow + 1;
  left = leftmost / perColumn;
  right = rightmost / perColumn + 1;
}

// The lit box of a rendered glyph, its rows counted down from its origin's row and its
// columns right of its origin.
GlyphInk InkOfBitmap(const FT_Bitmap& bitmap, int32_t bitmapLeft, int32_t bitmapTop) {
  GlyphInk ink;
  int32_t top, bottom, left, right;
  LitBox(bitmap, top, bottom, left, right);
  if (top == bottom) return ink;
  ink.Top = top - bitmapTop;
  ink.Bottom = bottom - bitmapTop;
  ink.Left = left + bitmapLeft;
  ink.Right = right + bitmapLeft;
  return ink;
}

// A view of a drawn glyph's kept bitmap as FreeType's bitmap record.
FT_Bitmap BitmapOf(const DrawnGlyph& drawn) {
  FT_Bitmap b{};
  b.rows = drawn.Rows;
  b.width = drawn.Width;
  b.pitch = drawn.Pitch;
  b.buffer = const_cast<unsigned char*>(drawn.Pixels.data());
  b.pixel_mode = drawn.PixelMode;
  return b;
}

// Loads a glyph into its face's slot with the drawing's load flags and, unless `wanted`
// finds from its outline box that its picture is not needed now, renders it and keeps a
// copy of the bitmap; with no memory for the copy the picture stays in the slot only.
template <typename Wanted>
void LoadDrawnGlyph(FT_Face face, uint32_t glyph, int32_t loadFlags, FT_Render_Mode mode,
                    Wanted wanted, DrawnGlyph& drawn) {
  drawn = DrawnGlyph();
  if (FT_Load_Glyph(face, glyph, loadFlags) != 0) return;  // LoadFailed
  FT_GlyphSlot slot = face->glyph;
  drawn.IsOutline = slot->format == FT_GLYPH_FORMAT_OUTLINE;
  if (drawn.IsOutline) FT_Outline_Get_CBox(&slot->outline, &drawn.Box);
  if (drawn.IsOutline && !wanted(drawn)) {
    drawn.State = DrawnGlyph::BoxOnly;
    return;
  }
  if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, mode) != 0) {
    drawn.State = DrawnGlyph::RenderFailed;
    return;
  }
  const FT_Bitmap& b = slot->bitmap;
  drawn.State = DrawnGlyph::Rendered;
  drawn.Left = slot->bitmap_left;
  drawn.Top = slot->bitmap_top;
  drawn.Ink = b.buffer ? InkOfBitmap(b, slot->bitmap_left, slot->bitmap_top) : GlyphInk();
  const size_t rowBytes = size_t(b.pitch < 0 ? -int64_t(b.pitch) : int64_t(b.pitch));
  try {
    drawn.Pixels.resize(rowBytes * b.rows);
  } catch (const std::bad_alloc&) {
    drawn.InSlot = true;
    return;
  }
  if (b.buffer)
    for (unsigned r = 0; r < b.rows; ++r)
      std::memcpy(drawn.Pixels.data() + r * rowBytes, b.buffer + int64_t(r) * b.pitch, rowBytes);
  drawn.Rows = b.rows;
  drawn.Width = b.width;
  drawn.Pitch = int32_t(rowBytes);
  drawn.PixelMode = b.pixel_mode;
}

// A glyph of the font as drawn with antialias (the face's size active, the drawing's
// load flags and mode given), from the font's glyphs when it was drawn before; loaded and
// rendered on first need, unless `wanted` finds its picture is not needed now. When it
// cannot be kept (no memory) it is handed over in spare, its picture maybe in the slot
// only (InSlot), for this one use. The font's glyphs start afresh beyond
// MaxDrawnGlyphBytes.
template <typename Wanted>
const DrawnGlyph* DrawnGlyphOf(const RasterFont* font, FT_Face face, uint32_t glyph,
                               int antialias, int32_t loadFlags, FT_Render_Mode mode,
                               Wanted wanted, DrawnGlyph& spare) {
  GlyphPictures<DrawnGlyph>& kept = font->Drawn;
  const uint64_t key = (uint64_t(antialias ? 1 : 0) << 32) | glyph;
  auto known = kept.Kept.find(key);
  if (known != kept.Kept.end() &&
      (known->second.State != DrawnGlyph::BoxOnly || !wanted(known->second)))
    return &known->second;
  DrawnGlyph drawn;
  LoadDrawnGlyph(face, glyph, loadFlags, mode, wanted, drawn);
  if (!drawn.InSlot) {
    try {
      return &kept.Keep(key, std::move(drawn), MaxDrawnGlyphBytes);
    } catch (const std::bad_alloc&) {
      // Its copy went with the move; the slot still holds the picture.
      drawn.InSlot = true;
    }
  }
  spare = std::move(drawn);
  return &spare;
}

// The bitmap a drawn glyph is drawn from: its copy, or the face's slot that holds it.
FT_Bitmap DrawnBitmap(const DrawnGlyph& drawn, FT_Face face) {
  return drawn.InSlot ? face->glyph->bitmap : BitmapOf(drawn);
}

}  // namespace

// Draws the glyphs one by one at their rounded positions, each in its own font's size and
// settings, on the font's baseline. A glyph whose outline box lies wholly outside the
// raster is not rendered at all, which keeps long texts on a narrow raster cheap.
int32_t RasteriseLine(const RasterFont* font, const TextLine& line, int64_t x, int64_t y,
                      int antialias, int colourApart, const TextRasterView& raster) {
  if (!font) return 0;
  const int64_t advance = line.Width;
  if (!raster.Pixels || raster.Width < 1 || raster.Height < 1) return ClampToInt32(advance);
  ClearRect(raster, x, y, advance, RasterFontCellHeight(font));

  const int64_t baseline26 = (y + font->Ascent) * SubpixelUnits;
  const int64_t origin26 = x * SubpixelUnits;
  const RasterFont* current = nullptr;
  FT_Face face = nullptr;
  int32_t loadFlags = 0;
  FT_Render_Mode mode = FT_RENDER_MODE_NORMAL;
  DrawnGlyph spare;
  for (const LaidOutGlyph& g : line.Glyphs) {
    if (g.Font != current) {
      current = g.Font;
      face = DrawIn(current, antialias, loadFlags, mode);
    }
    const int64_t gx = RoundToPixel(origin26 + g.X);
    const int64_t gy = RoundToPixel(baseline26 - g.Y);
    if (const ColourGlyph* colour = ColourGlyphOf(current, g.Glyph)) {
      if (!colourApart) DrawColourAsCoverage(*colour, gx + colour->Left, gy - colour->Top, raster);
      continue;
    }
    // A glyph whose outline box (with the margin rendering may touch) lies wholly
    // outside the raster draws nothing.
    const auto visible = [&](const DrawnGlyph& d) {
      if (!d.IsOutline) return true;
      const int64_t x0 = gx + (d.Box.xMin >> 6) - RenderMargin;
      const int64_t x1 = gx + (d.Box.xMax >> 6) + RenderMargin;
      const int64_t y0 = gy - (d.Box.yMax >> 6) - RenderMargin;
      const int64_t y1 = gy - (d.Box.yMin >> 6) + RenderMargin;
      return !(x1 < 0 || y1 < 0 || x0 >= raster.Width || y0 >= raster.Height);
    };
    const DrawnGlyph* drawn =
        DrawnGlyphOf(current, face, g.Glyph, antialias, loadFlags, mode, visible, spare);
    if (drawn->State != DrawnGlyph::Rendered || !visible(*drawn)) continue;
    DrawGlyphBitmap(DrawnBitmap(*drawn, face), current->Settings.Bgr, gx + drawn->Left,
                    gy - drawn->Top, raster);
  }
  return ClampToInt32(advance);
}

// The colour glyphs of a line over a premultiplied BGRA raster, at the places
// RasteriseLine gives them; the others are left out. Returns how many were drawn.
int32_t RasteriseLineColour(const RasterFont* font, const TextLine& line, int64_t x, int64_t y,
                            const TextRasterView& raster) {
  if (!font || !raster.Pixels) return 0;
  const int64_t baseline26 = (y + font->Ascent) * SubpixelUnits;
  const int64_t origin26 = x * SubpixelUnits;
  int32_t drawn = 0;
  for (const LaidOutGlyph& g : line.Glyphs) {
    const ColourGlyph* colour = ColourGlyphOf(g.Font, g.Glyph);
    if (!colour) continue;
    const int64_t gx = RoundToPixel(origin26 + g.X);
    const int64_t gy = RoundToPixel(baseline26 - g.Y);
    DrawColourOver(*colour, gx + colour->Left, gy - colour->Top, raster);
    ++drawn;
  }
  return drawn;
}

int LineHasColourGlyphs(const TextLine& line) {
  for (const LaidOutGlyph& g : line.Glyphs)
    if (ColourGlyphOf(g.Font, g.Glyph)) return 1;
  return 0;
}

// Each glyph's ink box at the glyph's rounded place from the cell's top-left; what lies
// above row 0 or below the cell, left of column 0 or right of the width counts. A glyph
// is rendered for it once per font, and RasteriseLine draws that rendering.
LineInk MeasureLineInk(const RasterFont* font, const TextLine& line, int64_t width) {
  LineInk measured;
  if (!font) return measured;
  const int64_t cell = RasterFontCellHeight(font);
  const RasterFont* current = nullptr;
  FT_Face face = nullptr;
  int32_t loadFlags = 0;
  FT_Render_Mode mode = FT_RENDER_MODE_NORMAL;
  int64_t top = 0, bottom = cell, left = 0, right = width;
  const auto always = [](const DrawnGlyph&) { return true; };
  DrawnGlyph spare;
  for (const LaidOutGlyph& g : line.Glyphs) {
    const int64_t gx = RoundToPixel(g.X);
    const int64_t gy = RoundToPixel(int64_t(font->Ascent) * SubpixelUnits - g.Y);
    if (g.Font != current) {
      current = g.Font;
      face = DrawIn(current, 1, loadFlags, mode);
    }
    GlyphInk ink;
    if (const ColourGlyph* colour = ColourGlyphOf(current, g.Glyph)) {
      ink = InkOfColourGlyph(*colour);
    } else {
      const DrawnGlyph* drawn =
          DrawnGlyphOf(current, face, g.Glyph, 1, loadFlags, mode, always, spare);
      if (drawn->State == DrawnGlyph::Rendered) ink = drawn->Ink;
    }
    if (ink.Top == ink.Bottom) continue;  // no ink
    top = std::min(top, gy + ink.Top);
    bottom = std::max(bottom, gy + ink.Bottom);
    left = std::min(left, gx + ink.Left);
    right = std::max(right, gx + ink.Right);
  }
  measured.Above = ClampToInt32(-top);
  measured.Below = ClampToInt32(bottom - cell);
  measured.Left = ClampToInt32(-left);
  measured.Right = ClampToInt32(std::max<int64_t>(right - width, 0));
  return measured;
}
