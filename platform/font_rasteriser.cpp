// The font rasteriser over fontconfig, FreeType and HarfBuzz.
//
// Facts used here (the interface is described in font_rasteriser.h):
// - A face name is resolved as the desktop resolves it: the pattern (family, weight 400,
//   upright, pixel size) goes through FcConfigSubstitute and FcDefaultSubstitute, then
//   FcFontMatch; the match also carries the rendering settings fontconfig configures
//   (FC_ANTIALIAS, FC_HINTING, FC_HINT_STYLE, FC_AUTOHINT, FC_RGBA, FC_LCD_FILTER,
//   FC_EMBEDDED_BITMAP).
// - Making a font happens on every keystroke, so matches are cached by name and height
//   request, and each font file is mapped and opened by FreeType once; each font then
//   only adds its own FT_Size and hb_font. FreeType scales through the face's active
//   size, so a font activates its own size before it shapes or renders.
// - FreeType sizes are 26.6 fixed point: 64 units to the pixel. Char sizes are given at
//   72 dpi, where a point is a pixel.
// - HarfBuzz positions are in the same 26.6 pixels (hb-ft scales the font so), y upwards.
// - Sub-pixel (LCD) bitmaps hold three bytes per pixel, red, green, blue in the order of
//   the screen's stripes; LCD_V bitmaps three rows per pixel row.
// - Fallback: the request pattern of a match, as substituted, is kept; FcFontSort over it
//   (trimmed: a face that adds no character to those before it is left out, which never
//   drops the first face that has a character) is done once per match, when a text first
//   needs a character the matched face lacks. A candidate's rendering settings come from
//   FcFontRenderPrepare over the same request, as FcFontMatch gives them to its match.
#include "platform/font_rasteriser.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_LCD_FILTER_H
#include FT_OUTLINE_H
#include FT_SIZES_H
#include FT_TRUETYPE_TABLES_H
#include <hb-ft.h>
#include <hb.h>

namespace {

constexpr int32_t SubpixelUnits = 64;  // 26.6 fixed point
constexpr int32_t PointsAtPixelDpi = 72;
constexpr uint16_t NoWindowsMetricsVersion = 0xFFFF;  // an OS/2 table FreeType could not read
constexpr size_t MaxCachedMatches = 32;
constexpr size_t MaxCachedFaces = 8;
// Pixels around a glyph's outline box that rendering may still touch (LCD filtering).
constexpr int32_t RenderMargin = 8;
// Longest text handed to HarfBuzz, whose lengths are int.
constexpr size_t MaxShapedBytes = size_t(INT_MAX) / 4;
// Characters whose first fallback face is remembered per match before the memory of
// them starts afresh.
constexpr size_t MaxRememberedCharacters = 1024;

// How fontconfig wants the glyphs of a match loaded and rendered.
struct RenderSettings {
  int32_t LoadFlags;
  FT_Render_Mode Mode;
  int Bgr;              // sub-pixel stripes in blue-green-red order
  FT_LcdFilter Filter;
};

// One face of fontconfig's fallback order, with the characters it has.
struct FallbackFace {
  std::string File;
  int Index = 0;
  FcCharSet* Characters = nullptr;
  FcPattern* Font = nullptr;  // fontconfig's pattern of the face, for its rendering settings
  bool Prepared = false;  // Settings and Family worked out
  RenderSettings Settings{};
  std::string Family;
};

// The fallback order of one font request, sorted on first need and shared by the match
// and every font made from it.
struct FallbackOrder {
  FcPattern* Request = nullptr;  // the request as substituted for the match
  bool Sorted = false;
  std::vector<FallbackFace> Faces;
  // A character's first face in Faces that has it (-1: none), as found before.
  std::unordered_map<uint32_t, int32_t> FirstFaceOf;

  FallbackOrder() = default;
  FallbackOrder(const FallbackOrder&) = delete;
  FallbackOrder& operator=(const FallbackOrder&) = delete;
  ~FallbackOrder() {
    for (FallbackFace& f : Faces) {
      FcCharSetDestroy(f.Characters);
      FcPatternDestroy(f.Font);
    }
    if (Request) FcPatternDestroy(Request);
  }
};

struct FontMatch {
  std::string Name;
  int32_t Height;
  std::string File;
  int Index;
  std::string Family;
  RenderSettings Settings;
  std::shared_ptr<FallbackOrder> Fallback;
};

// One mapped font file opened by FreeType, shared by every font made from it.
struct FaceEntry {
  std::string File;
  int Index;
  hb_blob_t* Bytes;
  FT_Face Face;
  int Users;
};

std::vector<FontMatch> MatchCache;
std::vector<FaceEntry*> FaceCache;
FT_Library Library = nullptr;
hb_buffer_t* ShapeBuffer = nullptr;

}  // namespace

struct RasterFont {
  FaceEntry* Face;
  FT_Size Size;
  hb_font_t* Shaper;
  int32_t Ascent;
  int32_t Descent;
  int64_t Em26;  // the em size in 26.6 pixels
  int Italic;
  RenderSettings Settings;
  std::string File;
  std::string Family;
  // The fallback order of the font's match; none for a fallback font itself.
  std::shared_ptr<FallbackOrder> Fallback;
  // The fallback fonts made so far, by their place in the order (null: not made), and
  // those that could not be made.
  mutable std::vector<RasterFont*> Fallbacks;
  mutable std::vector<uint8_t> FallbackFailed;
};

namespace {

int MatchInteger(FcPattern* match, const char* property, int fallback) {
  int value;
  return FcPatternGetInteger(match, property, 0, &value) == FcResultMatch ? value : fallback;
}

int MatchBool(FcPattern* match, const char* property, int fallback) {
  FcBool value;
  return FcPatternGetBool(match, property, 0, &value) == FcResultMatch ? value != 0 : fallback;
}

std::string MatchString(FcPattern* match, const char* property) {
  FcChar8* value;
  if (FcPatternGetString(match, property, 0, &value) != FcResultMatch) return std::string();
  return reinterpret_cast<const char*>(value);
}

// Turns fontconfig's rendering properties into FreeType load flags and a render mode, as
// the desktop's text renderers do: no antialiasing gives one-bit glyphs; slight hinting
// the light hinter; a sub-pixel order the LCD modes.
RenderSettings SettingsOfMatch(FcPattern* match) {
  const int antialias = MatchBool(match, FC_ANTIALIAS, 1);
  const int hinting = MatchBool(match, FC_HINTING, 1);
  const int hintStyle = MatchInteger(match, FC_HINT_STYLE, FC_HINT_SLIGHT);
  const int rgba = MatchInteger(match, FC_RGBA, FC_RGBA_UNKNOWN);
  const int lcdFilter = MatchInteger(match, FC_LCD_FILTER, FC_LCD_DEFAULT);
  const int horizontalLcd = rgba == FC_RGBA_RGB || rgba == FC_RGBA_BGR;
  const int verticalLcd = rgba == FC_RGBA_VRGB || rgba == FC_RGBA_VBGR;
  const int hinted = hinting && hintStyle != FC_HINT_NONE;

  RenderSettings s{};
  s.LoadFlags = FT_LOAD_DEFAULT;
  if (!antialias) {
    s.Mode = FT_RENDER_MODE_MONO;
    s.LoadFlags |= hinted ? FT_LOAD_TARGET_MONO : FT_LOAD_NO_HINTING;
  } else {
    s.Mode = horizontalLcd ? FT_RENDER_MODE_LCD
             : verticalLcd ? FT_RENDER_MODE_LCD_V
                           : FT_RENDER_MODE_NORMAL;
    if (!hinted)
      s.LoadFlags |= FT_LOAD_NO_HINTING;
    else if (hintStyle == FC_HINT_SLIGHT)
      s.LoadFlags |= FT_LOAD_TARGET_LIGHT;
    else if (horizontalLcd)
      s.LoadFlags |= FT_LOAD_TARGET_LCD;
    else if (verticalLcd)
      s.LoadFlags |= FT_LOAD_TARGET_LCD_V;
    else
      s.LoadFlags |= FT_LOAD_TARGET_NORMAL;
  }
  if (MatchBool(match, FC_AUTOHINT, 0)) s.LoadFlags |= FT_LOAD_FORCE_AUTOHINT;
  if (!MatchBool(match, FC_EMBEDDED_BITMAP, 1)) s.LoadFlags |= FT_LOAD_NO_BITMAP;
  s.Bgr = rgba == FC_RGBA_BGR || rgba == FC_RGBA_VBGR;
  s.Filter = lcdFilter == FC_LCD_NONE     ? FT_LCD_FILTER_NONE
             : lcdFilter == FC_LCD_LIGHT  ? FT_LCD_FILTER_LIGHT
             : lcdFilter == FC_LCD_LEGACY ? FT_LCD_FILTER_LEGACY
                                          : FT_LCD_FILTER_DEFAULT;
  return s;
}

// The font file for a face name and height request, as fontconfig resolves it; null
// when fontconfig has no font at all.
const FontMatch* MatchFont(const std::string& name, int32_t height) {
  for (const FontMatch& m : MatchCache)
    if (m.Height == height && m.Name == name) return &m;

  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return nullptr;
  const int32_t pixels = height == 0 ? ZeroHeightEmPixels : (height < 0 ? -height : height);
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_NORMAL);  // OpenType weight 400
  FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
  FcPatternAddDouble(pattern, FC_PIXEL_SIZE, double(pixels));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  if (!match) {
    FcPatternDestroy(pattern);
    return nullptr;
  }

  try {
    FontMatch found;
    found.Fallback = std::make_shared<FallbackOrder>();
    found.Fallback->Request = pattern;
    pattern = nullptr;
    found.Name = name;
    found.Height = height;
    found.File = MatchString(match, FC_FILE);
    found.Index = MatchInteger(match, FC_INDEX, 0);
    found.Family = MatchString(match, FC_FAMILY);
    found.Settings = SettingsOfMatch(match);
    FcPatternDestroy(match);
    match = nullptr;
    if (found.File.empty()) return nullptr;
    if (MatchCache.size() >= MaxCachedMatches) MatchCache.erase(MatchCache.begin());
    MatchCache.push_back(std::move(found));
  } catch (const std::bad_alloc&) {
    if (pattern) FcPatternDestroy(pattern);
    if (match) FcPatternDestroy(match);
    return nullptr;
  }
  return &MatchCache.back();
}

// Sorts the fallback order of a request once: the faces fontconfig gives for it, best
// first, each with its character set. A failed sort leaves the order empty.
void SortFallbackOrder(FallbackOrder& order) {
  if (order.Sorted) return;
  order.Sorted = true;
  FcResult result;
  FcFontSet* set = FcFontSort(nullptr, order.Request, FcTrue, nullptr, &result);
  if (!set) return;
  try {
    order.Faces.reserve(size_t(std::max(set->nfont, 0)));
    for (int i = 0; i < set->nfont; ++i) {
      FcPattern* font = set->fonts[i];
      FcCharSet* characters = nullptr;
      if (FcPatternGetCharSet(font, FC_CHARSET, 0, &characters) != FcResultMatch) continue;
      std::string file = MatchString(font, FC_FILE);
      if (file.empty()) continue;
      FallbackFace face;
      face.File = std::move(file);
      face.Index = MatchInteger(font, FC_INDEX, 0);
      face.Characters = FcCharSetCopy(characters);
      FcPatternReference(font);
      face.Font = font;
      order.Faces.push_back(std::move(face));
    }
  } catch (const std::bad_alloc&) {
    // The faces taken so far serve.
  }
  FcFontSetDestroy(set);
}

void DestroyFace(FaceEntry* entry) {
  FT_Done_Face(entry->Face);
  hb_blob_destroy(entry->Bytes);
  delete entry;
}

// Frees the cached faces no font uses, oldest first, until at most keep remain.
void TrimFaceCache(size_t keep) {
  for (size_t i = 0; i < FaceCache.size() && FaceCache.size() > keep;) {
    if (FaceCache[i]->Users == 0) {
      DestroyFace(FaceCache[i]);
      FaceCache.erase(FaceCache.begin() + long(i));
    } else {
      ++i;
    }
  }
}

// The opened face of a font file, mapped and opened on first use; null when the file
// cannot be read or FreeType does not take it.
FaceEntry* OpenFace(const std::string& file, int index) {
  for (FaceEntry* entry : FaceCache)
    if (entry->Index == index && entry->File == file) return entry;
  if (!Library && FT_Init_FreeType(&Library) != 0) {
    Library = nullptr;
    return nullptr;
  }
  hb_blob_t* bytes = hb_blob_create_from_file_or_fail(file.c_str());
  if (!bytes) return nullptr;
  unsigned int length = 0;
  const char* data = hb_blob_get_data(bytes, &length);
  FT_Face face = nullptr;
  if (!data || FT_New_Memory_Face(Library, reinterpret_cast<const FT_Byte*>(data),
                                  FT_Long(length), FT_Long(index), &face) != 0) {
    hb_blob_destroy(bytes);
    return nullptr;
  }
  FaceEntry* entry = nullptr;
  try {
    entry = new FaceEntry{file, index, bytes, face, 0};
  } catch (const std::bad_alloc&) {
    entry = nullptr;
  }
  if (!entry) {
    FT_Done_Face(face);
    hb_blob_destroy(bytes);
    return nullptr;
  }
  // Room is made before the new face joins: it has no user yet, so a trim after it
  // joined could take the very face that is about to be returned.
  TrimFaceCache(MaxCachedFaces - 1);
  try {
    FaceCache.push_back(entry);
  } catch (const std::bad_alloc&) {
    DestroyFace(entry);
    return nullptr;
  }
  return entry;
}

// The face's ascent and descent in font units: OS/2's Windows metrics, else hhea's, else
// what FreeType derives. False when the face has none that make a cell.
bool FaceVerticalUnits(FT_Face face, int64_t& ascent, int64_t& descent) {
  const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  if (os2 && os2->version != NoWindowsMetricsVersion &&
      int64_t(os2->usWinAscent) + os2->usWinDescent > 0) {
    ascent = os2->usWinAscent;
    descent = os2->usWinDescent;
    return true;
  }
  const TT_HoriHeader* hhea =
      static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
  if (hhea && int64_t(hhea->Ascender) - hhea->Descender > 0) {
    ascent = hhea->Ascender;
    descent = -int64_t(hhea->Descender);
    return true;
  }
  ascent = face->ascender;
  descent = -int64_t(face->descender);
  return ascent + descent > 0;
}

// a / b rounded to the nearest integer, for b > 0.
int64_t RoundedQuotient(int64_t a, int64_t b) {
  return a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b);
}

// A bitmap face: selects the strike nearest the asked height in pixels.
bool SelectNearestStrike(FT_Face face, int64_t pixels) {
  if (face->num_fixed_sizes < 1 || !face->available_sizes) return false;
  int best = 0;
  for (int i = 1; i < face->num_fixed_sizes; ++i)
    if (std::llabs(face->available_sizes[i].height - pixels) <
        std::llabs(face->available_sizes[best].height - pixels))
      best = i;
  return FT_Select_Size(face, best) == 0;
}

// Sets the font's size from the height request and works out ascent and descent in
// pixels. False when the face cannot be had at that size.
bool SizeFont(RasterFont* font, int32_t height) {
  FT_Face face = font->Face->Face;
  if (FT_Activate_Size(font->Size) != 0) return false;
  const int64_t request = height == 0 ? -int64_t(ZeroHeightEmPixels) : height;

  if (!FT_IS_SCALABLE(face)) {
    if (!SelectNearestStrike(face, request < 0 ? -request : request)) return false;
    font->Em26 = int64_t(face->size->metrics.y_ppem) * SubpixelUnits;
    font->Ascent = int32_t((face->size->metrics.ascender + SubpixelUnits - 1) / SubpixelUnits);
    font->Descent = int32_t((-face->size->metrics.descender + SubpixelUnits - 1) / SubpixelUnits);
  } else {
    int64_t ascentUnits, descentUnits;
    const int64_t unitsPerEm = face->units_per_EM;
    if (unitsPerEm < 1 || !FaceVerticalUnits(face, ascentUnits, descentUnits)) return false;
    const int64_t cellUnits = ascentUnits + descentUnits;
    int64_t em26;
    if (request < 0) {
      em26 = -request * SubpixelUnits;
      font->Ascent = int32_t(RoundedQuotient(ascentUnits * em26, unitsPerEm * SubpixelUnits));
      font->Descent = int32_t(RoundedQuotient(descentUnits * em26, unitsPerEm * SubpixelUnits));
    } else {
      // A cell height: the em that makes winAscent + winDescent that many pixels.
      em26 = RoundedQuotient(request * SubpixelUnits * unitsPerEm, cellUnits);
      font->Ascent = int32_t(RoundedQuotient(ascentUnits * request, cellUnits));
      font->Descent = int32_t(request - font->Ascent);
    }
    if (em26 < 1 || em26 > int64_t(MaxFontPixelHeight) * SubpixelUnits) return false;
    if (FT_Set_Char_Size(face, 0, FT_F26Dot6(em26), PointsAtPixelDpi, PointsAtPixelDpi) != 0)
      return false;
    font->Em26 = em26;
  }
  if (font->Ascent < 0) font->Ascent = 0;
  if (font->Descent < 0) font->Descent = 0;
  if (font->Ascent + font->Descent < 1) font->Ascent = 1;
  return font->Ascent + font->Descent <= MaxFontCellHeight;
}

// Sets a fallback font to the em size of the font it serves (the nearest strike for a
// bitmap face). False when the face cannot be had at that size.
bool SizeFallbackFont(RasterFont* font, int64_t em26) {
  FT_Face face = font->Face->Face;
  if (FT_Activate_Size(font->Size) != 0) return false;
  font->Em26 = em26;
  if (!FT_IS_SCALABLE(face))
    return SelectNearestStrike(face, RoundedQuotient(em26, SubpixelUnits));
  return FT_Set_Char_Size(face, 0, FT_F26Dot6(em26), PointsAtPixelDpi, PointsAtPixelDpi) == 0;
}

// Activates the font's size on its shared face before FreeType or hb-ft use it.
FT_Face ActiveFace(const RasterFont* font) {
  FT_Activate_Size(font->Size);
  return font->Face->Face;
}

// A font over an opened face, with its rendering settings; its size is set next.
RasterFont* NewRasterFont(FaceEntry* entry, const RenderSettings& settings,
                          const std::string& file, const std::string& family) {
  RasterFont* font = new (std::nothrow) RasterFont{};
  if (!font) return nullptr;
  try {
    font->File = file;
    font->Family = family;
  } catch (const std::bad_alloc&) {
    delete font;
    return nullptr;
  }
  font->Face = entry;
  font->Settings = settings;
  font->Italic = (entry->Face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
  if (FT_New_Size(entry->Face, &font->Size) != 0) {
    delete font;
    return nullptr;
  }
  entry->Users++;
  return font;
}

// The HarfBuzz font of a sized font, with the load flags fontconfig configures; hb-ft
// takes its scale from the face's active size, which is the font's own.
bool AttachShaper(RasterFont* font) {
  font->Shaper = hb_ft_font_create_referenced(font->Face->Face);
  if (!font->Shaper || hb_font_get_empty() == font->Shaper) return false;
  hb_ft_font_set_load_flags(font->Shaper, font->Settings.LoadFlags);
  return true;
}

// Works out a face's rendering settings and family once, as fontconfig gives them for the
// request. False when fontconfig cannot.
bool PrepareFallbackFace(const FallbackOrder& order, FallbackFace& candidate) {
  if (candidate.Prepared) return true;
  FcPattern* prepared = FcFontRenderPrepare(nullptr, order.Request, candidate.Font);
  if (!prepared) return false;
  try {
    candidate.Family = MatchString(prepared, FC_FAMILY);
    candidate.Settings = SettingsOfMatch(prepared);
    candidate.Prepared = true;
  } catch (const std::bad_alloc&) {
    // Not prepared: the face is passed over this time.
  }
  FcPatternDestroy(prepared);
  return candidate.Prepared;
}

// Makes the fallback font of a face in the order at em26, or null.
RasterFont* MakeFallbackFont(const FallbackOrder& order, FallbackFace& candidate,
                             int64_t em26) {
  if (!PrepareFallbackFace(order, candidate)) return nullptr;
  FaceEntry* entry = OpenFace(candidate.File, candidate.Index);
  if (!entry) return nullptr;
  RasterFont* font = NewRasterFont(entry, candidate.Settings, candidate.File, candidate.Family);
  if (!font) return nullptr;
  if (!SizeFallbackFont(font, em26) || !AttachShaper(font)) {
    ReleaseRasterFont(font);
    return nullptr;
  }
  return font;
}

// The fallback font of the face at place i of the font's order, made on first use.
const RasterFont* FallbackAt(const RasterFont* font, size_t i) {
  FallbackOrder& order = *font->Fallback;
  try {
    if (font->Fallbacks.size() < order.Faces.size()) {
      font->Fallbacks.resize(order.Faces.size(), nullptr);
      font->FallbackFailed.resize(order.Faces.size(), 0);
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (font->Fallbacks[i] || font->FallbackFailed[i]) return font->Fallbacks[i];
  font->Fallbacks[i] = MakeFallbackFont(order, order.Faces[i], font->Em26);
  font->FallbackFailed[i] = font->Fallbacks[i] == nullptr;
  return font->Fallbacks[i];
}

bool FaceHasAll(const FallbackFace& face, const uint32_t* codePoints, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (!FcCharSetHasChar(face.Characters, codePoints[i])) return false;
  return true;
}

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
    case FT_PIXEL_MODE_GRAY:
      for (unsigned r = 0; r < bitmap.rows; ++r)
        for (unsigned c = 0; c < bitmap.width; ++c) {
          const uint8_t v = rows[r * pitch + c];
          if (v) LightPixel(raster, left + c, top + r, v, v, v);
        }
      break;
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

// Pixels from 26.6 units, rounded to the nearest, halves up.
int64_t RoundToPixel(int64_t units) { return (units + SubpixelUnits / 2) >> 6; }

int32_t ClampToInt32(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

// Makes a font: fontconfig's match for the name, its face at the asked height, and a
// HarfBuzz font over that face with the load flags fontconfig configures.
RasterFont* CreateRasterFont(const std::string& face, int32_t height) {
  if (height > MaxFontPixelHeight || height < -MaxFontPixelHeight) return nullptr;
  const FontMatch* match = MatchFont(face, height);
  if (!match) return nullptr;
  FaceEntry* entry = OpenFace(match->File, match->Index);
  if (!entry) return nullptr;
  RasterFont* font = NewRasterFont(entry, match->Settings, match->File, match->Family);
  if (!font) return nullptr;
  font->Fallback = match->Fallback;
  if (!SizeFont(font, height) || !AttachShaper(font)) {
    ReleaseRasterFont(font);
    return nullptr;
  }
  return font;
}

// Releases a font and the fallback fonts it made; the faces stay cached for the next
// font made from the same file.
void ReleaseRasterFont(RasterFont* font) {
  if (!font) return;
  for (RasterFont* fallback : font->Fallbacks) ReleaseRasterFont(fallback);
  if (font->Shaper) hb_font_destroy(font->Shaper);
  if (font->Size) FT_Done_Size(font->Size);
  font->Face->Users--;
  delete font;
  TrimFaceCache(MaxCachedFaces);
}

// The end of the program: the caches go; FreeType itself once no font holds a face.
void ReleaseFontRasteriser() {
  MatchCache.clear();
  MatchCache.shrink_to_fit();
  TrimFaceCache(0);
  if (ShapeBuffer) {
    hb_buffer_destroy(ShapeBuffer);
    ShapeBuffer = nullptr;
  }
  if (FaceCache.empty() && Library) {
    FT_Done_FreeType(Library);
    Library = nullptr;
  }
}

int RasterFontIsItalic(const RasterFont* font) { return font ? font->Italic : 0; }
int32_t RasterFontAscent(const RasterFont* font) { return font ? font->Ascent : 0; }
int32_t RasterFontCellHeight(const RasterFont* font) {
  return font ? font->Ascent + font->Descent : 0;
}
std::string RasterFontFile(const RasterFont* font) { return font ? font->File : std::string(); }
std::string RasterFontFamily(const RasterFont* font) {
  return font ? font->Family : std::string();
}

namespace {

// The module's one HarfBuzz buffer, emptied for a new text; null when none can be made.
hb_buffer_t* EmptyShapeBuffer() {
  if (!ShapeBuffer) ShapeBuffer = hb_buffer_create();
  if (!hb_buffer_allocation_successful(ShapeBuffer)) return nullptr;
  hb_buffer_reset(ShapeBuffer);
  hb_buffer_set_replacement_codepoint(ShapeBuffer, HB_BUFFER_REPLACEMENT_CODEPOINT_DEFAULT);
  return ShapeBuffer;
}

// Shapes what the buffer holds in the font and appends the glyphs. False when HarfBuzz
// or the vector ran out of memory.
bool ShapeBuffered(const RasterFont* font, hb_buffer_t* buffer,
                   std::vector<ShapedGlyph>& glyphs) {
  if (!hb_buffer_allocation_successful(buffer)) return false;
  ActiveFace(font);
  hb_shape(font->Shaper, buffer, nullptr, 0);
  unsigned int count = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
  if (!hb_buffer_allocation_successful(buffer) || (count && (!info || !pos))) return false;
  try {
    glyphs.reserve(glyphs.size() + count);
    for (unsigned int i = 0; i < count; ++i)
      glyphs.push_back({info[i].codepoint, pos[i].x_advance, pos[i].x_offset, pos[i].y_offset});
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// The load flags and render mode of a font as drawn: antialias 0 makes one-bit glyphs,
// with the mono hinter when the font is hinted at all.
void DrawingSettings(const RasterFont* font, int antialias, int32_t& loadFlags,
                     FT_Render_Mode& mode) {
  loadFlags = font->Settings.LoadFlags;
  mode = font->Settings.Mode;
  if (antialias) return;
  const int32_t targetBits = FT_LOAD_TARGET_(15);
  const int hinted = !(loadFlags & FT_LOAD_NO_HINTING);
  loadFlags = (loadFlags & ~targetBits) | (hinted ? FT_LOAD_TARGET_MONO : 0);
  mode = FT_RENDER_MODE_MONO;
}

}  // namespace

// Shapes a text with HarfBuzz: script and direction guessed from the text, invalid UTF-8
// replaced by U+FFFD. An empty result when the text is empty or too long to shape.
std::vector<ShapedGlyph> ShapeRasterText(const RasterFont* font, const std::string& text) {
  std::vector<ShapedGlyph> glyphs;
  if (!font || text.empty() || text.size() > MaxShapedBytes) return glyphs;
  hb_buffer_t* buffer = EmptyShapeBuffer();
  if (!buffer) return glyphs;
  hb_buffer_add_utf8(buffer, text.data(), int(text.size()), 0, int(text.size()));
  hb_buffer_guess_segment_properties(buffer);
  if (!ShapeBuffered(font, buffer, glyphs)) glyphs.clear();
  return glyphs;
}

// One run of a laid-out line. The language is the locale's, as HarfBuzz would guess it.
bool ShapeRasterRun(const RasterFont* font, const uint32_t* text, size_t length, size_t start,
                    size_t count, int rightToLeft, uint32_t script,
                    std::vector<ShapedGlyph>& glyphs) {
  if (!font || length > MaxShapedBytes || start > length || count > length - start)
    return false;
  hb_buffer_t* buffer = EmptyShapeBuffer();
  if (!buffer) return false;
  hb_buffer_add_utf32(buffer, text, int(length), unsigned(start), int(count));
  hb_buffer_set_direction(buffer, rightToLeft ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  if (script) hb_buffer_set_script(buffer, hb_script_t(script));
  hb_buffer_set_language(buffer, hb_language_get_default());
  return ShapeBuffered(font, buffer, glyphs);
}

int RasterFontHasCharacter(const RasterFont* font, uint32_t codePoint) {
  hb_codepoint_t glyph = 0;
  return font && hb_font_get_nominal_glyph(font->Shaper, codePoint, &glyph);
}

// The first face of the order that has every character (the font's own face left out),
// whose fallback font can be made. A single character's first face is remembered.
const RasterFont* FallbackRasterFont(const RasterFont* font, const uint32_t* codePoints,
                                     size_t count) {
  if (!font || !font->Fallback || count == 0) return nullptr;
  FallbackOrder& order = *font->Fallback;
  SortFallbackOrder(order);
  size_t first = 0;
  bool remembered = false;
  if (count == 1) {
    auto known = order.FirstFaceOf.find(codePoints[0]);
    if (known != order.FirstFaceOf.end()) {
      if (known->second < 0) return nullptr;
      first = size_t(known->second);
      remembered = true;
    }
  }
  int32_t found = -1;
  const RasterFont* fallback = nullptr;
  for (size_t i = first; i < order.Faces.size() && !fallback; ++i) {
    const FallbackFace& face = order.Faces[i];
    if (face.Index == font->Face->Index && face.File == font->Face->File) continue;
    if (!FaceHasAll(face, codePoints, count)) continue;
    if (found < 0) found = int32_t(i);
    fallback = FallbackAt(font, i);
  }
  if (count == 1 && !remembered) {
    try {
      if (order.FirstFaceOf.size() >= MaxRememberedCharacters) order.FirstFaceOf.clear();
      order.FirstFaceOf.emplace(codePoints[0], found);
    } catch (const std::bad_alloc&) {
      // Found again next time.
    }
  }
  return fallback;
}

int32_t RasterTextAdvance(const RasterFont* font, const std::string& text) {
  TextLine line;
  if (!font || !LayOutText(font, text, line)) return 0;
  return ClampToInt32(line.Width);
}

int32_t RasteriseText(const RasterFont* font, const std::string& text, int64_t x, int64_t y,
                      int antialias, const TextRasterView& raster) {
  TextLine line;
  if (!font || !LayOutText(font, text, line)) return 0;
  return RasteriseLine(font, line, x, y, antialias, raster);
}

// Draws the glyphs one by one at their rounded positions, each in its own font's size and
// settings, on the font's baseline. A glyph whose outline box lies wholly outside the
// raster is not rendered at all, which keeps long texts on a narrow raster cheap.
int32_t RasteriseLine(const RasterFont* font, const TextLine& line, int64_t x, int64_t y,
                      int antialias, const TextRasterView& raster) {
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
  for (const LaidOutGlyph& g : line.Glyphs) {
    if (g.Font != current) {
      current = g.Font;
      face = ActiveFace(current);
      DrawingSettings(current, antialias, loadFlags, mode);
      if (mode == FT_RENDER_MODE_LCD || mode == FT_RENDER_MODE_LCD_V)
        FT_Library_SetLcdFilter(Library, current->Settings.Filter);
    }
    const int64_t gx = RoundToPixel(origin26 + g.X);
    const int64_t gy = RoundToPixel(baseline26 - g.Y);
    if (FT_Load_Glyph(face, g.Glyph, loadFlags) != 0) continue;
    FT_GlyphSlot slot = face->glyph;
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
      FT_BBox box;
      FT_Outline_Get_CBox(&slot->outline, &box);
      const int64_t x0 = gx + (box.xMin >> 6) - RenderMargin;
      const int64_t x1 = gx + (box.xMax >> 6) + RenderMargin;
      const int64_t y0 = gy - (box.yMax >> 6) - RenderMargin;
      const int64_t y1 = gy - (box.yMin >> 6) + RenderMargin;
      if (x1 < 0 || y1 < 0 || x0 >= raster.Width || y0 >= raster.Height) continue;
    }
    if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, mode) != 0) continue;
    DrawGlyphBitmap(slot->bitmap, current->Settings.Bgr, gx + slot->bitmap_left,
                    gy - slot->bitmap_top, raster);
  }
  return ClampToInt32(advance);
}
