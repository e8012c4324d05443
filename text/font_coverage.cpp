// The characters no installed face has, and fontconfig's stand-ins (font_coverage.h).
#include "text/font_coverage.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstring>

#include "text/drawn_characters.h"
#include "text/font_fallback.h"
#include "text/fontconfig_library.h"
#include "text/text_layout.h"
#include "text/text_shaping.h"

std::vector<uint32_t> CharactersNoFaceHas(const RasterFont* font, const std::string& text) {
  std::vector<uint32_t> codePoints, missing;
  if (font == nullptr || !DecodeUtf8(text, codePoints)) return missing;
  std::sort(codePoints.begin(), codePoints.end());
  codePoints.erase(std::unique(codePoints.begin(), codePoints.end()), codePoints.end());
  for (uint32_t c : codePoints) {
    if (DrawsNothing(c) || RasterFontHasCharacter(font, c) || FallbackRasterFont(font, &c, 1))
      continue;
    missing.push_back(c);
  }
  return missing;
}

bool ConfiguredStandIn(const std::string& request, const std::string& family) {
  FcPattern* pattern = Fc().NameParse(reinterpret_cast<const FcChar8*>(request.c_str()));
  if (pattern == nullptr) return false;
  bool standIn = false;
  if (Fc().ConfigSubstitute(nullptr, pattern, FcMatchPattern)) {
    FcPatternIter it;
    Fc().PatternIterStart(pattern, &it);
    if (Fc().PatternFindIter(pattern, &it, FC_FAMILY)) {
      const int count = Fc().PatternIterValueCount(pattern, &it);
      for (int i = 0; i < count && !standIn; ++i) {
        FcValue value;
        FcValueBinding binding;
        if (Fc().PatternIterGetValue(pattern, &it, i, &value, &binding) != FcResultMatch) continue;
        standIn = value.type == FcTypeString && binding != FcValueBindingWeak &&
                  family == reinterpret_cast<const char*>(value.u.s);
      }
    }
  }
  Fc().PatternDestroy(pattern);
  return standIn;
}
