// What the font rasteriser's files share: the records of a match, a face, a font and its
// glyphs, and the functions one job of the rasteriser asks of another. Only text/'s own
// files include it; everything else reaches the rasteriser through font_rasteriser.h.
//
// Facts, written once:
// - FreeType sizes are 26.6 fixed point: 64 units to the pixel. HarfBuzz positions are in
//   the same 26.6 pixels (hb-ft scales the font so), y upwards.
// - A font is a face (FaceEntry: a font file mapped and opened by FreeType once, shared by
//   the fonts made from it in one thread's FaceContext) with a size of its own (FT_Size)
//   and a HarfBuzz font. FreeType scales through the face's active size, so a font
//   activates its own size (ActiveFace) before it shapes or renders.
// - What several threads share: the match cache (under its lock), the matches in it
//   (unchanged once made) and their fallback orders (each under its own lock). Faces,
//   fonts and the glyphs they keep belong to one thread's fonts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <climits>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_LCD_FILTER_H
#include <hb.h>

#include "text/fontconfig_library.h"
#include "text/text_line.h"

constexpr int32_t SubpixelUnits = 64;  // 26.6 fixed point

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
// and every font made from it, on any thread: Lock guards what changes as it is used
// (Sorted, Faces and their preparing, FirstFaceOf).
struct FallbackOrder {
  std::mutex Lock;
  FcPattern* Request = nullptr;  // the request as substituted for the match
  // Makes Request when a match came from the match store without fontconfig: null
  // when it cannot be made.
  std::function<FcPattern*()> MakeRequest;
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
      Fc().CharSetDestroy(f.Characters);
      Fc().PatternDestroy(f.Font);
    }
    if (Request) Fc().PatternDestroy(Request);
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
  // Whether the substitute is the stand-in fontconfig's configuration names for the
  // family asked for (Liberation Sans for Arial), worked out once with the match.
  bool SubstituteIsStandIn = false;
};

// Pictures of glyphs kept by a key, their pixel bytes counted (Bytes): when keeping one
// more would pass the bound, those kept start afresh.
template <typename Picture>
struct GlyphPictures {
  std::unordered_map<uint64_t, Picture> Kept;
  size_t Bytes = 0;

  // Keeps a picture under key in place of the one kept there; throws std::bad_alloc.
  Picture& Keep(uint64_t key, Picture picture, size_t bound) {
    auto known = Kept.find(key);
    if (known != Kept.end()) {
      Bytes -= known->second.Pixels.size();
      Kept.erase(known);
    }
    if (Bytes + picture.Pixels.size() > bound) {
      Kept.clear();
      Bytes = 0;
    }
    const size_t bytes = picture.Pixels.size();
    Picture& kept = Kept.emplace(key, std::move(picture)).first->second;
    Bytes += bytes;
    return kept;
  }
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
  // colour bitmap is decoded and scaled once.
  GlyphPictures<ColourGlyph> ColourGlyphs{};
};

// The FreeType library and the faces opened in it for the fonts of one thread
// (font_faces.cpp). It is held by its thread until the thread ends and by each font made
// in it (a font's fallbacks open their faces in the font's context), and goes with the
// last of them.
struct FaceContext {
  FT_Library Library = nullptr;
  std::vector<FaceEntry*> Faces;  // the oldest first
  int Holders = 0;
};

// The box a glyph's drawn ink spans: rows [Top, Bottom) counted down from its origin's
// row, columns [Left, Right) right of its origin; Top == Bottom when it has none.
struct GlyphInk {
  int32_t Top = 0;
  int32_t Bottom = 0;
  int32_t Left = 0;
  int32_t Right = 0;
};

// A glyph as a font draws it in one mode (antialiased or one-bit): loaded once, its outline
// box kept, and its rendered bitmap copied out of the face's slot with the rows of ink it
// lights. A glyph whose picture was not needed when it was loaded (it lay outside the
// raster) has its box only, and is loaded again when it is drawn.
struct DrawnGlyph {
  enum Kind { LoadFailed, BoxOnly, RenderFailed, Rendered };
  Kind State = LoadFailed;
  bool IsOutline = false;
  FT_BBox Box{};  // the outline's control box, 26.6 pixels from the origin
  // The bitmap as FreeType rendered it, its rows Pitch bytes apart, top row first.
  unsigned Rows = 0, Width = 0;
  int32_t Pitch = 0;
  unsigned char PixelMode = 0;
  std::vector<uint8_t> Pixels;
  int32_t Left = 0, Top = 0;  // the bitmap's top-left, right of and up from the origin
  GlyphInk Ink;
  bool InSlot = false;  // not kept: the picture is in the face's slot only, for now
};

// A font is used by one thread at a time, the one whose context holds its face; what it
// keeps (fallbacks, drawn glyphs) is its own and changes as it is used.
struct RasterFont {
  FaceContext* Context;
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
  bool SubstituteIsStandIn = false;
  // The fallback order of the font's match; none for a fallback font itself.
  std::shared_ptr<FallbackOrder> Fallback;
  // The fallback fonts made so far, by their place in the order (null: not made), and
  // those that could not be made.
  mutable std::vector<RasterFont*> Fallbacks;
  mutable std::vector<uint8_t> FallbackFailed;
  TextLayoutOptions Layout;
  // The glyphs drawn so far, so that measuring and drawing a line load each glyph once.
  // By mode and glyph index.
  mutable GlyphPictures<DrawnGlyph> Drawn;
  // A face with colour glyphs (FT_HAS_COLOR): its glyphs are loaded in colour, and those
  // that come in colour are kept with the face as drawn (FaceEntry::ColourGlyphs).
  int HasColour;
  // A bitmap strike drawn at another em: positions and bitmaps scaled by
  // StrikeScaleTo / StrikeScaleFrom (the line's em and the strike's, in 26.6 pixels).
  int64_t StrikeScaleTo;
  int64_t StrikeScaleFrom;
};

// a / b rounded to the nearest integer, for b > 0.
inline int64_t RoundedQuotient(int64_t a, int64_t b) {
  return a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b);
}

// Pixels from 26.6 units, rounded to the nearest, halves up.
inline int64_t RoundToPixel(int64_t units) { return (units + SubpixelUnits / 2) >> 6; }

inline int32_t ClampToInt32(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Font matching (font_matching.cpp). A match is shared: kept in the cache and by the
// fonts being made from it.
using KeptMatch = std::shared_ptr<const FontMatch>;

int MatchInteger(FcPattern* match, const char* property, int fallback);
int MatchBool(FcPattern* match, const char* property, int fallback);
std::string MatchString(FcPattern* match, const char* property);
// A match's rendering properties that its RenderSettings come from, each the default
// fontconfig's users take where the match gives none; booleans are 0 or 1.
struct RenderValues {
  int Antialias = 1;
  int Hinting = 1;
  int HintStyle = FC_HINT_SLIGHT;
  int Autohint = 0;
  int Rgba = FC_RGBA_UNKNOWN;
  int LcdFilter = FC_LCD_DEFAULT;
  int EmbeddedBitmap = 1;
};
// How fontconfig wants the glyphs of a match loaded and rendered.
RenderSettings SettingsOfMatch(FcPattern* match);
// The same from the properties' values, as the match store keeps them.
RenderSettings SettingsOfValues(const RenderValues& v);
// The font file for a face name and height request, as fontconfig resolves it; null
// when fontconfig has no font at all.
KeptMatch MatchFont(const std::string& name, int32_t height);
// The match of a pattern's text at a height request (its own sizes give way), or of the
// file it names; null when it does not parse or fontconfig has no font.
KeptMatch MatchPattern(const std::string& text, int32_t height);
// The match of face index of a font file; null when the file is no font.
KeptMatch MatchFile(const std::string& file, int32_t index, int32_t height);
// Forgets every match kept.
void ReleaseFontMatches();

// Faces (font_faces.cpp).
// The opened face of a font file in a context, mapped and opened on its first use there;
// null when the file cannot be read or FreeType does not take it.
FaceEntry* OpenFace(FaceContext& context, const std::string& file, int index);
// A font over a face opened in context, with its rendering settings; its size is set next.
RasterFont* NewRasterFont(FaceContext& context, FaceEntry* entry,
                          const RenderSettings& settings, const std::string& file,
                          const std::string& family);
// Sets a fallback font to the em size of the font it serves (the nearest strike for a
// bitmap face). False when the face cannot be had at that size.
bool SizeFallbackFont(RasterFont* font, int64_t em26);
// Activates the font's size on its shared face before FreeType or hb-ft use it.
FT_Face ActiveFace(const RasterFont* font);

// Shaping (text_shaping.cpp).
// The HarfBuzz font of a sized font; false when none can be made.
bool AttachShaper(RasterFont* font);

// Colour glyphs (colour_glyphs.cpp).
// A glyph's colour picture, made once per face, em size and load flags; null when the
// glyph is not in colour (or its picture cannot be held).
const ColourGlyph* ColourGlyphOf(const RasterFont* font, uint32_t glyph);
// The lit rows of a colour picture, counted down from its glyph's origin.
GlyphInk InkOfColourGlyph(const ColourGlyph& colour);
