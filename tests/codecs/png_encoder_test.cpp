// The encoder registry and the PNG files it writes, read back by libpng's own reader and
// by a chunk parser and zlib here; and saves that fail without harming an existing file.
#include "codecs/png_encoder.h"

#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "image/picture.h"
#include "platform/file_access.h"
#include "tests/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

const uint8_t PngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint32_t IdatBufferSize = 8192;

// ---- reading PNG files back ----

uint32_t Big32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

struct Chunk {
  std::string Type;
  Bytes Data;
};

struct ParsedPng {
  bool Ok = false;
  std::vector<Chunk> Chunks;
  Bytes ImageData;  // the IDAT data joined
};

// Splits a file into its chunks, checking the signature, every length and every CRC.
ParsedPng ParsePng(const Bytes& file) {
  ParsedPng png;
  if (file.size() < 8 || std::memcmp(file.data(), PngSignature, 8) != 0) return png;
  size_t at = 8;
  while (at < file.size()) {
    if (file.size() - at < 12) return png;
    uint32_t length = Big32(&file[at]);
    if (file.size() - at - 12 < length) return png;
    const uint8_t* typeAndData = &file[at + 4];
    uint32_t crc = uint32_t(crc32(0, typeAndData, 4 + length));
    if (crc != Big32(typeAndData + 4 + length)) return png;
    png.Chunks.push_back({std::string(typeAndData, typeAndData + 4),
                          Bytes(typeAndData + 4, typeAndData + 4 + length)});
    if (png.Chunks.back().Type == "IDAT")
      png.ImageData.insert(png.ImageData.end(), typeAndData + 4, typeAndData + 4 + length);
    at += 12 + length;
  }
  png.Ok = true;
  return png;
}

// The inflated zlib stream; empty when it is not one whole stream.
Bytes Inflate(const Bytes& data) {
  Bytes out(1 << 20);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return {};
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = uInt(data.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  int rc = inflate(&z, Z_FINISH);
  size_t produced = z.total_out;
  bool whole = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!whole) return {};
  out.resize(produced);
  return out;
}

// libpng's simplified reader: the picture as RGBA or RGB rows, top row first.
Bytes DecodeWithLibpng(const Bytes& file, bool alpha, uint32_t& width, uint32_t& height) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return {};
  image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  Bytes pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  width = image.width;
  height = image.height;
  return pixels;
}

// ---- images made for the tests ----

// The pictures a test makes: a text picture, a 24-bit one, and one never made.
enum TestPicture { TextImage, FillImage, NoPicture, TestPictures };
Picture Pictures[TestPictures];

// Makes one of them; false when it is not made.
bool CreateIn(int32_t which, int32_t w, int32_t h, int32_t depth, ColourValue background) {
  Pictures[which] = CreatePicture(w, h, depth, background).Image;
  return !Pictures[which].Empty();
}

// Pixel (x, y) from the top-left of one of them.
uint8_t* PixelAt(int32_t which, int32_t x, int32_t y) { return Pictures[which].View().At(x, y); }

// An image whose bytes are random (or every byte the same seed when that is wanted).
void MakeNoisyImage(int32_t which, int32_t w, int32_t h, int32_t depth, unsigned seed) {
  ASSERT_TRUE(CreateIn(which, w, h, depth, TransparentBackground));
  std::mt19937 random(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < depth / 8; ++c) PixelAt(which, x, y)[c] = uint8_t(random());
}

// What the file must hold for one of the pictures: rows top first, red-first pixels.
Bytes ExpectedRows(int32_t which, bool alpha) {
  const PictureView r = Pictures[which].View();
  Bytes rows;
  for (int y = 0; y < r.Height; ++y)
    for (int x = 0; x < r.Width; ++x) {
      const uint8_t* p = PixelAt(which, x, y);
      rows.insert(rows.end(), {p[2], p[1], p[0]});
      if (alpha) rows.push_back(p[3]);
    }
  return rows;
}

// Inflated image data with each row's filter byte checked and dropped.
Bytes Unfiltered(const Bytes& inflated, uint32_t rowBytes, uint32_t rows) {
  Bytes out;
  EXPECT_EQ(inflated.size(), size_t(rowBytes + 1) * rows);
  if (inflated.size() != size_t(rowBytes + 1) * rows) return out;
  for (uint32_t r = 0; r < rows; ++r) {
    EXPECT_EQ(inflated[size_t(r) * (rowBytes + 1)], 0) << "filter of row " << r;
    auto row = inflated.begin() + ptrdiff_t(r) * (rowBytes + 1) + 1;
    out.insert(out.end(), row, row + rowBytes);
  }
  return out;
}

// Checks the whole layout of a file: signature, IHDR, IDAT chunks of 8192 bytes but the
// last, IEND; and that both decoders give expected (RGB or RGBA rows, top first).
void CheckPngFile(const Bytes& file, uint32_t w, uint32_t h, int colourType, const Bytes& expected) {
  ParsedPng png = ParsePng(file);
  ASSERT_TRUE(png.Ok);
  ASSERT_GE(png.Chunks.size(), 3u);
  const Chunk& ihdr = png.Chunks.front();
  ASSERT_EQ(ihdr.Type, "IHDR");
  ASSERT_EQ(ihdr.Data.size(), 13u);
  EXPECT_EQ(Big32(&ihdr.Data[0]), w);
  EXPECT_EQ(Big32(&ihdr.Data[4]), h);
  EXPECT_EQ(ihdr.Data[8], 8);
  EXPECT_EQ(ihdr.Data[9], colourType);
  EXPECT_EQ(ihdr.Data[10], 0);
  EXPECT_EQ(ihdr.Data[11], 0);
  EXPECT_EQ(ihdr.Data[12], 0);
  const Chunk& iend = png.Chunks.back();
  EXPECT_EQ(iend.Type, "IEND");
  EXPECT_TRUE(iend.Data.empty());
  EXPECT_EQ(Big32(&file[file.size() - 4]), 0xAE426082u);
  for (size_t i = 1; i + 1 < png.Chunks.size(); ++i) {
    EXPECT_EQ(png.Chunks[i].Type, "IDAT") << "chunk " << i;
    size_t size = png.Chunks[i].Data.size();
    if (i + 2 < png.Chunks.size()) EXPECT_EQ(size, IdatBufferSize) << "chunk " << i;
    else EXPECT_TRUE(size >= 1 && size <= IdatBufferSize) << size;
  }
  const bool alpha = colourType == 6;
  const uint32_t rowBytes = w * (alpha ? 4 : 3);
  Bytes inflated = Inflate(png.ImageData);
  EXPECT_EQ(Unfiltered(inflated, rowBytes, h), expected);
  uint32_t dw = 0, dh = 0;
  EXPECT_EQ(DecodeWithLibpng(file, alpha, dw, dh), expected);
  EXPECT_EQ(dw, w);
  EXPECT_EQ(dh, h);
}

// ---- encoders that record what reaches them ----

constexpr uint32_t RecordingTag = 'T' | ('S' << 8) | ('T' << 16);

struct EncoderCall {
  int Which = 0;  // 24 or 32, 0 for none
  const uint8_t* Pixels = nullptr;
  Bytes FirstBytes;
  int32_t Width = 0, Height = 0, Pitch = 0, RowOrder = 0, Options = 0, RequestedDepth = 0;
} LastCall;

// What a recording encoder returns, an outcome no real save gives, so that a test sees it
// handed back as it is.
constexpr SaveOutcome Recorded{SaveStep::Write, 7};
constexpr SaveOutcome NotEncoded{SaveStep::Refused, 0};

SaveOutcome Record(int which, const uint8_t* pixels, int32_t width, int32_t height, int32_t pitch,
                   int32_t rowOrder, int32_t options, int32_t requestedDepth) {
  LastCall = EncoderCall{which, pixels, Bytes(pixels, pixels + size_t(pitch) * height),
                         width, height, pitch, rowOrder, options, requestedDepth};
  return Recorded;
}
SaveOutcome Record24(const std::string&, const uint8_t* p, int32_t w, int32_t h, int32_t pitch,
                 int32_t order, int32_t options, int32_t depth) {
  return Record(24, p, w, h, pitch, order, options, depth);
}
SaveOutcome Record32(const std::string&, const uint8_t* p, int32_t w, int32_t h, int32_t pitch,
                 int32_t order, int32_t options, int32_t depth) {
  return Record(32, p, w, h, pitch, order, options, depth);
}
SaveOutcome NeverCalled(const std::string&, const uint8_t*, int32_t, int32_t, int32_t, int32_t,
                        int32_t, int32_t) {
  ADD_FAILURE() << "a later entry of the same tag was used";
  return NotEncoded;
}

constexpr uint32_t NoEncode32Tag = 'N' | ('O' << 8) | ('3' << 16);
const ImageEncoderEntry RecordingEntry{RecordingTag, Record24, Record32};
const ImageEncoderEntry ShadowedEntry{RecordingTag, NeverCalled, NeverCalled};
const ImageEncoderEntry NoEncode32Entry{NoEncode32Tag, Record24, nullptr};

// The registry the tests rely on, made once whatever order the tests run in.
void RegisterTestEncoders() {
  static bool done = false;
  RegisterPngEncoder();
  if (done) return;
  RegisterImageEncoder(&RecordingEntry);
  RegisterImageEncoder(&ShadowedEntry);
  RegisterImageEncoder(&NoEncode32Entry);
  done = true;
}

class PngEncoder : public ::testing::Test {
 protected:
  void SetUp() override { RegisterTestEncoders(); }
  void TearDown() override {
    for (Picture& picture : Pictures) picture = Picture{};
  }
  TempFolder Folder;
};

TEST_F(PngEncoder, ThirtyTwoBitImageLayoutAndValues) {
  ASSERT_TRUE(CreateIn(TextImage, 3, 2, 32, TransparentBackground));
  const uint8_t pixels[2][3][4] = {{{0x10, 0x20, 0x30, 0x80}, {0, 0, 0, 0}, {1, 2, 3, 255}},
                                   {{4, 5, 6, 7}, {255, 255, 255, 1}, {9, 8, 7, 6}}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) std::memcpy(PixelAt(TextImage, x, y), pixels[y][x], 4);
  std::string path = Folder.File("out.png");
  ASSERT_TRUE(SavePicture(Pictures[TextImage].View(), path, PngEncoderTag, 0));
  // Top row first although it is the last row in memory; colours are not scaled by alpha.
  const Bytes expected = {0x30, 0x20, 0x10, 0x80, 0, 0, 0, 0, 3, 2, 1, 255,
                          6, 5, 4, 7, 255, 255, 255, 1, 7, 8, 9, 6};
  CheckPngFile(ReadBytes(path), 3, 2, 6, expected);
  EXPECT_EQ(ExpectedRows(TextImage, true), expected);
}

TEST_F(PngEncoder, OnePixelImageInflatesToFiveBytes) {
  ASSERT_TRUE(CreateIn(TextImage, 1, 1, 32, TransparentBackground));
  const uint8_t bgra[4] = {0x11, 0x22, 0x33, 0x44};
  std::memcpy(PixelAt(TextImage, 0, 0), bgra, 4);
  std::string path = Folder.File("one.png");
  ASSERT_TRUE(SavePicture(Pictures[TextImage].View(), path, PngEncoderTag, 0));
  ParsedPng png = ParsePng(ReadBytes(path));
  ASSERT_TRUE(png.Ok);
  std::vector<std::string> types;
  for (const Chunk& c : png.Chunks) types.push_back(c.Type);
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  EXPECT_EQ(Inflate(png.ImageData), (Bytes{0x00, 0x33, 0x22, 0x11, 0x44}));
}

// A picture whose compressed data spans several IDAT chunks.
TEST_F(PngEncoder, LargeImageSplitsIdatAndReadsBackExactly) {
  MakeNoisyImage(TextImage, 97, 61, 32, 1);
  std::string path = Folder.File("big.png");
  ASSERT_TRUE(SavePicture(Pictures[TextImage].View(), path, PngEncoderTag, 0));
  Bytes file = ReadBytes(path);
  ASSERT_GT(file.size(), 2 * IdatBufferSize);
  CheckPngFile(file, 97, 61, 6, ExpectedRows(TextImage, true));
}

TEST_F(PngEncoder, TwentyFourBitImageGivesColourType2) {
  MakeNoisyImage(FillImage, 5, 4, 24, 2);  // 15-byte rows padded to 16 in memory
  std::string path = Folder.File("rgb.png");
  ASSERT_TRUE(SavePicture(Pictures[FillImage].View(), path, PngEncoderTag, 0));
  CheckPngFile(ReadBytes(path), 5, 4, 2, ExpectedRows(FillImage, false));
}

TEST_F(PngEncoder, CompositeOntoWhiteThroughEncode24) {
  // Memory order, bottom row first: blue, green, red, alpha.
  const uint8_t pixels[] = {100, 0, 255, 128, 12, 34, 56, 0, 12, 34, 56, 255, 0, 0, 0, 1};
  std::string path = Folder.File("white.png");
  ASSERT_TRUE(EncodeRasterImage(path, pixels, PngEncoderTag, 2, 2, 8, 32, RowsBottomUp, 0, 24));
  // Top row first (the second in memory): alpha 255 keeps the colour, alpha 1 gives
  // (-255 + 65025) / 255 = 254; then blue 100, green 0, red 255, alpha 128 and alpha 0.
  const Bytes want = {56, 34, 12, 254, 254, 254, 255, 127, 177, 255, 255, 255};
  CheckPngFile(ReadBytes(path), 2, 2, 2, want);
}

TEST_F(PngEncoder, EncoderChoice) {
  const uint8_t pixels[2 * 2 * 4] = {100, 0, 255, 128, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 255};
  struct Case {
    uint32_t Tag;
    int32_t ImageDepth, RequestedDepth;
    int Which;  // the encoder that must be called, 0 for none
    SaveOutcome Result;
  } cases[] = {
      {RecordingTag, 32, 32, 32, Recorded},  {RecordingTag, 32, -1, 32, Recorded},
      {RecordingTag, 32, 24, 24, Recorded},  {RecordingTag, 32, 8, 24, Recorded},
      {RecordingTag, 24, 32, 24, Recorded},  {RecordingTag, 24, -1, 24, Recorded},
      {NoEncode32Tag, 32, 32, 24, Recorded}, {NoEncode32Tag, 32, -1, 24, Recorded},
      {RecordingTag, 16, 16, 0, NotEncoded}, {RecordingTag, 8, -1, 0, NotEncoded},
      {0, 32, 32, 0, NotEncoded},            {'B' | ('M' << 8) | ('P' << 16), 24, 24, 0, NotEncoded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.Tag << std::dec << " " << c.ImageDepth
                                    << " " << c.RequestedDepth);
    LastCall = EncoderCall{};
    const SaveOutcome result = EncodeRasterImage("x", pixels, c.Tag, 2, 2, 8, c.ImageDepth,
                                                 RowsBottomUp, 5, c.RequestedDepth);
    EXPECT_EQ(result.Failed, c.Result.Failed);
    EXPECT_EQ(result.Error, c.Result.Error);
    EXPECT_EQ(LastCall.Which, c.Which);
    if (!c.Which) continue;
    EXPECT_EQ(LastCall.Width, 2);
    EXPECT_EQ(LastCall.Height, 2);
    EXPECT_EQ(LastCall.RowOrder, RowsBottomUp);
    EXPECT_EQ(LastCall.Options, 5);
    EXPECT_EQ(LastCall.RequestedDepth, c.RequestedDepth);
    bool composited = c.ImageDepth == 32 && c.Which == 24;
    if (!composited) {
      EXPECT_EQ(LastCall.Pixels, pixels);  // handed over as they are, no copy
      EXPECT_EQ(LastCall.Pitch, 8);
      continue;
    }
    EXPECT_EQ(LastCall.Pitch, 8);  // 6 bytes rounded up to 8
    const Bytes want = {177, 127, 255, 251, 251, 251, 0, 0,  // memory order is kept
                        247, 247, 247, 9, 10, 11, 0, 0};
    EXPECT_EQ(LastCall.FirstBytes, want);
  }
}

TEST_F(PngEncoder, RegistryIsIdempotentAndBounded) {
  int32_t count = RegisteredEncoderCount();
  RegisterPngEncoder();
  EXPECT_EQ(RegisteredEncoderCount(), count);
  static ImageEncoderEntry extra[EncoderRegistrySize + 5];
  for (ImageEncoderEntry& e : extra) {
    e = ImageEncoderEntry{0x12345678u, Record24, nullptr};
    RegisterImageEncoder(&e);
  }
  RegisterImageEncoder(nullptr);
  EXPECT_EQ(RegisteredEncoderCount(), EncoderRegistrySize);
  // The first entry of a tag still answers.
  ASSERT_TRUE(CreateIn(TextImage, 1, 1, 32, 0));
  EXPECT_TRUE(SavePicture(Pictures[TextImage].View(), Folder.File("still.png"), PngEncoderTag, 0));
}

// Saves refused before any file is touched: the folder keeps exactly what it held.
TEST_F(PngEncoder, RefusedSavesTouchNothing) {
  ASSERT_TRUE(CreateIn(TextImage, 2, 2, 32, 0));
  const std::string existing = Folder.File("old.png");
  const Bytes old = {1, 2, 3};
  struct Case {
    int32_t Which;
    std::string Name;
    uint32_t Tag;
  } cases[] = {
      {TextImage, "", PngEncoderTag},
      {NoPicture, existing, PngEncoderTag},  // no picture (an icon's texture has none either)
      {TextImage, existing, 0},
      {TextImage, existing, 'B' | ('M' << 8) | ('P' << 16)},
      {TextImage, Folder.File("new.png"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Which << " '" << c.Name << "' " << c.Tag);
    WriteBytes(existing, old);
    EXPECT_FALSE(SavePicture(Pictures[c.Which].View(), c.Name, c.Tag, 0));
    EXPECT_EQ(ReadBytes(existing), old);
    EXPECT_EQ(ListFolder(Folder.Path), std::vector<std::string>{"old.png"});
  }
}

// libpng refuses the header of an empty picture after the file was begun: the existing
// file stays as it was and nothing else is left behind.
TEST_F(PngEncoder, RejectedHeaderLeavesTheTargetAlone) {
  const uint8_t pixels[16] = {};
  const std::string target = Folder.File("kept.png");
  const Bytes old = {9, 9, 9, 9};
  const int32_t sizes[][2] = {{0, 1}, {1, 0}, {-1, 1}, {1, -5}, {0, 0}};
  for (const auto& size : sizes) {
    for (int32_t colourType : {2, 6}) {
      SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1] << " type " << colourType);
      WriteBytes(target, old);
      EXPECT_FALSE(WritePngFile(target, pixels, size[0], size[1], 4, RowsBottomUp, 0, 32, colourType));
      EXPECT_EQ(ReadBytes(target), old);
      EXPECT_EQ(ListFolder(Folder.Path), std::vector<std::string>{"kept.png"});
    }
  }
}

TEST_F(PngEncoder, UnwritablePlaces) {
  ASSERT_TRUE(CreateIn(TextImage, 2, 2, 32, 0));
  // A missing folder: nothing is created anywhere.
  EXPECT_FALSE(SavePicture(Pictures[TextImage].View(), Folder.File("missing/out.png"), PngEncoderTag, 0));
  EXPECT_TRUE(ListFolder(Folder.Path).empty());
  // A folder as the target: it stays an empty folder and no file appears beside it.
  const std::string sub = Folder.File("sub");
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  EXPECT_FALSE(SavePicture(Pictures[TextImage].View(), sub, PngEncoderTag, 0));
  EXPECT_EQ(ListFolder(Folder.Path), std::vector<std::string>{"sub"});
  EXPECT_TRUE(ListFolder(sub).empty());
}

// A write cut short by the file size limit: run in a child, whose limit ends its own
// writes only. The user's file must come through byte for byte.
TEST_F(PngEncoder, WriteCutShortKeepsTheOldFile) {
  MakeNoisyImage(TextImage, 64, 64, 32, 3);  // about 16 KB that does not compress
  const std::string target = Folder.File("keep.png");
  Bytes old(3000);
  for (size_t i = 0; i < old.size(); ++i) old[i] = uint8_t(i * 7);
  for (rlim_t limit : {rlim_t(0), rlim_t(100), rlim_t(5000), rlim_t(16000)}) {
    SCOPED_TRACE(limit);
    WriteBytes(target, old);
    int result = RunInChild([&] {
      signal(SIGXFSZ, SIG_IGN);
      rlimit cap{limit, limit};
      setrlimit(RLIMIT_FSIZE, &cap);
      return SavePicture(Pictures[TextImage].View(), target, PngEncoderTag, 0) ? 1 : 0;
    });
    EXPECT_EQ(result, 0) << "the cut-short save reported success";
    EXPECT_EQ(ReadBytes(target), old);
    EXPECT_EQ(ListFolder(Folder.Path), std::vector<std::string>{"keep.png"});
  }
}

// A failed save says which step failed and the errno of the call that failed there, and
// the cause in words; the errors are those POSIX gives for each place.
TEST_F(PngEncoder, AFailedSaveSaysWhichStepFailedAndWhy) {
  ASSERT_TRUE(CreateIn(TextImage, 2, 2, 32, 0));
  const PictureView picture = Pictures[TextImage].View();
  WriteText(Folder.File("plain"), "x");
  struct Case {
    std::string Target;
    SaveStep Step;
    int Error;
    const char* Cause;
  } cases[] = {
      {Folder.File("missing/out.png"), SaveStep::Begin, ENOENT, "no such file or folder"},
      {Folder.File("plain/out.png"), SaveStep::Begin, ENOTDIR, "not a folder"},
      {Folder.File(std::string(300, 'n') + ".png"), SaveStep::Begin, ENAMETOOLONG, "name too long"},
      {Folder.Path, SaveStep::Begin, EISDIR, "a folder"},
      {"", SaveStep::Refused, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Target);
    const SaveOutcome saved = SavePicture(picture, c.Target, PngEncoderTag, 0);
    EXPECT_FALSE(saved);
    EXPECT_EQ(saved.Failed, c.Step);
    EXPECT_EQ(saved.Error, c.Error);
    EXPECT_EQ(saved.CauseText(), c.Cause);
  }
  EXPECT_EQ(ListFolder(Folder.Path), std::vector<std::string>{"plain"});

  // libpng refuses a picture of no rows in its header: nothing to say beyond the step.
  const uint8_t pixels[16] = {};
  const SaveOutcome refused =
      WritePngFile(Folder.File("none.png"), pixels, 1, 0, 4, RowsBottomUp, 0, 32, 6);
  EXPECT_EQ(refused.Failed, SaveStep::Encode);
  EXPECT_EQ(refused.CauseText(), "");

  // A stream that takes no byte.
  FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  const SaveOutcome toFull = WritePicturePng(picture, full, 0);
  std::fclose(full);
  EXPECT_EQ(toFull.Failed, SaveStep::Write);
  EXPECT_EQ(toFull.CauseText(), "no space left");

  // A write cut by the file size limit, its signal ignored: EFBIG, in a child whose
  // limit ends its own writes only.
  MakeNoisyImage(FillImage, 64, 64, 24, 3);
  constexpr int NotAWrite = 200;
  for (rlim_t limit : {rlim_t(0), rlim_t(5000)}) {
    SCOPED_TRACE(limit);
    const int error = RunInChild([&] {
      signal(SIGXFSZ, SIG_IGN);
      rlimit cap{limit, limit};
      setrlimit(RLIMIT_FSIZE, &cap);
      const SaveOutcome cut = SavePicture(Pictures[FillImage].View(), Folder.File("cut.png"),
                                          PngEncoderTag, 0);
      return cut.Failed == SaveStep::Write ? cut.Error : NotAWrite;
    });
    EXPECT_EQ(error, EFBIG);
  }
  EXPECT_EQ(FileErrorText(EFBIG), "file too large");
  EXPECT_EQ(ListFolder(Folder.Path), std::vector<std::string>{"plain"});
}

// A copy onto white that the memory cannot hold says so: a picture as large as a side
// allows (3 GiB as 24 bits; its pixels are never reached), in a child whose address space
// has 64 MiB to spare.
TEST_F(PngEncoder, ACopyBeyondTheMemorySaysOutOfMemory) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitiser ends a process whose allocation fails";
#else
  const uint8_t pixels[16] = {};
  const int noMemory = RunInChild([&] {
    rlimit cap{rlim_t(CurrentAddressSpace() + (64 << 20)), RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &cap) != 0) return 2;
    const SaveOutcome copied = EncodeRasterImage(Folder.File("huge.png"), pixels, PngEncoderTag,
                                                 MaxImageSide, MaxImageSide, 4 * MaxImageSide,
                                                 32, RowsBottomUp, 0, 24);
    return copied.Failed == SaveStep::Memory && copied.CauseText() == "out of memory" ? 0 : 1;
  });
  EXPECT_EQ(noMemory, 0);
  EXPECT_TRUE(ListFolder(Folder.Path).empty());
#endif
}

// ---- access rights ----
// Root may write anything, so these saves run in a child that is not root.

// Saves TextImage to target as the unprivileged user under the umask: 1 when the save
// reported success, 0 when it failed (DropFailed when the child could not leave root).
int SaveAsUser(const std::string& target, mode_t mask = 022) {
  return RunUnprivileged([&] {
    umask(mask);
    return SavePicture(Pictures[TextImage].View(), target, PngEncoderTag, 0) ? 1 : 0;
  });
}

// A new file gets what open(2) gives one: 0666 less the umask.
TEST_F(PngEncoder, ANewFileGetsTheUmasksPermissions) {
  ASSERT_TRUE(CreateIn(TextImage, 2, 2, 32, 0));
  const std::string folder = MakeFolderFor(Folder, "own", 0755);
  for (mode_t mask : {mode_t(022), mode_t(077)}) {
    SCOPED_TRACE(testing::Message() << "umask " << std::oct << mask);
    const std::string target = folder + "/new" + std::to_string(mask) + ".png";
    ASSERT_EQ(SaveAsUser(target, mask), 1);
    EXPECT_EQ(PermissionBits(target), int(0666 & ~mask));
    EXPECT_EQ(OwnerOf(target), int(UnprivilegedUser()));
    int w = 0, h = 0;
    Bytes rgba;
    EXPECT_TRUE(DecodePng(target, w, h, rgba));
  }
}

// A file the user may not write stays as it is, even where the user could replace it
// (the folder is the user's).
TEST_F(PngEncoder, AFileTheUserMayNotWriteIsKept) {
  ASSERT_TRUE(CreateIn(TextImage, 2, 2, 32, 0));
  const std::string folder = MakeFolderFor(Folder, "own", 0755);
  const Bytes old = {1, 2, 3, 4, 5};
  for (const UnwritableFile& kind : UnwritableFileKinds()) {
    SCOPED_TRACE(kind.Name);
    const std::string target = folder + "/kept.png";
    MakeUnwritableFile(target, old, kind);
    EXPECT_EQ(SaveAsUser(target), 0);
    EXPECT_EQ(ReadBytes(target), old);
    EXPECT_EQ(PermissionBits(target), int(kind.Mode));
    EXPECT_EQ(ListFolder(folder), std::vector<std::string>{"kept.png"});
    unlink(target.c_str());
  }
}

// A folder the user may not write gets nothing: no new file, and no replacement of a file
// in it that the user may write.
TEST_F(PngEncoder, AFolderTheUserMayNotWriteGetsNothing) {
  ASSERT_TRUE(CreateIn(TextImage, 2, 2, 32, 0));
  const std::string folder = MakeFolderFor(Folder, "locked", 0755);
  const Bytes old = {9, 8, 7};
  WriteBytes(folder + "/old.png", old);
  ASSERT_EQ(chmod((folder + "/old.png").c_str(), 0666), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
  for (const char* name : {"new.png", "old.png"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(SaveAsUser(folder + "/" + name), 0);
    EXPECT_EQ(ListFolder(folder), std::vector<std::string>{"old.png"});
    EXPECT_EQ(ReadBytes(folder + "/old.png"), old);
  }
  chmod(folder.c_str(), 0755);
}

// The sequence of calls that defines the file, written straight to a stream: the bytes
// a save must produce.
Bytes ReferencePng(const std::string& path, const uint8_t* pixels, int32_t w, int32_t h,
                   int32_t pitch, int colourType) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return {};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_filter(png, 0, PNG_FILTER_NONE);
  png_set_compression_level(png, 9);
  png_set_IHDR(png, info, w, h, 8, colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_bgr(png);
  png_write_info(png, info);
  for (int32_t r = h - 1; r >= 0; --r) png_write_row(png, const_cast<uint8_t*>(pixels + r * pitch));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  fclose(f);
  return ReadBytes(path);
}

TEST_F(PngEncoder, SavesAreRepeatableAndMatchTheDefiningSequence) {
  MakeNoisyImage(TextImage, 80, 50, 32, 4);
  const std::string a = Folder.File("a.png"), b = Folder.File("b.png");
  ASSERT_TRUE(SavePicture(Pictures[TextImage].View(), a, PngEncoderTag, 0));
  ASSERT_TRUE(SavePicture(Pictures[TextImage].View(), b, PngEncoderTag, 0));
  EXPECT_EQ(ReadBytes(a), ReadBytes(b));
  // Saving over an existing file replaces it whole.
  WriteBytes(b, Bytes(100000, 0xEE));
  ASSERT_TRUE(SavePicture(Pictures[TextImage].View(), b, PngEncoderTag, 0));
  EXPECT_EQ(ReadBytes(a), ReadBytes(b));
  PictureView p = Pictures[TextImage].View();
  EXPECT_EQ(ReadBytes(a), ReferencePng(Folder.File("ref.png"), p.Pixels, 80, 50, p.Pitch, 6));

  MakeNoisyImage(FillImage, 33, 20, 24, 5);
  const std::string c = Folder.File("c.png");
  ASSERT_TRUE(SavePicture(Pictures[FillImage].View(), c, PngEncoderTag, 0));
  p = Pictures[FillImage].View();
  EXPECT_EQ(ReadBytes(c), ReferencePng(Folder.File("ref24.png"), p.Pixels, 33, 20, p.Pitch, 2));
}

}  // namespace
