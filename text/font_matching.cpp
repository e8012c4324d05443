// Font matching over fontconfig: a face name, a pattern or a font file becomes the font
// file, face index, family and rendering settings a font is made from; a font's
// substitute; the listing of fonts.
//
// Facts used here (the interface is described in font_matching.h and raster_font.h):
// - A face name is resolved as the desktop resolves it: the pattern (family, weight 400,
//   upright, pixel size) goes through FcConfigSubstitute and FcDefaultSubstitute, then
//   FcFontMatch; the match also carries the rendering settings fontconfig configures
//   (FC_ANTIALIAS, FC_HINTING, FC_HINT_STYLE, FC_AUTOHINT, FC_RGBA, FC_LCD_FILTER,
//   FC_EMBEDDED_BITMAP).
// - Making a font happens on every keystroke, so matches are cached by name and height
//   request.
#include "text/font_matching.h"

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <locale.h>
#include <mutex>
#include <new>
#include <set>
#include <string_view>
#include <sys/stat.h>

#include "text/font_faces.h"
#include "text/font_coverage.h"
#include "text/match_store.h"
#include "text/raster_font.h"

namespace {

constexpr size_t MaxCachedMatches = 32;

// The matches made, newest last: a process-wide cache that every thread's fonts use,
// safe from several threads at once under Lock. A match does not change once kept (its
// fallback order guards itself), and a font holds its match's parts by value or by
// shared pointer, so a match leaving the cache takes nothing from a font.
struct MatchCache {
  std::mutex Lock;
  std::vector<KeptMatch> Matches;
};
MatchCache Matches;

// fontconfig loads its configuration and font list on its first call, at some cost;
// threads that start at once load it once (process-wide, std::call_once). False when the
// library cannot be loaded: no font can then be matched.
std::once_flag FontconfigLoaded;

bool LoadFontconfig() {
  if (!FontconfigLibrary()) return false;
  std::call_once(FontconfigLoaded, [] { Fc().Init(); });
  return true;
}

// Whether matches come from and go to the match store (UseMatchStore): process-wide, set
// once before the first font, atomic so that every thread reads it safely.
std::atomic<bool> MatchStoreInUse{false};

// The match kept for a request, or null.
KeptMatch CachedMatch(MatchKind kind, const std::string& name, int32_t height) {
  const std::lock_guard<std::mutex> hold(Matches.Lock);
  for (const KeptMatch& m : Matches.Matches)
    if (m->Kind == kind && m->Height == height && m->Name == name) return m;
  return nullptr;
}

// Keeps a match in the cache, the oldest going when it is full; null when found has no
// file or there is no memory.
KeptMatch KeepMatch(FontMatch& found) {
  if (found.File.empty()) return nullptr;
  try {
    KeptMatch kept = std::make_shared<const FontMatch>(std::move(found));
    const std::lock_guard<std::mutex> hold(Matches.Lock);
    if (Matches.Matches.size() >= MaxCachedMatches) Matches.Matches.erase(Matches.Matches.begin());
    Matches.Matches.push_back(kept);
    return kept;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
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
  for (int i = 0; Fc().PatternGetString(pattern, property, i, &held) == FcResultMatch; ++i)
    if (ComparedName(held) == wanted) return true;
  return false;
}

// The first value of a numeric property as the range [low, high] (one number: both the
// same); false when the pattern has none.
bool NumberRange(FcPattern* pattern, const char* property, double& low, double& high) {
  FcValue value;
  if (Fc().PatternGet(pattern, property, 0, &value) != FcResultMatch) return false;
  if (value.type == FcTypeInteger) {
    low = high = value.u.i;
  } else if (value.type == FcTypeDouble) {
    low = high = value.u.d;
  } else if (value.type == FcTypeRange) {
    return Fc().RangeGetDouble(value.u.r, &low, &high) != 0;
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
  for (int i = 0; Fc().PatternGetString(asked, FC_FAMILY, i, &name) == FcResultMatch; ++i) {
    familyAsked = true;
    familyFound = familyFound || HasStringValue(face, FC_FAMILY, name);
  }
  if (familyAsked && !familyFound) return family;
  bool same = SameNumber(asked, face, FC_WEIGHT) && SameNumber(asked, face, FC_WIDTH);
  bool styleAsked = false, styleFound = false;
  for (int i = 0; Fc().PatternGetString(asked, FC_STYLE, i, &name) == FcResultMatch; ++i) {
    styleAsked = true;
    styleFound = styleFound || HasStringValue(face, FC_STYLE, name);
  }
  same = same && (!styleAsked || styleFound);
  int askedSlant, slant;
  if (Fc().PatternGetInteger(asked, FC_SLANT, 0, &askedSlant) == FcResultMatch) {
    slant = MatchInteger(face, FC_SLANT, FC_SLANT_ROMAN);
    same = same && (askedSlant == FC_SLANT_ROMAN) == (slant == FC_SLANT_ROMAN);
  }
  return same ? std::string() : family + " " + MatchString(face, FC_STYLE);
}

// Keeps the face fontconfig gave for a request under kind, name and height: its file,
// index, family and rendering settings; asked, when given, is held against the face for
// the substitute. Takes the request and the face over. Null when the face has no file or
// there is no memory.
KeptMatch KeepFace(MatchKind kind, const std::string& name, int32_t height,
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
    // Asked here, where fontconfig is loaded already, and kept with the match: a stored
    // match then answers it without loading fontconfig.
    if (!found.Substitute.empty() && kind != MatchByFile)
      found.SubstituteIsStandIn = ConfiguredStandIn(name, found.Substitute);
    if (MatchStoreInUse) StoreMatch(found, face);
    Fc().PatternDestroy(face);
    face = nullptr;
    return KeepMatch(found);
  } catch (const std::bad_alloc&) {
    if (request) Fc().PatternDestroy(request);
    if (face) Fc().PatternDestroy(face);
    return nullptr;
  }
}

// Resolves a request (its pixel size set, not yet substituted) as fontconfig resolves
// it and keeps the match under kind, name and height; the face found is held against
// asked for the substitute. Takes the request over. Null when fontconfig has no font.
KeptMatch MatchRequest(MatchKind kind, const std::string& name, int32_t height,
                              FcPattern* pattern, FcPattern* asked) {
  Fc().ConfigSubstitute(nullptr, pattern, FcMatchPattern);
  Fc().DefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = Fc().FontMatch(nullptr, pattern, &result);
  if (!match) {
    Fc().PatternDestroy(pattern);
    return nullptr;
  }
  return KeepFace(kind, name, height, pattern, match, asked);
}

// The em size in pixels that a height request names for fontconfig's pixel size.
int32_t RequestPixels(int32_t height) {
  return height == 0 ? ZeroHeightEmPixels : (height < 0 ? -height : height);
}

// A pattern's text with each "weight=NUMBER" element's number moved from the OpenType
// scale (400 regular, 700 bold) to fontconfig's own (80, 200); named weights and ranges
// stay. Elements are split at the colons that no backslash escapes.
std::string WithFontconfigWeights(const std::string& text) {
  constexpr std::string_view WeightElement = "weight=";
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
                          Fc().WeightFromOpenTypeDouble(weight), std::chars_format::general, 6);
        if (written.ec == std::errc())
          element = std::string(WeightElement) + std::string(converted, written.ptr);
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
  FcPattern* pattern = Fc().NameParse(reinterpret_cast<const FcChar8*>(converted.c_str()));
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
  FcPattern* which = Fc().PatternBuild(nullptr, FC_FILE, FcTypeString, path, FC_INDEX,
                                    FcTypeInteger, int(index), nullptr);
  if (which) {
    FcFontSet* listed = Fc().FontList(nullptr, which, nullptr);
    Fc().PatternDestroy(which);
    FcPattern* face = nullptr;
    if (listed && listed->nfont > 0) {
      face = listed->fonts[0];
      Fc().PatternReference(face);
    }
    if (listed) Fc().FontSetDestroy(listed);
    if (face) return face;
  }
  int count = 0;
  return Fc().FreeTypeQuery(path, unsigned(index), nullptr, &count);
}

}  // namespace

int MatchInteger(FcPattern* match, const char* property, int fallback) {
  int value;
  return Fc().PatternGetInteger(match, property, 0, &value) == FcResultMatch ? value : fallback;
}

int MatchBool(FcPattern* match, const char* property, int fallback) {
  FcBool value;
  return Fc().PatternGetBool(match, property, 0, &value) == FcResultMatch ? value != 0 : fallback;
}

std::string MatchString(FcPattern* match, const char* property) {
  FcChar8* value;
  if (Fc().PatternGetString(match, property, 0, &value) != FcResultMatch) return std::string();
  return reinterpret_cast<const char*>(value);
}

// Turns fontconfig's rendering properties into FreeType load flags and a render mode, as
// the desktop's text renderers do: no antialiasing gives one-bit glyphs; slight hinting
// the light hinter; a sub-pixel order the LCD modes.
RenderSettings SettingsOfMatch(FcPattern* match) {
  RenderValues v;
  v.Antialias = MatchBool(match, FC_ANTIALIAS, v.Antialias);
  v.Hinting = MatchBool(match, FC_HINTING, v.Hinting);
  v.HintStyle = MatchInteger(match, FC_HINT_STYLE, v.HintStyle);
  v.Autohint = MatchBool(match, FC_AUTOHINT, v.Autohint);
  v.Rgba = MatchInteger(match, FC_RGBA, v.Rgba);
  v.LcdFilter = MatchInteger(match, FC_LCD_FILTER, v.LcdFilter);
  v.EmbeddedBitmap = MatchBool(match, FC_EMBEDDED_BITMAP, v.EmbeddedBitmap);
  return SettingsOfValues(v);
}

RenderSettings SettingsOfValues(const RenderValues& v) {
  const int antialias = v.Antialias;
  const int hintStyle = v.HintStyle;
  const int rgba = v.Rgba;
  const int lcdFilter = v.LcdFilter;
  const int horizontalLcd = rgba == FC_RGBA_RGB || rgba == FC_RGBA_BGR;
  const int verticalLcd = rgba == FC_RGBA_VRGB || rgba == FC_RGBA_VBGR;
  const int hinted = v.Hinting && hintStyle != FC_HINT_NONE;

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
  if (v.Autohint) s.LoadFlags |= FT_LOAD_FORCE_AUTOHINT;
  if (!v.EmbeddedBitmap) s.LoadFlags |= FT_LOAD_NO_BITMAP;
  s.Bgr = rgba == FC_RGBA_BGR || rgba == FC_RGBA_VBGR;
  s.Filter = lcdFilter == FC_LCD_NONE     ? FT_LCD_FILTER_NONE
             : lcdFilter == FC_LCD_LIGHT  ? FT_LCD_FILTER_LIGHT
             : lcdFilter == FC_LCD_LEGACY ? FT_LCD_FILTER_LEGACY
                                          : FT_LCD_FILTER_DEFAULT;
  return s;
}

namespace {

// The request of a face name, not yet substituted: the family, weight 400, upright, at
// the height's pixel size. Null when there is no memory.
FcPattern* NameRequest(const std::string& name, int32_t height) {
  FcPattern* pattern = Fc().PatternCreate();
  if (!pattern) return nullptr;
  Fc().PatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  Fc().PatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_NORMAL);  // OpenType weight 400
  Fc().PatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
  Fc().PatternAddDouble(pattern, FC_PIXEL_SIZE, double(RequestPixels(height)));
  return pattern;
}

// The request of a parsed pattern, not yet substituted: asked, which loses its own sizes,
// at the height's pixel size. Null when there is no memory.
FcPattern* PatternRequest(FcPattern* asked, int32_t height) {
  Fc().PatternDel(asked, FC_SIZE);
  Fc().PatternDel(asked, FC_PIXEL_SIZE);
  FcPattern* pattern = Fc().PatternDuplicate(asked);
  if (pattern && !Fc().PatternAddDouble(pattern, FC_PIXEL_SIZE, double(RequestPixels(height)))) {
    Fc().PatternDestroy(pattern);
    return nullptr;
  }
  return pattern;
}

// The request for a file's face, not yet substituted: the face's own family, weight,
// slant and width at the height's pixel size. Null when there is no memory.
FcPattern* FileRequest(FcPattern* face, int32_t height) {
  FcPattern* pattern = Fc().PatternCreate();
  if (!pattern) return nullptr;
  FcChar8* family;
  if (Fc().PatternGetString(face, FC_FAMILY, 0, &family) == FcResultMatch)
    Fc().PatternAddString(pattern, FC_FAMILY, family);
  for (const char* property : {FC_WEIGHT, FC_SLANT, FC_WIDTH}) {
    FcValue value;
    if (Fc().PatternGet(face, property, 0, &value) == FcResultMatch)
      Fc().PatternAdd(pattern, property, value, FcTrue);
  }
  Fc().PatternAddDouble(pattern, FC_PIXEL_SIZE, double(RequestPixels(height)));
  return pattern;
}

// A request substituted as fontconfig's matching takes it; null stays null.
FcPattern* Substituted(FcPattern* pattern) {
  if (pattern) {
    Fc().ConfigSubstitute(nullptr, pattern, FcMatchPattern);
    Fc().DefaultSubstitute(pattern);
  }
  return pattern;
}

// The substituted request of a match that came from the store, made from fontconfig when
// its fallback order is first needed, as the match's own request was made; null when it
// cannot be. A match by file names its file and index.
FcPattern* RemadeRequest(MatchKind kind, const std::string& name, int32_t height,
                         const std::string& file, int index) {
  if (!LoadFontconfig()) return nullptr;
  if (kind == MatchByName) return Substituted(NameRequest(name, height));
  FcPattern* from = nullptr;
  try {
    from = kind == MatchByPattern ? ParsePattern(name) : FacePatternOfFile(file, index);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (!from) return nullptr;
  FcPattern* request = kind == MatchByPattern ? PatternRequest(from, height) : FileRequest(from, height);
  Fc().PatternDestroy(from);
  return Substituted(request);
}

// The match of a request from the store, kept in the process's cache too; null when the
// store is not in use or holds none that is still true.
KeptMatch StoredRequest(MatchKind kind, const std::string& name, int32_t height,
                        const std::string& file = std::string(), int index = 0) {
  if (!MatchStoreInUse) return nullptr;
  std::unique_ptr<FontMatch> stored = StoredMatch(kind, name, height);
  if (!stored) return nullptr;
  try {
    stored->Fallback = std::make_shared<FallbackOrder>();
    stored->Fallback->MakeRequest = [kind, name, height, file, index] {
      return RemadeRequest(kind, name, height, file, index);
    };
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return KeepMatch(*stored);
}

}  // namespace

void UseMatchStore() { MatchStoreInUse = true; }

// The font file for a face name and height request, as fontconfig resolves it; null
// when fontconfig has no font at all.
KeptMatch MatchFont(const std::string& name, int32_t height) {
  if (KeptMatch known = CachedMatch(MatchByName, name, height)) return known;
  if (KeptMatch stored = StoredRequest(MatchByName, name, height)) return stored;

  if (!LoadFontconfig()) return nullptr;
  FcPattern* pattern = NameRequest(name, height);
  FcPattern* asked = Fc().PatternCreate();
  if (!pattern || !asked) {
    if (pattern) Fc().PatternDestroy(pattern);
    if (asked) Fc().PatternDestroy(asked);
    return nullptr;
  }
  // The face's weight and slant are the rule's, so only the family is held against it.
  Fc().PatternAddString(asked, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  KeptMatch match = MatchRequest(MatchByName, name, height, pattern, asked);
  Fc().PatternDestroy(asked);
  return match;
}

// The font of face index of a file: the request is the face's own family, weight, slant
// and width at the asked size, and the rendering settings are what fontconfig gives that
// request for the face, as a match by pattern gets them. Null when the file is no font.
KeptMatch MatchFile(const std::string& file, int32_t index, int32_t height) {
  char* real = realpath(file.c_str(), nullptr);
  if (!real) return nullptr;
  std::string path = real;
  std::free(real);
  struct stat info;
  if (index < 0 || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  const std::string name = path + ":index=" + std::to_string(index);
  if (KeptMatch known = CachedMatch(MatchByFile, name, height)) return known;
  if (KeptMatch stored = StoredRequest(MatchByFile, name, height, path, index)) return stored;

  if (!LoadFontconfig()) return nullptr;
  FcPattern* face = FacePatternOfFile(path, index);
  if (!face) return nullptr;
  FcPattern* pattern = Substituted(FileRequest(face, height));
  if (!pattern) {
    Fc().PatternDestroy(face);
    return nullptr;
  }
  FcPattern* prepared = Fc().FontRenderPrepare(nullptr, pattern, face);
  Fc().PatternDestroy(face);
  if (!prepared) {
    Fc().PatternDestroy(pattern);
    return nullptr;
  }
  return KeepFace(MatchByFile, name, height, pattern, prepared, nullptr);
}

// A pattern's own sizes give way to the height request; a pattern naming a file makes
// that file's match.
KeptMatch MatchPattern(const std::string& text, int32_t height) {
  if (KeptMatch known = CachedMatch(MatchByPattern, text, height)) return known;
  if (KeptMatch stored = StoredRequest(MatchByPattern, text, height)) return stored;
  if (!LoadFontconfig()) return nullptr;
  FcPattern* asked = ParsePattern(text);
  if (!asked) return nullptr;
  FcChar8* file;
  if (Fc().PatternGetString(asked, FC_FILE, 0, &file) == FcResultMatch) {
    const std::string path = reinterpret_cast<const char*>(file);
    const int index = MatchInteger(asked, FC_INDEX, 0);
    Fc().PatternDestroy(asked);
    return MatchFile(path, index, height);
  }
  FcPattern* pattern = PatternRequest(asked, height);
  KeptMatch match = pattern ? MatchRequest(MatchByPattern, text, height, pattern, asked) : nullptr;
  Fc().PatternDestroy(asked);
  return match;
}

void ReleaseFontMatches() {
  const std::lock_guard<std::mutex> hold(Matches.Lock);
  Matches.Matches.clear();
  Matches.Matches.shrink_to_fit();
}

// fontconfig's list of the faces that match, each face's first family and first style:
// the names the face gives for itself first.
bool ListFontStyles(const std::string& text, std::vector<std::string>& lines) {
  lines.clear();
  if (!LoadFontconfig()) return false;
  FcPattern* pattern = ParsePattern(text.empty() ? ":" : text);
  if (!pattern) return false;
  FcObjectSet* properties = Fc().ObjectSetBuild(FC_FAMILY, FC_STYLE, nullptr);
  FcFontSet* fonts = properties ? Fc().FontList(nullptr, pattern, properties) : nullptr;
  Fc().PatternDestroy(pattern);
  if (properties) Fc().ObjectSetDestroy(properties);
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
  Fc().FontSetDestroy(fonts);
  return ok;
}
