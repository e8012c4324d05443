// Shaping over HarfBuzz: a font's HarfBuzz font, and the shaping of a text or of one run
// of a laid-out line into glyphs.
//
// Facts used here (the interface is described in text_shaping.h):
// - HarfBuzz positions are in the same 26.6 pixels (hb-ft scales the font so), y upwards.
// - hb-ft takes its scale from the face's active size, which is the font's own, and
//   loads glyphs with the font's load flags.
// - A colour strike drawn at another em has its positions scaled to the line's em.
#include "text/text_shaping.h"

#include <new>

#include <hb-ft.h>

#include "text/raster_font.h"

namespace {

// Longest text handed to HarfBuzz, whose lengths are int.
constexpr size_t MaxShapedBytes = size_t(INT_MAX) / 4;

// A length of a colour strike's glyph at the line's em: its length at the strike's em
// scaled, rounded to the nearest (halves away from zero); others unchanged.
int32_t StrikeScaled(const RasterFont* font, int64_t length) {
  if (font->StrikeScaleTo == font->StrikeScaleFrom) return ClampToInt32(length);
  return ClampToInt32(RoundedQuotient(length * font->StrikeScaleTo, font->StrikeScaleFrom));
}

// The HarfBuzz buffer of one shaping, destroyed with it: a buffer per call keeps
// shaping free of shared state, and costs an allocation beside HarfBuzz's own.
class ShapeBuffer {
 public:
  ShapeBuffer() : Buffer(hb_buffer_create()) {
    hb_buffer_set_replacement_codepoint(Buffer, HB_BUFFER_REPLACEMENT_CODEPOINT_DEFAULT);
  }
  ShapeBuffer(const ShapeBuffer&) = delete;
  ShapeBuffer& operator=(const ShapeBuffer&) = delete;
  ~ShapeBuffer() { hb_buffer_destroy(Buffer); }
  // The empty buffer; null when none could be made.
  hb_buffer_t* Get() const { return hb_buffer_allocation_successful(Buffer) ? Buffer : nullptr; }

 private:
  hb_buffer_t* Buffer;
};

// The locale's language as HarfBuzz reads it. HarfBuzz's first reading calls setlocale,
// which is not safe from several threads at once, so the process reads it once: a
// constant after a thread-safe initialisation, shared by every thread.
hb_language_t LocaleLanguage() {
  static const hb_language_t language = hb_language_get_default();
  return language;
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

}  // namespace

// The HarfBuzz font of a sized font, with the load flags fontconfig configures; hb-ft
// takes its scale from the face's active size, which is the font's own.
bool AttachShaper(RasterFont* font) {
  font->Shaper = hb_ft_font_create_referenced(font->Face->Face);
  if (!font->Shaper || hb_font_get_empty() == font->Shaper) return false;
  hb_ft_font_set_load_flags(font->Shaper, font->Settings.LoadFlags);
  return true;
}

// Shapes a text with HarfBuzz: script and direction guessed from the text, invalid UTF-8
// replaced by U+FFFD. An empty result when the text is empty or too long to shape.
std::vector<ShapedGlyph> ShapeRasterText(const RasterFont* font, const std::string& text) {
  std::vector<ShapedGlyph> glyphs;
  if (!font || text.empty() || text.size() > MaxShapedBytes) return glyphs;
  const ShapeBuffer shape;
  hb_buffer_t* buffer = shape.Get();
  if (!buffer) return glyphs;
  hb_buffer_add_utf8(buffer, text.data(), int(text.size()), 0, int(text.size()));
  hb_buffer_set_language(buffer, LocaleLanguage());  // what guessing would set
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
  const ShapeBuffer shape;
  hb_buffer_t* buffer = shape.Get();
  if (!buffer) return false;
  hb_buffer_add_utf32(buffer, text, int(length), unsigned(start), int(count));
  hb_buffer_set_direction(buffer, rightToLeft ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  if (script) hb_buffer_set_script(buffer, hb_script_t(script));
  hb_buffer_set_language(buffer, LocaleLanguage());
  return ShapeBuffered(font, buffer, glyphs, features);
}

int RasterFontHasCharacter(const RasterFont* font, uint32_t codePoint) {
  hb_codepoint_t glyph = 0;
  return font && hb_font_get_nominal_glyph(font->Shaper, codePoint, &glyph);
}
