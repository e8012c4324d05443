// --wrap: the lines of a wrapped text are those the desktop's text layout makes of it at
// the same width. pango-view lays the text out in the same face, size and dpi, and its
// lines (its serialized layout's "start-index" and "length", in bytes), trailing spaces
// left out and joined by newlines, drawn by glimmet-render give the picture --wrap gives.
//
// Facts used here:
// - pango-view's --width is in points at its --dpi: W pixels at 96 dpi are W x 72 / 96.
// - glimmet-render's layout keeps the pen in 64ths of a pixel along a line; pango-view
//   does so with --subpixel-positions, and otherwise rounds every glyph's position.
// - Pango's "word" wrapping leaves a word wider than the width whole; "word-char" breaks
//   it between grapheme clusters, as --wrap does, and where it does adds a hyphen unless
//   the text's insert_hyphens attribute is false (--wrap adds none).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "label/wrapped_lines.h"
#include "tests/font_reference.h"
#include "tests/render/run_render.h"
#include "tests/test_support.h"
#include "text/fonts_text.h"

namespace {

constexpr const char* PangoView = "/usr/bin/pango-view";
constexpr int Points = 12;
constexpr const char* Face = "DejaVu Sans";

struct PangoLayout {
  std::vector<std::string> Lines;  // trailing spaces left out
  std::string Error;
};

// pango-view's lines of text in face at width pixels, under the environment given.
PangoLayout PangoLines(const TempFolder& folder, const std::string& face, const std::string& text, int width,
                       const std::string& wrap, const std::vector<std::string>& environment = {}) {
  PangoLayout layout;
  RunSettings settings;
  settings.Environment = environment;
  const RunResult r = RunProgram(
      PangoView, folder.Path,
      {"--font", face + " " + std::to_string(Points), "--dpi", "96", "--width", std::to_string(width * 72 / 96),
       "--wrap=" + wrap, "--subpixel-positions", "--markup", "-q", "-o", folder.File("pango.png"),
       "--serialize-to=" + folder.File("pango.json"), "--text",
       "<span insert_hyphens=\"false\">" + XmlText(text) + "</span>"},
      settings);
  if (r.Code != 0) {
    layout.Error = r.Err;
    return layout;
  }
  const std::vector<uint8_t> bytes = ReadBytes(folder.File("pango.json"));
  const std::string json(bytes.begin(), bytes.end());
  const std::regex line("\"start-index\"\\s*:\\s*(\\d+)\\s*,\\s*\"length\"\\s*:\\s*(\\d+)");
  for (auto m = std::sregex_iterator(json.begin(), json.end(), line); m != std::sregex_iterator(); ++m) {
    std::string piece = text.substr(std::stoul((*m)[1]), std::stoul((*m)[2]));
    while (!piece.empty() && piece.back() == ' ') piece.pop_back();
    layout.Lines.push_back(piece);
  }
  if (layout.Lines.empty()) layout.Error = "no lines in " + json.substr(0, 200);
  return layout;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

// glimmet-render's PNG of the text with the options.
std::vector<uint8_t> Rendered(const TempFolder& folder, const std::string& text, std::vector<std::string> options) {
  options.insert(options.end(), {"--font", Face, "--size", std::to_string(Points), "--fill", "black", "-o",
                                 folder.File("ours.png"), "--", text});
  const RunResult r = RunRender(folder.Path, options);
  EXPECT_EQ(r.Code, 0) << r.Err;
  return ReadBytes(folder.File("ours.png"));
}

struct WrapCase {
  const char* Text;
  int Width;         // pixels, a multiple of 4 so that pango-view's points are whole
  const char* Wrap;  // pango-view's mode
};

TEST(WrappedLines, AreTheDesktopsLinesForTheSameWidth) {
  ASSERT_EQ(access(PangoView, X_OK), 0) << PangoView << " (pango1.0-tools) is needed";
  TempFolder folder;
  const WrapCase cases[] = {
      {"The quick brown fox jumps over the lazy dog and keeps running far away", 200, "word"},
      {"The quick brown fox jumps over the lazy dog and keeps running far away", 120, "word"},
      {"A well-known state-of-the-art e-mail client, (really) \"quoted\" and so on.", 160, "word"},
      {"Spaces   between    words  stay where     they fall", 100, "word"},
      {"fits on one line", 400, "word"},
      // A word wider than the width breaks between its clusters, an accent staying with
      // its letter.
      {"Pneumonoultramicroscopicsilicovolcanoconiosis", 80, "word-char"},
      {"abe\xCC\x81" "cde\xCC\x81" "fge\xCC\x81" "hie\xCC\x81" "jke\xCC\x81", 80, "word-char"},
      {"see Pneumonoultramicroscopic now", 80, "word-char"},
  };
  for (const WrapCase& c : cases) {
    SCOPED_TRACE(std::string(c.Text) + " at " + std::to_string(c.Width));
    const PangoLayout pango = PangoLines(folder, Face, c.Text, c.Width, c.Wrap);
    ASSERT_TRUE(pango.Error.empty()) << pango.Error;
    const std::vector<uint8_t> wrapped = Rendered(folder, c.Text, {"--wrap", std::to_string(c.Width)});
    const std::vector<uint8_t> explicitLines = Rendered(folder, Joined(pango.Lines), {});
    EXPECT_FALSE(wrapped.empty());
    EXPECT_TRUE(wrapped == explicitLines) << "pango's lines:\n" << Joined(pango.Lines);
  }
}

TEST(WrappedLines, WrapEachLineTheTextsOwnBreaksMakeAndScaleWithScale) {
  TempFolder folder;
  const std::string text = "one two three four\nfive six seven eight";
  // At 60 pixels "one two" and "five six" fit (each under 60 in DejaVu Sans at 12
  // points, as pango-view lays them out); scaled, the width and the size double.
  const PangoLayout first = PangoLines(folder, Face, "one two three four", 60, "word");
  const PangoLayout second = PangoLines(folder, Face, "five six seven eight", 60, "word");
  ASSERT_TRUE(first.Error.empty() && second.Error.empty()) << first.Error << second.Error;
  std::vector<std::string> lines = first.Lines;
  lines.insert(lines.end(), second.Lines.begin(), second.Lines.end());
  EXPECT_TRUE(Rendered(folder, text, {"--wrap", "60"}) == Rendered(folder, Joined(lines), {}));
  EXPECT_TRUE(Rendered(folder, text, {"--wrap", "60", "--scale", "2"}) ==
              Rendered(folder, Joined(lines), {"--scale", "2"}));
}

TEST(WrappedLines, ALineOfOnlySpacesKeepsTheSpacesThatFitTheWidth) {
  TempFolder folder;
  // The spaces' advances as FreeType gives them for the face fontconfig chooses: the
  // width of a picture of spaces alone.
  ReferenceFont face;
  ASSERT_TRUE(face.Match(Face, Points * 96 / 72)) << face.Error;
  const std::string forty(40, ' ');
  const int32_t space = face.Advance(" ");
  ASSERT_GT(space, 0) << face.Error;
  const int wide = face.Advance(forty) + 10;  // every line of the texts fits
  const std::string eight(8, ' ');
  const int narrow = face.Advance(eight) + space / 2;  // eight spaces fit, nine do not
  ASSERT_GT(face.Advance(eight + " "), narrow);
  ASSERT_LE(face.Advance("there"), narrow);
  const struct {
    std::string Text;
    int Wrap;
    std::string Unwrapped;  // the text whose picture, not wrapped, is the one expected
  } cases[] = {
      {"     ", wide, "     "},
      {"\t \t", wide, "\t \t"},
      {"Hi\n   \nthere", wide, "Hi\n   \nthere"},
      {"Hi\n" + forty + "\nthere", wide, "Hi\n" + forty + "\nthere"},
      {forty, narrow, eight},
      {"Hi\n" + forty + "\nthere", narrow, "Hi\n" + eight + "\nthere"},
      {forty, 1, " "},               // one space even when it is wider than the width
      {"Hi   ", wide, "Hi"},         // the spaces after a word are still left out
      {"Hi   \n  ", wide, "Hi\n  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Shown({c.Text, std::to_string(c.Wrap)}));
    const std::vector<std::string> font = {"--font", Face, "--size", std::to_string(Points), "--fill", "black"};
    std::vector<std::string> wrapped = font;
    wrapped.insert(wrapped.end(), {"--wrap", std::to_string(c.Wrap), c.Text});
    std::vector<std::string> unwrapped = font;
    unwrapped.push_back(c.Unwrapped);
    const Drawing ours = DrawnBy(folder.Path, wrapped);
    EXPECT_TRUE(ours == DrawnBy(folder.Path, unwrapped)) << ours.Width << " x " << ours.Height;
    if (c.Unwrapped.find_first_not_of(' ') == std::string::npos) {
      EXPECT_EQ(ours.Width, face.Advance(c.Unwrapped));
      EXPECT_EQ(ours.Height, face.CellHeight());
    }
  }
}

// A fontconfig configuration in folder that adds the faces setup unpacks beside the
// build (Thai among them) to the system's.
std::string ConfigWithExtraFaces(const TempFolder& folder) {
  const std::string file = folder.File("fonts.conf");
  WriteText(file, std::string("<?xml version=\"1.0\"?>\n<fontconfig>\n"
                              "  <include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n"
                              "  <dir>") + GLIMMET_EXTRA_FONTS + "</dir>\n  <cachedir>" + folder.File("cache") +
                                                          "</cachedir>\n</fontconfig>\n");
  return file;
}

TEST(WrappedLines, ThaiBreaksBetweenItsWordsWithinALineOfTheDesktops) {
  ASSERT_EQ(access(PangoView, X_OK), 0) << PangoView << " (pango1.0-tools) is needed";
  TempFolder folder;
  const std::string thaiFace = std::string(GLIMMET_EXTRA_FONTS) + "/NotoSansThai-Regular.ttf";
  ASSERT_EQ(access(thaiFace.c_str(), R_OK), 0) << thaiFace << " (scripts/setup.sh unpacks it)";
  const std::vector<std::string> environment = {"FONTCONFIG_FILE=" + ConfigWithExtraFaces(folder)};
  // "Thai is a language of Thailand; its script writes no spaces between words", and
  // a longer sentence of the same kind.
  const std::string texts[] = {
      "\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2\xE0\xB9\x80"
      "\xE0\xB8\x9B\xE0\xB9\x87\xE0\xB8\x99\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2\xE0\xB8\x82"
      "\xE0\xB8\xAD\xE0\xB8\x87\xE0\xB8\x9B\xE0\xB8\xA3\xE0\xB8\xB0\xE0\xB9\x80\xE0\xB8\x97\xE0\xB8\xA8"
      "\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2\xE0\xB8\x95\xE0\xB8\xB1\xE0\xB8\xA7\xE0\xB8\xAD\xE0\xB8\xB1"
      "\xE0\xB8\x81\xE0\xB8\xA9\xE0\xB8\xA3\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2\xE0\xB9\x84\xE0\xB8\xA1"
      "\xE0\xB9\x88\xE0\xB9\x80\xE0\xB8\xA7\xE0\xB9\x89\xE0\xB8\x99\xE0\xB8\xA7\xE0\xB8\xA3\xE0\xB8\xA3"
      "\xE0\xB8\x84\xE0\xB8\xA3\xE0\xB8\xB0\xE0\xB8\xAB\xE0\xB8\xA7\xE0\xB9\x88\xE0\xB8\xB2\xE0\xB8\x87"
      "\xE0\xB8\x84\xE0\xB8\xB3",
      "\xE0\xB8\xA7\xE0\xB8\xB1\xE0\xB8\x99\xE0\xB8\x99\xE0\xB8\xB5\xE0\xB9\x89\xE0\xB8\xAD\xE0\xB8\xB2"
      "\xE0\xB8\x81\xE0\xB8\xB2\xE0\xB8\xA8\xE0\xB8\x94\xE0\xB8\xB5\xE0\xB8\xA1\xE0\xB8\xB2\xE0\xB8\x81"
      "\xE0\xB9\x80\xE0\xB8\xA3\xE0\xB8\xB2\xE0\xB8\x88\xE0\xB8\xB6\xE0\xB8\x87\xE0\xB9\x84\xE0\xB8\x9B"
      "\xE0\xB9\x80\xE0\xB8\x94\xE0\xB8\xB4\xE0\xB8\x99\xE0\xB9\x80\xE0\xB8\xA5\xE0\xB9\x88\xE0\xB8\x99"
      "\xE0\xB8\x97\xE0\xB8\xB5\xE0\xB9\x88\xE0\xB8\xAA\xE0\xB8\xA7\xE0\xB8\x99\xE0\xB8\xAA\xE0\xB8\xB2"
      "\xE0\xB8\x98\xE0\xB8\xB2\xE0\xB8\xA3\xE0\xB8\x93\xE0\xB8\xB0\xE0\xB8\x81\xE0\xB8\xB1\xE0\xB8\x9A"
      "\xE0\xB9\x80\xE0\xB8\x9E\xE0\xB8\xB7\xE0\xB9\x88\xE0\xB8\xAD\xE0\xB8\x99\xE0\xB9\x86",
  };
  const Font font = MakeRequestedFont(thaiFace, WholePointsFontSize(Points));
  ASSERT_TRUE(font);
  for (const std::string& text : texts)
    for (const int width : {100, 160, 240}) {
      SCOPED_TRACE(text + " at " + std::to_string(width));
      const PangoLayout pango = PangoLines(folder, "Noto Sans Thai", text, width, "word", environment);
      ASSERT_TRUE(pango.Error.empty()) << pango.Error;
      const LabelLines ours = LayOutLabelLines(font, {text}, AlignLeft, width);
      ASSERT_TRUE(ours.Ok) << ours.Error;
      EXPECT_GT(pango.Lines.size(), 1u);
      EXPECT_LE(std::abs(int64_t(ours.Lines.size()) - int64_t(pango.Lines.size())), 1)
          << ours.Lines.size() << " lines; pango's:\n" << Joined(pango.Lines);
    }
}

}  // namespace
