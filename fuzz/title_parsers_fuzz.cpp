// Any bytes as what a title's options give: a colour, a size, a gradient (painted over a
// box larger than its picture) and a text broken into lines. Each must hold what its
// header promises: a colour read from a name is a name of the table (or "transparent"),
// a size is within its limit, and the lines cover the text in order, always moving on.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "image/css_colour.h"
#include "image/gradient.h"
#include "text/font_size.h"
#include "text/line_breaking.h"

namespace {

constexpr int32_t PictureSide = 9;
constexpr int64_t Unit = 10;

int64_t CodePointsWide(std::string_view piece) {
  int64_t n = 0;
  for (const char c : piece) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n * Unit;
}

void CheckLines(std::string_view text, int64_t limit) {
  const LineBreaking broken = BreakTextLines(text, limit, CodePointsWide);
  if (!broken.Ok) std::abort();
  size_t at = 0;
  for (const BrokenLine& line : broken.Lines) {
    if (line.Begin != at || line.End < line.Begin || line.Next < line.End || line.Next > text.size())
      std::abort();
    if (line.Next == line.Begin && &line != &broken.Lines.back()) std::abort();  // no progress
    at = line.Next;
    for (const size_t space : JustificationSpaces(text, line))
      if (space < line.Begin || space >= line.End) std::abort();
  }
  if (at != text.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (ParseCssColour(text) && !text.starts_with('#')) {
    std::string lower(text);
    for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    bool named = lower == "transparent";
    for (const CssNamedColour& c : CssNamedColours()) named |= c.Name == lower;
    if (!named) std::abort();
  }
  if (const std::optional<FontSize> s = ParseFontSize(text))
    if (!(s->Pixels >= 0 && s->Pixels <= MaxWrittenFontPixels)) std::abort();
  const GradientParse gradient = ParseCssGradient(text);
  if (gradient.Ok) {
    std::vector<uint8_t> picture(4 * PictureSide * PictureSide);
    std::string error;
    PaintGradient(gradient.Value, picture.data(), PictureSide, PictureSide, 4 * PictureSide, -2, 1,
                  PictureSide + 3, PictureSide - 4, error);
  }
  CheckLines(text, int64_t(size % 7) * Unit);
  return 0;
}
