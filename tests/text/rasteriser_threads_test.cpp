// Several threads draw text at once, each with fonts of its own: the fonts of one face
// and size, their fallback faces and fontconfig's matches are made, used and released on
// every thread while the others draw, and each thread's line comes out exactly as one
// thread alone draws it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "text/font_rasteriser.h"
#include "text/text_layout.h"

namespace {

constexpr int32_t EmPixels = 40;  // a height request of -40
constexpr int ThreadCount = 4;
constexpr int RoundsPerThread = 12;
// Latin in the chosen face, Hebrew, Arabic and Chinese from fallback faces where it lacks
// them, an emoji from a colour face when one is installed; an italic face too.
const char* const Fonts[] = {"DejaVu Serif", "Liberation Sans:italic"};
const char* const Text = "Hi \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D "         // Hebrew
                         "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 "  // Arabic
                         "\xE6\x97\xA5\xE6\x9C\xAC f\xC3\xA9 "         // Chinese, Latin
                         "\xF0\x9F\x98\x80";                          // an emoji

// What one rendering gives: the line's width, its ink beyond the cell, and its pixels
// drawn white on black (one-bit and antialiased, colour glyphs apart) and in colour.
struct Rendering {
  bool Made = false;
  int64_t Width = 0;
  int32_t Above = 0, Below = 0;
  std::vector<uint8_t> Coverage, OneBit, Colour;

  bool operator==(const Rendering& o) const {
    return Made == o.Made && Width == o.Width && Above == o.Above && Below == o.Below &&
           Coverage == o.Coverage && OneBit == o.OneBit && Colour == o.Colour;
  }
};

// Draws the text in a font, which it releases.
Rendering RenderIn(RasterFont* font) {
  Rendering r;
  if (!font) return r;
  TextLine line;
  if (LayOutText(font, Text, line)) {
    r.Made = true;
    r.Width = line.Width;
    const LineInk ink = MeasureLineInk(font, line, line.Width);
    r.Above = ink.Above;
    r.Below = ink.Below;
    const int32_t width = int32_t(line.Width) + EmPixels;
    const int32_t height = RasterFontCellHeight(font) + r.Above + r.Below;
    r.Coverage.assign(size_t(width) * size_t(height) * 3, 0);
    r.OneBit = r.Coverage;
    r.Colour.assign(size_t(width) * size_t(height) * 4, 0);
    RasteriseLine(font, line, 0, r.Above, 1, 1,
                  TextRasterView{r.Coverage.data(), width, height, width * 3});
    RasteriseLine(font, line, 0, r.Above, 0, 0,
                  TextRasterView{r.OneBit.data(), width, height, width * 3});
    RasteriseLineColour(font, line, 0, r.Above,
                        TextRasterView{r.Colour.data(), width, height, width * 4});
  }
  ReleaseRasterFont(font);
  return r;
}

Rendering Render(const std::string& pattern) {
  return RenderIn(CreateRasterFontFromPattern(pattern, -EmPixels));
}

TEST(RasteriserThreads, ThreadsDrawingAtOnceDrawWhatOneThreadDraws) {
  std::vector<Rendering> alone;
  for (const char* pattern : Fonts) {
    alone.push_back(Render(pattern));
    ASSERT_TRUE(alone.back().Made) << pattern;
  }
  ReleaseFontRasteriser();

  std::atomic<int> differing{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < ThreadCount; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < RoundsPerThread; ++round) {
        const size_t which = size_t(t + round) % alone.size();
        if (!(Render(Fonts[which]) == alone[which])) ++differing;
        // Forgets the matches every thread shares while the others draw from them.
        if (round % 4 == t % 4) ReleaseFontRasteriser();
      }
      ReleaseFontRasteriser();
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(differing.load(), 0);
}

// A font made on a thread that has ended (as at the end of a program, whose last fonts
// go after its threads' own state) still draws, with its fallbacks, and is released.
TEST(RasteriserThreads, AFontOutlivesTheThreadThatMadeIt) {
  const Rendering alone = Render(Fonts[0]);
  ASSERT_TRUE(alone.Made);
  RasterFont* font = nullptr;
  std::thread maker([&] { font = CreateRasterFontFromPattern(Fonts[0], -EmPixels); });
  maker.join();
  ASSERT_NE(font, nullptr);
  EXPECT_TRUE(RenderIn(font) == alone);
  ReleaseFontRasteriser();
}

}  // namespace
