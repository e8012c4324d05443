// Faces over FreeType: a font file mapped and opened once and kept for the fonts made
// from it, a font sized from its height request, its ascent and descent.
//
// Facts used here (the interface is described in font_faces.h and raster_font.h):
// - Making a font happens on every keystroke, so each font file is mapped and opened by
//   FreeType once in a thread's context; each font then only adds its own FT_Size and
//   hb_font. Fonts of one thread share its faces, fonts of different threads never.
// - Char sizes are given at 72 dpi, where a point is a pixel.
#include "text/font_faces.h"

#include <cstdlib>
#include <new>
#include <utility>

#include "text/raster_font.h"

#include FT_SIZES_H
#include FT_TRUETYPE_TABLES_H

namespace {

constexpr int32_t PointsAtPixelDpi = 72;
constexpr uint16_t NoWindowsMetricsVersion = 0xFFFF;  // an OS/2 table FreeType could not read
constexpr size_t MaxCachedFaces = 8;

// The context the calling thread makes its fonts in, made on its first font. A thread's
// context is its own, never shared: FreeType's library may not open faces from several
// threads at once, and a face (its active size, its glyph slot) serves one thread at a
// time. A plain pointer, so that it still reads (null) once the thread's hold on the
// context has gone at the thread's end, while fonts still hold it.
thread_local FaceContext* ThreadContext = nullptr;

void DestroyFace(FaceEntry* entry) {
  FT_Done_Face(entry->Face);
  hb_blob_destroy(entry->Bytes);
  delete entry;
}

// Frees the context's faces no font uses, oldest first, until at most keep remain.
void TrimFaceCache(FaceContext& context, size_t keep) {
  std::vector<FaceEntry*>& faces = context.Faces;
  for (size_t i = 0; i < faces.size() && faces.size() > keep;) {
    if (faces[i]->Users == 0) {
      DestroyFace(faces[i]);
      faces.erase(faces.begin() + long(i));
    } else {
      ++i;
    }
  }
}

// Frees the faces no font uses, and FreeType itself once no font holds a face.
void ReleaseUnusedFaces(FaceContext& context) {
  TrimFaceCache(context, 0);
  if (context.Faces.empty() && context.Library) {
    FT_Done_FreeType(context.Library);
    context.Library = nullptr;
  }
}

// A holder of a context lets go; the last one frees it, its faces and its FreeType.
void LetGo(FaceContext& context) {
  if (--context.Holders > 0) return;
  ReleaseUnusedFaces(context);
  delete &context;
}

// The thread's hold on its context, let go as the thread ends.
struct ThreadContextHold {
  bool Held = false;
  ~ThreadContextHold() {
    if (Held && ThreadContext) LetGo(*std::exchange(ThreadContext, nullptr));
  }
};
thread_local ThreadContextHold ThreadHold;

// The calling thread's context, made on first need; null when there is no memory.
FaceContext* ThisThreadsContext() {
  if (!ThreadContext) {
    ThreadContext = new (std::nothrow) FaceContext;
    if (!ThreadContext) return nullptr;
    ThreadContext->Holders = 1;
    ThreadHold.Held = true;
  }
  return ThreadContext;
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

// What a strike is measured by when the one nearest a size is chosen: its cell height
// in pixels, or its em (ppem) in 26.6 pixels.
enum class StrikeMeasure { CellPixels, Em26 };

// A bitmap face: selects the strike nearest the asked size, measured as told.
bool SelectNearestStrike(FT_Face face, int64_t size, StrikeMeasure measure) {
  if (face->num_fixed_sizes < 1 || !face->available_sizes) return false;
  const auto distance = [&](int i) {
    const FT_Bitmap_Size& strike = face->available_sizes[i];
    const int64_t measured = measure == StrikeMeasure::Em26 ? int64_t(strike.y_ppem) : strike.height;
    return std::llabs(measured - size);
  };
  int best = 0;
  for (int i = 1; i < face->num_fixed_sizes; ++i)
    if (distance(i) < distance(best)) best = i;
  return FT_Select_Size(face, best) == 0;
}

// A colour face's selected strike drawn at em26 (emoji are drawn at the line's em,
// whatever sizes they come in): its glyphs scaled by em26 / the strike's em.
void DrawStrikeAtEm(RasterFont* font, int64_t em26) {
  font->Em26 = em26;
  const int64_t strike26 = int64_t(font->Face->Face->size->metrics.y_ppem) * SubpixelUnits;
  if (font->HasColour && strike26 > 0 && strike26 != em26) {
    font->StrikeScaleTo = em26;
    font->StrikeScaleFrom = strike26;
  }
}

// Sizes a colour face that has bitmap strikes only, from a height request (in 64ths of a
// pixel, never 0): the strike nearest the request drawn at the em asked for, or at the
// em that makes the strike's cell the height asked for, with ascent and descent the
// strike's scaled to that em. False when the face cannot be had at that size.
bool SizeColourStrikeFont(RasterFont* font, int64_t request) {
  FT_Face face = font->Face->Face;
  const bool cellAsked = request > 0;
  const bool selected =
      cellAsked
          ? SelectNearestStrike(face, RoundedQuotient(request, SubpixelUnits), StrikeMeasure::CellPixels)
          : SelectNearestStrike(face, -request, StrikeMeasure::Em26);
  if (!selected) return false;
  const FT_Size_Metrics& strike = face->size->metrics;
  const int64_t strike26 = int64_t(strike.y_ppem) * SubpixelUnits;
  const int64_t ascent26 = strike.ascender, descent26 = -int64_t(strike.descender);
  const int64_t cell26 = ascent26 + descent26;
  if (strike26 < 1) return false;
  int64_t em26;
  if (!cellAsked) {
    em26 = -request;
    font->Ascent = int32_t(RoundedQuotient(ascent26 * em26, strike26 * SubpixelUnits));
    font->Descent = int32_t(RoundedQuotient(descent26 * em26, strike26 * SubpixelUnits));
  } else {
    if (cell26 < 1) return false;
    em26 = RoundedQuotient(request * strike26, cell26);
    font->Ascent = int32_t(RoundedQuotient(ascent26 * request, cell26 * SubpixelUnits));
    font->Descent = int32_t(RoundedQuotient(request, SubpixelUnits) - font->Ascent);
  }
  if (em26 < 1 || em26 > int64_t(MaxFontPixelHeight) * SubpixelUnits) return false;
  DrawStrikeAtEm(font, em26);
  return true;
}

// Sets the font's size from the height request (in 64ths of a pixel) and works out
// ascent and descent in pixels. False when the face cannot be had at that size.
bool SizeFont(RasterFont* font, FontHeight26 height) {
  FT_Face face = font->Face->Face;
  if (FT_Activate_Size(font->Size) != 0) return false;
  const int64_t request = height.Value == 0 ? -int64_t(ZeroHeightEmPixels) * SubpixelUnits : height.Value;

  if (!FT_IS_SCALABLE(face) && font->HasColour) {
    if (!SizeColourStrikeFont(font, request)) return false;
  } else if (!FT_IS_SCALABLE(face)) {
    if (!SelectNearestStrike(face, RoundedQuotient(request < 0 ? -request : request, SubpixelUnits),
                             StrikeMeasure::CellPixels))
      return false;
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
      em26 = -request;
      font->Ascent = int32_t(RoundedQuotient(ascentUnits * em26, unitsPerEm * SubpixelUnits));
      font->Descent = int32_t(RoundedQuotient(descentUnits * em26, unitsPerEm * SubpixelUnits));
    } else {
      // A cell height: the em that makes winAscent + winDescent that many pixels, the
      // cell itself whole pixels.
      em26 = RoundedQuotient(request * unitsPerEm, cellUnits);
      font->Ascent = int32_t(RoundedQuotient(ascentUnits * request, cellUnits * SubpixelUnits));
      font->Descent = int32_t(RoundedQuotient(request, SubpixelUnits) - font->Ascent);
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

// The font of a match at the asked height: the match's face, sized, with a HarfBuzz
// font over it and the load flags fontconfig configures.
RasterFont* FontOfMatch(const KeptMatch& match, FontHeight26 height) {
  if (!match) return nullptr;
  FaceContext* context = ThisThreadsContext();
  if (!context) return nullptr;
  FaceEntry* entry = OpenFace(*context, match->File, match->Index);
  if (!entry) return nullptr;
  RasterFont* font = NewRasterFont(*context, entry, match->Settings, match->File, match->Family);
  if (!font) return nullptr;
  font->Fallback = match->Fallback;
  try {
    font->Substitute = match->Substitute;
    font->SubstituteIsStandIn = match->SubstituteIsStandIn;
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

bool HeightIsMade(FontHeight26 height) {
  constexpr int64_t Largest = int64_t(MaxFontPixelHeight) * SubpixelUnits;
  return height.Value <= Largest && height.Value >= -Largest;
}

// The whole-pixel request fontconfig matches on.
int32_t MatchedHeight(FontHeight26 height) { return int32_t(RoundedQuotient(height.Value, SubpixelUnits)); }

}  // namespace

// The opened face of a font file, mapped and opened on first use; null when the file
// cannot be read or FreeType does not take it.
FaceEntry* OpenFace(FaceContext& context, const std::string& file, int index) {
  FT_Library& Library = context.Library;
  for (FaceEntry* entry : context.Faces)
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
  TrimFaceCache(context, MaxCachedFaces - 1);
  try {
    context.Faces.push_back(entry);
  } catch (const std::bad_alloc&) {
    DestroyFace(entry);
    return nullptr;
  }
  return entry;
}

// Sets a fallback font to the em size of the font it serves (the nearest strike for a
// bitmap face). False when the face cannot be had at that size.
bool SizeFallbackFont(RasterFont* font, int64_t em26) {
  FT_Face face = font->Face->Face;
  if (FT_Activate_Size(font->Size) != 0) return false;
  font->Em26 = em26;
  if (!FT_IS_SCALABLE(face)) {
    const bool selected = font->HasColour
                              ? SelectNearestStrike(face, em26, StrikeMeasure::Em26)
                              : SelectNearestStrike(face, RoundedQuotient(em26, SubpixelUnits),
                                                    StrikeMeasure::CellPixels);
    if (!selected) return false;
    DrawStrikeAtEm(font, em26);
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
RasterFont* NewRasterFont(FaceContext& context, FaceEntry* entry,
                          const RenderSettings& settings, const std::string& file,
                          const std::string& family) {
  RasterFont* font = new (std::nothrow) RasterFont{};
  if (!font) return nullptr;
  try {
    font->File = file;
    font->Family = family;
  } catch (const std::bad_alloc&) {
    delete font;
    return nullptr;
  }
  font->Context = &context;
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
  context.Holders++;
  return font;
}

// Makes a font: fontconfig's match for the name, its face at the asked height.
RasterFont* CreateRasterFont(const std::string& face, FontHeight26 height) {
  if (!HeightIsMade(height)) return nullptr;
  return FontOfMatch(MatchFont(face, MatchedHeight(height)), height);
}

RasterFont* CreateRasterFontFromPattern(const std::string& text, FontHeight26 height) {
  if (!HeightIsMade(height)) return nullptr;
  return FontOfMatch(MatchPattern(text, MatchedHeight(height)), height);
}

RasterFont* CreateRasterFontFromFile(const std::string& file, int32_t index, FontHeight26 height) {
  if (!HeightIsMade(height)) return nullptr;
  return FontOfMatch(MatchFile(file, index, MatchedHeight(height)), height);
}

std::string RasterFontSubstitute(const RasterFont* font) {
  return font ? font->Substitute : std::string();
}

bool RasterFontSubstituteIsStandIn(const RasterFont* font) {
  return font && font->SubstituteIsStandIn;
}

// Releases a font and the fallback fonts it made; the faces stay cached for the next
// font made from the same file.
void ReleaseRasterFont(RasterFont* font) {
  if (!font) return;
  for (RasterFont* fallback : font->Fallbacks) ReleaseRasterFont(fallback);
  if (font->Shaper) hb_font_destroy(font->Shaper);
  if (font->Size) FT_Done_Size(font->Size);
  font->Face->Users--;
  FaceContext& context = *font->Context;
  delete font;
  TrimFaceCache(context, MaxCachedFaces);
  LetGo(context);
}

// The end of the program (or of a thread's fonts): the matches go, and the faces of the
// calling thread's context; FreeType itself once no font holds a face.
void ReleaseFontRasteriser() {
  ReleaseFontMatches();
  if (ThreadContext) ReleaseUnusedFaces(*ThreadContext);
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

void SetRasterFontLayout(RasterFont* font, const TextLayoutOptions& options) {
  if (font) font->Layout = options;
}

const TextLayoutOptions& RasterFontLayout(const RasterFont* font) {
  // A constant, made once (the language makes that safe from several threads).
  static const TextLayoutOptions none;
  return font ? font->Layout : none;
}

int RasterFontIsColour(const RasterFont* font) { return font ? font->HasColour : 0; }
