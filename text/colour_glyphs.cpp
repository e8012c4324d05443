// Colour glyphs: a glyph of a face with colour tables as a picture of its own colours, at
// the line's em size, kept with the face.
//
// Facts used here (the interface is described in raster_font.h):
// - Colour glyphs: a face with colour tables (CBDT/CBLC or sbix bitmaps, COLR layers) is
//   loaded in colour (FreeType's BGRA, premultiplied). A bitmap strike of such a face
//   serving as a fallback is drawn at the line's em: its advances, offsets, bitmap sizes
//   and bearings scaled by em / strike em, rounded to the nearest, and its pixels
//   area-averaged (each destination pixel the overlap-weighted mean of the source
//   pixels it covers, rounded).
#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "text/font_faces.h"
#include "text/raster_font.h"

namespace {

// The bytes of colour glyph pictures a face keeps (an emoji at 64 points takes 27 KiB).
constexpr size_t MaxColourGlyphBytes = 16 << 20;

// One axis of an area-averaging scale from `from` pixels to `to`: on a common scale
// source pixel i spans [i x to, (i + 1) x to) and destination pixel d spans
// [d x from, (d + 1) x from); d takes each source pixel it overlaps, weighted by the
// overlap. The weights of every destination pixel add up to from.
struct AxisSpan {
  int32_t First;  // the first source pixel, its weight at Weights[Offset]
  int32_t Count;
  size_t Offset;
};

void ScaleAxis(int32_t from, int32_t to, std::vector<AxisSpan>& spans,
               std::vector<int64_t>& weights) {
  spans.resize(size_t(to));
  weights.clear();
  for (int32_t d = 0; d < to; ++d) {
    const int64_t lo = int64_t(d) * from, hi = lo + from;
    const int32_t first = int32_t(lo / to), last = int32_t((hi - 1) / to);
    spans[size_t(d)] = {first, last - first + 1, weights.size()};
    for (int32_t i = first; i <= last; ++i)
      weights.push_back(std::min<int64_t>(hi, int64_t(i + 1) * to) -
                        std::max<int64_t>(lo, int64_t(i) * to));
  }
}

// A premultiplied BGRA bitmap of w x h (rows pitch bytes apart) area-averaged onto
// dw x dh: each destination byte is the overlap-weighted sum of the source bytes over
// w x h, rounded to the nearest.
void ScaleColourBitmap(const uint8_t* source, int32_t w, int32_t h, int64_t pitch, int32_t dw,
                       int32_t dh, std::vector<uint8_t>& out) {
  std::vector<AxisSpan> columns, rows;
  std::vector<int64_t> columnWeights, rowWeights;
  ScaleAxis(w, dw, columns, columnWeights);
  ScaleAxis(h, dh, rows, rowWeights);
  out.assign(size_t(dw) * size_t(dh) * 4, 0);
  const int64_t area = int64_t(w) * h;
  std::vector<int64_t> rowSums(size_t(w) * 4);
  for (int32_t dy = 0; dy < dh; ++dy) {
    // The source rows of this destination row, weighted, summed per source column.
    std::fill(rowSums.begin(), rowSums.end(), 0);
    const AxisSpan& r = rows[size_t(dy)];
    for (int32_t k = 0; k < r.Count; ++k) {
      const uint8_t* line = source + int64_t(r.First + k) * pitch;
      const int64_t weight = rowWeights[r.Offset + size_t(k)];
      for (size_t i = 0; i < rowSums.size(); ++i) rowSums[i] += weight * line[i];
    }
    uint8_t* target = out.data() + size_t(dy) * size_t(dw) * 4;
    for (int32_t dx = 0; dx < dw; ++dx) {
      const AxisSpan& c = columns[size_t(dx)];
      for (int channel = 0; channel < 4; ++channel) {
        int64_t sum = 0;
        for (int32_t k = 0; k < c.Count; ++k)
          sum += columnWeights[c.Offset + size_t(k)] * rowSums[size_t(c.First + k) * 4 + channel];
        target[size_t(dx) * 4 + channel] = uint8_t(std::min<int64_t>((sum + area / 2) / area, 255));
      }
    }
  }
}

// Makes a glyph's colour picture: the glyph loaded in colour, rendered when it is an
// outline (COLR layers), kept when FreeType gives BGRA, at the line's em for a strike.
// Stays empty for any other glyph.
void LoadColourGlyph(const RasterFont* font, uint32_t glyph, ColourGlyph& colour) {
  FT_Face face = ActiveFace(font);
  if (FT_Load_Glyph(face, glyph, font->Settings.LoadFlags) != 0) return;
  FT_GlyphSlot slot = face->glyph;
  if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0)
    return;
  const FT_Bitmap& b = slot->bitmap;
  if (b.pixel_mode != FT_PIXEL_MODE_BGRA || !b.buffer || b.width < 1 || b.rows < 1) return;
  const int32_t w = int32_t(b.width), h = int32_t(b.rows);
  if (font->StrikeScaleTo == font->StrikeScaleFrom) {
    colour.Pixels.resize(size_t(w) * size_t(h) * 4);
    for (int32_t r = 0; r < h; ++r)
      std::memcpy(colour.Pixels.data() + size_t(r) * size_t(w) * 4,
                  b.buffer + int64_t(r) * b.pitch, size_t(w) * 4);
    colour.Width = w;
    colour.Height = h;
    colour.Left = slot->bitmap_left;
    colour.Top = slot->bitmap_top;
    return;
  }
  const int64_t to = font->StrikeScaleTo, from = font->StrikeScaleFrom;
  const int32_t dw = int32_t(std::max<int64_t>(1, RoundedQuotient(int64_t(w) * to, from)));
  const int32_t dh = int32_t(std::max<int64_t>(1, RoundedQuotient(int64_t(h) * to, from)));
  ScaleColourBitmap(b.buffer, w, h, b.pitch, dw, dh, colour.Pixels);
  colour.Width = dw;
  colour.Height = dh;
  colour.Left = int32_t(RoundedQuotient(int64_t(slot->bitmap_left) * to, from));
  colour.Top = int32_t(RoundedQuotient(int64_t(slot->bitmap_top) * to, from));
}

// A glyph's key in FaceEntry::ColourGlyphs: the em in 26.6 pixels (at most
// MaxFontPixelHeight x 64, 18 bits) above the glyph index.
uint64_t ColourGlyphKey(int64_t em26, uint32_t glyph) { return (uint64_t(em26) << 32) | glyph; }

}  // namespace

// A glyph's colour picture, made once per face, em size and load flags; null when the
// glyph is not in colour (or its picture cannot be held). The pictures kept start afresh
// beyond MaxColourGlyphBytes.
const ColourGlyph* ColourGlyphOf(const RasterFont* font, uint32_t glyph) {
  if (!font->HasColour) return nullptr;
  FaceEntry& face = *font->Face;
  const uint64_t key = ColourGlyphKey(font->Em26, glyph);
  try {
    auto known = face.ColourGlyphs.Kept.find(key);
    const ColourGlyph* kept = known == face.ColourGlyphs.Kept.end() ? nullptr : &known->second;
    if (!kept || kept->LoadFlags != font->Settings.LoadFlags) {
      ColourGlyph colour;
      LoadColourGlyph(font, glyph, colour);
      colour.LoadFlags = font->Settings.LoadFlags;
      kept = &face.ColourGlyphs.Keep(key, std::move(colour), MaxColourGlyphBytes);
    }
    return kept->Width > 0 ? kept : nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// The lit box of a colour picture, its rows counted down from its glyph's origin and its
// columns right of it.
GlyphInk InkOfColourGlyph(const ColourGlyph& colour) {
  GlyphInk ink;
  int32_t first = -1, last = -1, leftmost = INT32_MAX, rightmost = -1;
  for (int32_t r = 0; r < colour.Height; ++r)
    for (int32_t c = 0; c < colour.Width; ++c)
      if (colour.Pixels[(size_t(r) * size_t(colour.Width) + size_t(c)) * 4 + 3]) {
        if (first < 0) first = r;
        last = r;
        leftmost = std::min(leftmost, c);
        rightmost = std::max(rightmost, c);
      }
  if (first < 0) return ink;
  ink.Top = first - colour.Top;
  ink.Bottom = last + 1 - colour.Top;
  ink.Left = colour.Left + leftmost;
  ink.Right = colour.Left + rightmost + 1;
  return ink;
}
