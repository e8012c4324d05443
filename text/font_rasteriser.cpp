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
//   drops the first face that has a character; a colour face stays all the same, being
//   the first of its kind for emoji) is done once per match, when a text first needs a
//   character the matched face lacks. A candidate's rendering settings come from
//   FcFontRenderPrepare over the same request, as FcFontMatch gives them to its match.
#include "text/font_rasteriser.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <memory>
#include <new>
#include <set>
#include <unordered_map>

#include <fontconfig/fontconfig.h>
#include <locale.h>
#include <sys/stat.h>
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
// The bytes of colour glyph pictures a face keeps (an emoji at 64 points takes 27 KiB).
constexpr size_t MaxColourGlyphBytes = 16 << 20;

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
  bool Colour = false;        // fontconfig marks it a colour face (FC_COLOR)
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
  // A character's first face in Faces that has it (-1: none), as found before, by
  // FaceMemoKey.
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

// How a match was asked for: the same text means other things by name, by pattern and
// by file.
enum MatchKind { MatchByName, MatchByPattern, MatchByFile };

struct FontMatch {
  MatchKind Kind;
  std::string Name;
  int32_t Height;
  std::string File;
  int Index;
  std::string Family;
  RenderSettings Settings;
  std::shared_ptr<FallbackOrder> Fallback;
  std::string Substitute;  // what was given in place of the face asked for; empty if none
};

// A colour glyph as drawn: premultiplied blue, green, red, alpha, rows top first, at the
// line's em size, its top-left Left and Top pixels right of and up from its origin.
// Empty (Width 0) for a glyph that is not in colour.
struct ColourGlyph {
  int32_t Left = 0, Top = 0, Width = 0, Height = 0;
  int32_t LoadFlags = 0;  // those it was loaded with
  std::vector<uint8_t> Pixels;
};

// One mapped font file opened by FreeType, shared by every font made from it.
struct FaceEntry {
  std::string File;
  int Index;
  hb_blob_t* Bytes;
  FT_Face Face;
  int Users;
  // A colour face's glyphs as drawn, by em size and glyph (ColourGlyphKey), kept with the
  // face rather than a font: the window makes its font anew on every keystroke, and a
  // colour bitmap is decoded and scaled once. ColourGlyphBytes counts their pixels.
  std::unordered_map<uint64_t, ColourGlyph> ColourGlyphs{};
  size_t ColourGlyphBytes = 0;
};

}  // namespace

// The rows a glyph's drawn ink spans, [Top, Bottom), counted down from its origin's row;
// Top == Bottom when it has none.
struct GlyphInk {
  int32_t Top = 0;
  int32_t Bottom = 0;
  bool Exact = false;  // the lit rows; else rows no ink leaves
};

namespace {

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
  std::string Substitute;
  // The fallback order of the font's match; none for a fallback font itself.
  std::shared_ptr<FallbackOrder> Fallback;
  // The fallback fonts made so far, by their place in the order (null: not made), and
  // those that could not be made.
  mutable std::vector<RasterFont*> Fallbacks;
  mutable std::vector<uint8_t> FallbackFailed;
  TextLayoutOptions Layout;
  // The rows each glyph's ink spans, as found before (GlyphInk).
  mutable std::unordered_map<uint32_t, GlyphInk> InkOfGlyph;
  // A face with colour glyphs (FT_HAS_COLOR): its glyphs are loaded in colour, and those
  // that come in colour are kept with the face as drawn (FaceEntry::ColourGlyphs).
  int HasColour;
  // A bitmap strike drawn at another em: positions and bitmaps scaled by
  // StrikeScaleTo / StrikeScaleFrom (the line's em and the strike's, in 26.6 pixels).
  int64_t StrikeScaleTo;
  int64_t StrikeScaleFrom;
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

// The match kept for a request, or null.
const FontMatch* CachedMatch(MatchKind kind, const std::string& name, int32_t height) {
  for (const FontMatch& m : MatchCache)
    if (m.Kind == kind && m.Height == height && m.Name == name) return &m;
  return nullptr;
}

// Keeps a match in the cache, the oldest going when it is full; null when found has no
// file or there is no memory.
const FontMatch* KeepMatch(FontMatch& found) {
  if (found.File.empty()) return nullptr;
  try {
    if (MatchCache.size() >= MaxCachedMatches) MatchCache.erase(MatchCache.begin());
    MatchCache.push_back(std::move(found));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return &MatchCache.back();
}

// A name as fontconfig compares families: ASCII case and blanks ignored.
std::string ComparedName(const FcChar8* name) {
  std::string out;
  for (const FcChar8* c = name; *c; ++c)
    if (*c != ' ') out += char(*c >= 'A' && *c <= 'Z' ? *c - 'A' + 'a' : *c);
  return out;
}

// Whether a string property of the pattern has the value, compared as families are.
bool HasStringValue(FcPattern* pattern, const char* property, const FcChar8* value) {
  const std::string wanted = ComparedName(value);
  FcChar8* held;
  for (int i = 0; FcPatternGetString(pattern, property, i, &held) == FcResultMatch; ++i)
    if (ComparedName(held) == wanted) return true;
  return false;
}

// The first value of a numeric property as the range [low, high] (one number: both the
// same); false when the pattern has none.
bool NumberRange(FcPattern* pattern, const char* property, double& low, double& high) {
  FcValue value;
  if (FcPatternGet(pattern, property, 0, &value) != FcResultMatch) return false;
  if (value.type == FcTypeInteger) {
    low = high = value.u.i;
  } else if (value.type == FcTypeDouble) {
    low = high = value.u.d;
  } else if (value.type == FcTypeRange) {
    return FcRangeGetDouble(value.u.r, &low, &high) != 0;
  } else {
    return false;
  }
  return true;
}

// Whether a numeric property the request names (weight, width) is the face's, or within
// the face's range for a variable face.
bool SameNumber(FcPattern* asked, FcPattern* face, const char* property) {
  double askedLow, askedHigh, low, high;
  if (!NumberRange(asked, property, askedLow, askedHigh)) return true;
  if (!NumberRange(face, property, low, high)) return false;
  return askedLow >= low && askedHigh <= high;
}

// What fontconfig gave instead of the face asked for: empty when it is that face, else
// the face's family (when one of the families asked for is none of its names), or its
// family and style (when a style, weight, width or slant asked for is not the face's;
// italic and oblique both count as slanted).
std::string SubstituteOf(FcPattern* asked, FcPattern* face) {
  const std::string family = MatchString(face, FC_FAMILY);
  FcChar8* name;
  bool familyAsked = false, familyFound = false;
  for (int i = 0; FcPatternGetString(asked, FC_FAMILY, i, &name) == FcResultMatch; ++i) {
    familyAsked = true;
    familyFound = familyFound || HasStringValue(face, FC_FAMILY, name);
  }
  if (familyAsked && !familyFound) return family;
  bool same = SameNumber(asked, face, FC_WEIGHT) && SameNumber(asked, face, FC_WIDTH);
  bool styleAsked = false, styleFound = false;
  for (int i = 0; FcPatternGetString(asked, FC_STYLE, i, &name) == FcResultMatch; ++i) {
    styleAsked = true;
    styleFound = styleFound || HasStringValue(face, FC_STYLE, name);
  }
  same = same && (!styleAsked || styleFound);
  int askedSlant, slant;
  if (FcPatternGetInteger(asked, FC_SLANT, 0, &askedSlant) == FcResultMatch) {
    slant = MatchInteger(face, FC_SLANT, FC_SLANT_ROMAN);
    same = same && (askedSlant == FC_SLANT_ROMAN) == (slant == FC_SLANT_ROMAN);
  }
  return same ? std::string() : family + " " + MatchString(face, FC_STYLE);
}

// Keeps the face fontconfig gave for a request under kind, name and height: its file,
// index, family and rendering settings; asked, when given, is held against the face for
// the substitute. Takes the request and the face over. Null when the face has no file or
// there is no memory.
const FontMatch* KeepFace(MatchKind kind, const std::string& name, int32_t height,
                          FcPattern* request, FcPattern* face, FcPattern* asked) {
  try {
    FontMatch found;
    found.Fallback = std::make_shared<FallbackOrder>();
    found.Fallback->Request = request;
    request = nullptr;
    found.Kind = kind;
    found.Name = name;
    found.Height = height;
    found.File = MatchString(face, FC_FILE);
    found.Index = MatchInteger(face, FC_INDEX, 0);
    found.Family = MatchString(face, FC_FAMILY);
    found.Settings = SettingsOfMatch(face);
    if (asked) found.Substitute = SubstituteOf(asked, face);
    FcPatternDestroy(face);
    face = nullptr;
    return KeepMatch(found);
  } catch (const std::bad_alloc&) {
    if (request) FcPatternDestroy(request);
    if (face) FcPatternDestroy(face);
    return nullptr;
  }
}

// Resolves a request (its pixel size set, not yet substituted) as fontconfig resolves
// it and keeps the match under kind, name and height; the face found is held against
// asked for the substitute. Takes the request over. Null when fontconfig has no font.
const FontMatch* MatchRequest(MatchKind kind, const std::string& name, int32_t height,
                              FcPattern* pattern, FcPattern* asked) {
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  if (!match) {
    FcPatternDestroy(pattern);
    return nullptr;
  }
  return KeepFace(kind, name, height, pattern, match, asked);
}

// The em size in pixels that a height request names for fontconfig's pixel size.
int32_t RequestPixels(int32_t height) {
  return height == 0 ? ZeroHeightEmPixels : (height < 0 ? -height : height);
}

// The font file for a face name and height request, as fontconfig resolves it; null
// when fontconfig has no font at all.
const FontMatch* MatchFont(const std::string& name, int32_t height) {
  if (const FontMatch* known = CachedMatch(MatchByName, name, height)) return known;

  FcPattern* pattern = FcPatternCreate();
  FcPattern* asked = FcPatternCreate();
  if (!pattern || !asked) {
    if (pattern) FcPatternDestroy(pattern);
    if (asked) FcPatternDestroy(asked);
    return nullptr;
  }
  const FcChar8* family = reinterpret_cast<const FcChar8*>(name.c_str());
  FcPatternAddString(asked, FC_FAMILY, family);  // the face's weight and slant are the rule's
  FcPatternAddString(pattern, FC_FAMILY, family);
  FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_NORMAL);  // OpenType weight 400
  FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
  FcPatternAddDouble(pattern, FC_PIXEL_SIZE, double(RequestPixels(height)));
  const FontMatch* match = MatchRequest(MatchByName, name, height, pattern, asked);
  FcPatternDestroy(asked);
  return match;
}

// A pattern's text with each "weight=NUMBER" element's number moved from the OpenType
// scale (400 regular, 700 bold) to fontconfig's own (80, 200); named weights and ranges
// stay. Elements are split at the colons that no backslash escapes.
std::string WithFontconfigWeights(const std::string& text) {
  static const std::string WeightElement = "weight=";
  std::string out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = start;
    while (end < text.size() && text[end] != ':') end += text[end] == '\\' ? 2 : 1;
    end = std::min(end, text.size());
    std::string element = text.substr(start, end - start);
    if (start > 0 && element.rfind(WeightElement, 0) == 0) {
      // Read and written with "." for the point whatever the locale: fontconfig reads it
      // so, and a comma would part the value in two.
      const std::string number = element.substr(WeightElement.size());
      const char* numberEnd = number.data() + number.size();
      double weight = -1;
      const std::from_chars_result read = std::from_chars(number.data(), numberEnd, weight);
      if (read.ec == std::errc() && read.ptr == numberEnd && weight >= 0) {
        char converted[32];
        const std::to_chars_result written =
            std::to_chars(converted, converted + sizeof converted,
                          FcWeightFromOpenTypeDouble(weight), std::chars_format::general, 6);
        if (written.ec == std::errc())
          element = WeightElement + std::string(converted, written.ptr);
      }
    }
    out += (start > 0 ? ":" : "") + element;
    start = end + 1;
  }
  return out;
}

// A pattern parsed from text, weights on the OpenType scale (WithFontconfigWeights);
// null when fontconfig cannot read it. fontconfig reads a pattern's decimals by the
// locale's decimal sign, so this thread reads it in the C locale: "size=10.5" is the
// same pattern in every language.
FcPattern* ParsePattern(const std::string& text) {
  const std::string converted = WithFontconfigWeights(text);
  const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
  const locale_t before = c ? uselocale(c) : locale_t(0);
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(converted.c_str()));
  if (c) {
    uselocale(before);
    freelocale(c);
  }
  return pattern;
}

// The face a font file holds at index as fontconfig sees it: its own pattern when the
// file is among fontconfig's fonts, else what fontconfig reads from the file; null when
// the file holds no such face.
FcPattern* FacePatternOfFile(const std::string& file, int32_t index) {
  const FcChar8* path = reinterpret_cast<const FcChar8*>(file.c_str());
  FcPattern* which = FcPatternBuild(nullptr, FC_FILE, FcTypeString, path, FC_INDEX,
                                    FcTypeInteger, int(index), nullptr);
  if (which) {
    FcFontSet* listed = FcFontList(nullptr, which, nullptr);
    FcPatternDestroy(which);
    FcPattern* face = nullptr;
    if (listed && listed->nfont > 0) {
      face = listed->fonts[0];
      FcPatternReference(face);
    }
    if (listed) FcFontSetDestroy(listed);
    if (face) return face;
  }
  int count = 0;
  return FcFreeTypeQuery(path, unsigned(index), nullptr, &count);
}

// The font of face index of a file: the request is the face's own family, weight, slant
// and width at the asked size, and the rendering settings are what fontconfig gives that
// request for the face, as a match by pattern gets them. Null when the file is no font.
const FontMatch* MatchFile(const std::string& file, int32_t index, int32_t height) {
  char* real = realpath(file.c_str(), nullptr);
  if (!real) return nullptr;
  std::string path = real;
  std::free(real);
  struct stat info;
  if (index < 0 || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  const std::string name = path + ":index=" + std::to_string(index);
  if (const FontMatch* known = CachedMatch(MatchByFile, name, height)) return known;

  FcPattern* face = FacePatternOfFile(path, index);
  if (!face) return nullptr;
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) {
    FcPatternDestroy(face);
    return nullptr;
  }
  FcChar8* family;
  if (FcPatternGetString(face, FC_FAMILY, 0, &family) == FcResultMatch)
    FcPatternAddString(pattern, FC_FAMILY, family);
  for (const char* property : {FC_WEIGHT, FC_SLANT, FC_WIDTH}) {
    FcValue value;
    if (FcPatternGet(face, property, 0, &value) == FcResultMatch)
      FcPatternAdd(pattern, property, value, FcTrue);
  }
  FcPatternAddDouble(pattern, FC_PIXEL_SIZE, double(RequestPixels(height)));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcPattern* prepared = FcFontRenderPrepare(nullptr, pattern, face);
  FcPatternDestroy(face);
  if (!prepared) {
    FcPatternDestroy(pattern);
    return nullptr;
  }
  return KeepFace(MatchByFile, name, height, pattern, prepared, nullptr);
}

// Sorts the fallback order of a request once: the faces fontconfig gives for it, best
// first, each with its character set, trimmed as FcFontSort trims but keeping every
// colour face. A failed sort leaves the order empty.
void SortFallbackOrder(FallbackOrder& order) {
  if (order.Sorted) return;
  order.Sorted = true;
  FcResult result;
  FcFontSet* set = FcFontSort(nullptr, order.Request, FcFalse, nullptr, &result);
  if (!set) return;
  FcCharSet* covered = FcCharSetCreate();  // the characters of the faces taken
  try {
    for (int i = 0; covered && i < set->nfont; ++i) {
      FcPattern* font = set->fonts[i];
      FcCharSet* characters = nullptr;
      if (FcPatternGetCharSet(font, FC_CHARSET, 0, &characters) != FcResultMatch) continue;
      const bool colour = MatchBool(font, FC_COLOR, 0) != 0;
      if (!colour && FcCharSetIsSubset(characters, covered)) continue;
      std::string file = MatchString(font, FC_FILE);
      if (file.empty()) continue;
      FallbackFace face;
      face.File = std::move(file);
      face.Index = MatchInteger(font, FC_INDEX, 0);
      face.Colour = colour;
      face.Characters = FcCharSetCopy(characters);
      FcPatternReference(font);
      face.Font = font;
      order.Faces.push_back(std::move(face));
      if (!FcCharSetMerge(covered, characters, nullptr)) break;
    }
  } catch (const std::bad_alloc&) {
    // The faces taken so far serve.
  }
  if (covered) FcCharSetDestroy(covered);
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
  if (!FT_IS_SCALABLE(face)) {
    if (!SelectNearestStrike(face, RoundedQuotient(em26, SubpixelUnits))) return false;
    // A colour strike (emoji) is drawn at the line's em, whatever sizes it comes in.
    const int64_t strike26 = int64_t(face->size->metrics.y_ppem) * SubpixelUnits;
    if (font->HasColour && strike26 > 0 && strike26 != em26) {
      font->StrikeScaleTo = em26;
      font->StrikeScaleFrom = strike26;
    }
    return true;
  }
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
  font->HasColour = FT_HAS_COLOR(entry->Face) ? 1 : 0;
  if (font->HasColour) font->Settings.LoadFlags |= FT_LOAD_COLOR;
  font->StrikeScaleTo = font->StrikeScaleFrom = 1;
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

// Pixels from 26.6 units, rounded to the nearest, halves up.
int64_t RoundToPixel(int64_t units) { return (units + SubpixelUnits / 2) >> 6; }

int32_t ClampToInt32(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// The font of a match at the asked height: the match's face, sized, with a HarfBuzz
// font over it and the load flags fontconfig configures.
RasterFont* FontOfMatch(const FontMatch* match, int32_t height) {
  if (!match) return nullptr;
  FaceEntry* entry = OpenFace(match->File, match->Index);
  if (!entry) return nullptr;
  RasterFont* font = NewRasterFont(entry, match->Settings, match->File, match->Family);
  if (!font) return nullptr;
  font->Fallback = match->Fallback;
  try {
    font->Substitute = match->Substitute;
  } catch (const std::bad_alloc&) {
    ReleaseRasterFont(font);
    return nullptr;
  }
  if (!SizeFont(font, height) || !AttachShaper(font)) {
    ReleaseRasterFont(font);
    return nullptr;
  }
  return font;
}

bool HeightIsMade(int32_t height) {
  return height <= MaxFontPixelHeight && height >= -MaxFontPixelHeight;
}

}  // namespace

// Makes a font: fontconfig's match for the name, its face at the asked height.
RasterFont* CreateRasterFont(const std::string& face, int32_t height) {
  if (!HeightIsMade(height)) return nullptr;
  return FontOfMatch(MatchFont(face, height), height);
}

// A pattern's own sizes give way to the height request; a pattern naming a file makes
// that file's font.
RasterFont* CreateRasterFontFromPattern(const std::string& text, int32_t height) {
  if (!HeightIsMade(height)) return nullptr;
  if (const FontMatch* known = CachedMatch(MatchByPattern, text, height))
    return FontOfMatch(known, height);
  FcPattern* asked = ParsePattern(text);
  if (!asked) return nullptr;
  FcChar8* file;
  if (FcPatternGetString(asked, FC_FILE, 0, &file) == FcResultMatch) {
    const std::string path = reinterpret_cast<const char*>(file);
    const int index = MatchInteger(asked, FC_INDEX, 0);
    FcPatternDestroy(asked);
    return CreateRasterFontFromFile(path, index, height);
  }
  FcPatternDel(asked, FC_SIZE);
  FcPatternDel(asked, FC_PIXEL_SIZE);
  FcPattern* pattern = FcPatternDuplicate(asked);
  const FontMatch* match = nullptr;
  if (pattern && FcPatternAddDouble(pattern, FC_PIXEL_SIZE, double(RequestPixels(height))))
    match = MatchRequest(MatchByPattern, text, height, pattern, asked);
  else if (pattern)
    FcPatternDestroy(pattern);
  FcPatternDestroy(asked);
  return FontOfMatch(match, height);
}

RasterFont* CreateRasterFontFromFile(const std::string& file, int32_t index, int32_t height) {
  if (!HeightIsMade(height)) return nullptr;
  return FontOfMatch(MatchFile(file, index, height), height);
}

std::string RasterFontSubstitute(const RasterFont* font) {
  return font ? font->Substitute : std::string();
}

// fontconfig's list of the faces that match, each face's first family and first style:
// the names the face gives for itself first.
bool ListFontStyles(const std::string& text, std::vector<std::string>& lines) {
  lines.clear();
  FcPattern* pattern = ParsePattern(text.empty() ? ":" : text);
  if (!pattern) return false;
  FcObjectSet* properties = FcObjectSetBuild(FC_FAMILY, FC_STYLE, nullptr);
  FcFontSet* fonts = properties ? FcFontList(nullptr, pattern, properties) : nullptr;
  FcPatternDestroy(pattern);
  if (properties) FcObjectSetDestroy(properties);
  if (!fonts) return false;
  bool ok = true;
  try {
    std::set<std::string> sorted;
    for (int i = 0; i < fonts->nfont; ++i) {
      const std::string family = MatchString(fonts->fonts[i], FC_FAMILY);
      if (!family.empty()) sorted.insert(family + ": " + MatchString(fonts->fonts[i], FC_STYLE));
    }
    lines.assign(sorted.begin(), sorted.end());
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  FcFontSetDestroy(fonts);
  return ok;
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

// A length of a colour strike's glyph at the line's em: its length at the strike's em
// scaled, rounded to the nearest (halves away from zero); others unchanged.
int32_t StrikeScaled(const RasterFont* font, int64_t length) {
  if (font->StrikeScaleTo == font->StrikeScaleFrom) return ClampToInt32(length);
  return ClampToInt32(RoundedQuotient(length * font->StrikeScaleTo, font->StrikeScaleFrom));
}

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
                   std::vector<ShapedGlyph>& glyphs,
                   const std::vector<OpenTypeFeature>& features = {}) {
  if (!hb_buffer_allocation_successful(buffer)) return false;
  ActiveFace(font);
  std::vector<hb_feature_t> hbFeatures;
  try {
    for (const OpenTypeFeature& f : features) hbFeatures.push_back({f.Tag, f.Value, f.Start, f.End});
  } catch (const std::bad_alloc&) {
    return false;
  }
  hb_shape(font->Shaper, buffer, hbFeatures.empty() ? nullptr : hbFeatures.data(),
           unsigned(hbFeatures.size()));
  unsigned int count = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
  if (!hb_buffer_allocation_successful(buffer) || (count && (!info || !pos))) return false;
  try {
    glyphs.reserve(glyphs.size() + count);
    for (unsigned int i = 0; i < count; ++i)
      glyphs.push_back({info[i].codepoint, info[i].cluster, StrikeScaled(font, pos[i].x_advance),
                        StrikeScaled(font, pos[i].x_offset), StrikeScaled(font, pos[i].y_offset)});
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
                    std::vector<ShapedGlyph>& glyphs, const std::vector<OpenTypeFeature>& features) {
  if (!font || length > MaxShapedBytes || start > length || count > length - start)
    return false;
  hb_buffer_t* buffer = EmptyShapeBuffer();
  if (!buffer) return false;
  hb_buffer_add_utf32(buffer, text, int(length), unsigned(start), int(count));
  hb_buffer_set_direction(buffer, rightToLeft ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  if (script) hb_buffer_set_script(buffer, hb_script_t(script));
  hb_buffer_set_language(buffer, hb_language_get_default());
  return ShapeBuffered(font, buffer, glyphs, features);
}

int RasterFontHasCharacter(const RasterFont* font, uint32_t codePoint) {
  hb_codepoint_t glyph = 0;
  return font && hb_font_get_nominal_glyph(font->Shaper, codePoint, &glyph);
}

namespace {

// A single character's key in FallbackOrder::FirstFaceOf: the code point (21 bits) with
// the kind of face asked for above it.
uint32_t FaceMemoKey(uint32_t codePoint, FacePresentation presentation) {
  return codePoint | (uint32_t(presentation) << 21);
}

}  // namespace

// The first face of the order that has every character (the font's own face left out),
// among the colour faces or the others when a presentation asks for them, whose fallback
// font can be made. A single character's first face of each kind is remembered.
const RasterFont* FallbackRasterFont(const RasterFont* font, const uint32_t* codePoints,
                                     size_t count, FacePresentation presentation) {
  if (!font || !font->Fallback || count == 0) return nullptr;
  FallbackOrder& order = *font->Fallback;
  SortFallbackOrder(order);
  const bool memo = count == 1;
  const uint32_t key = memo ? FaceMemoKey(codePoints[0], presentation) : 0;
  size_t first = 0;
  bool remembered = false;
  if (memo) {
    auto known = order.FirstFaceOf.find(key);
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
    if (presentation != AnyFace && face.Colour != (presentation == ColourFace)) continue;
    if (!FaceHasAll(face, codePoints, count)) continue;
    if (found < 0) found = int32_t(i);
    fallback = FallbackAt(font, i);
  }
  if (memo && !remembered) {
    try {
      if (order.FirstFaceOf.size() >= MaxRememberedCharacters) order.FirstFaceOf.clear();
      order.FirstFaceOf.emplace(key, found);
    } catch (const std::bad_alloc&) {
      // Found again next time.
    }
  }
  return fallback;
}

void SetRasterFontLayout(RasterFont* font, const TextLayoutOptions& options) {
  if (font) font->Layout = options;
}

const TextLayoutOptions& RasterFontLayout(const RasterFont* font) {
  static const TextLayoutOptions none;
  return font ? font->Layout : none;
}

int RasterFontIsColour(const RasterFont* font) { return font ? font->HasColour : 0; }

namespace {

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

// A glyph's colour picture, made once per face, em size and load flags; null when the
// glyph is not in colour (or its picture cannot be held). The pictures kept start afresh
// beyond MaxColourGlyphBytes.
const ColourGlyph* ColourGlyphOf(const RasterFont* font, uint32_t glyph) {
  if (!font->HasColour) return nullptr;
  FaceEntry& face = *font->Face;
  const uint64_t key = ColourGlyphKey(font->Em26, glyph);
  try {
    auto known = face.ColourGlyphs.find(key);
    if (known == face.ColourGlyphs.end() || known->second.LoadFlags != font->Settings.LoadFlags) {
      ColourGlyph colour;
      LoadColourGlyph(font, glyph, colour);
      colour.LoadFlags = font->Settings.LoadFlags;
      if (known != face.ColourGlyphs.end()) {
        face.ColourGlyphBytes -= known->second.Pixels.size();
        face.ColourGlyphs.erase(known);
      }
      if (face.ColourGlyphBytes + colour.Pixels.size() > MaxColourGlyphBytes) {
        face.ColourGlyphs.clear();
        face.ColourGlyphBytes = 0;
      }
      face.ColourGlyphBytes += colour.Pixels.size();
      known = face.ColourGlyphs.emplace(key, std::move(colour)).first;
    }
    return known->second.Width > 0 ? &known->second : nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// The lit rows of a colour picture, counted down from its glyph's origin.
GlyphInk InkOfColourGlyph(const ColourGlyph& colour) {
  GlyphInk ink;
  ink.Exact = true;
  int32_t first = -1, last = -1;
  for (int32_t r = 0; r < colour.Height; ++r)
    for (int32_t c = 0; c < colour.Width; ++c)
      if (colour.Pixels[(size_t(r) * size_t(colour.Width) + size_t(c)) * 4 + 3]) {
        if (first < 0) first = r;
        last = r;
        break;
      }
  if (first < 0) return ink;
  ink.Top = first - colour.Top;
  ink.Bottom = last + 1 - colour.Top;
  return ink;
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
    if (const ColourGlyph* colour = ColourGlyphOf(current, g.Glyph)) {
      if (!colourApart) DrawColourAsCoverage(*colour, gx + colour->Left, gy - colour->Top, raster);
      continue;
    }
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

namespace {

// The lit rows of a rendered glyph bitmap, [top, bottom) in bitmap rows; none when no
// byte of its coverage (or a colour bitmap's alpha) is set.
void LitRows(const FT_Bitmap& bitmap, int32_t& top, int32_t& bottom) {
  top = bottom = 0;
  if (!bitmap.buffer) return;
  const int64_t pitch = bitmap.pitch;
  int32_t first = -1, last = -1;
  for (unsigned r = 0; r < bitmap.rows; ++r) {
    const unsigned char* row = bitmap.buffer + int64_t(r) * pitch;
    bool lit = false;
    switch (bitmap.pixel_mode) {
      case FT_PIXEL_MODE_MONO:
        for (unsigned c = 0; c < bitmap.width && !lit; ++c) lit = row[c / 8] & (0x80 >> (c % 8));
        break;
      case FT_PIXEL_MODE_BGRA:
        for (unsigned c = 0; c < bitmap.width && !lit; ++c) lit = row[c * 4 + 3] != 0;
        break;
      default:  // one byte a pixel or a stripe
        for (unsigned c = 0; c < bitmap.width && !lit; ++c) lit = row[c] != 0;
        break;
    }
    if (!lit) continue;
    if (first < 0) first = int32_t(r);
    last = int32_t(r);
  }
  if (first < 0) return;
  const int32_t perRow = bitmap.pixel_mode == FT_PIXEL_MODE_LCD_V ? 3 : 1;
  top = first / perRow;
  bottom = last / perRow + 1;
}

// The ink rows of one glyph as RasteriseLine draws it. Unless exact is asked for, an
// outline gives its box grown by a pixel, which no ink leaves, without being rendered.
GlyphInk InkOfGlyph(FT_Face face, uint32_t glyph, int32_t loadFlags, FT_Render_Mode mode,
                    bool exact) {
  GlyphInk ink;
  ink.Exact = true;
  if (FT_Load_Glyph(face, glyph, loadFlags) != 0) return ink;
  FT_GlyphSlot slot = face->glyph;
  if (slot->format == FT_GLYPH_FORMAT_OUTLINE && !exact) {
    FT_BBox box;
    FT_Outline_Get_CBox(&slot->outline, &box);
    ink.Top = -int32_t((box.yMax + SubpixelUnits - 1) >> 6) - 1;
    ink.Bottom = -int32_t(box.yMin >> 6) + 1;
    ink.Exact = false;
    return ink;
  }
  if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, mode) != 0) return ink;
  int32_t top, bottom;
  LitRows(slot->bitmap, top, bottom);
  if (top == bottom) return ink;
  ink.Top = top - slot->bitmap_top;
  ink.Bottom = bottom - slot->bitmap_top;
  return ink;
}

}  // namespace

// Each glyph's ink rows at the glyph's rounded place below the cell's top; what lies
// above row 0 or below the cell counts. A glyph is rendered for it only when its outline
// box crosses the cell's edges, and once per font.
void MeasureLineInk(const RasterFont* font, const TextLine& line, int32_t& above,
                    int32_t& below) {
  above = below = 0;
  if (!font) return;
  const int64_t cell = RasterFontCellHeight(font);
  const RasterFont* current = nullptr;
  FT_Face face = nullptr;
  int32_t loadFlags = 0;
  FT_Render_Mode mode = FT_RENDER_MODE_NORMAL;
  int64_t top = 0, bottom = cell;
  for (const LaidOutGlyph& g : line.Glyphs) {
    const int64_t gy = RoundToPixel(int64_t(font->Ascent) * SubpixelUnits - g.Y);
    auto known = g.Font->InkOfGlyph.find(g.Glyph);
    GlyphInk ink;
    bool found = known != g.Font->InkOfGlyph.end();
    if (found) ink = known->second;
    for (int pass = 0; pass < 2; ++pass) {
      if (found && (ink.Exact || (gy + ink.Top >= 0 && gy + ink.Bottom <= cell))) break;
      if (g.Font != current) {
        current = g.Font;
        face = ActiveFace(current);
        DrawingSettings(current, 1, loadFlags, mode);
        if (mode == FT_RENDER_MODE_LCD || mode == FT_RENDER_MODE_LCD_V)
          FT_Library_SetLcdFilter(Library, current->Settings.Filter);
      }
      const ColourGlyph* colour = ColourGlyphOf(current, g.Glyph);
      ink = colour ? InkOfColourGlyph(*colour) : InkOfGlyph(face, g.Glyph, loadFlags, mode, found);
      found = true;
      try {
        g.Font->InkOfGlyph[g.Glyph] = ink;
      } catch (const std::bad_alloc&) {
        // Found again next time.
      }
    }
    if (!ink.Exact || ink.Top == ink.Bottom) continue;  // inside the cell, or no ink
    top = std::min(top, gy + ink.Top);
    bottom = std::max(bottom, gy + ink.Bottom);
  }
  above = ClampToInt32(-top);
  below = ClampToInt32(bottom - cell);
}
