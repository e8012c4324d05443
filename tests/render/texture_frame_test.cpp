// glimmet-render's textures in one frame, resized and placed: each expected picture is
// the same label made with a texture the test resized or rolled itself (a BMP written
// pixel by pixel here), or colours worked out here from the texture's pixels, the CSS
// gradient's definition, or the plain label's coverage (libpng's reader).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/render/run_render.h"
#include "tests/test_support.h"

namespace {

constexpr int TextureWidth = 5, TextureHeight = 3;

// Neighbours that differ in every channel, so a tile out of place shows.
uint32_t Tile(int x, int y) { return uint32_t(0x1F3D5B + 0x2A1807 * x + 0x06243C * y) & 0xFFFFFF; }

// The picture glimmet-render draws for the arguments, in DejaVu Sans at 30 points.
Drawing Drawn(const TempFolder& folder, std::vector<std::string> args) {
  args.insert(args.begin(), {"--font", "DejaVu Sans", "--size", "30"});
  return DrawnBy(folder.Path, args);
}

// The colours of a picture, 0xRRGGBB, row by row from the top.
struct Colours {
  int Width = 0, Height = 0;
  std::vector<uint32_t> Values;
  uint32_t At(int x, int y) const { return Values[size_t(y) * size_t(Width) + size_t(x)]; }
};

Colours TileColours() {
  Colours c{TextureWidth, TextureHeight, {}};
  for (int y = 0; y < TextureHeight; ++y)
    for (int x = 0; x < TextureWidth; ++x) c.Values.push_back(Tile(x, y));
  return c;
}

int Wrap(int64_t a, int b) { return int(((a % b) + b) % b); }

// The texture resized n times by repeating each pixel.
Colours Repeated(const Colours& t, int n) {
  Colours c{t.Width * n, t.Height * n, {}};
  for (int y = 0; y < c.Height; ++y)
    for (int x = 0; x < c.Width; ++x) c.Values.push_back(t.At(x / n, y / n));
  return c;
}

// The texture resized by f through bilinear sampling at pixel centres, its edges
// wrapping round: the channels weighted by the distances from the four pixels around
// ((x + 0.5) w / W - 0.5, (y + 0.5) h / H - 0.5), rounded to the nearest.
Colours Bilinear(const Colours& t, double f) {
  Colours c{int(std::floor(t.Width * f + 0.5)), int(std::floor(t.Height * f + 0.5)), {}};
  for (int y = 0; y < c.Height; ++y)
    for (int x = 0; x < c.Width; ++x) {
      const double u = (x + 0.5) * t.Width / c.Width - 0.5, v = (y + 0.5) * t.Height / c.Height - 0.5;
      const int u0 = int(std::floor(u)), v0 = int(std::floor(v));
      const double fu = u - u0, fv = v - v0;
      uint32_t colour = 0;
      for (int shift = 0; shift < 24; shift += 8) {
        auto channel = [&](int i, int j) {
          return double(t.At(Wrap(i, t.Width), Wrap(j, t.Height)) >> shift & 0xFF);
        };
        const double value = (channel(u0, v0) * (1 - fu) + channel(u0 + 1, v0) * fu) * (1 - fv) +
                             (channel(u0, v0 + 1) * (1 - fu) + channel(u0 + 1, v0 + 1) * fu) * fv;
        colour |= uint32_t(std::floor(value + 0.5)) << shift;
      }
      c.Values.push_back(colour);
    }
  return c;
}

void WriteTexture(const TempFolder& folder, const std::string& name, const Colours& c) {
  WriteBytes(folder.File(name), MakeBmp24Of(c.Width, c.Height, c.Values));
}

// The colour of a pixel as 0xRRGGBB.
uint32_t ColourOf(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }

// How many of the pixels whole (alpha 255) differ from the texture t tiled with its
// top-left pixel at (x0, y0); seen counts the pixels whole.
int64_t OffTheTiles(const Drawing& d, const Colours& t, int64_t x0, int64_t y0, int64_t& seen) {
  int64_t wrong = 0;
  seen = 0;
  for (int y = 0; y < d.Height; ++y)
    for (int x = 0; x < d.Width; ++x) {
      if (d.At(x, y)[3] != 255) continue;
      ++seen;
      wrong += ColourOf(d.At(x, y)) != t.At(Wrap(x - x0, t.Width), Wrap(y - y0, t.Height));
    }
  return wrong;
}

}  // namespace

// --texture-scale resizes the texture once, before it is tiled, for the glyphs and the
// outline alike: the label is the one made with the texture resized here, nearest
// neighbour for a whole factor, bilinear otherwise.
TEST(TextureFrame, AScaledTextureIsTheTextureResizedBeforehand) {
  TempFolder folder;
  const Colours tile = TileColours();
  WriteTexture(folder, "t.bmp", tile);
  struct Case {
    const char* Factor;
    Colours Resized;
  } cases[] = {
      {"2", Repeated(tile, 2)},   {"3", Repeated(tile, 3)},   {"1.5", Bilinear(tile, 1.5)},
      {"0.5", Bilinear(tile, 0.5)}, {"2.6", Bilinear(tile, 2.6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Factor);
    WriteTexture(folder, "resized.bmp", c.Resized);
    EXPECT_TRUE(Drawn(folder, {"--texture", "t.bmp", "--texture-scale", c.Factor, "Hg\nmW"}) ==
                Drawn(folder, {"--texture", "resized.bmp", "Hg\nmW"}));
    EXPECT_TRUE(Drawn(folder, {"--texture", "t.bmp", "--outline", "3", "--outline-texture", "t.bmp",
                               "--texture-scale", c.Factor, "Hg"}) ==
                Drawn(folder, {"--texture", "resized.bmp", "--outline", "3", "--outline-texture",
                               "resized.bmp", "Hg"}));
  }
}

// --texture-offset X,Y puts the texture's top-left pixel at (X, Y) of the saved picture:
// the label is the one made with the texture rolled here so that its first pixel lies
// there, the padding, outline and shadow counted in the picture.
TEST(TextureFrame, AnOffsetTextureIsTheTextureRolled) {
  TempFolder folder;
  const Colours tile = TileColours();
  WriteTexture(folder, "t.bmp", tile);
  const Drawing plain = Drawn(folder, {"--texture", "t.bmp", "Hg"});
  const Drawing outlined = Drawn(folder, {"--texture", "t.bmp", "--outline", "2", "Hg"});
  const int reach = (outlined.Width - plain.Width) / 2;
  ASSERT_GT(reach, 0);
  struct Case {
    int X, Y;
    std::vector<std::string> Decoration;
    int Left, Top;  // where the text lies in the saved picture
  } cases[] = {
      {2, 1, {}, 0, 0},
      {-7, 4, {}, 0, 0},
      {3, -2, {"--padding", "4,0,0,6"}, 6, 4},
      {1, 1, {"--shadow", "-3,-2"}, 3, 2},
      {0, 0, {"--outline", "2", "--outline-texture", "t.bmp"}, reach, reach},
      {-4, 9, {"--outline", "2", "--outline-texture", "t.bmp", "--padding", "1"}, reach + 1, reach + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Shown(c.Decoration) + std::to_string(c.X) + "," + std::to_string(c.Y));
    // Tiled from the text's top-left, the rolled texture's first pixel lies at (X, Y).
    WriteBytes(folder.File("rolled.bmp"),
               MakeBmp24Of(TextureWidth, TextureHeight, RolledColours(TextureWidth, TextureHeight, Tile,
                                                                      c.X - c.Left, c.Y - c.Top)));
    std::vector<std::string> offset = {"--texture", "t.bmp", "--texture-offset",
                                       std::to_string(c.X) + "," + std::to_string(c.Y)};
    std::vector<std::string> rolled = {"--texture", "rolled.bmp"};
    offset.insert(offset.end(), c.Decoration.begin(), c.Decoration.end());
    for (std::string a : c.Decoration) rolled.push_back(a == "t.bmp" ? "rolled.bmp" : a);
    offset.push_back("Hg\nmW");
    rolled.push_back("Hg\nmW");
    EXPECT_TRUE(Drawn(folder, offset) == Drawn(folder, rolled));
  }
}

// In a label of several lines the texture runs on from line to line: wherever a glyph
// covers a pixel whole, its colour is the texture's pixel at the pixel's place in the
// picture, counted from the text's top-left or from --texture-offset's point; the
// outline's texture lies in the same frame.
TEST(TextureFrame, TheTextureRunsOnAcrossTheLines) {
  TempFolder folder;
  const Colours tile = TileColours();
  WriteTexture(folder, "t.bmp", tile);
  const std::string text = "Hg\nHHmW\nI";
  struct Case {
    std::vector<std::string> Args;
    int64_t X, Y;
  } cases[] = {
      {{"--align", "center"}, 0, 0},
      {{"--align", "right", "--line-spacing", "1.3"}, 0, 0},
      {{"--padding", "3", "--texture-offset", "-1,2"}, -1, 2},
      {{"--trim", "--texture-offset", "2,3"}, 2, 3},
      {{"--trim", "--padding", "2,0,0,5", "--texture-offset", "-3,1"}, -3, 1},
      {{"--scale", "2", "--texture-scale", "0.5", "--texture-offset", "3,-2"}, 6, -4},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--texture", "t.bmp"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    args.push_back(text);
    SCOPED_TRACE(Shown(args));
    int64_t seen = 0;
    EXPECT_EQ(OffTheTiles(Drawn(folder, args), tile, c.X, c.Y, seen), 0);
    EXPECT_GT(seen, 200);
  }
  // A hollow text shows its outline alone: the outline's texture, from the text's
  // top-left, the outline's reach in from the picture's corner.
  const Drawing plain = Drawn(folder, {"--texture", "t.bmp", text});
  const Drawing hollow =
      Drawn(folder, {"--fill", "transparent", "--outline", "3", "--outline-texture", "t.bmp", text});
  const int reach = (hollow.Width - plain.Width) / 2;
  int64_t seen = 0;
  EXPECT_EQ(OffTheTiles(hollow, tile, reach, reach, seen), 0);
  EXPECT_GT(seen, 200);
  const Drawing placed = Drawn(folder, {"--fill", "transparent", "--outline", "3", "--outline-texture", "t.bmp",
                                        "--texture-offset", "4,-3", text});
  EXPECT_EQ(OffTheTiles(placed, tile, 4, -3, seen), 0);
  EXPECT_GT(seen, 200);
  const Drawing trimmed = Drawn(folder, {"--fill", "transparent", "--outline", "3", "--outline-texture", "t.bmp",
                                         "--trim", "--texture-offset", "-2,5", text});
  EXPECT_EQ(OffTheTiles(trimmed, tile, -2, 5, seen), 0);
  EXPECT_GT(seen, 200);
}

// A gradient lies over the box of all the lines, not each line's: where the glyphs cover
// whole, "to bottom" from red to blue has the colour of (y + 0.5) / H down the picture.
TEST(TextureFrame, AGradientSpansAllTheLines) {
  TempFolder folder;
  const Drawing d = Drawn(folder, {"--fill", "linear-gradient(to bottom, #ff0000, #0000ff)", "Hg\nHg"});
  int64_t seen = 0, wrong = 0;
  for (int y = 0; y < d.Height; ++y)
    for (int x = 0; x < d.Width; ++x) {
      const uint8_t* p = d.At(x, y);
      if (p[3] != 255) continue;
      ++seen;
      const double t = (y + 0.5) / d.Height;
      wrong += std::abs(p[0] - 255 * (1 - t)) > 1 || p[1] != 0 || std::abs(p[2] - 255 * t) > 1;
    }
  EXPECT_GT(seen, 200);
  EXPECT_EQ(wrong, 0);
}

// A fill that is transparent or translucent weakens the text, not its outline or its
// shadow, which take the glyphs' coverage: beyond the glyphs they are those of an opaque
// fill, and a transparent text is hollow where the glyphs cover whole.
TEST(TextureFrame, ATranslucentFillKeepsAWholeOutlineAndShadow) {
  TempFolder folder;
  const std::string text = "Ag";
  const Drawing plain = Drawn(folder, {"--fill", "#000000", text});
  struct Case {
    std::vector<std::string> Decoration;
    int Reach;  // how far the text lies in from the picture's corner
  } cases[] = {
      {{"--outline", "2:#2040a0"}, 2},
      {{"--shadow", "2,3"}, 0},
      {{"--shadow", "2,3,0,#204080ff"}, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> opaque = {"--fill", "#c08040"};
    opaque.insert(opaque.end(), c.Decoration.begin(), c.Decoration.end());
    opaque.push_back(text);
    const Drawing whole = Drawn(folder, opaque);
    for (const char* fill : {"transparent", "#c0804080", "#ff000001"}) {
      std::vector<std::string> args = {"--fill", fill};
      args.insert(args.end(), c.Decoration.begin(), c.Decoration.end());
      args.push_back(text);
      SCOPED_TRACE(Shown(args));
      const Drawing weak = Drawn(folder, args);
      ASSERT_EQ(weak.Width, whole.Width);
      ASSERT_EQ(weak.Height, whole.Height);
      int64_t beyond = 0, wrong = 0, hollow = 0;
      for (int y = 0; y < weak.Height; ++y)
        for (int x = 0; x < weak.Width; ++x) {
          const uint8_t glyph = plain.Alpha(x - c.Reach, y - c.Reach);
          if (glyph == 0) {
            beyond += weak.At(x, y)[3] != 0;
            wrong += !std::equal(weak.At(x, y), weak.At(x, y) + 4, whole.At(x, y));
          } else if (glyph == 255 && std::string(fill) == "transparent" && c.Decoration[0] == "--outline") {
            ++hollow;
            wrong += weak.At(x, y)[3] != 0;
          }
        }
      EXPECT_GT(beyond, 50);
      EXPECT_EQ(wrong, 0);
      if (std::string(fill) == "transparent" && c.Decoration[0] == "--outline") {
        EXPECT_GT(hollow, 50);
      }
    }
  }
}

// --scale 2 enlarges the texture 2 times with the rest, nearest neighbour, so the @2x
// label looks like its @1x one: wherever the glyphs cover whole, the colour is the
// texture's pixel at half the picture's coordinates.
TEST(TextureFrame, ScaleTwoEnlargesTheTextureTwice) {
  TempFolder folder;
  const Colours tile = TileColours();
  WriteTexture(folder, "line.bmp", tile);  // the texture by default
  int64_t seen = 0;
  EXPECT_EQ(OffTheTiles(Drawn(folder, {"--scale", "2", "Hg\nHm"}), Repeated(tile, 2), 0, 0, seen), 0);
  EXPECT_GT(seen, 400);
  EXPECT_EQ(OffTheTiles(Drawn(folder, {"--scale", "2", "--texture-scale", "1.5", "Hg"}), Repeated(tile, 3), 0, 0, seen),
            0);
  EXPECT_GT(seen, 400);
  // The offset is scaled too, and names a point of the picture --scale saves, even where
  // that picture places the scaled label a pixel off its own corner (ink past the
  // advance, rounded at each size).
  for (const char* size : {"17", "33"}) {
    EXPECT_EQ(OffTheTiles(Drawn(folder, {"--scale", "2", "--texture-offset", "3,1", "--size", size, "jf AVA"}),
                          Repeated(tile, 2), 6, 2, seen),
              0)
        << size;
    EXPECT_GT(seen, 200);
    EXPECT_EQ(OffTheTiles(Drawn(folder, {"--scale", "2", "--size", size, "jf AVA"}), Repeated(tile, 2), 0, 0, seen), 0)
        << size;
    EXPECT_GT(seen, 200);
  }
}

// Bad values are bad usage, and nothing is written; a texture resized beyond a picture's
// largest side fails, saying so.
TEST(TextureFrame, BadScalesAndOffsetsAreRefused) {
  TempFolder folder;
  WriteTexture(folder, "line.bmp", TileColours());
  const std::vector<std::string> bad[] = {
      {"--texture-scale", "0"},         {"--texture-scale", "-2"},       {"--texture-scale", "65"},
      {"--texture-scale", "1e9"},       {"--texture-scale", "two"},      {"--texture-scale", ""},
      {"--texture-scale", "nan"},       {"--texture-offset", "1"},       {"--texture-offset", "1,2,3"},
      {"--texture-offset", "1.5,2"},    {"--texture-offset", "a,b"},     {"--texture-offset", "+1,2"},
      {"--texture-offset", " 1,2"},     {"--texture-offset", "40000,0"}, {"--texture-offset", "0,-40000"},
      {"--texture-offset", ","},        {"--texture-offset", ""},
  };
  for (const std::vector<std::string>& args : bad) {
    std::vector<std::string> given = args;
    given.push_back("x");
    const RunResult r = RunRender(folder.Path, given);
    EXPECT_EQ(r.Code, 2) << Shown(given);
    EXPECT_NE(r.Err.find(args[0]), std::string::npos) << Shown(given) << r.Err;
  }
  WriteBytes(folder.File("wide.bmp"), MakeBmp24(600, 1, Tile));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--texture", "wide.bmp", "--texture-scale", "60"},
        std::vector<std::string>{"--outline", "1", "--outline-texture", "wide.bmp", "--texture-scale", "30",
                                 "--scale", "2"}}) {
    std::vector<std::string> given = args;
    given.push_back("x");
    const RunResult r = RunRender(folder.Path, given);
    EXPECT_EQ(r.Code, 1) << Shown(given);
    EXPECT_NE(r.Err.find("Can't scale wide.bmp by 60: too large (more than 32767 pixels on a side)"),
              std::string::npos)
        << Shown(given) << r.Err;
  }
  EXPECT_EQ(ListFolder(folder.Path), (std::vector<std::string>{"line.bmp", "wide.bmp"}));
}
