// Loading BMP and icon files into textures.
#include "codecs/texture_loader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "codecs/bitmap_services.h"
#include "image/picture.h"
#include "tests/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// Pixel (x, y) from the top-left of a texture, as 0xRRGGBB.
uint32_t ColourAt(const Texture& t, int x, int y) {
  const uint8_t* p = t.Pixels.View().At(x, y);
  return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

uint8_t AlphaAt(const Texture& t, int x, int y) { return t.Pixels.View().At(x, y)[3]; }

// The last load of a test, and the loads that make it.
LoadedTexture Loaded;

bool Decode(const Bytes& file) {
  Loaded = DecodeTexture(file.data(), file.size());
  return bool(Loaded);
}

bool Load(const std::string& path) {
  Loaded = LoadTexture(path);
  return bool(Loaded);
}

// The six-colour picture the encoder-made files of tests/data/texture hold.
const uint32_t SixColours[3][5] = {
    {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x000000},
    {0x000000, 0xFFFF00, 0x00FFFF, 0xFF00FF, 0xFF0000},
    {0xFFFFFF, 0x000000, 0xFF0000, 0x00FF00, 0x0000FF}};
uint32_t Six(int x, int y) { return SixColours[y][x]; }
uint32_t Two(int x, int y) { return (x == 1 || (x == 0 && y == 1)) ? 0x0000FF : 0xFF0000; }
uint32_t Grad(int x, int y) { return uint32_t(50 * x) << 16 | uint32_t(80 * y) << 8 | (255 - 50 * x); }

class TextureLoader : public ::testing::Test {
 protected:
  void TearDown() override { Loaded = LoadedTexture{}; }
};

TEST_F(TextureLoader, EightBitFileLoadsAsTwentyFourBitsWithThePaletteColours) {
  // Three table entries (colours used 3); index 7 lies past the table.
  Bytes table = {0x10, 0x20, 0x30, 0, 0xFF, 0, 0, 0, 0, 0, 0xFF, 0};
  Bytes pixels = {2, 0, 0, 0,   // bottom row: index 2, padding
                  1, 7, 0, 0};  // top row
  Bytes file = MakeBmp(2, 2, 8, table, pixels, 0, 3);
  file.resize(file.size() - 2);  // the last row without its padding still loads
  const bool h = Decode(file);
  ASSERT_TRUE(h);
  const Texture& r = Loaded.Image;
  EXPECT_EQ(r.Width, 2);
  EXPECT_EQ(r.Height, 2);
  EXPECT_EQ(r.Depth, 24);
  EXPECT_EQ(r.SourceDepth, 8);
  EXPECT_EQ(r.SourceFormat, BmpSourceFormat);
  EXPECT_EQ(ColourAt(Loaded.Image, 0, 1), 0xFF0000u);
  EXPECT_EQ(ColourAt(Loaded.Image, 0, 0), 0x0000FFu);
  EXPECT_EQ(ColourAt(Loaded.Image, 1, 0), 0x000000u);
}

TEST_F(TextureLoader, TwentyFourBitThreeByTwoHasAPitchOfTwelve) {
  Bytes file = MakeBmp24(3, 2, [](int x, int y) { return uint32_t(0x102030 * (1 + x + 3 * y)); });
  ASSERT_TRUE(Decode(file));
  const PictureView view = Loaded.Image.Pixels.View();
  const PictureView* b = &view;
  EXPECT_EQ(b->Pitch, 12);
  EXPECT_EQ(b->BytesPerPixel, 3);
  const Texture& r = Loaded.Image;
  EXPECT_EQ(r.Depth, 24);
  EXPECT_EQ(r.SourceDepth, 24);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      EXPECT_EQ(ColourAt(Loaded.Image, x, y), (0x102030u * (1 + x + 3 * y)) & 0xFFFFFF);
}

TEST_F(TextureLoader, ThirtyTwoBitAlphaIsKeptUnlessEveryFourthByteIsZero) {
  struct Case {
    int32_t height;  // negative: rows stored top row first
    uint8_t alphaOfPixel1;
    uint8_t expectAlpha0, expectAlpha1;
  } cases[] = {{2, 0, 255, 255}, {2, 9, 0, 9}, {-2, 0, 255, 255}, {-2, 9, 0, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height * 1000 + c.alphaOfPixel1);
    // 1 x 2: pixel 0 is the first stored row, pixel 1 the second.
    Bytes file = MakeBmp(1, c.height, 32, {}, {1, 2, 3, 0, 4, 5, 6, c.alphaOfPixel1});
    ASSERT_TRUE(Decode(file));
    int y0 = c.height > 0 ? 1 : 0;  // where the first stored row shows
    EXPECT_EQ(Loaded.Image.Depth, 32);
    EXPECT_EQ(Loaded.Image.Height, 2);
    EXPECT_EQ(ColourAt(Loaded.Image, 0, y0), 0x030201u);
    EXPECT_EQ(ColourAt(Loaded.Image, 0, 1 - y0), 0x060504u);
    EXPECT_EQ(AlphaAt(Loaded.Image, 0, y0), c.expectAlpha0);
    EXPECT_EQ(AlphaAt(Loaded.Image, 0, 1 - y0), c.expectAlpha1);
  }
}

TEST_F(TextureLoader, OtherFormatsGiveNoTexture) {
  TempFolder dir;
  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"a.png", {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R'}},
      {"a.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0}},
      {"a.txt", {'h', 'e', 'l', 'l', 'o', '\n'}},
      {"empty.bmp", {}},
      {"a.cur", {0, 0, 2, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0, 40, 0, 0, 0, 22, 0, 0, 0}},
      {"png.bmp", {0x89, 'P', 'N', 'G', 13, 10, 26, 10}},
      {"b.bmp", {'B'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(dir.File(c.name), c.bytes);
    EXPECT_FALSE(Load(dir.File(c.name)));
    EXPECT_FALSE(Loaded);
  }
}

// A path that cannot be read fails as unreadable, told apart from a file that is read
// and is no texture.
TEST_F(TextureLoader, UnreadablePathsFailAsUnreadable) {
  TempFolder dir;
  std::string fifo = dir.File("fifo.bmp");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string paths[] = {dir.File("missing.bmp"), dir.Path, fifo, "/dev/zero",
                               dir.Path + "/" + std::string(4000, 'x'), ""};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path.substr(0, 80));
    EXPECT_FALSE(Load(path));
    EXPECT_EQ(Loaded.Failure, TextureUnreadable);
  }
}

TEST_F(TextureLoader, LoadReadsAFileFromDisk) {
  TempFolder dir;
  WriteBytes(dir.File("t.bmp"), MakeBmp24(2, 1, [](int x, int) { return x ? 0xABCDEFu : 0x010203u; }));
  const bool h = Load(dir.File("t.bmp"));
  ASSERT_TRUE(h);
  EXPECT_EQ(ColourAt(Loaded.Image, 1, 0), 0xABCDEFu);
}

// Files written by ImageMagick (tests/data/README.md), checked against the pixels the
// encoder was given.
TEST_F(TextureLoader, EncoderMadeBmpFilesLoadTheirPixels) {
  struct Case {
    const char* name;
    int width, height, sourceDepth, depth;
    uint32_t (*colour)(int, int);
  } cases[] = {
      {"bits1.bmp", 3, 2, 1, 24, Two},
      {"six4.bmp", 5, 3, 4, 24, Six},
      {"grad8.bmp", 5, 4, 8, 24, Grad},
      {"six_rle8.bmp", 5, 3, 8, 24, Six},
      {"six24.bmp", 5, 3, 24, 24, Six},
      {"six24_top_down.bmp", 5, 3, 24, 24, Six},
      {"six_core4.bmp", 5, 3, 4, 24, Six},
      {"six_core24.bmp", 5, 3, 24, 24, Six},
      {"six565_v5.bmp", 5, 3, 16, 24, Six},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Load(TestDataPath(std::string("texture/") + c.name)));
    const Texture& r = Loaded.Image;
    EXPECT_EQ(r.Width, c.width);
    EXPECT_EQ(r.Height, c.height);
    EXPECT_EQ(r.SourceDepth, c.sourceDepth);
    EXPECT_EQ(r.Depth, c.depth);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x)
        EXPECT_EQ(ColourAt(Loaded.Image, x, y), c.colour(x, y)) << x << "," << y;
  }
}

TEST_F(TextureLoader, EncoderMadeThirtyTwoBitFilesKeepTheirAlpha) {
  const uint32_t colours[2][3] = {{0xFF0000, 0x00FF00, 0x0000FF}, {0xFFFFFF, 0x000000, 0x0A141E}};
  const uint8_t alphas[2][3] = {{255, 128, 0}, {64, 255, 200}};
  for (const char* name : {"alpha32.bmp", "alpha32_v5.bmp"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(Load(TestDataPath(std::string("texture/") + name)));
    EXPECT_EQ(Loaded.Image.Depth, 32);
    EXPECT_EQ(Loaded.Image.SourceDepth, 32);
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(AlphaAt(Loaded.Image, x, y), alphas[y][x]) << x << "," << y;
        EXPECT_EQ(ColourAt(Loaded.Image, x, y), colours[y][x]) << x << "," << y;
      }
    }
  }
}

TEST_F(TextureLoader, EncoderMadeIconsLoadAsIcons) {
  struct Case {
    const char* name;
    int width, height, depth;
  } cases[] = {{"six_bmp.ico", 10, 6, 32}, {"six_png.ico", 256, 256, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool h = Load(TestDataPath(std::string("texture/") + c.name));
    ASSERT_TRUE(h);
    EXPECT_TRUE(Loaded.Image.Pixels.Empty());
    const Texture& r = Loaded.Image;
    EXPECT_EQ(r.Width, c.width);
    EXPECT_EQ(r.Height, c.height);
    EXPECT_EQ(r.Depth, c.depth);
    EXPECT_EQ(r.SourceDepth, c.depth);
    EXPECT_EQ(r.SourceFormat, IconSourceFormat);
  }
}

// An icon entry as the directory describes it; its data is a BMP icon image of the same
// size and depth, or, with broken, an offset past the end of the file.
struct IconEntry {
  int size;
  int bits;
  bool broken;
};

Bytes MakeIcon(const std::vector<IconEntry>& entries) {
  Bytes file(6 + 16 * entries.size(), 0);
  Put16(file, 2, 1);
  Put16(file, 4, uint32_t(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    const IconEntry& e = entries[i];
    size_t table = e.bits <= 8 ? 4u << e.bits : 0;
    size_t colour = size_t((e.size * e.bits + 31) / 32 * 4) * e.size;
    size_t mask = size_t((e.size + 31) / 32 * 4) * e.size;
    Bytes data(40 + table + colour + mask, 0);
    Put32(data, 0, 40);
    Put32(data, 4, uint32_t(e.size));
    Put32(data, 8, uint32_t(2 * e.size));
    Put16(data, 12, 1);
    Put16(data, 14, uint32_t(e.bits));
    size_t at = 6 + 16 * i;
    file[at] = uint8_t(e.size);
    file[at + 1] = uint8_t(e.size);
    Put16(file, at + 4, 1);
    Put16(file, at + 6, uint32_t(e.bits));
    Put32(file, at + 8, uint32_t(data.size()));
    Put32(file, at + 12, e.broken ? 1000000u : uint32_t(file.size()));
    file.insert(file.end(), data.begin(), data.end());
  }
  return file;
}

TEST_F(TextureLoader, IconEntryIsTheDeepestOfTheFirstEntrysSize) {
  // Entries that must not be chosen are broken, so choosing one would fail the load.
  struct Case {
    std::vector<IconEntry> entries;
    int width, depth;
  } cases[] = {
      {{{32, 4, true}, {16, 32, true}, {32, 8, false}}, 32, 8},
      {{{32, 4, false}, {16, 32, true}, {32, 4, true}}, 32, 4},
      {{{16, 8, true}, {16, 24, false}, {16, 24, true}, {16, 4, true}}, 16, 24},
      {{{16, 1, false}}, 16, 1},
  };
  for (const Case& c : cases) {
    Bytes file = MakeIcon(c.entries);
    ASSERT_TRUE(Decode(file));
    EXPECT_EQ(Loaded.Image.Width, c.width);
    EXPECT_EQ(Loaded.Image.Height, c.width);
    EXPECT_EQ(Loaded.Image.Depth, c.depth);
  }
}

// A header claiming 32767 x 32767 pixels in a file of 60 bytes.
Bytes HugeClaim(int bits, uint32_t compression) {
  Bytes file = MakeBmp(MaxImageSide, MaxImageSide, bits, {}, {0, 0, 0, 0, 0, 1});
  Put32(file, 30, compression);
  return file;
}

TEST_F(TextureLoader, BadFilesFailQuickly) {
  Bytes good = MakeBmp24(4, 4, [](int, int) { return 0x123456u; });
  auto with = [&](size_t at, uint32_t v) {
    Bytes b = good;
    Put32(b, at, v);
    return b;
  };
  Bytes truncated(good.begin(), good.end() - 20);
  Bytes icon = MakeIcon({{16, 8, false}});
  Bytes iconPastEnd = icon;
  Put32(iconPastEnd, 6 + 8, uint32_t(icon.size()));  // the data size reaches beyond the end
  Bytes iconShortTable = {0, 0, 1, 0, 2, 0, 16, 16, 0, 0, 1, 0, 8, 0};
  Bytes iconNoEntries = {0, 0, 1, 0, 0, 0};
  Bytes iconGarbageData = icon;
  Put32(iconGarbageData, 6 + 8, 8);
  Bytes iconPngCut = {0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 32, 0, 16, 0, 0, 0, 22, 0, 0, 0,
                      0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"four bytes", {'B', 'M', 0, 0}},
      {"file header only", Bytes(good.begin(), good.begin() + 14)},
      {"truncated rows", truncated},
      {"header cut", Bytes(good.begin(), good.begin() + 40)},
      {"pixel offset past the end", with(10, 5000)},
      {"pixel offset inside the header", with(10, 20)},
      {"zero width", with(18, 0)},
      {"negative width", with(18, uint32_t(-4))},
      {"zero height", with(22, 0)},
      {"most negative height", with(22, 0x80000000u)},
      {"too wide", with(18, MaxImageSide + 1)},
      {"48 bits", MakeBmp(1, 1, 48, {}, Bytes(8, 0))},
      {"header of 20 bytes", with(14, 20)},
      {"header longer than the file", with(14, 4000)},
      {"colour table past the end", MakeBmp(1, 1, 8, Bytes(16, 0), {0, 0, 0, 0})},
      {"huge 24-bit", HugeClaim(24, 0)},
      {"huge 32-bit", HugeClaim(32, 0)},
      {"huge 8-bit", HugeClaim(8, 0)},
      {"huge run lengths", HugeClaim(8, 1)},
      {"huge unknown compression", HugeClaim(24, 4)},
      {"huge 0 bits", HugeClaim(0, 0)},
      {"icon entry past the end", iconPastEnd},
      {"icon table cut", iconShortTable},
      {"icon without entries", iconNoEntries},
      {"icon entry too short", iconGarbageData},
      {"icon with a cut PNG", iconPngCut},
      // ImageMagick 6 writes bit fields after a 40-byte header without the masks.
      {"bit fields without masks", ReadBytes(TestDataPath("texture/six555_no_masks.bmp"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(Decode(c.bytes));
    EXPECT_FALSE(Loaded);
  }
}

// Layouts the desktop's DIB conversion does not draw are refused like a corrupt file,
// not loaded black. Beside them, the same header or data in a layout it draws loads, so
// each refusal is the layout's own.
TEST_F(TextureLoader, LayoutsNoConversionDrawsAreRefused) {
  for (const NamedFile& f : BmpLayoutsNoConversionDraws()) {
    SCOPED_TRACE(f.Name);
    EXPECT_FALSE(Decode(f.Bytes));
    EXPECT_FALSE(Loaded);
    EXPECT_EQ(Loaded.Failure, TextureUnsupported);
  }
  const Bytes twoColours = {0, 0, 255, 0, 255, 0, 0, 0};  // red, blue
  const Bytes rle8 = {2, 1, 0, 0, 2, 0, 0, 1};  // a row of index 1, a row of 0, the end
  struct Case {
    const char* What;
    Bytes File;
    uint32_t TopLeft;  // 0xRRGGBB
  } drawn[] = {
      {"OS/2 24-bit uncompressed",
       WithOs2Header(MakeBmp(1, 1, 24, {}, {0x30, 0x20, 0x10, 0})), 0x102030},
      {"bottom-up run lengths", MakeBmp(2, 2, 8, twoColours, rle8, 1, 2), 0xFF0000},
  };
  for (const Case& c : drawn) {
    SCOPED_TRACE(c.What);
    ASSERT_TRUE(Decode(c.File));
    EXPECT_EQ(ColourAt(Loaded.Image, 0, 0), c.TopLeft);
  }
}

TEST_F(TextureLoader, EachDecodeGivesItsOwnResult) {
  Bytes file = MakeBmp24(2, 3, [](int, int) { return 0xFFFFFFu; });
  const bool h = Decode(file);
  ASSERT_TRUE(h);
  EXPECT_EQ(Loaded.Image.Height, 3);
  EXPECT_FALSE(Decode(Bytes{'x'}));
  EXPECT_FALSE(Loaded);
}

}  // namespace

namespace {

TEST(ShippedTexture, LineBmpLoads) {
  ASSERT_TRUE(Load(TestDataPath("../../assets/line.bmp")));
  const Texture& r = Loaded.Image;
  EXPECT_EQ(r.Width, 64);
  EXPECT_EQ(r.Height, 64);
  EXPECT_EQ(r.SourceDepth, 24);
}

}  // namespace

// A file cut short while a decoder reads it: the pages past its new end read as zeros,
// and the load fails as truncated instead of keeping the picture those zeros made. The
// test's decoder cuts its own file (named here) and then reads past the cut.
namespace {

constexpr size_t CutFileBytes = 3 * 65536;  // several pages, whatever their size
std::string CutFilePath;
constexpr uint8_t CutSignature[] = {'C', 'U', 'T', '!'};

bool RecogniseCut(const uint8_t* data, size_t size) {
  return size >= sizeof CutSignature && std::memcmp(data, CutSignature, sizeof CutSignature) == 0;
}

bool DecodeCut(const uint8_t* data, size_t size, LoadedTexture& load) {
  if (truncate(CutFilePath.c_str(), 1) != 0) return false;
  volatile uint8_t sum = 0;
  for (size_t i = 0; i < size; ++i) sum = uint8_t(sum + data[i]);  // past the new end too
  Picture picture = NewTexturePicture(load, 1, 1);
  if (picture.Empty()) return false;
  KeepTexturePicture(load, std::move(picture), 24, 0);
  return true;
}

const ImageDecoderEntry CutDecoder{sizeof CutSignature, RecogniseCut, DecodeCut};

}  // namespace

TEST(TextureLoad, AFileCutShortWhileDecodedFailsAsTruncated) {
  TempFolder dir;
  CutFilePath = dir.File("cut.tex");
  std::vector<uint8_t> bytes(CutFileBytes, 7);
  std::memcpy(bytes.data(), CutSignature, sizeof CutSignature);
  WriteBytes(CutFilePath, bytes);
  RegisterImageDecoder(&CutDecoder);
  const LoadedTexture load = LoadTexture(CutFilePath);
  EXPECT_FALSE(load);
  EXPECT_EQ(load.Failure, TextureTruncated);
  EXPECT_EQ(load.FailureText(), "truncated");
  EXPECT_TRUE(load.Image.Pixels.Empty());
}
