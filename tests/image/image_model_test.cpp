// The picture type: sizes, pixel layout and the exact results of the drawing operations.
#include "image/picture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// The pictures a test draws on, by number.
Picture Pictures[3];

bool Create(int which, int32_t w, int32_t h, int32_t depth, ColourValue background) {
  Pictures[which] = CreatePicture(w, h, depth, background).Image;
  return !Pictures[which].Empty();
}

PictureView ViewOf(int which) { return Pictures[which].View(); }

// The bytes of pixel (x, y), counted from the top-left, of a picture.
uint8_t* PixelAt(int which, int32_t x, int32_t y) { return ViewOf(which).At(x, y); }

void SetPixel32(int which, int32_t x, int32_t y, uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
  uint8_t* p = PixelAt(which, x, y);
  p[0] = b, p[1] = g, p[2] = r, p[3] = a;
}

std::vector<uint8_t> Bytes(int which) {
  const Picture& p = Pictures[which];
  return std::vector<uint8_t>(p.Pixels(), p.Pixels() + p.Bytes());
}

// A canvas picture of 640 x 200 of one grey level, bottom-up as the toolkit keeps it.
struct Canvas {
  std::vector<uint8_t> Pixels = std::vector<uint8_t>(size_t(CanvasPitch) * CanvasHeight, 0);
  uint8_t* At(int x, int y) { return &Pixels[size_t(CanvasHeight - 1 - y) * CanvasPitch + 3 * x]; }
  PictureView View() { return CanvasView(Pixels.data()); }
};

class ImageModel : public ::testing::Test {
 protected:
  void TearDown() override {
    for (Picture& p : Pictures) p = Picture{};
  }
};

TEST_F(ImageModel, ColourValues) {
  EXPECT_EQ(int32_t(MakeRGBA(255, 255, 255, 255)), -1);
  EXPECT_EQ(MakeRGBA(0, 0, 0, 0), 0u);
  ColourValue c = MakeRGBA(1, 2, 3, 4);
  EXPECT_EQ(c, 0x04030201u);
  EXPECT_EQ(RedOf(c), 1u);
  EXPECT_EQ(GreenOf(c), 2u);
  EXPECT_EQ(BlueOf(c), 3u);
  EXPECT_EQ(AlphaOf(c), 4u);
}

struct CreateCase {
  int32_t Width, Height, Depth;
  int Made;
  uint8_t Depth_;   // the picture's depth when made
  int32_t Pitch;    // its pitch when made
};

TEST_F(ImageModel, CreateSizesAndDepths) {
  const CreateCase cases[] = {
      {40, 32, 32, 1, 32, 160},
      {5, 2, 24, 1, 24, 16},        // 15 bytes rounded up to 16
      {5, 2, 16, 1, 24, 16},        // 24 or less makes a 24-bit buffer
      {1, 1, 1, 1, 24, 4},
      {MaxImageSide, 1, 24, 1, 24, (3 * MaxImageSide + 3) / 4 * 4},
      {1, MaxImageSide, 32, 1, 32, 4},
      {MaxImageSide + 1, 1, 32, 0, 0, 0},
      {1, MaxImageSide + 1, 24, 0, 0, 0},
      {INT32_MAX, 1, 32, 0, 0, 0},
      {0, 40, 32, 0, 0, 0},
      {40, 0, 32, 0, 0, 0},
      {-3, 4, 32, 0, 0, 0},
      {4, INT32_MIN, 24, 0, 0, 0},
      {4, 4, 0, 0, 0, 0},
      {4, 4, -1, 0, 0, 0},
      {4, 4, 25, 0, 0, 0},
      {4, 4, 33, 0, 0, 0},
      {4, 4, 64, 0, 0, 0},
  };
  for (const CreateCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Width << "x" << c.Height << "x" << c.Depth);
    ASSERT_TRUE(Create(1, 3, 3, 32, TransparentBackground));
    const bool made = Create(1, c.Width, c.Height, c.Depth, TransparentBackground);
    EXPECT_EQ(made, c.Made == 1);  // a failure gives no picture, whatever stood there
    const Picture& r = Pictures[1];
    if (!c.Made) {
      EXPECT_TRUE(r.Empty());
      continue;
    }
    EXPECT_EQ(r.Width(), c.Width);
    EXPECT_EQ(r.Height(), c.Height);
    EXPECT_EQ(r.Depth(), c.Depth_);
    EXPECT_EQ(r.Pitch(), c.Pitch);
    EXPECT_EQ(r.BytesPerPixel(), c.Depth_ / 8);
  }
  // Why none was made.
  EXPECT_EQ(CreatePicture(MaxImageSide + 1, 1, 32, 0).Failure, PictureFailure::TooLarge);
  EXPECT_EQ(CreatePicture(0, 1, 32, 0).Failure, PictureFailure::BadSize);
  EXPECT_EQ(CreatePicture(1, 1, 64, 0).Failure, PictureFailure::BadSize);
  EXPECT_STREQ(PictureFailureText(PictureFailure::NoMemory), "out of memory");
}

TEST_F(ImageModel, Backgrounds) {
  struct Case {
    int32_t Depth;
    ColourValue Background;
    uint8_t Pixel[4];  // blue, green, red, alpha (alpha unused for 24 bits)
  } cases[] = {
      {32, TransparentBackground, {0, 0, 0, 0}},
      {32, MakeRGBA(255, 0, 0, 0), {0, 0, 255, 255}},
      {32, MakeRGBA(1, 2, 3, 77), {3, 2, 1, 255}},
      {32, 0, {0, 0, 0, 255}},
      {24, 0, {0, 0, 0, 0}},
      {24, MakeRGBA(10, 20, 30, 40), {30, 20, 10, 0}},
      {24, TransparentBackground, {255, 255, 255, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Depth << " " << std::hex << c.Background);
    ASSERT_TRUE(Create(0, 7, 3, c.Depth, c.Background));
    const PictureView view = ViewOf(0);
    const PictureView* b = &view;
    int bpp = c.Depth / 8;
    for (int y = 0; y < 3; ++y) {
      const uint8_t* row = b->Pixels + size_t(y) * b->Pitch;
      for (int x = 0; x < 7; ++x) EXPECT_EQ(std::memcmp(row + x * bpp, c.Pixel, bpp), 0);
      for (int pad = 7 * bpp; pad < b->Pitch; ++pad) EXPECT_EQ(row[pad], 0);
    }
  }
}

// A copy is a picture of its own with the same bytes; a moved picture leaves none behind.
TEST_F(ImageModel, CopiesAndMoves) {
  ASSERT_TRUE(Create(0, 5, 3, 24, MakeRGBA(1, 2, 3, 0)));
  MadePicture copy = CopyPicture(Pictures[0]);
  ASSERT_TRUE(copy);
  EXPECT_NE(copy.Image.Pixels(), Pictures[0].Pixels());
  Pictures[1] = std::move(copy.Image);
  EXPECT_TRUE(copy.Image.Empty());
  EXPECT_EQ(Bytes(1), Bytes(0));
  EXPECT_TRUE(CopyPicture(Picture{}).Image.Empty());
}

// None (an empty picture's view, no canvas) cannot be drawn on or with.
TEST_F(ImageModel, NoneIsNotDrawable) {
  EXPECT_FALSE(PictureView{}.Drawable());
  EXPECT_FALSE(Picture{}.View().Drawable());
  EXPECT_FALSE(CanvasView(nullptr).Drawable());
  ASSERT_TRUE(Create(0, 2, 2, 32, MakeRGBA(1, 1, 1, 0)));
  const std::vector<uint8_t> before = Bytes(0);
  DrawImageWithAlpha(ViewOf(0), PictureView{}, 0, 0);
  FillBox(PictureView{}, DrawDefault, 0, 0, 4, 4, 0);
  EXPECT_EQ(ReadPixel(PictureView{}, DrawAlphaChannel, 0, 0), 0u);
  EXPECT_EQ(Bytes(0), before);
}

TEST_F(ImageModel, FillBoxNegativeSizesAndClipping) {
  struct Case {
    int32_t X, Y, W, H;
    int32_t Left, Top, Right, Bottom;  // the filled columns and rows, half-open; empty if equal
  } cases[] = {
      {10, 10, -5, 3, 5, 10, 10, 13},
      {2, 3, 4, 5, 2, 3, 6, 8},
      {-5, -5, 8, 7, 0, 0, 3, 2},
      {18, 14, 100, 100, 18, 14, 20, 16},
      {0, 0, 20, 16, 0, 0, 20, 16},
      {3, 3, 0, 5, 0, 0, 0, 0},
      {20, 0, 5, 5, 0, 0, 0, 0},
      {0, -3, 5, 3, 0, 0, 0, 0},
      {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 0, 0, 0, 0},
      {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, 0, 0, 20, 16},
      {-1, -1, INT32_MAX, INT32_MAX, 0, 0, 20, 16},
      {5, 5, INT32_MIN, 1, 0, 5, 5, 6},
  };
  for (int depth : {24, 32}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << depth << ": " << c.X << "," << c.Y << "," << c.W << "," << c.H);
      ASSERT_TRUE(Create(0, 20, 16, depth, depth == 32 ? TransparentBackground : 0));
      FillBox(ViewOf(0), DrawDefault, c.X, c.Y, c.W, c.H, MakeRGBA(1, 2, 3, 4));
      int bpp = depth / 8;
      for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 20; ++x) {
          bool in = x >= c.Left && x < c.Right && y >= c.Top && y < c.Bottom;
          uint8_t want[4] = {uint8_t(in ? 3 : 0), uint8_t(in ? 2 : 0), uint8_t(in ? 1 : 0), 0};
          ASSERT_EQ(std::memcmp(PixelAt(0, x, y), want, bpp), 0) << x << "," << y;
        }
      }
    }
  }
}

TEST_F(ImageModel, FillBoxModesKeepTheOtherBytes) {
  ASSERT_TRUE(Create(0, 4, 4, 32, TransparentBackground));
  SetPixel32(0, 1, 1, 10, 20, 30, 40);
  FillBox(ViewOf(0), DrawDefault, 1, 1, 1, 1, MakeRGBA(7, 8, 9, 99));  // default: colour only
  uint8_t afterDefault[4] = {9, 8, 7, 40};
  EXPECT_EQ(std::memcmp(PixelAt(0, 1, 1), afterDefault, 4), 0);
  FillBox(ViewOf(0), DrawAlphaChannel, 1, 1, 1, 1, MakeRGBA(100, 100, 100, 200));  // alpha only
  uint8_t afterAlpha[4] = {9, 8, 7, 200};
  EXPECT_EQ(std::memcmp(PixelAt(0, 1, 1), afterAlpha, 4), 0);

  // The alpha-channel mode writes nothing on a 24-bit target.
  ASSERT_TRUE(Create(1, 4, 4, 24, MakeRGBA(5, 6, 7, 0)));
  std::vector<uint8_t> before = Bytes(1);
  FillBox(ViewOf(1), DrawAlphaChannel, 0, 0, 4, 4, MakeRGBA(1, 1, 1, 1));
  EXPECT_EQ(Bytes(1), before);
}

TEST_F(ImageModel, ReadPixel) {
  ASSERT_TRUE(Create(0, 3, 2, 32, TransparentBackground));
  SetPixel32(0, 2, 1, 10, 20, 30, 40);
  struct Case {
    uint32_t Mode;
    ColourValue Want;
  } modes[] = {{DrawDefault, MakeRGBA(30, 20, 10, 0)},
               {DrawAlphaChannel, MakeRGBA(30, 20, 10, 40)},
               {DrawAlphaBlend, MakeRGBA(30, 20, 10, 40)},
               {32, MakeRGBA(30, 20, 10, 40)},
               {128, MakeRGBA(30, 20, 10, 40)},
               {256, MakeRGBA(30, 20, 10, 40)},
               {1 | 2 | 4 | 64, MakeRGBA(30, 20, 10, 0)}};
  for (const Case& c : modes) EXPECT_EQ(ReadPixel(ViewOf(0), c.Mode, 2, 1), c.Want) << c.Mode;
  // Outside the target nothing is read.
  const int32_t outside[][2] = {{-1, 0}, {0, -1}, {3, 0}, {0, 2}, {INT32_MIN, 0}, {0, INT32_MAX}};
  for (const auto& p : outside)
    EXPECT_EQ(ReadPixel(ViewOf(0), DrawAlphaChannel, p[0], p[1]), 0u) << p[0] << "," << p[1];

  // A 24-bit target never reports alpha.
  ASSERT_TRUE(Create(1, 2, 2, 24, MakeRGBA(1, 2, 3, 0)));
  EXPECT_EQ(ReadPixel(ViewOf(1), DrawAlphaChannel, 1, 1), MakeRGBA(1, 2, 3, 0));
}

TEST_F(ImageModel, DrawImageWithAlphaBlend) {
  struct Case {
    uint8_t Source[4];  // blue, green, red, alpha
    uint8_t Target[3];
    uint8_t Want[3];
  } cases[] = {
      {{200, 100, 50, 128}, {0, 0, 0}, {100, 50, 25}},
      {{200, 100, 50, 255}, {9, 9, 9}, {200, 100, 50}},
      {{200, 100, 50, 0}, {9, 8, 7}, {9, 8, 7}},
      {{255, 0, 255, 1}, {0, 255, 255}, {1, 254, 255}},      // (255 + 0) / 255, (0 + 254 x 255) / 255
      {{0, 0, 0, 254}, {255, 255, 255}, {1, 1, 1}},
      {{100, 0, 0, 128}, {200, 0, 0}, {149, 0, 0}},          // (12800 + 25400) / 255 = 149.8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.Source[3]));
    ASSERT_TRUE(Create(0, 1, 1, 32, TransparentBackground));
    std::memcpy(PixelAt(0, 0, 0), c.Source, 4);
    Canvas canvas;
    std::memcpy(canvas.At(0, 0), c.Target, 3);
    DrawImageWithAlpha(canvas.View(), ViewOf(0), 0, 0);
    EXPECT_EQ(std::memcmp(canvas.At(0, 0), c.Want, 3), 0)
        << int(canvas.At(0, 0)[0]) << " " << int(canvas.At(0, 0)[1]) << " " << int(canvas.At(0, 0)[2]);
    EXPECT_EQ(std::memcmp(PixelAt(0, 0, 0), c.Source, 4), 0);  // the image is not changed
  }
}

// Image pixel (x, y) gets a colour that names its position; every canvas pixel then
// shows which image pixel (if any) landed on it.
TEST_F(ImageModel, DrawImageWithAlphaClipping) {
  const int W = 30, H = 20;
  ASSERT_TRUE(Create(0, W, H, 32, TransparentBackground));
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) SetPixel32(0, x, y, uint8_t(x), uint8_t(y), 77, 255);
  struct Case {
    int32_t X, Y;
  } cases[] = {{0, 0}, {-10, -5}, {630, 190}, {620, -19}, {-29, 199}, {5, 7},
               {640, 0}, {0, 200}, {-30, 0}, {0, -20}, {INT32_MAX, INT32_MAX},
               {INT32_MIN, INT32_MIN}, {INT32_MIN, 0}, {0, INT32_MAX}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.X << "," << c.Y);
    Canvas canvas;
    DrawImageWithAlpha(canvas.View(), ViewOf(0), c.X, c.Y);
    for (int y = 0; y < CanvasHeight; ++y) {
      for (int x = 0; x < CanvasWidth; ++x) {
        int64_t ix = int64_t(x) - c.X, iy = int64_t(y) - c.Y;
        bool in = ix >= 0 && ix < W && iy >= 0 && iy < H;
        uint8_t want[3] = {uint8_t(in ? ix : 0), uint8_t(in ? iy : 0), uint8_t(in ? 77 : 0)};
        ASSERT_EQ(std::memcmp(canvas.At(x, y), want, 3), 0) << x << "," << y;
      }
    }
  }
}

TEST_F(ImageModel, DrawImageWithAlphaOnA32BitTargetKeepsItsAlpha) {
  ASSERT_TRUE(Create(0, 1, 1, 32, TransparentBackground));
  SetPixel32(0, 0, 0, 200, 100, 50, 128);
  ASSERT_TRUE(Create(1, 2, 2, 32, TransparentBackground));
  SetPixel32(1, 1, 1, 0, 0, 0, 33);
  DrawImageWithAlpha(ViewOf(1), ViewOf(0), 1, 1);
  uint8_t want[4] = {100, 50, 25, 33};
  EXPECT_EQ(std::memcmp(PixelAt(1, 1, 1), want, 4), 0);
}

TEST_F(ImageModel, CanvasView) {
  Canvas canvas;
  const PictureView t = canvas.View();
  EXPECT_EQ(t.Width, 640);
  EXPECT_EQ(t.Height, 200);
  EXPECT_EQ(t.Pitch, 1920);
  EXPECT_EQ(t.BytesPerPixel, 3);
  FillBox(t, DrawDefault, 0, 0, 1, 1, MakeRGBA(1, 2, 3, 0));
  // (0, 0) is the first pixel of the last row in memory.
  EXPECT_EQ(canvas.Pixels[size_t(199) * 1920], 3);
  EXPECT_EQ(canvas.Pixels[size_t(199) * 1920 + 2], 1);
}

// A pattern 3 x 2 tiled with its top-left pixel at the origin: target pixel (x, y) takes
// pattern pixel ((x - ox) mod 3, (y - oy) mod 2), the alpha 255; ANDed in place, the
// same colours ANDed with what was there and the alpha kept.
TEST_F(ImageModel, TilingFromAnOrigin) {
  ASSERT_TRUE(Create(2, 3, 2, 24, 0));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      uint8_t* p = PixelAt(2, x, y);
      p[0] = uint8_t(0x10 * (x + 1) + y), p[1] = uint8_t(0xF0 - x), p[2] = uint8_t(0x0F | (y << 6));
    }
  const struct {
    int32_t X, Y;
  } origins[] = {{0, 0}, {2, 1}, {-4, 7}, {INT32_MIN, INT32_MAX}};
  for (const auto& o : origins) {
    SCOPED_TRACE(testing::Message() << o.X << "," << o.Y);
    ASSERT_TRUE(Create(0, 7, 5, 32, TransparentBackground));
    TilePattern(ViewOf(0), ViewOf(2), o.X, o.Y);
    ASSERT_TRUE(Create(1, 7, 5, 32, MakeRGBA(0xAA, 0x5F, 0xF3, 0)));
    SetPixel32(1, 3, 3, 0x3C, 0xC3, 0x66, 0x21);
    const std::vector<uint8_t> before = Bytes(1);
    ASSERT_TRUE(AndTiledPattern(ViewOf(1), ViewOf(2), o.X, o.Y));
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) {
        const int64_t px = ((int64_t(x) - o.X) % 3 + 3) % 3, py = ((int64_t(y) - o.Y) % 2 + 2) % 2;
        const uint8_t* want = PixelAt(2, int32_t(px), int32_t(py));
        const uint8_t* tiled = PixelAt(0, x, y);
        EXPECT_EQ(std::vector<uint8_t>(tiled, tiled + 4),
                  (std::vector<uint8_t>{want[0], want[1], want[2], 255})) << x << "," << y;
        const uint8_t* anded = PixelAt(1, x, y);
        const uint8_t* was = &before[size_t(4 - y) * 28 + size_t(x) * 4];
        EXPECT_EQ(std::vector<uint8_t>(anded, anded + 4),
                  (std::vector<uint8_t>{uint8_t(was[0] & want[0]), uint8_t(was[1] & want[1]),
                                        uint8_t(was[2] & want[2]), was[3]}))
            << x << "," << y;
      }
  }
}

// The largest image: its buffer is 4 GiB, past 32-bit offsets. The memory is only
// touched where the test writes, so this runs where the system lets it be reserved.
TEST_F(ImageModel, LargestImageAddressesItsLastPixel) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer refuses a 4 GiB allocation";
#endif
  if (!Create(0, MaxImageSide, MaxImageSide, 32, TransparentBackground))
    GTEST_SKIP() << "no room for a 4 GiB buffer here";
  const PictureView v = ViewOf(0);
  FillBox(v, DrawAlphaChannel, MaxImageSide - 1, 0, 1, 1, MakeRGBA(0, 0, 0, 7));
  FillBox(v, DrawAlphaChannel, 0, MaxImageSide - 1, 1, 1, MakeRGBA(0, 0, 0, 9));
  EXPECT_EQ(ReadPixel(v, DrawAlphaChannel, MaxImageSide - 1, 0), MakeRGBA(0, 0, 0, 7));
  EXPECT_EQ(ReadPixel(v, DrawAlphaChannel, 0, MaxImageSide - 1), MakeRGBA(0, 0, 0, 9));
  const PictureView* b = &v;
  EXPECT_EQ(b->Pixels[uint64_t(MaxImageSide - 1) * b->Pitch + 4 * uint64_t(MaxImageSide - 1) + 3], 7);
  EXPECT_EQ(b->Pixels[3], 9);
}

}  // namespace

