// Fallback faces over fontconfig: the sorted order of the faces for a font's request, and
// the first face of it that has a cluster's characters, made into a font at the font's em.
//
// Facts used here (the interface is described in font_fallback.h):
// - Fallback: the request pattern of a match, as substituted, is kept; FcFontSort over it
//   (trimmed: a face that adds no character to those before it is left out, which never
//   drops the first face that has a character; a colour face stays all the same, being
//   the first of its kind for emoji) is done once per match, when a text first needs a
//   character the matched face lacks. A candidate's rendering settings come from
//   FcFontRenderPrepare over the same request, as FcFontMatch gives them to its match.
#include "text/font_fallback.h"

#include <new>

#include "text/font_faces.h"
#include "text/raster_font.h"

namespace {

// Characters whose first fallback face is remembered per match before the memory of
// them starts afresh.
constexpr size_t MaxRememberedCharacters = 1024;

// Sorts the fallback order of a request once: the faces fontconfig gives for it, best
// first, each with its character set, trimmed as FcFontSort trims but keeping every
// colour face. A failed sort leaves the order empty.
void SortFallbackOrder(FallbackOrder& order) {
  if (order.Sorted) return;
  order.Sorted = true;
  if (!order.Request && order.MakeRequest) order.Request = order.MakeRequest();
  if (!order.Request) return;
  FcResult result;
  FcFontSet* set = Fc().FontSort(nullptr, order.Request, FcFalse, nullptr, &result);
  if (!set) return;
  FcCharSet* covered = Fc().CharSetCreate();  // the characters of the faces taken
  try {
    for (int i = 0; covered && i < set->nfont; ++i) {
      FcPattern* font = set->fonts[i];
      FcCharSet* characters = nullptr;
      if (Fc().PatternGetCharSet(font, FC_CHARSET, 0, &characters) != FcResultMatch) continue;
      const bool colour = MatchBool(font, FC_COLOR, 0) != 0;
      if (!colour && Fc().CharSetIsSubset(characters, covered)) continue;
      std::string file = MatchString(font, FC_FILE);
      if (file.empty()) continue;
      FallbackFace face;
      face.File = std::move(file);
      face.Index = MatchInteger(font, FC_INDEX, 0);
      face.Colour = colour;
      face.Characters = Fc().CharSetCopy(characters);
      Fc().PatternReference(font);
      face.Font = font;
      order.Faces.push_back(std::move(face));
      if (!Fc().CharSetMerge(covered, characters, nullptr)) break;
    }
  } catch (const std::bad_alloc&) {
    // The faces taken so far serve.
  }
  if (covered) Fc().CharSetDestroy(covered);
  Fc().FontSetDestroy(set);
}

// Works out a face's rendering settings and family once, as fontconfig gives them for the
// request. False when fontconfig cannot.
bool PrepareFallbackFace(const FallbackOrder& order, FallbackFace& candidate) {
  if (candidate.Prepared) return true;
  FcPattern* prepared = Fc().FontRenderPrepare(nullptr, order.Request, candidate.Font);
  if (!prepared) return false;
  try {
    candidate.Family = MatchString(prepared, FC_FAMILY);
    candidate.Settings = SettingsOfMatch(prepared);
    candidate.Prepared = true;
  } catch (const std::bad_alloc&) {
    // Not prepared: the face is passed over this time.
  }
  Fc().PatternDestroy(prepared);
  return candidate.Prepared;
}

// Makes the fallback font of a face in the order at em26, its face opened in context, or
// null.
RasterFont* MakeFallbackFont(FaceContext& context, const FallbackOrder& order,
                             FallbackFace& candidate, int64_t em26) {
  if (!PrepareFallbackFace(order, candidate)) return nullptr;
  FaceEntry* entry = OpenFace(context, candidate.File, candidate.Index);
  if (!entry) return nullptr;
  RasterFont* font =
      NewRasterFont(context, entry, candidate.Settings, candidate.File, candidate.Family);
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
  font->Fallbacks[i] = MakeFallbackFont(*font->Context, order, order.Faces[i], font->Em26);
  font->FallbackFailed[i] = font->Fallbacks[i] == nullptr;
  return font->Fallbacks[i];
}

bool FaceHasAll(const FallbackFace& face, const uint32_t* codePoints, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (!Fc().CharSetHasChar(face.Characters, codePoints[i])) return false;
  return true;
}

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
  const std::lock_guard<std::mutex> hold(order.Lock);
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
