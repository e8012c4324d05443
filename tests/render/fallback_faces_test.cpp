// Which face draws each character of a mixed line, against the desktop's text layout:
// pango-view lays the same line out in the same face and size under the same fontconfig
// and writes its runs (each run's face and glyphs, each glyph's character) as JSON. A
// character the chosen face has is drawn in that face by both, wherever it stands; white
// space may go either way (the desktop gives it the face of the text before it), so it
// is left out of the comparison, and so is which fallback face draws the rest (the
// desktop sorts the fallback faces by the run's language as well).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "tests/font_reference.h"
#include "tests/render/run_render.h"
#include "tests/test_support.h"
#include "text/font_faces.h"
#include "text/text_layout.h"

namespace {

constexpr const char* PangoView = "/usr/bin/pango-view";
constexpr int32_t Points = 48;
constexpr int32_t EmPixels = Points * 96 / 72;

// The glyphs of a line in visual order: those the chosen face draws, white space left
// out, and how many other faces draw.
struct FaceSplit {
  std::vector<uint32_t> ChosenGlyphs;
  size_t OtherGlyphs = 0;
};

// The quoted string after key at or after at; at moves past it. Empty when none is.
std::string StringAfter(const std::string& json, const std::string& key, size_t& at) {
  const std::string marker = "\"" + key + "\" : \"";
  const size_t start = json.find(marker, at);
  if (start == std::string::npos) return at = std::string::npos, "";
  const size_t from = start + marker.size();
  const size_t end = json.find('"', from);
  at = end;
  return json.substr(from, end - from);
}

long NumberAfter(const std::string& json, const std::string& key, size_t& at) {
  const std::string marker = "\"" + key + "\" : ";
  at = json.find(marker, at);
  if (at == std::string::npos) return -1;
  at += marker.size();
  return std::strtol(json.c_str() + at, nullptr, 10);
}

// pango-view's runs of a line (its JSON: "runs" in visual order, each with "text", the
// "font" "description" as "Family Size", and "glyphs" in visual order, each with
// "glyph" and "log-cluster", the byte in the run's text it comes from).
FaceSplit PangoSplit(const std::string& json, const std::string& chosenFamily) {
  FaceSplit split;
  size_t at = json.find("\"runs\"");
  while (at != std::string::npos) {
    const std::string text = StringAfter(json, "text", at);
    if (at == std::string::npos) break;
    const std::string description = StringAfter(json, "description", at);
    const std::string family = description.substr(0, description.rfind(' '));
    const size_t glyphsEnd = json.find(']', json.find("\"glyphs\"", at));
    for (;;) {
      size_t next = at;
      const long glyph = NumberAfter(json, "glyph", next);
      if (next == std::string::npos || next > glyphsEnd) break;
      const long byte = NumberAfter(json, "log-cluster", next);
      at = next;
      if (byte >= 0 && size_t(byte) < text.size() && text[size_t(byte)] == ' ') continue;
      if (family == chosenFamily)
        split.ChosenGlyphs.push_back(uint32_t(glyph));
      else
        ++split.OtherGlyphs;
    }
    at = glyphsEnd;
  }
  return split;
}

struct FaceCase {
  const char* Face;
  const char* Text;
};

// Faces without Hebrew (Liberation Sans before 2.1, Noto Sans) but with digits and
// punctuation, and one with Hebrew (DejaVu Sans); where fontconfig gives another face
// for a name, both layouts draw in that one.
const FaceCase FaceCases[] = {
    {"Liberation Sans", "א 120 ב"},
    {"Liberation Sans", "סכום: 1,234.56 ₪"},
    {"Liberation Sans", "שלום 42 [עולם]"},
    {"Liberation Sans", "3.14 ו 42 [ ב"},
    {"Liberation Sans", "x∫₀∞"},
    {"Noto Sans", "א 120 ב"},
    {"Noto Sans", "סכום: 1,234.56 ₪"},
    {"Noto Sans", "ש 3.14, 2.72 ת"},
    {"Noto Sans", "x∫₀∞"},
    {"DejaVu Sans", "א 120 ב"},
    {"Liberation Sans", "שלום עולם"},
};

TEST(FallbackFaces, ACharacterTheChosenFaceHasIsDrawnInItAsTheDesktopDrawsIt) {
  ASSERT_EQ(access(PangoView, X_OK), 0) << PangoView << " (pango1.0-tools) is needed";
  TempFolder folder;
  for (const FaceCase& c : FaceCases) {
    SCOPED_TRACE(std::string(c.Face) + ": " + c.Text);
    const RunResult pango = RunProgram(
        PangoView, folder.Path,
        {"--font", std::string(c.Face) + " " + std::to_string(Points), "-q", "-o",
         folder.File("p.png"), "--serialize-to=" + folder.File("p.json"), "--text", c.Text});
    ASSERT_EQ(pango.Code, 0) << pango.Err;
    const std::vector<uint8_t> bytes = ReadBytes(folder.File("p.json"));
    const std::string json(bytes.begin(), bytes.end());

    RasterFont* font = CreateRasterFont(c.Face, -EmPixels);
    ASSERT_NE(font, nullptr);
    TextLine line;
    ASSERT_TRUE(LayOutText(font, c.Text, line));
    FaceSplit ours;
    for (const LaidOutGlyph& g : line.Glyphs) {
      // The space glyph of the face that draws it, from its character map.
      ReferenceFont face;
      ASSERT_TRUE(face.Open(RasterFontFile(g.Font), 0, EmPixels, ReferenceRendering()))
          << face.Error;
      if (g.Glyph == FT_Get_Char_Index(face.Face, ' ')) continue;
      if (g.Font == font)
        ours.ChosenGlyphs.push_back(g.Glyph);
      else
        ++ours.OtherGlyphs;
    }
    const FaceSplit desktop = PangoSplit(json, RasterFontFamily(font));
    ASSERT_GT(desktop.ChosenGlyphs.size() + desktop.OtherGlyphs, 0u) << json.substr(0, 200);
    EXPECT_EQ(ours.ChosenGlyphs, desktop.ChosenGlyphs);
    EXPECT_EQ(ours.OtherGlyphs, desktop.OtherGlyphs);
    ReleaseRasterFont(font);
  }
}

}  // namespace
