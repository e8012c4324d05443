// PNG, JPEG and WebP textures through the texture loader's registry, checked against
// files of other encoders and Pillow's decode of them (tests/data/texture_formats), and
// the registry itself with decoders of the test's own.
#include "codecs/texture_formats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image/picture.h"
#include "codecs/texture_loader.h"
#include "tests/jpeg_files.h"
#include "tests/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int FixtureWidth = 23;
constexpr int FixtureHeight = 17;
constexpr int LossyLevels = 2;

std::string Fixture(const std::string& name) { return TestDataPath("texture_formats/" + name); }

// The blue, green and red bytes of pixel (x, y) from the top-left of a texture.
const uint8_t* PixelAt(const LoadedTexture& t, int x, int y) { return t.Image.Pixels.View().At(x, y); }

// The largest difference of one channel between two textures of one size.
int LargestDifference(const LoadedTexture& a, const LoadedTexture& b) {
  int largest = 0;
  for (int y = 0; y < a.Image.Height; ++y)
    for (int x = 0; x < a.Image.Width; ++x)
      for (int c = 0; c < 3; ++c)
        largest = std::max(largest, std::abs(PixelAt(a, x, y)[c] - PixelAt(b, x, y)[c]));
  return largest;
}

class TextureFormats : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterTextureFormats(); }
};

// A file held in memory decoded.
LoadedTexture Decoded(const Bytes& file) { return DecodeTexture(file.data(), file.size()); }

// Each file gives the colours of its reference BMP: exactly for the lossless formats,
// within two levels a channel for the lossy ones (the reference is Pillow's decode).
TEST_F(TextureFormats, EachFileGivesTheColoursOfItsReference) {
  struct Case {
    const char* Name;
    int Levels;
    int SourceDepth;
    uint32_t Format;
  } cases[] = {
      {"rgba8.png", 0, 32, PngSourceFormat},
      {"rgb8.png", 0, 24, PngSourceFormat},
      {"grey8.png", 0, 8, PngSourceFormat},
      {"grey_alpha8.png", 0, 16, PngSourceFormat},
      {"grey8_trns.png", 0, 8, PngSourceFormat},
      {"rgb8_trns.png", 0, 24, PngSourceFormat},
      {"palette8_trns.png", 0, 8, PngSourceFormat},
      {"palette1.png", 0, 1, PngSourceFormat},
      {"palette2.png", 0, 2, PngSourceFormat},
      {"palette4.png", 0, 4, PngSourceFormat},
      {"grey1.png", 0, 1, PngSourceFormat},
      {"grey2.png", 0, 2, PngSourceFormat},
      {"grey4.png", 0, 4, PngSourceFormat},
      {"rgba8_interlaced.png", 0, 32, PngSourceFormat},
      {"grey1_interlaced.png", 0, 1, PngSourceFormat},
      {"palette8_interlaced.png", 0, 8, PngSourceFormat},
      {"rgb16.png", 0, 48, PngSourceFormat},
      {"rgba16.png", 0, 64, PngSourceFormat},
      {"grey16.png", 0, 16, PngSourceFormat},
      {"grey_alpha16.png", 0, 32, PngSourceFormat},
      {"baseline.jpg", LossyLevels, 24, JpegSourceFormat},
      {"progressive.jpg", LossyLevels, 24, JpegSourceFormat},
      {"grey.jpg", LossyLevels, 8, JpegSourceFormat},
      {"cmyk.jpg", LossyLevels, 32, JpegSourceFormat},
      // Flat at quality 100, so exact: a colour where rounding and truncation differ,
      // the same file without its Adobe marker (read inverted all the same), and YCCK.
      {"cmyk_flat.jpg", 0, 32, JpegSourceFormat},
      {"cmyk_no_adobe.jpg", 0, 32, JpegSourceFormat},
      {"ycck.jpg", 0, 32, JpegSourceFormat},
      {"lossless.webp", 0, 24, WebpSourceFormat},
      {"lossless_alpha.webp", 0, 32, WebpSourceFormat},
      {"lossy.webp", LossyLevels, 24, WebpSourceFormat},
      {"lossy_alpha.webp", LossyLevels, 32, WebpSourceFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string name = c.Name;
    const std::string reference = name.substr(0, name.rfind('.')) + ".bmp";
    const LoadedTexture referenceTexture = LoadTexture(Fixture(reference));
    ASSERT_TRUE(referenceTexture);
    const LoadedTexture loaded = LoadTexture(Fixture(name));
    ASSERT_TRUE(loaded);
    const Texture& r = loaded.Image;
    EXPECT_EQ(r.Width, FixtureWidth);
    EXPECT_EQ(r.Height, FixtureHeight);
    EXPECT_EQ(r.Depth, 24);
    EXPECT_EQ(r.SourceDepth, c.SourceDepth);
    EXPECT_EQ(r.SourceFormat, c.Format);
    EXPECT_LE(LargestDifference(loaded, referenceTexture), c.Levels);
  }
}

// The 16-bit reduction rounds (png_set_scale_16): round(v x 255 / 65535), where the high
// byte alone (png_set_strip_16) would differ. The samples of grey16.png are listed in
// make_files.py: sample n = x + 23 y is SPECIAL[n mod 10] when n is a multiple of 3.
TEST_F(TextureFormats, SixteenBitSamplesAreRoundedNotTruncated) {
  const LoadedTexture loaded = LoadTexture(Fixture("grey16.png"));
  ASSERT_TRUE(loaded);
  struct Case {
    int X;
    uint8_t Expected;  // and the high byte
  } cases[] = {
      {6, 253},   // 0xFE00: 253.0; high byte 254
      {12, 1},    // 0x0081: 0.502; high byte 0
      {18, 255},  // 0xFF7F: 254.502; high byte 255
      {15, 128},  // 0x8080: 128.0; high byte 128
  };
  for (const Case& c : cases) EXPECT_EQ(PixelAt(loaded, c.X, 0)[0], c.Expected) << c.X;
}

// Stray bytes between two markers, which libjpeg skips with a warning: the picture is
// that of the clean file, as djpeg gives it for both.
TEST_F(TextureFormats, StrayBytesBetweenJpegMarkersLeaveThePictureAsItIs) {
  Bytes clean = ReadBytes(Fixture("baseline.jpg"));
  const LoadedTexture cleanTexture = Decoded(clean);
  ASSERT_TRUE(cleanTexture);
  const uint8_t sos[] = {0xFF, 0xDA};
  Bytes stray = clean;
  auto at = std::search(stray.begin(), stray.end(), std::begin(sos), std::end(sos));
  ASSERT_NE(at, stray.end());
  stray.insert(at, {0x00, 0x12, 0x34});
  const LoadedTexture strayTexture = Decoded(stray);
  ASSERT_TRUE(strayTexture);
  EXPECT_EQ(LargestDifference(strayTexture, cleanTexture), 0);
}

TEST_F(TextureFormats, AFurtherFormatDecodesFromMemory) {
  const LoadedTexture loaded = Decoded(ReadBytes(Fixture("rgb8.png")));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded.Image.Width, FixtureWidth);
}

// --- Files that claim more than a texture may be, and files that are broken ----------

// The baseline JPEG fixture with its frame header's height and width replaced.
Bytes JpegClaiming(uint16_t width, uint16_t height) {
  Bytes file = ReadBytes(Fixture("baseline.jpg"));
  for (size_t i = 2; i + 9 < file.size(); ++i) {
    if (file[i] == 0xFF && file[i + 1] == 0xC0) {  // SOF0: length, precision, height, width
      file[i + 5] = uint8_t(height >> 8);
      file[i + 6] = uint8_t(height);
      file[i + 7] = uint8_t(width >> 8);
      file[i + 8] = uint8_t(width);
      return file;
    }
  }
  return {};
}

// The lossless WebP fixture with its VP8L header claiming 16383 x 16383 pixels: after the
// signature byte 0x2F, 14 bits of width - 1 and 14 of height - 1, lowest bits first.
Bytes WebpClaimingLargest() {
  Bytes file = ReadBytes(Fixture("lossless.webp"));
  if (file.size() < 25 || file[20] != 0x2F) return {};
  uint32_t bits = uint32_t(file[21]) | uint32_t(file[22]) << 8 | uint32_t(file[23]) << 16 |
                  uint32_t(file[24]) << 24;
  bits = (bits & ~0x0FFFFFFFu) | 16382u | 16382u << 14;
  for (int i = 0; i < 4; ++i) file[21 + i] = uint8_t(bits >> (8 * i));
  return file;
}

Bytes Cut(const std::string& name, size_t keep) {
  Bytes file = ReadBytes(Fixture(name));
  file.resize(std::min(keep, file.size()));
  return file;
}

Bytes CutBy(const std::string& name, size_t drop) {
  Bytes file = ReadBytes(Fixture(name));
  file.resize(file.size() - std::min(drop, file.size()));
  return file;
}

// The fixture with one byte changed at a distance from the end.
Bytes Flipped(const std::string& name, size_t fromEnd) {
  Bytes file = ReadBytes(Fixture(name));
  file[file.size() - fromEnd] ^= 0x55;
  return file;
}

// The JPEG fixture with an end-of-image marker in the middle of its entropy-coded data.
Bytes JpegEndingInItsScan() {
  Bytes file = ReadBytes(Fixture("baseline.jpg"));
  const size_t middle = file.size() - 100;
  file[middle] = 0xFF;
  file[middle + 1] = 0xD9;
  return file;
}

TEST_F(TextureFormats, ClaimsBeyondTheLimitsAndBrokenFilesGiveNoTexture) {
  struct Case {
    const char* What;
    Bytes File;
  } cases[] = {
      // 30000 x 30000 RGB: 2.7 GB decoded, in a file of a few kilobytes.
      {"PNG 30000 x 30000, its first rows", MakeZeroPng(30000, 30000, 2, 8, 20)},
      // The same size in 1-bit grey, every row there: a complete file of half a megabyte.
      {"PNG 30000 x 30000 1-bit grey, whole", MakeZeroPng(30000, 30000, 0, 1, 30000)},
      {"PNG wider than 32767", MakeZeroPng(32768, 1, 2, 8, 1)},
      {"PNG taller than 32767", MakeZeroPng(1, 32768, 0, 8, 32768)},
      // 20000 x 4500 1-bit grey, whole: 270 MB decoded, over 256 MiB though both sides
      // are allowed.
      {"PNG over 256 MiB decoded", MakeZeroPng(20000, 4500, 0, 1, 4500)},
      {"JPEG 30000 x 30000", JpegClaiming(30000, 30000)},
      {"JPEG 65000 x 1", JpegClaiming(65000, 1)},
      {"WebP 16383 x 16383", WebpClaimingLargest()},
      {"PNG signature only", Cut("rgb8.png", 8)},
      {"PNG cut in its header", Cut("rgb8.png", 20)},
      {"PNG cut in its image data", Cut("rgb8.png", 100)},
      {"PNG without its IEND chunk", CutBy("rgb8.png", 12)},
      {"PNG cut in its last CRC", CutBy("rgb8.png", 1)},
      {"interlaced PNG cut", CutBy("rgba8_interlaced.png", 40)},
      {"PNG image data with a wrong CRC", Flipped("rgb8.png", 20)},
      {"PNG with too few rows", MakeZeroPng(4, 4, 2, 8, 3)},
      {"PNG of zero width", MakeZeroPng(0, 4, 2, 8, 4)},
      {"PNG of bit depth 3", MakeZeroPng(4, 4, 0, 3, 4)},
      {"JPEG start only", Cut("baseline.jpg", 3)},
      {"JPEG cut in its headers", Cut("baseline.jpg", 200)},
      {"JPEG cut in its scan", CutBy("baseline.jpg", 100)},
      {"JPEG without its end marker", CutBy("baseline.jpg", 2)},
      {"progressive JPEG cut", CutBy("progressive.jpg", 150)},
      {"JPEG ending in its scan", JpegEndingInItsScan()},
      {"JPEG of zero height", JpegClaiming(23, 0)},
      {"WebP signature only", Cut("lossless.webp", 12)},
      {"lossless WebP cut", CutBy("lossless.webp", 30)},
      {"lossy WebP cut", CutBy("lossy.webp", 30)},
      {"WebP with alpha cut", CutBy("lossy_alpha.webp", 30)},
      {"WebP animation", ReadBytes(Fixture("animated.webp"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    ASSERT_FALSE(c.File.empty());
    EXPECT_FALSE(Decoded(c.File));
  }
}

// At the limits: a side of 32767 loads, and a buffer of exactly 256 MiB may be made
// (65536 bytes a row, 21845 pixels of 3 bytes and one of padding, x 4096 rows).
TEST_F(TextureFormats, TheLimitsThemselvesAreAllowed) {
  Bytes wide = MakeZeroPng(32767, 1, 2, 8, 1);
  const LoadedTexture loaded = Decoded(wide);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded.Image.Width, 32767);
  LoadedTexture load;
  EXPECT_FALSE(NewTexturePicture(load, 21845, 4096).Empty());
  EXPECT_TRUE(NewTexturePicture(load, 21845, 4097).Empty());
  EXPECT_TRUE(NewTexturePicture(load, 21846, 4096).Empty());
  EXPECT_TRUE(NewTexturePicture(load, uint64_t(1) << 32, 1).Empty());
}

// A progressive JPEG of one colour at 4:4:4 and quality 90, written by libjpeg's encoder
// with its own progression, or with the scans given.
Bytes FlatProgressiveJpeg(int width, int height, const uint8_t rgb[3],
                          const std::vector<JpegScan>& scans = {}) {
  Bytes row(3 * size_t(width));
  for (size_t i = 0; i < row.size(); ++i) row[i] = rgb[i % 3];
  return EncodeJpeg(row, width, height, 90, true, scans);
}

// A progression of count scans (4 to 190) over three components: the DC coefficients of
// all three, then each component's AC coefficients in scans of one coefficient, the last
// scan of each taking the rest of its 63.
std::vector<JpegScan> ScansOfOneCoefficient(int count) {
  std::vector<JpegScan> scans = {{3, {0, 1, 2, 0}, 0, 0, 0, 0}};
  int left = count - 1;
  for (int component = 0; component < 3; ++component) {
    const int own = std::min(63, left - (2 - component));
    left -= own;
    for (int k = 1; k <= own; ++k)
      scans.push_back({1, {component, 0, 0, 0}, k, k == own ? 63 : k, 0, 0});
  }
  return scans;
}

// A file may have 100 scans; one more and it is refused, named for that limit.
TEST_F(TextureFormats, AJpegOfMoreScansThanTheLimitIsRefused) {
  const uint8_t rgb[3] = {200, 120, 40};
  Bytes hundred = FlatProgressiveJpeg(8, 8, rgb, ScansOfOneCoefficient(100));
  Bytes more = FlatProgressiveJpeg(8, 8, rgb, ScansOfOneCoefficient(101));
  const LoadedTexture allowed = Decoded(hundred);
  ASSERT_TRUE(allowed) << allowed.FailureText();
  EXPECT_NEAR(PixelAt(allowed, 3, 3)[2], rgb[0], LossyLevels);
  const LoadedTexture refused = Decoded(more);
  EXPECT_FALSE(refused);
  EXPECT_EQ(refused.FailureText(), "too large (more than 100 scans)");
}

// A progressive file keeps all its coefficients until the last scan: at 6700 x 6700 and
// 4:4:4 that is 270 MB beside a 135 MB texture, within the texture limits, so it loads.
TEST_F(TextureFormats, ALargeProgressiveJpegWithinTheLimitsLoads) {
  constexpr int Side = 6700;
  const uint8_t rgb[3] = {200, 120, 40};
  Bytes file = FlatProgressiveJpeg(Side, Side, rgb);
  ASSERT_FALSE(file.empty());
  const LoadedTexture loaded = Decoded(file);
  ASSERT_TRUE(loaded) << loaded.FailureText();
  EXPECT_EQ(loaded.Image.Width, Side);
  EXPECT_EQ(loaded.Image.Height, Side);
  for (int xy : {0, Side / 2, Side - 1}) {
    const uint8_t* bgr = PixelAt(loaded, xy, xy);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(bgr[c], rgb[2 - c], LossyLevels) << xy;
  }
}

// --- The registry, with decoders of the test's own ---------------------------------

struct SeenSizes {
  std::vector<size_t> Recognised;
  std::vector<size_t> Decoded;
} Seen;

// Recognises "FAKE" at the start; it asks for 16 bytes to decide.
bool RecogniseFake(const uint8_t* data, size_t size) {
  Seen.Recognised.push_back(size);
  return size >= 4 && std::memcmp(data, "FAKE", 4) == 0;
}

// Makes a 2 x 1 texture, whatever the bytes.
bool DecodeFake(const uint8_t*, size_t size, LoadedTexture& load) {
  Seen.Decoded.push_back(size);
  KeepTexturePicture(load, NewTexturePicture(load, 2, 1), 7, 0x454B4146);
  return true;
}

bool RecogniseNothing(const uint8_t*, size_t) { return false; }

const ImageDecoderEntry FakeEntry{16, RecogniseFake, DecodeFake};
const ImageDecoderEntry NothingEntry{1, RecogniseNothing, DecodeFake};

TEST_F(TextureFormats, AFurtherDecoderRecognisesItsSignatureBytesAndDecodesTheWholeFile) {
  const int32_t before = RegisteredDecoderCount();
  RegisterImageDecoder(&FakeEntry);
  ASSERT_EQ(RegisteredDecoderCount(), before + 1);
  TempFolder dir;
  std::string fake(1000, 'x'), other(1000, 'y');
  fake.replace(0, 4, "FAKE");
  WriteText(dir.File("a.fake"), fake);
  WriteText(dir.File("b.other"), other);

  Seen = SeenSizes();
  LoadedTexture loaded = LoadTexture(dir.File("a.fake"));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded.Image.SourceDepth, 7);
  EXPECT_EQ(loaded.Image.Depth, 24);
  EXPECT_EQ(Seen.Recognised, std::vector<size_t>{16});
  EXPECT_EQ(Seen.Decoded, std::vector<size_t>{1000});

  Seen = SeenSizes();
  loaded = LoadTexture(dir.File("b.other"));
  EXPECT_FALSE(loaded);
  EXPECT_EQ(Seen.Recognised, std::vector<size_t>{16});
  EXPECT_EQ(loaded.Failure, TextureNotAPicture);
  EXPECT_TRUE(Seen.Decoded.empty());
  EXPECT_TRUE(loaded.Image.Pixels.Empty());

  // The built-in formats and the earlier decoders come first: a PNG never reaches it.
  Seen = SeenSizes();
  loaded = LoadTexture(Fixture("rgb8.png"));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded.Image.SourceFormat, PngSourceFormat);
  EXPECT_TRUE(Seen.Recognised.empty());
}

TEST_F(TextureFormats, RegisteringIsOnceAndTheRegistryKeepsItsCapacity) {
  const int32_t before = RegisteredDecoderCount();
  RegisterTextureFormats();
  RegisterPngDecoder();
  EXPECT_EQ(RegisteredDecoderCount(), before);
  RegisterImageDecoder(nullptr);
  EXPECT_EQ(RegisteredDecoderCount(), before);
  // The same entry again changes nothing; distinct ones fill the registry and no more.
  RegisterImageDecoder(&NothingEntry);
  RegisterImageDecoder(&NothingEntry);
  EXPECT_EQ(RegisteredDecoderCount(), before + 1);
  static ImageDecoderEntry distinct[DecoderRegistrySize + 5];
  for (ImageDecoderEntry& entry : distinct) {
    entry = NothingEntry;
    RegisterImageDecoder(&entry);
  }
  EXPECT_EQ(RegisteredDecoderCount(), DecoderRegistrySize);
  Bytes png = ReadBytes(Fixture("rgb8.png"));
  EXPECT_TRUE(Decoded(png));
}

}  // namespace
