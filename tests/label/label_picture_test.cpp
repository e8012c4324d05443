// A label's picture through the rendering's own steps (font, texture, measure on a canvas,
// the text picture of each line, then the effects). Expected values come from elsewhere:
// each line of several from that line's own text picture at the place worked out from
// FreeType's cell; the stroke from its definition (the largest weighted coverage within
// the pen's disk) computed pixel by pixel here; the shadow from the coverage shifted and
// convolved here with the kernel of SVG's three-box Gaussian, built by convolving the
// boxes; letter spacing and features from HarfBuzz shaping the same face directly.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_STROKER_H
#include <hb-ft.h>
#include <hb.h>

#include "label/label.h"
#include "label/text_picture.h"
#include "text/font_rasteriser.h"
#include "text/text_layout.h"
#include "text/fonts_text.h"
#include "image/picture.h"
#include "codecs/texture_loader.h"
#include "tests/font_reference.h"
#include "tests/test_support.h"

namespace {

constexpr int32_t Size = 48;  // points: an em of 64 pixels at 96 dpi
constexpr int32_t Em = 64;

uint32_t Texture(int x, int y) { return ((x / 3 + y / 2) % 3) ? 0x30A0F0u : 0xF0E020u; }

// A picture read out of a label's: RGBA, top row first.
struct TestPicture {
  int32_t Width = 0, Height = 0;
  std::vector<uint8_t> Rgba;
  const uint8_t* At(int32_t x, int32_t y) const {
    return &Rgba[(size_t(y) * size_t(Width) + size_t(x)) * 4];
  }
  uint8_t Alpha(int64_t x, int64_t y) const {
    if (x < 0 || y < 0 || x >= Width || y >= Height) return 0;
    return At(int32_t(x), int32_t(y))[3];
  }
};

TestPicture PictureOf(const Picture& picture) {
  TestPicture p;
  if (picture.Empty()) return p;
  const PictureView view = picture.View();
  const PictureView* b = &view;
  p.Width = b->Width;
  p.Height = b->Height;
  for (int32_t y = 0; y < b->Height; ++y)
    for (int32_t x = 0; x < b->Width; ++x) {
      const uint8_t* s = b->Pixels + size_t(b->Height - 1 - y) * size_t(b->Pitch) + size_t(x) * 4;
      p.Rgba.insert(p.Rgba.end(), {s[2], s[1], s[0], s[3]});
    }
  return p;
}

class LabelPicture : public testing::Test {
 protected:
  TempFolder Folder;

  Font LabelFont;
  ::Texture Fill;

  void SetUp() override {
    WriteBytes(Folder.File("t.bmp"), MakeBmp24(7, 5, Texture));
    Use("Arial");
  }
  void TearDown() override {
    LabelFont = Font{};
    ReleaseFontRasteriser();
  }
  void Use(const std::string& face) {
    LabelFont = MakeFont(face, Size, StandardDisplayDpi);
    ASSERT_TRUE(LabelFont);
    LoadedTexture loaded = LoadTexture(Folder.File("t.bmp"));
    ASSERT_TRUE(loaded);
    Fill = std::move(loaded.Image);
  }
  // The window's text picture of a text.
  TestPicture Plain(const std::string& text) { return PlainWith(text, Fill); }
  TestPicture PlainWith(const std::string& text, const ::Texture& texture) {
    const LaidOutText laid = LayOutLine(LabelFont, text);
    return PictureOf(MakeTextPicture(laid, MeasureTextPicture(laid), texture, true).Image);
  }
  // The text picture of a text whose texture is rolled so that its top-left pixel lies
  // at (x, y): the picture of a line that lies at (-x, -y) in a label's frame.
  TestPicture PlainRolled(const std::string& text, int64_t x, int64_t y) {
    WriteBytes(Folder.File("rolled.bmp"), MakeBmp24Of(7, 5, RolledColours(7, 5, Texture, x, y)));
    LoadedTexture rolled = LoadTexture(Folder.File("rolled.bmp"));
    EXPECT_TRUE(rolled);
    return PlainWith(text, rolled.Image);
  }
  TestPicture Label(const std::string& text, const LabelLayout& layout, const LabelStyle& style) {
    const MadeLabel label = MakeLabel(LabelFont, LabelFill{&Fill, true, {}}, text, layout, style);
    TestPicture p = PictureOf(label.Image);
    EXPECT_EQ(label.Width, p.Width);
    EXPECT_EQ(label.Height, p.Height);
    return p;
  }
};

// How many pixels of the w x h box of big at (x, y) differ from small.
int64_t DifferingPixels(const TestPicture& big, int64_t x, int64_t y, const TestPicture& small) {
  int64_t differ = 0;
  for (int32_t j = 0; j < small.Height; ++j)
    for (int32_t i = 0; i < small.Width; ++i)
      differ += !std::equal(small.At(i, j), small.At(i, j) + 4, big.At(int32_t(x + i), int32_t(y + j)));
  return differ;
}

// The stroke's coverage by its definition: the largest C(q) x min(1, w + 1 - |p - q|)
// over every q nearer than w + 1, rounded half up; coverage given by alpha(x, y).
template <typename Alpha>
uint8_t StrokeAt(Alpha alpha, int64_t x, int64_t y, double w) {
  const int64_t r = int64_t(std::ceil(w + 1));
  uint8_t best = 0;
  for (int64_t dy = -r; dy <= r; ++dy)
    for (int64_t dx = -r; dx <= r; ++dx) {
      const double weight = std::min(1.0, w + 1 - std::sqrt(double(dx * dx + dy * dy)));
      if (weight <= 0) continue;
      best = std::max(best, uint8_t(std::floor(alpha(x + dx, y + dy) * weight + 0.5)));
    }
  return best;
}

// SVG's approximation of a Gaussian of standard deviation s: three boxes, as integer
// weights over the offsets -Reach .. Reach, their sum being Divisor.
struct BoxKernel {
  int32_t Reach = 0;
  std::vector<uint64_t> Weights;  // offset k at Weights[k + Reach]
  uint64_t Divisor = 1;
};
BoxKernel KernelOf(double blurRadius) {
  const double s = blurRadius / 2;
  const int d = int(std::floor(s * 3 * std::sqrt(2 * M_PI) / 4 + 0.5));
  BoxKernel k;
  k.Weights = {1};
  if (d < 2) return k;
  // Each box as the offsets it spans.
  std::vector<std::pair<int, int>> boxes;
  if (d % 2)
    boxes.assign(3, {-(d - 1) / 2, (d - 1) / 2});
  else
    boxes = {{-d / 2, d / 2 - 1}, {-d / 2 + 1, d / 2}, {-d / 2, d / 2}};
  int low = 0;
  for (auto [a, b] : boxes) {
    std::vector<uint64_t> next(k.Weights.size() + size_t(b - a), 0);
    for (size_t i = 0; i < k.Weights.size(); ++i)
      for (int o = 0; o <= b - a; ++o) next[i + size_t(o)] += k.Weights[i];
    k.Weights = next;
    low += a;
    k.Divisor *= uint64_t(b - a + 1);
  }
  k.Reach = -low;
  EXPECT_EQ(k.Weights.size(), size_t(2 * k.Reach + 1));
  return k;
}

// Coverage at (x, y) convolved with the kernel along both axes, rounded half up.
template <typename Alpha>
uint8_t BlurredAt(Alpha alpha, int64_t x, int64_t y, const BoxKernel& k) {
  uint64_t sum = 0;
  for (int32_t j = -k.Reach; j <= k.Reach; ++j)
    for (int32_t i = -k.Reach; i <= k.Reach; ++i)
      sum += k.Weights[size_t(i + k.Reach)] * k.Weights[size_t(j + k.Reach)] * alpha(x - i, y - j);
  const uint64_t divisor = k.Divisor * k.Divisor;
  return uint8_t((sum + divisor / 2) / divisor);
}

uint8_t Times(uint32_t c, uint32_t a) { return uint8_t((c * a + 127) / 255); }

}  // namespace

// Each line is the picture it makes alone, at the left, middle or right of the widest,
// its cell's top i x spacing cells down (the cell read from the face's OS/2 table by
// FreeType), a line whose ink reaches above its cell higher by those rows; a right-to-left
// line is a paragraph of its own. The texture runs on across the lines in one frame.
TEST_F(LabelPicture, EachLineIsThatLineDrawnAloneAtItsPlace) {
  ReferenceFont reference;
  ASSERT_TRUE(reference.Match("Arial", Em)) << reference.Error;
  const int32_t cell = reference.CellHeight();
  struct Case {
    std::vector<std::string> Lines;
    LineAlignment Align;
    double Spacing;
    std::vector<size_t> InkAbove;  // lines whose picture grows above their cell, not below
  };
  const std::string ringAcute = "A\xCC\x8A\xCC\x81";  // stacked marks over the cell
  const Case cases[] = {
      {{"Hello", "wide world", "!"}, AlignLeft, 1, {}},
      {{"Hello", "wide world", "!"}, AlignCenter, 1.5, {}},
      {{"Hello", "wide world", "!"}, AlignRight, 0.7, {}},
      {{"ab", "", "abc"}, AlignCenter, 1, {}},
      {{"abc", "ii", "iii", "x"}, AlignCenter, 1, {}},
      {{"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D ok", "ok \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"}, AlignRight, 1.25, {}},
      {{ringAcute + "b", "ab", ringAcute}, AlignLeft, 1, {0, 2}},
  };
  int oddRooms = 0;  // centred lines whose room is odd: half of it is rounded down
  for (const Case& c : cases) {
    std::string text;
    std::vector<TestPicture> alone;
    // Each line's box (its width, the ink past it left out) and the columns of ink
    // before it; the boxes are aligned in the widest.
    std::vector<int32_t> boxes, inkBefore;
    int32_t widestBox = 0;
    for (size_t i = 0; i < c.Lines.size(); ++i) {
      text += (i ? "\n" : "") + c.Lines[i];
      alone.push_back(c.Lines[i].empty() ? TestPicture() : Plain(c.Lines[i]));
      const LaidOutText laid = LayOutLine(LabelFont, c.Lines[i]);
      boxes.push_back(laid.Width);
      inkBefore.push_back(MeasureTextPicture(laid).TextLeft);
      widestBox = std::max(widestBox, boxes.back());
    }
    LabelLayout layout;
    layout.Align = c.Align;
    layout.LineSpacing = c.Spacing;
    const TestPicture label = Label(text, layout, LabelStyle());
    // Where each line's picture starts, the first cell's top being row 0: its cell's top
    // less the rows of ink above it; the label reaches from the highest to the lowest.
    std::vector<int64_t> tops;
    int64_t first = 0, end = 0;
    for (size_t i = 0; i < c.Lines.size(); ++i) {
      const bool above = std::count(c.InkAbove.begin(), c.InkAbove.end(), i) > 0;
      const int32_t height = c.Lines[i].empty() ? cell : alone[i].Height;
      if (above) {
        EXPECT_GT(height, cell) << c.Lines[i];
      } else {
        EXPECT_EQ(height, cell) << c.Lines[i];
      }
      tops.push_back(int64_t(std::floor(double(i) * c.Spacing * cell + 0.5)) - (height - cell));
      first = std::min(first, tops.back());
      end = std::max(end, tops.back() + height);
    }
    // Where each line's picture starts, the widest box's left edge being column 0: its
    // box's place less the ink before it; the label reaches from the leftmost to the
    // rightmost of them and of the widest box.
    std::vector<int64_t> lefts;
    int64_t leftmost = 0, rightmost = widestBox;
    for (size_t i = 0; i < c.Lines.size(); ++i) {
      const int32_t room = widestBox - boxes[i];
      lefts.push_back((c.Align == AlignLeft ? 0 : c.Align == AlignCenter ? room / 2 : room) - inkBefore[i]);
      if (alone[i].Width == 0) continue;
      leftmost = std::min(leftmost, lefts.back());
      rightmost = std::max(rightmost, lefts.back() + alone[i].Width);
    }
    ASSERT_EQ(label.Width, rightmost - leftmost) << text;
    ASSERT_EQ(label.Height, end - first) << text;
    // Where each line lies, and how many lines cover each pixel of the label.
    std::vector<std::pair<int64_t, int64_t>> places;
    std::vector<int> covering(size_t(label.Width) * size_t(label.Height), 0);
    for (size_t i = 0; i < c.Lines.size(); ++i) {
      const int64_t top = tops[i] - first;
      places.push_back({lefts[i] - leftmost, top});
      for (int32_t y = 0; y < alone[i].Height; ++y)
        for (int32_t x = 0; x < alone[i].Width; ++x)
          covering[size_t(top + y) * size_t(label.Width) + size_t(places[i].first + x)] += alone[i].Alpha(x, y) != 0;
    }
    // Each line's own pixels (no other line covers them) are its picture's, the texture
    // running on from the label's top-left; nothing else is drawn anywhere.
    int64_t wrong = 0, own = 0;
    for (size_t i = 0; i < c.Lines.size(); ++i) {
      if (c.Lines[i].empty()) continue;
      const TestPicture placed = PlainRolled(c.Lines[i], -places[i].first, -places[i].second);
      for (int32_t y = 0; y < placed.Height; ++y)
        for (int32_t x = 0; x < placed.Width; ++x) {
          const int64_t lx = places[i].first + x, ly = places[i].second + y;
          if (placed.Alpha(x, y) == 0 || covering[size_t(ly) * size_t(label.Width) + size_t(lx)] != 1) continue;
          ++own;
          wrong += !std::equal(placed.At(x, y), placed.At(x, y) + 4, label.At(int32_t(lx), int32_t(ly)));
        }
    }
    for (int32_t y = 0; y < label.Height; ++y)
      for (int32_t x = 0; x < label.Width; ++x)
        wrong += covering[size_t(y) * size_t(label.Width) + size_t(x)] == 0 && label.At(x, y)[3] != 0;
    EXPECT_GT(own, 0) << text;
    EXPECT_EQ(wrong, 0) << text;
    if (c.Align == AlignCenter) {
      int odd = 0;
      for (size_t i = 0; i < alone.size(); ++i) odd += alone[i].Width && (widestBox - boxes[i]) % 2;
      oddRooms += odd;
    }
  }
  EXPECT_GT(oddRooms, 0);
}

// A single line with no effect is the window's picture, byte for byte.
TEST_F(LabelPicture, OneLineWithAPlainStyleIsTheTextPicture) {
  const TestPicture plain = Plain("Glimmet");
  LabelLayout layout;
  layout.Align = AlignRight;
  layout.LineSpacing = 3;
  const TestPicture label = Label("Glimmet", layout, LabelStyle());
  EXPECT_EQ(label.Width, plain.Width);
  EXPECT_EQ(label.Rgba, plain.Rgba);
}

// The stroke reaches w + 1 past every covered pixel's centre, exactly as its definition
// gives it, in the outline's colour where the text covers nothing, under the text where
// the text covers whole; the picture grows on every side by the largest reach.
TEST_F(LabelPicture, OutlineIsTheCoverageDilatedByThePensDisk) {
  struct Case {
    const char* Text;
    double Width;
    ColourValue Colour;
  };
  const Case cases[] = {
      {"Ro", 3, MakeRGBA(255, 0, 0, 255)},
      {"Ro", 1, MakeRGBA(0, 0, 255, 255)},
      {"ix", 2.6, MakeRGBA(0, 200, 0, 128)},
      {"W", 0.4, MakeRGBA(10, 20, 30, 255)},
  };
  for (const Case& c : cases) {
    const TestPicture plain = Plain(c.Text);
    LabelStyle style;
    style.OutlineWidth = c.Width;
    style.OutlineColour = c.Colour;
    const TestPicture label = Label(c.Text, LabelLayout(), style);
    // The widest offset with a weight above 0: the largest whole k below w + 1.
    const int32_t reach = int32_t(std::ceil(c.Width + 1)) - 1;
    ASSERT_EQ(label.Width, plain.Width + 2 * reach) << c.Width;
    ASSERT_EQ(label.Height, plain.Height + 2 * reach) << c.Width;
    const auto alpha = [&](int64_t x, int64_t y) { return plain.Alpha(x - reach, y - reach); };
    int64_t wrong = 0, stroked = 0;
    for (int32_t y = 0; y < label.Height; ++y)
      for (int32_t x = 0; x < label.Width; ++x) {
        const uint8_t text = alpha(x, y);
        const uint8_t* p = label.At(x, y);
        if (text == 255) {
          wrong += !std::equal(p, p + 4, plain.At(x - reach, y - reach));
          continue;
        }
        if (text != 0) continue;
        const uint8_t a = Times(StrokeAt(alpha, x, y, c.Width), AlphaOf(c.Colour));
        stroked += a != 0;
        const uint8_t expected[4] = {uint8_t(RedOf(c.Colour)), uint8_t(GreenOf(c.Colour)),
                                     uint8_t(BlueOf(c.Colour)), a};
        wrong += a == 0 ? p[3] != 0 : !std::equal(p, p + 4, expected);
      }
    EXPECT_EQ(wrong, 0) << c.Text << " outlined " << c.Width;
    EXPECT_GT(stroked, 0) << c.Text << " outlined " << c.Width;
  }
}

// The width is the radius of FreeType's own round stroker: the glyph's outline stroked
// with round joins and caps, over the glyph's fill, covers what the label's outline
// covers, up to the antialiasing of the edges.
TEST_F(LabelPicture, OutlineWidthIsTheRadiusOfFreeTypesRoundStroke) {
  ReferenceFont reference;
  ASSERT_TRUE(reference.Match("Arial", Em)) << reference.Error;
  for (const double width : {2.0, 4.5, 9.0}) {
    LabelStyle style;
    style.OutlineWidth = width;
    const TestPicture label = Label("o", LabelLayout(), style);
    const int32_t reach = int32_t(std::ceil(width + 1)) - 1;
    // FreeType's stroke and fill of the glyph, at the place the label's text has it: the
    // pen at the cell's left edge, the baseline the ascent down, the outline's reach in.
    std::vector<uint8_t> expected(size_t(label.Width) * size_t(label.Height), 0);
    FT_Stroker stroker = nullptr;
    ASSERT_EQ(FT_Stroker_New(reference.Library, &stroker), 0);
    FT_Stroker_Set(stroker, FT_Fixed(width * 64), FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0);
    for (const bool stroked : {true, false}) {
      ASSERT_EQ(FT_Load_Glyph(reference.Face, FT_Get_Char_Index(reference.Face, 'o'),
                              reference.Rendering.LoadFlags), 0);
      FT_Glyph glyph = nullptr;
      ASSERT_EQ(FT_Get_Glyph(reference.Face->glyph, &glyph), 0);
      if (stroked) {
        ASSERT_EQ(FT_Glyph_Stroke(&glyph, stroker, 1), 0);
      }
      ASSERT_EQ(FT_Glyph_To_Bitmap(&glyph, FT_RENDER_MODE_NORMAL, nullptr, 1), 0);
      const FT_BitmapGlyph b = reinterpret_cast<FT_BitmapGlyph>(glyph);
      for (unsigned row = 0; row < b->bitmap.rows; ++row)
        for (unsigned column = 0; column < b->bitmap.width; ++column) {
          const int64_t x = reach + b->left + int64_t(column);
          const int64_t y = reach + reference.Ascent - b->top + int64_t(row);
          ASSERT_TRUE(x >= 0 && y >= 0 && x < label.Width && y < label.Height) << width;
          uint8_t& e = expected[size_t(y) * size_t(label.Width) + size_t(x)];
          e = std::max(e, b->bitmap.buffer[size_t(row) * size_t(b->bitmap.pitch) + column]);
        }
      FT_Done_Glyph(glyph);
    }
    FT_Stroker_Done(stroker);
    int64_t covered = 0, far = 0, expectedSum = 0, labelSum = 0;
    for (int32_t y = 0; y < label.Height; ++y)
      for (int32_t x = 0; x < label.Width; ++x) {
        const int e = expected[size_t(y) * size_t(label.Width) + size_t(x)], a = label.At(x, y)[3];
        covered += e != 0 || a != 0;
        far += std::abs(e - a) > 128;
        expectedSum += e;
        labelSum += a;
      }
    EXPECT_LT(far, covered / 50) << width;
    EXPECT_NEAR(double(labelSum) / double(expectedSum), 1.0, 0.03) << width;
  }
}

// A textured stroke takes the texture tiled in the fill's frame: from the text's top-left,
// which lies the stroke's reach (2 pixels) in from the outline's corner.
TEST_F(LabelPicture, OutlineTextureIsTiledFromTheTextsCorner) {
  WriteBytes(Folder.File("o.bmp"), MakeBmp24(3, 2, [](int x, int y) {
    return uint32_t(0x102030 * (x + 1) + 0x400000 * y);
  }));
  const LoadedTexture outline = LoadTexture(Folder.File("o.bmp"));
  ASSERT_TRUE(outline);
  const TestPicture plain = Plain("Ho");
  LabelStyle style;
  style.OutlineWidth = 2;
  style.OutlineTexture = &outline.Image;
  const TestPicture label = Label("Ho", LabelLayout(), style);
  ASSERT_EQ(label.Width, plain.Width + 4);
  int64_t wrong = 0, seen = 0;
  for (int32_t y = 0; y < label.Height; ++y)
    for (int32_t x = 0; x < label.Width; ++x) {
      if (plain.Alpha(x - 2, y - 2) != 0 || label.At(x, y)[3] == 0) continue;
      const uint32_t rgb = uint32_t(0x102030 * ((x + 1) % 3 + 1) + 0x400000 * (y % 2));
      const uint8_t* p = label.At(x, y);
      wrong += p[0] != (rgb >> 16 & 0xFF) || p[1] != (rgb >> 8 & 0xFF) || p[2] != (rgb & 0xFF);
      ++seen;
    }
  EXPECT_GT(seen, 0);
  EXPECT_EQ(wrong, 0);
}

// The shadow is the coverage moved by (dx, dy) and convolved with the three-box kernel,
// its alpha times the colour's, wherever the text covers nothing; the picture holds all
// of it, growing on each side by as much as the kernel reaches past the text.
TEST_F(LabelPicture, ShadowIsTheCoverageShiftedAndBlurredByTheThreeBoxKernel) {
  struct Case {
    int32_t Dx, Dy;
    double Blur;  // 3: boxes of 3 (odd); 4: of 4 (even); 11: of 10
    ColourValue Colour;
    double Outline;
  };
  const Case cases[] = {
      {4, 4, 0, DefaultShadowColour, 0},
      {-3, 5, 4, MakeRGBA(0, 0, 80, 200), 0},
      {2, -6, 3, MakeRGBA(255, 255, 255, 255), 0},
      {0, 0, 11, DefaultShadowColour, 0},
      {3, 3, 4, MakeRGBA(200, 40, 0, 160), 2},
  };
  for (const Case& c : cases) {
    const TestPicture plain = Plain("Te");
    const BoxKernel k = KernelOf(c.Blur);
    LabelStyle style;
    style.Shadow = true;
    style.ShadowX = c.Dx;
    style.ShadowY = c.Dy;
    style.ShadowBlur = c.Blur;
    style.ShadowColour = c.Colour;
    style.OutlineWidth = c.Outline;
    const TestPicture label = Label("Te", LabelLayout(), style);
    const int32_t reach = c.Outline > 0 ? int32_t(std::ceil(c.Outline + 1)) - 1 : 0;
    const int32_t left = std::max(0, k.Reach - c.Dx), top = std::max(0, k.Reach - c.Dy);
    const std::string at = std::to_string(c.Dx) + "," + std::to_string(c.Dy) + "," + std::to_string(c.Blur);
    ASSERT_EQ(label.Width, left + plain.Width + 2 * reach + std::max(0, c.Dx + k.Reach)) << at;
    ASSERT_EQ(label.Height, top + plain.Height + 2 * reach + std::max(0, c.Dy + k.Reach)) << at;
    // The text's coverage and, with an outline, the stroke's, in the picture's coordinates.
    const auto text = [&](int64_t x, int64_t y) { return plain.Alpha(x - left - reach, y - top - reach); };
    const auto cover = [&](int64_t x, int64_t y) {
      return c.Outline > 0 ? StrokeAt(text, x, y, c.Outline) : text(x, y);
    };
    std::vector<uint8_t> source(size_t(label.Width) * size_t(label.Height));
    for (int32_t y = 0; y < label.Height; ++y)
      for (int32_t x = 0; x < label.Width; ++x) source[size_t(y) * size_t(label.Width) + size_t(x)] = cover(x, y);
    const auto shifted = [&](int64_t x, int64_t y) -> uint8_t {
      x -= c.Dx;
      y -= c.Dy;
      if (x < 0 || y < 0 || x >= label.Width || y >= label.Height) return 0;
      return source[size_t(y) * size_t(label.Width) + size_t(x)];
    };
    int64_t wrong = 0, shaded = 0, stacked = 0, misstacked = 0;
    for (int32_t y = 0; y < label.Height; ++y)
      for (int32_t x = 0; x < label.Width; ++x) {
        const uint8_t a = Times(BlurredAt(shifted, x, y, k), AlphaOf(c.Colour));
        const uint8_t* p = label.At(x, y);
        const uint8_t expected[4] = {uint8_t(RedOf(c.Colour)), uint8_t(GreenOf(c.Colour)),
                                     uint8_t(BlueOf(c.Colour)), a};
        if (cover(x, y) == 0) {
          shaded += a != 0;
          wrong += a == 0 ? p[3] != 0 : !std::equal(p, p + 4, expected);
          continue;
        }
        // Under the text and its (black) outline: Porter and Duff's "over" of the three
        // layers, computed in real numbers, within a step of rounding.
        const uint8_t t = text(x, y);
        const uint8_t none[4] = {0, 0, 0, 0};
        const uint8_t* glyphs = t ? plain.At(int32_t(x - left - reach), int32_t(y - top - reach)) : none;
        const uint8_t stroke[4] = {0, 0, 0, c.Outline > 0 ? cover(x, y) : uint8_t(0)};
        double rgba[4] = {0, 0, 0, 0};
        for (const uint8_t* layer : {expected, stroke, glyphs}) {
          const double la = layer[3] / 255.0, da = rgba[3] * (1 - la), na = la + da;
          for (int ch = 0; ch < 3 && na > 0; ++ch) rgba[ch] = (layer[ch] * la + rgba[ch] * da) / na;
          rgba[3] = na;
        }
        ++stacked;
        bool off = std::fabs(p[3] - rgba[3] * 255) > 1;
        for (int ch = 0; ch < 3 && rgba[3] > 0.125; ++ch) off = off || std::fabs(p[ch] - rgba[ch]) > 2;
        misstacked += off;
      }
    EXPECT_GT(shaded, 0) << at;
    EXPECT_EQ(wrong, 0) << at;
    EXPECT_GT(stacked, 0) << at;
    EXPECT_EQ(misstacked, 0) << at;
  }
}

// Padding adds transparent rows and columns on each side; the picture inside keeps every
// byte.
TEST_F(LabelPicture, PaddingIsATransparentBorderAroundAnUnchangedPicture) {
  const TestPicture plain = Plain("Pad");
  const int32_t sides[][4] = {{5, 5, 5, 5}, {0, 7, 1, 3}, {9, 0, 0, 0}};
  for (const auto& s : sides) {
    LabelStyle style;
    std::copy(s, s + 4, style.Padding);
    const TestPicture label = Label("Pad", LabelLayout(), style);
    ASSERT_EQ(label.Width, plain.Width + s[RightSide] + s[LeftSide]);
    ASSERT_EQ(label.Height, plain.Height + s[TopSide] + s[BottomSide]);
    EXPECT_EQ(DifferingPixels(label, s[LeftSide], s[TopSide], plain), 0);
    int64_t opaque = 0;
    for (int32_t y = 0; y < label.Height; ++y)
      for (int32_t x = 0; x < label.Width; ++x) {
        const bool inside = x >= s[LeftSide] && x < s[LeftSide] + plain.Width && y >= s[TopSide] &&
                            y < s[TopSide] + plain.Height;
        if (!inside) opaque += label.At(x, y)[3] != 0;
      }
    EXPECT_EQ(opaque, 0);
  }
}

namespace {

// HarfBuzz on the face fontconfig gives the family at the test's em, with the load flags
// fontconfig configures, shaping text with the features given as HarfBuzz reads them.
struct DirectShape {
  std::vector<uint32_t> Glyphs;
  std::vector<uint32_t> Clusters;
  int64_t Advance26 = 0;
};
DirectShape ShapeDirectly(const std::string& family, const std::string& text,
                          const std::vector<std::string>& features) {
  DirectShape shape;
  ReferenceFont reference;
  EXPECT_TRUE(reference.Match(family, Em)) << reference.Error;
  if (!reference.Face) return shape;
  hb_font_t* font = hb_ft_font_create_referenced(reference.Face);
  hb_ft_font_set_load_flags(font, reference.Rendering.LoadFlags);
  std::vector<hb_feature_t> list;
  for (const std::string& f : features) {
    hb_feature_t feature;
    EXPECT_TRUE(hb_feature_from_string(f.data(), int(f.size()), &feature)) << f;
    list.push_back(feature);
  }
  hb_buffer_t* buffer = hb_buffer_create();
  hb_buffer_add_utf8(buffer, text.data(), int(text.size()), 0, int(text.size()));
  hb_buffer_guess_segment_properties(buffer);
  hb_shape(font, buffer, list.data(), unsigned(list.size()));
  unsigned count = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
  for (unsigned i = 0; i < count; ++i) {
    shape.Glyphs.push_back(info[i].codepoint);
    shape.Clusters.push_back(info[i].cluster);
    shape.Advance26 += pos[i].x_advance;
  }
  hb_buffer_destroy(buffer);
  hb_font_destroy(font);
  return shape;
}

size_t ClusterCount(const DirectShape& shape) {
  size_t n = 0;
  for (size_t i = 0; i < shape.Clusters.size(); ++i) n += i == 0 || shape.Clusters[i] != shape.Clusters[i - 1];
  return n;
}

// The glyph numbers hb-shape gives for a text in a face with a feature list, in the order
// it prints them (visual); empty when it cannot be run.
std::vector<uint32_t> HbShapeGlyphs(const std::string& file, int index, const std::string& text,
                                    const std::string& features) {
  const std::string faceIndex = "--face-index=" + std::to_string(index);
  const std::string featureList = "--features=" + features;
  const char* argv[] = {"hb-shape", "--no-glyph-names", "--no-positions", "--no-clusters",
                        faceIndex.c_str(), featureList.c_str(), file.c_str(), text.c_str(), nullptr};
  // hb-shape reads its text in its locale's encoding: a UTF-8 locale, whichever one the
  // person running the tests has set or lacks.
  std::vector<std::string> env = EnvironmentWith({"LC_ALL=C.UTF-8"});
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execvpe(argv[0], const_cast<char* const*>(argv), envp.data());
    _exit(127);
  }
  close(out[1]);
  std::string printed;
  char buffer[512];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) printed.append(buffer, size_t(n));
  close(out[0]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status))
    return {};
  // "[82|5044|70]": the numbers between the brackets and the bars.
  std::vector<uint32_t> glyphs;
  size_t at = printed.find('[');
  while (at != std::string::npos && at + 1 < printed.size() && std::isdigit(uint8_t(printed[at + 1]))) {
    size_t used = 0;
    glyphs.push_back(uint32_t(std::stoul(printed.substr(at + 1), &used)));
    at += 1 + used;
    if (printed[at] != '|') break;
  }
  return glyphs;
}

// Pixels from 26.6 units, halves up.
int64_t WholePixels(int64_t units) { return int64_t(std::floor((double(units) + 32) / 64)); }

}  // namespace

// The label is HarfBuzz's advances plus the spacing after every cluster but the last, a
// ligature counting as one cluster.
TEST_F(LabelPicture, LetterSpacingFollowsEveryClusterButTheLast) {
  struct Case {
    const char* Family;
    const char* Text;
    double Spacing;
  };
  const Case cases[] = {
      {"Arial", "Hello", 3},
      {"Arial", "Hello", -1.5},
      {"Arial", "AV To", 0.25},
      {"DejaVu Sans", "office", 5},  // o, the ffi ligature, c, e
      {"DejaVu Sans", "aq\xCC\x81z", 4},  // a, q with a combining acute (two glyphs), z
  };
  for (const Case& c : cases) {
    Use(c.Family);
    const DirectShape shape = ShapeDirectly(c.Family, c.Text, {});
    TextLayoutOptions options;
    options.LetterSpacing = int32_t(c.Spacing * 64);
    LabelFont.SetLayout(options);
    const TestPicture label = Label(c.Text, LabelLayout(), LabelStyle());
    const int64_t clusters = int64_t(ClusterCount(shape));
    EXPECT_EQ(label.Width, WholePixels(shape.Advance26 + (clusters - 1) * options.LetterSpacing))
        << c.Family << " " << c.Text << " " << c.Spacing;
    // A ligature joins characters, a mark joins glyphs: per character or per glyph is
    // not per cluster.
    if (std::string(c.Text) == "office") {
      EXPECT_EQ(clusters, 4);
    }
    if (c.Text[1] == 'q') {
      EXPECT_LT(clusters, int64_t(shape.Glyphs.size()));
    }
  }
}

// The layout's glyphs are hb-shape's for the same face and feature list, in visual order
// (a right-to-left row too); the label's width is HarfBuzz's advance for them.
TEST_F(LabelPicture, FeaturesGiveHbShapesGlyphsForTheFace) {
  struct Case {
    const char* Family;
    const char* Text;
    const char* List;
    std::vector<std::string> Features;
  };
  const Case cases[] = {
      {"DejaVu Sans", "office fl", "liga=0", {"liga=0"}},
      {"DejaVu Sans", "office fl", "liga[7:9]=0,+kern", {"liga[7:9]=0", "+kern"}},
      {"Arial", "AVAV To", "-kern", {"-kern"}},
      {"DejaVu Sans", "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7", "init=0,fina=0", {"init=0", "fina=0"}},
  };
  for (const Case& c : cases) {
    Use(c.Family);
    ReferenceFont reference;
    ASSERT_TRUE(reference.Match(c.Family, Em)) << reference.Error;
    const std::vector<uint32_t> shaped = HbShapeGlyphs(reference.File, reference.Index, c.Text, c.List);
    ASSERT_FALSE(shaped.empty()) << "hb-shape gave nothing for " << c.Text;
    const DirectShape expected = ShapeDirectly(c.Family, c.Text, c.Features);
    ASSERT_TRUE(shaped != HbShapeGlyphs(reference.File, reference.Index, c.Text, "") ||
                expected.Advance26 != ShapeDirectly(c.Family, c.Text, {}).Advance26)
        << c.List << " changes nothing in " << c.Family;
    TextLayoutOptions options;
    std::string refused;
    ASSERT_TRUE(ParseOpenTypeFeatures(c.List, options.Features, refused)) << refused;
    TextLine line;
    ASSERT_TRUE(LayOutText(LabelFont.Raster(), c.Text, line, options));
    std::vector<uint32_t> glyphs;
    for (const LaidOutGlyph& g : line.Glyphs) glyphs.push_back(g.Glyph);
    EXPECT_EQ(glyphs, shaped) << c.List;
    LabelFont.SetLayout(options);
    EXPECT_EQ(Label(c.Text, LabelLayout(), LabelStyle()).Width, WholePixels(expected.Advance26)) << c.List;
  }
}

// HarfBuzz's refusals are the parser's: an empty item, a bad tag, a bad range or value.
TEST(OpenTypeFeatureLists, RefuseWhatHarfBuzzRefuses) {
  for (const std::string item : {"", "liga=", "li ga", "liga[", "=1", "liga=x"}) {
    hb_feature_t f;
    const bool harfbuzz = hb_feature_from_string(item.data(), int(item.size()), &f);
    std::vector<OpenTypeFeature> features;
    std::string refused;
    EXPECT_EQ(ParseOpenTypeFeatures("kern," + item, features, refused), harfbuzz) << item;
    if (!harfbuzz) {
      EXPECT_EQ(refused, item);
    }
  }
}

#if defined(__SANITIZE_ADDRESS__)
#define LABEL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LABEL_TEST_ASAN 1
#endif
#endif

// A label whose picture the memory cannot hold says it is out of memory, not that it
// measures too much: ten lines of 250 W, a picture of about 20000 x 950 pixels (76 MB),
// made in a child whose address space has 32 MB to spare.
TEST_F(LabelPicture, APictureBeyondTheMemoryIsOutOfMemory) {
#ifdef LABEL_TEST_ASAN
  GTEST_SKIP() << "the sanitiser's shadow memory needs more address space than the limit leaves";
#else
  std::string text = std::string(250, 'W');
  for (int i = 1; i < 10; ++i) text += "\n" + std::string(250, 'W');
  const int result = RunInChild([&] {
    struct rlimit limit = {rlim_t(CurrentAddressSpace() + (32 << 20)), RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &limit) != 0) return 3;
    const MadeLabel label = MakeLabel(LabelFont, LabelFill{&Fill, true, {}}, text, LabelLayout(), LabelStyle());
    if (!label.Image.Empty()) return 1;
    if (label.Failure != LabelFailure::NoMemory) return 2;
    return LabelFailureText(label).rfind("out of memory", 0) == 0 ? 0 : 4;
  });
  EXPECT_EQ(result, 0);
#endif
}
