#include "tests/font_reference.h"

#include <algorithm>
#include <cmath>

#include <fontconfig/fontconfig.h>
#include <hb-ft.h>
#include <hb.h>
#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H

namespace {

// The shifts by 6 in Advance and Draw divide by this same 64, so the three must change together.
constexpr int32_t Units = 64;  // 1/64 pixels

// a x b / c for c > 0, rounded to the nearest, halves away from zero.
int32_t RoundedScale(int64_t a, int64_t b, int64_t c) {
  // Doubling both sides lets half of c be added without losing it when c is odd. Negative products
  // are negated first because integer division truncates towards zero. For example, 1854 x 24 /
  // 2048 is 21.73 and gives (88992 + 2048) / 4096 = 22.
  const int64_t p = a * b;
  return int32_t(p >= 0 ? (2 * p + c) / (2 * c) : -((-2 * p + c) / (2 * c)));
}

// Lights a raster pixel to at least the given red, green and blue.
void Light(ReferenceRaster& raster, int64_t x, int64_t y, uint8_t r, uint8_t g, uint8_t b) {
  // The test runs on the signed 64-bit values, before the casts to size_t would turn a negative
  // position into a huge offset.
  if (x < 0 || y < 0 || x >= raster.Width || y >= raster.Height) return;
  uint8_t* p = raster.Bytes.data() + (size_t(y) * size_t(raster.Width) + size_t(x)) * 3;
  // Taking the maximum keeps the brighter value where neighbouring glyphs overlap, so the drawing
  // order does not matter.
  p[0] = std::max(p[0], b);
  p[1] = std::max(p[1], g);
  p[2] = std::max(p[2], r);
}

// Puts a FreeType bitmap on the raster with its top-left at (left, top).
bool Blit(const FT_Bitmap& bitmap, bool bgr, int64_t left, int64_t top, ReferenceRaster& raster) {
  // A blank glyph such as a space has an empty bitmap and may have no buffer, so this must come
  // before the buffer test or such text would fail.
  if (bitmap.rows == 0 || bitmap.width == 0) return true;
  // A negative pitch means rows stored bottom up, which the unsigned row arithmetic below cannot
  // follow.
  if (!bitmap.buffer || bitmap.pitch < 0) return false;
  const auto row = [&](unsigned r) { return bitmap.buffer + size_t(r) * size_t(bitmap.pitch); };
  // Three stripes in screen order become red, green, blue.
  const auto stripes = [&](int64_t x, int64_t y, uint8_t first, uint8_t middle, uint8_t last) {
    Light(raster, x, y, bgr ? last : first, middle, bgr ? first : last);
  };
  switch (bitmap.pixel_mode) {
    case FT_PIXEL_MODE_MONO:
      // Pixels are packed eight to a byte, the leftmost in the highest bit: column 10 is byte 1,
      // mask 0x20.
      for (unsigned r = 0; r < bitmap.rows; ++r)
        for (unsigned c = 0; c < bitmap.width; ++c)
          if (row(r)[c / 8] & (0x80 >> (c % 8))) Light(raster, left + c, top + r, 255, 255, 255);
      return true;
    case FT_PIXEL_MODE_GRAY:
      for (unsigned r = 0; r < bitmap.rows; ++r)
        for (unsigned c = 0; c < bitmap.width; ++c) {
          const uint8_t v = row(r)[c];
          Light(raster, left + c, top + r, v, v, v);
        }
      return true;
    case FT_PIXEL_MODE_LCD:
      // The width counts stripes, not pixels, so 21 columns make 7 pixels. A remainder would send
      // c + 1 or c + 2 past the row's last stripe.
      if (bitmap.width % 3) return false;
      for (unsigned r = 0; r < bitmap.rows; ++r)
        for (unsigned c = 0; c < bitmap.width; c += 3)
          stripes(left + c / 3, top + r, row(r)[c], row(r)[c + 1], row(r)[c + 2]);
      return true;
    case FT_PIXEL_MODE_LCD_V:
      // Here the rows count stripes, and three bitmap rows make one raster row.
      if (bitmap.rows % 3) return false;
      for (unsigned r = 0; r < bitmap.rows; r += 3)
        for (unsigned c = 0; c < bitmap.width; ++c)
          stripes(left + c, top + r / 3, row(r)[c], row(r + 1)[c], row(r + 2)[c]);
      return true;
    default:
      return false;
  }
}

int MatchInt(FcPattern* p, const char* name, int fallback) {
  int v;
  // v is set only when the lookup matches, so it must not be read on the fallback path.
  return FcPatternGetInteger(p, name, 0, &v) == FcResultMatch ? v : fallback;
}

bool MatchBool(FcPattern* p, const char* name, bool fallback) {
  FcBool v;
  return FcPatternGetBool(p, name, 0, &v) == FcResultMatch ? v != 0 : fallback;
}

// The request for a family at a pixel size, weight 400, upright, as substituted.
FcPattern* FamilyRequest(const std::string& family, int32_t em) {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_NORMAL);
  FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
  FcPatternAddDouble(pattern, FC_PIXEL_SIZE, double(em));
  // The configuration's rules run before the defaults, which fill in only what is still unset.
  // fontconfig expects both steps before a match or sort. The caller owns the returned pattern and
  // must destroy it.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  return pattern;
}

// fontconfig's match for a family at a pixel size, weight 400, upright; null for none.
FcPattern* MatchFamily(const std::string& family, int32_t em) {
  FcPattern* pattern = FamilyRequest(family, em);
  FcResult result;
  // The match is a pattern of its own that the caller must destroy, so the request can be released
  // here.
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  return match;
}

}  // namespace

ReferenceRaster::ReferenceRaster(int32_t width, int32_t height)
    : Width(width), Height(height), Bytes(size_t(width) * size_t(height) * 3, 0) {}

const uint8_t* ReferenceRaster::At(int32_t x, int32_t y) const {
  return Bytes.data() + (size_t(y) * size_t(Width) + size_t(x)) * 3;
}

uint8_t ReferenceRaster::Coverage(int64_t x, int64_t y) const {
  if (x < 0 || y < 0 || x >= Width || y >= Height) return 0;
  const uint8_t* p = At(int32_t(x), int32_t(y));
  // The sum is widened first because three bytes reach 765. A pixel with one full channel gives
  // 255 x 255 / 765 = 85.
  return uint8_t((uint32_t(p[0]) + p[1] + p[2]) * 255 / 765);
}

ReferenceFont::~ReferenceFont() {
  // The face goes first, because closing the library also frees the faces opened on it.
  if (Face) FT_Done_Face(Face);
  if (Library) FT_Done_FreeType(Library);
}

bool ReferenceFont::Open(const std::string& file, int index, int32_t em,
                         const ReferenceRendering& rendering) {
  File = file;
  Index = index;
  Em = em;
  Rendering = rendering;
  if (!Library && FT_Init_FreeType(&Library) != 0) {
    Library = nullptr;
    Error = "FreeType does not start";
    return false;
  }
  // A second Open reuses the library but replaces the face. Clearing the pointer keeps the
  // destructor from freeing the old face again if the new file does not open.
  if (Face) FT_Done_Face(Face);
  Face = nullptr;
  if (FT_New_Face(Library, file.c_str(), index, &Face) != 0) {
    Face = nullptr;
    Error = "FreeType does not open " + file;
    return false;
  }
  // The table belongs to the face and is not freed here. The units per em are tested as well
  // because they are the divisor in both scalings below.
  const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(Face, FT_SFNT_OS2));
  if (!os2 || Face->units_per_EM == 0) {
    Error = file + " has no OS/2 table";
    return false;
  }
  Ascent = RoundedScale(os2->usWinAscent, em, Face->units_per_EM);
  Descent = RoundedScale(os2->usWinDescent, em, Face->units_per_EM);
  Italic = (Face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
  // A width of 0 means the same as the height. The size must be set before advances or glyphs are
  // asked for.
  if (FT_Set_Pixel_Sizes(Face, 0, FT_UInt(em)) != 0) {
    Error = "no em of " + std::to_string(em) + " pixels in " + file;
    return false;
  }
  return true;
}

bool ReferenceFont::Match(const std::string& family, int32_t em) {
  FcPattern* match = MatchFamily(family, em);
  if (!match) {
    Error = "fontconfig matches nothing for " + family;
    return false;
  }
  // The string belongs to the match, so it is copied into path before the pattern is destroyed.
  FcChar8* file = nullptr;
  std::string path;
  if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch)
    path = reinterpret_cast<const char*>(file);
  const int index = MatchInt(match, FC_INDEX, 0);
  FcPatternDestroy(match);
  return Open(path, index, em, RenderingOfMatch(family, em));
}

bool ReferenceFont::Glyphs(const std::string& text, std::vector<FT_UInt>& glyphs) {
  glyphs.clear();
  for (unsigned char c : text) {
    // Glyph index 0 is the face's missing glyph, so it stands for failure here, both for non-ASCII
    // bytes and for characters the face lacks.
    const FT_UInt glyph = c < 0x80 ? FT_Get_Char_Index(Face, c) : 0;
    if (!glyph) {
      Error = "no glyph of its own for byte " + std::to_string(c) + " of \"" + text + "\"";
      return false;
    }
    // The new glyph is not yet in the list, so back() is its left neighbour. Kerning is read in
    // font units, so a small value is not rounded away at a small em.
    if (!glyphs.empty() && FT_HAS_KERNING(Face)) {
      FT_Vector kern{0, 0};
      if (FT_Get_Kerning(Face, glyphs.back(), glyph, FT_KERNING_UNSCALED, &kern) == 0 &&
          kern.x != 0) {
        Error = "the face kerns a pair of \"" + text + "\"";
        return false;
      }
    }
    glyphs.push_back(glyph);
  }
  return true;
}

int32_t ReferenceFont::Advance(const std::string& text) {
  std::vector<FT_UInt> glyphs;
  if (!Glyphs(text, glyphs)) return -1;
  int64_t pen = 0;
  for (FT_UInt g : glyphs) {
    FT_Fixed advance = 0;  // 16.16 pixels
    if (FT_Get_Advance(Face, g, Rendering.LoadFlags, &advance) != 0) return -1;
    // Dropping 10 bits turns 16.16 into 1/64 pixels, and 512 rounds to the nearest. An advance of
    // 13.34 pixels, 874250, becomes 854; alone it makes a text (854 + 32) >> 6 = 13 pixels wide.
    pen += (advance + 512) >> 10;
  }
  return int32_t((pen + Units / 2) >> 6);
}

std::vector<ReferenceFont::ShapedGlyph> ReferenceFont::Shape(const std::string& text, int64_t& advance26) {
  std::vector<ShapedGlyph> glyphs;
  hb_font_t* font = hb_ft_font_create_referenced(Face);
  hb_ft_font_set_load_flags(font, Rendering.LoadFlags);
  hb_buffer_t* buffer = hb_buffer_create();
  hb_buffer_add_utf8(buffer, text.data(), int(text.size()), 0, int(text.size()));
  hb_buffer_guess_segment_properties(buffer);
  hb_shape(font, buffer, nullptr, 0);
  unsigned count = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
  int64_t pen = 0;
  for (unsigned i = 0; i < count; ++i) {
    glyphs.push_back({info[i].codepoint, pen + pos[i].x_offset});
    pen += pos[i].x_advance;
  }
  hb_buffer_destroy(buffer);
  hb_font_destroy(font);
  advance26 = pen;
  return glyphs;
}

bool ReferenceFont::Draw(const std::string& text, int64_t x, int64_t y, ReferenceRaster& raster) {
  return Draw(text, x, y, Rendering, raster);
}

bool ReferenceFont::Draw(const std::string& text, int64_t x, int64_t y,
                         const ReferenceRendering& rendering, ReferenceRaster& raster) {
  std::vector<FT_UInt> glyphs;
  if (!Glyphs(text, glyphs)) return false;
  // The filter is a setting of the library and outlasts this call, so it is set again before any
  // sub-pixel glyph is rendered.
  if (rendering.Mode == FT_RENDER_MODE_LCD || rendering.Mode == FT_RENDER_MODE_LCD_V)
    FT_Library_SetLcdFilter(Library, rendering.Filter);
  const int64_t baseline = y + Ascent;
  int64_t pen = x * Units;
  for (FT_UInt g : glyphs) {
    FT_Fixed advance = 0;
    // The pen moves as the face's configured rendering places glyphs, whichever way
    // this one glyph is drawn.
    if (FT_Get_Advance(Face, g, Rendering.LoadFlags, &advance) != 0 ||
        FT_Load_Glyph(Face, g, rendering.LoadFlags) != 0) {
      Error = "glyph " + std::to_string(g) + " does not load";
      return false;
    }
    FT_GlyphSlot slot = Face->glyph;
    // A glyph taken from an embedded strike is already a bitmap. It keeps its own pixel mode
    // whatever the rendering asks for, and Blit goes by that mode.
    if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, rendering.Mode) != 0) {
      Error = "glyph " + std::to_string(g) + " does not render";
      return false;
    }
    // Only the origin is rounded; the pen keeps its fraction, so errors do not add up. With x = 10
    // and a first advance of 854, the second glyph starts at (1494 + 32) >> 6 = 23.
    const int64_t origin = (pen + Units / 2) >> 6;
    // bitmap_top counts upwards from the baseline to the bitmap's first row, hence the
    // subtraction.
    if (!Blit(slot->bitmap, rendering.Bgr, origin + slot->bitmap_left, baseline - slot->bitmap_top,
              raster)) {
      Error = "glyph " + std::to_string(g) + " has a bitmap of an unknown kind";
      return false;
    }
    pen += (advance + 512) >> 10;
  }
  return true;
}

ReferenceFont::WholeCoverage ReferenceFont::CoverageOfWholeInk(const std::string& text) {
  WholeCoverage whole;
  const int32_t advance = Advance(text);
  if (advance < 0) return whole;
  // No glyph's ink reaches two ems past its place.
  const int32_t margin = 2 * Em;
  ReferenceRaster raster(advance + 2 * margin, CellHeight());
  if (!Draw(text, margin, 0, raster)) return whole;
  int32_t first = margin, end = margin + advance;
  for (int32_t y = 0; y < raster.Height; ++y)
    for (int32_t x = 0; x < raster.Width; ++x) {
      const uint8_t* p = raster.At(x, y);
      if (p[0] == 0 && p[1] == 0 && p[2] == 0) continue;
      first = std::min(first, x);
      end = std::max(end, x + 1);
    }
  whole.Left = margin - first;
  whole.Right = end - (margin + advance);
  whole.Width = end - first;
  whole.Height = raster.Height;
  for (int32_t y = 0; y < whole.Height; ++y)
    for (int32_t x = first; x < end; ++x) whole.K.push_back(raster.Coverage(x, y));
  return whole;
}

ReferenceRendering RenderingOfMatch(const std::string& family, int32_t em) {
  ReferenceRendering r;
  FcPattern* match = MatchFamily(family, em);
  if (!match) return r;
  const bool antialias = MatchBool(match, FC_ANTIALIAS, true);
  const int style = MatchInt(match, FC_HINT_STYLE, FC_HINT_SLIGHT);
  // Either setting alone turns hinting off: the switch itself, or a style of none.
  const bool hinted = MatchBool(match, FC_HINTING, true) && style != FC_HINT_NONE;
  const int rgba = MatchInt(match, FC_RGBA, FC_RGBA_UNKNOWN);
  const int filter = MatchInt(match, FC_LCD_FILTER, FC_LCD_DEFAULT);
  const bool across = rgba == FC_RGBA_RGB || rgba == FC_RGBA_BGR;
  const bool down = rgba == FC_RGBA_VRGB || rgba == FC_RGBA_VBGR;
  if (!antialias) {
    r.Mode = FT_RENDER_MODE_MONO;
    r.LoadFlags = hinted ? FT_LOAD_TARGET_MONO : FT_LOAD_NO_HINTING;
  } else {
    r.Mode = across ? FT_RENDER_MODE_LCD : down ? FT_RENDER_MODE_LCD_V : FT_RENDER_MODE_NORMAL;
    // Slight hinting is tested before the stripe order, so a slight style on an RGB screen loads
    // with the light target yet still renders in LCD mode.
    r.LoadFlags = !hinted                  ? FT_LOAD_NO_HINTING
                  : style == FC_HINT_SLIGHT ? FT_LOAD_TARGET_LIGHT
                  : across                  ? FT_LOAD_TARGET_LCD
                  : down                    ? FT_LOAD_TARGET_LCD_V
                                            : FT_LOAD_TARGET_NORMAL;
  }
  if (MatchBool(match, FC_AUTOHINT, false)) r.LoadFlags |= FT_LOAD_FORCE_AUTOHINT;
  if (!MatchBool(match, FC_EMBEDDED_BITMAP, true)) r.LoadFlags |= FT_LOAD_NO_BITMAP;
  r.Bgr = rgba == FC_RGBA_BGR || rgba == FC_RGBA_VBGR;
  r.Filter = filter == FC_LCD_NONE     ? FT_LCD_FILTER_NONE
             : filter == FC_LCD_LIGHT  ? FT_LCD_FILTER_LIGHT
             : filter == FC_LCD_LEGACY ? FT_LCD_FILTER_LEGACY
                                       : FT_LCD_FILTER_DEFAULT;
  FcPatternDestroy(match);
  return r;
}

SortedFace FirstSortedFace(const std::string& family, int32_t em,
                           const std::vector<uint32_t>& characters, FaceKind kind) {
  FcPattern* pattern = FamilyRequest(family, em);
  FcResult result;
  FcFontSet* set = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
  SortedFace found;
  for (int i = 0; set && i < set->nfont && found.File.empty(); ++i) {
    FcPattern* font = set->fonts[i];
    const bool colourKind = kind == FaceKind::Colour || kind == FaceKind::ColourBitmap;
    if (kind != FaceKind::Any && MatchBool(font, FC_COLOR, false) != colourKind) continue;
    if (kind == FaceKind::ColourBitmap && MatchBool(font, FC_OUTLINE, true)) continue;
    FcCharSet* chars = nullptr;
    if (FcPatternGetCharSet(font, FC_CHARSET, 0, &chars) != FcResultMatch) continue;
    bool all = true;
    for (uint32_t c : characters) all = all && FcCharSetHasChar(chars, c);
    FcChar8 *file = nullptr, *family = nullptr;
    if (all && FcPatternGetString(font, FC_FILE, 0, &file) == FcResultMatch) {
      found.File = reinterpret_cast<const char*>(file);
      found.Index = MatchInt(font, FC_INDEX, 0);
      if (FcPatternGetString(font, FC_FAMILY, 0, &family) == FcResultMatch)
        found.Family = reinterpret_cast<const char*>(family);
    }
  }
  if (set) FcFontSetDestroy(set);
  FcPatternDestroy(pattern);
  return found;
}

int32_t ColourStrikeGlyph::Scaled(double length, double em) const {
  return int32_t(std::lround(length * em / StrikeEm));
}

int32_t ColourStrikeGlyph::CellAt(double em) const {
  return Scaled(double(Ascender26) / Units, em) + Scaled(double(Descender26) / Units, em);
}

bool LoadColourStrikeGlyph(const std::string& file, int index, uint32_t c, double em,
                           ColourStrikeGlyph& g) {
  FT_Library library;
  if (FT_Init_FreeType(&library) != 0) return false;
  FT_Face face = nullptr;
  bool ok = FT_New_Face(library, file.c_str(), index, &face) == 0 && face->num_fixed_sizes > 0;
  if (ok) {
    int nearest = 0;
    const auto distance = [&](int i) {
      return std::abs(face->available_sizes[i].y_ppem / double(Units) - em);
    };
    for (int i = 1; i < face->num_fixed_sizes; ++i)
      if (distance(i) < distance(nearest)) nearest = i;
    ok = FT_Select_Size(face, nearest) == 0 &&
         FT_Load_Glyph(face, FT_Get_Char_Index(face, c), FT_LOAD_COLOR) == 0 &&
         face->glyph->bitmap.pixel_mode == FT_PIXEL_MODE_BGRA;
  }
  if (ok) {
    const FT_Bitmap& b = face->glyph->bitmap;
    g.Width = int32_t(b.width);
    g.Height = int32_t(b.rows);
    g.Left = face->glyph->bitmap_left;
    g.Top = face->glyph->bitmap_top;
    g.Advance26 = face->glyph->advance.x;
    g.StrikeEm = face->size->metrics.y_ppem;
    g.Ascender26 = face->size->metrics.ascender;
    g.Descender26 = -face->size->metrics.descender;
    g.Pixels.clear();
    for (unsigned r = 0; r < b.rows; ++r)
      for (unsigned x = 0; x < b.width * 4; ++x) g.Pixels.push_back(b.buffer[r * b.pitch + x]);
  }
  if (face) FT_Done_Face(face);
  FT_Done_FreeType(library);
  return ok;
}
