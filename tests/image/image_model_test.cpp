// The image model: slots, pixel layout and the exact results of the drawing operations.
#include "image/image_model.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "image/open_drawing.h"

namespace {

// The bytes of pixel (x, y), counted from the top-left, of an image in a slot.
uint8_t* PixelAt(int32_t slot, int32_t x, int32_t y) {
  const PixelBuffer* b = BitmapPixelBuffer(RasterImageHandle(slot));
  return b->Pixels + size_t(b->Height - 1 - y) * b->Pitch + size_t(x) * b->BytesPerPixel;
}

void SetPixel32(int32_t slot, int32_t x, int32_t y, uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
  uint8_t* p = PixelAt(slot, x, y);
  p[0] = b, p[1] = g, p[2] = r, p[3] = a;
}

std::vector<uint8_t> Bytes(int32_t slot) {
  const PixelBuffer* b = BitmapPixelBuffer(RasterImageHandle(slot));
  return std::vector<uint8_t>(b->Pixels, b->Pixels + size_t(b->Pitch) * b->Height);
}

// A canvas picture of 640 x 200 of one grey level, bottom-up as the toolkit keeps it.
struct Canvas {
  std::vector<uint8_t> Pixels = std::vector<uint8_t>(size_t(CanvasPitch) * CanvasHeight, 0);
  uint8_t* At(int x, int y) { return &Pixels[size_t(CanvasHeight - 1 - y) * CanvasPitch + 3 * x]; }
};

int EndActionRuns = 0;
void CountEndAction() { ++EndActionRuns; }

class ImageModel : public ::testing::Test {
 protected:
  void TearDown() override {
    EndDrawing();
    FreeAllRasterImages();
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
  uint8_t Depth_;   // the record's Depth when made
  int32_t Pitch;    // the buffer's pitch when made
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
    ASSERT_NE(CreateRasterImage(1, 3, 3, 32, TransparentBackground), 0u);
    ImageHandle h = CreateRasterImage(1, c.Width, c.Height, c.Depth, TransparentBackground);
    EXPECT_EQ(h != 0, c.Made == 1);
    EXPECT_EQ(RasterImageExists(1) != 0, c.Made == 1);  // a failure leaves the slot empty
    EXPECT_EQ(RasterImageHandle(1), h);
    RasterImage r = RasterImageRecord(1);
    if (!c.Made) {
      EXPECT_EQ(r.Bitmap, 0u);
      continue;
    }
    EXPECT_EQ(r.Width, c.Width);
    EXPECT_EQ(r.Height, c.Height);
    EXPECT_EQ(r.Depth, c.Depth_);
    EXPECT_EQ(r.SourceDepth, c.Depth_);
    EXPECT_EQ(r.SourceFormat, 0u);
    const PixelBuffer* b = BitmapPixelBuffer(h);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Pitch, c.Pitch);
    EXPECT_EQ(b->BytesPerPixel, c.Depth_ / 8);
  }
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
    ASSERT_NE(CreateRasterImage(0, 7, 3, c.Depth, c.Background), 0u);
    const PixelBuffer* b = BitmapPixelBuffer(RasterImageHandle(0));
    int bpp = c.Depth / 8;
    for (int y = 0; y < 3; ++y) {
      const uint8_t* row = b->Pixels + size_t(y) * b->Pitch;
      for (int x = 0; x < 7; ++x) EXPECT_EQ(std::memcmp(row + x * bpp, c.Pixel, bpp), 0);
      for (int pad = 7 * bpp; pad < b->Pitch; ++pad) EXPECT_EQ(row[pad], 0);
    }
  }
}

TEST_F(ImageModel, SlotNumbersOutsideTheTable) {
  for (int32_t slot : {-1, INT32_MIN, 1 << 20, INT32_MAX}) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(CreateRasterImage(slot, 4, 4, 32, 0), 0u);
    EXPECT_FALSE(RasterImageExists(slot));
    EXPECT_EQ(RasterImageHandle(slot), 0u);
    EXPECT_EQ(RasterImageRecord(slot).Bitmap, 0u);
    EXPECT_EQ(ImageDrawingTarget(slot).Pixels, nullptr);
    FreeRasterImage(slot);
    ClaimImageSlot(slot);
    SetImageSlot(slot, RasterImage{NewPixelBitmap(2, 2, 32), 2, 2, 32, 32, 0});  // released
    EXPECT_FALSE(RasterImageExists(slot));
  }
  // A higher slot number grows the table; the slots below keep their images.
  ASSERT_NE(CreateRasterImage(2, 3, 3, 24, 0), 0u);
  ASSERT_NE(CreateRasterImage(100, 3, 3, 24, 0), 0u);
  EXPECT_TRUE(RasterImageExists(2));
  EXPECT_TRUE(RasterImageExists(100));
  EXPECT_FALSE(RasterImageExists(101));
  FreeRasterImage(100);
  EXPECT_FALSE(RasterImageExists(100));
  FreeRasterImage(100);  // an empty slot is left alone
}

TEST_F(ImageModel, IconsHaveNoPixels) {
  ClaimImageSlot(TextureImage);
  ImageHandle icon = NewIconBitmap(32, 32, 32);
  ASSERT_NE(icon, 0u);
  SetImageSlot(TextureImage, RasterImage{icon, 32, 32, 32, 4, IconSourceFormat});
  EXPECT_TRUE(RasterImageExists(TextureImage));
  EXPECT_EQ(BitmapPixelBuffer(icon), nullptr);
  EXPECT_EQ(ImageDrawingTarget(TextureImage).Pixels, nullptr);
  EXPECT_EQ(BeginDrawing(ImageDrawingTarget(TextureImage)), 0);
  EXPECT_EQ(OpenDrawing.Open, 0);
  EXPECT_EQ(BitmapPixelBuffer(0), nullptr);
  EXPECT_EQ(BeginDrawing(ImageDrawingTarget(FillImage)), 0);  // empty slot
  EXPECT_EQ(BeginDrawing(CanvasDrawingTarget(nullptr, nullptr)), 0);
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
      ASSERT_NE(CreateRasterImage(0, 20, 16, depth, depth == 32 ? TransparentBackground : 0), 0u);
      ASSERT_TRUE(BeginDrawing(ImageDrawingTarget(0)));
      FillBox(c.X, c.Y, c.W, c.H, MakeRGBA(1, 2, 3, 4));
      EXPECT_EQ(OpenDrawing.FrontColour, MakeRGBA(1, 2, 3, 4));
      EndDrawing();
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
  ASSERT_NE(CreateRasterImage(0, 4, 4, 32, TransparentBackground), 0u);
  SetPixel32(0, 1, 1, 10, 20, 30, 40);
  ASSERT_TRUE(BeginDrawing(ImageDrawingTarget(0)));
  FillBox(1, 1, 1, 1, MakeRGBA(7, 8, 9, 99));  // default: colour only
  uint8_t afterDefault[4] = {9, 8, 7, 40};
  EXPECT_EQ(std::memcmp(PixelAt(0, 1, 1), afterDefault, 4), 0);
  ApplyDrawingMode(DrawAlphaChannel);
  FillBox(1, 1, 1, 1, MakeRGBA(100, 100, 100, 200));  // alpha channel: alpha only
  uint8_t afterAlpha[4] = {9, 8, 7, 200};
  EXPECT_EQ(std::memcmp(PixelAt(0, 1, 1), afterAlpha, 4), 0);
  EndDrawing();

  // The alpha-channel mode writes nothing on a 24-bit target.
  ASSERT_NE(CreateRasterImage(1, 4, 4, 24, MakeRGBA(5, 6, 7, 0)), 0u);
  std::vector<uint8_t> before = Bytes(1);
  ASSERT_TRUE(BeginDrawing(ImageDrawingTarget(1)));
  ApplyDrawingMode(DrawAlphaChannel);
  FillBox(0, 0, 4, 4, MakeRGBA(1, 1, 1, 1));
  EndDrawing();
  EXPECT_EQ(Bytes(1), before);
}

TEST_F(ImageModel, ReadPixel) {
  ASSERT_NE(CreateRasterImage(0, 3, 2, 32, TransparentBackground), 0u);
  SetPixel32(0, 2, 1, 10, 20, 30, 40);
  ASSERT_TRUE(BeginDrawing(ImageDrawingTarget(0)));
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
  for (const Case& c : modes) {
    ApplyDrawingMode(c.Mode);
    EXPECT_EQ(ReadPixel(2, 1), c.Want) << c.Mode;
  }
  // Outside the target nothing is read.
  ApplyDrawingMode(DrawAlphaChannel);
  const int32_t outside[][2] = {{-1, 0}, {0, -1}, {3, 0}, {0, 2}, {INT32_MIN, 0}, {0, INT32_MAX}};
  for (const auto& p : outside) EXPECT_EQ(ReadPixel(p[0], p[1]), 0u) << p[0] << "," << p[1];
  EndDrawing();

  // A 24-bit target never reports alpha.
  ASSERT_NE(CreateRasterImage(1, 2, 2, 24, MakeRGBA(1, 2, 3, 0)), 0u);
  ASSERT_TRUE(BeginDrawing(ImageDrawingTarget(1)));
  ApplyDrawingMode(DrawAlphaChannel);
  EXPECT_EQ(ReadPixel(1, 1), MakeRGBA(1, 2, 3, 0));
  EndDrawing();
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
    ASSERT_NE(CreateRasterImage(0, 1, 1, 32, TransparentBackground), 0u);
    std::memcpy(PixelAt(0, 0, 0), c.Source, 4);
    Canvas canvas;
    std::memcpy(canvas.At(0, 0), c.Target, 3);
    ASSERT_TRUE(BeginDrawing(CanvasDrawingTarget(canvas.Pixels.data(), nullptr)));
    DrawImageWithAlpha(RasterImageHandle(0), 0, 0);
    EndDrawing();
    EXPECT_EQ(std::memcmp(canvas.At(0, 0), c.Want, 3), 0)
        << int(canvas.At(0, 0)[0]) << " " << int(canvas.At(0, 0)[1]) << " " << int(canvas.At(0, 0)[2]);
    EXPECT_EQ(std::memcmp(PixelAt(0, 0, 0), c.Source, 4), 0);  // the image is not changed
  }
}

// Image pixel (x, y) gets a colour that names its position; every canvas pixel then
// shows which image pixel (if any) landed on it.
TEST_F(ImageModel, DrawImageWithAlphaClipping) {
  const int W = 30, H = 20;
  ASSERT_NE(CreateRasterImage(0, W, H, 32, TransparentBackground), 0u);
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
    ASSERT_TRUE(BeginDrawing(CanvasDrawingTarget(canvas.Pixels.data(), nullptr)));
    DrawImageWithAlpha(RasterImageHandle(0), c.X, c.Y);
    EndDrawing();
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
  ASSERT_NE(CreateRasterImage(0, 1, 1, 32, TransparentBackground), 0u);
  SetPixel32(0, 0, 0, 200, 100, 50, 128);
  ASSERT_NE(CreateRasterImage(1, 2, 2, 32, TransparentBackground), 0u);
  SetPixel32(1, 1, 1, 0, 0, 0, 33);
  ASSERT_TRUE(BeginDrawing(ImageDrawingTarget(1)));
  DrawImageWithAlpha(RasterImageHandle(0), 1, 1);
  EndDrawing();
  uint8_t want[4] = {100, 50, 25, 33};
  EXPECT_EQ(std::memcmp(PixelAt(1, 1, 1), want, 4), 0);
}

TEST_F(ImageModel, NothingIsDrawnWithoutAnOpenDrawing) {
  ASSERT_NE(CreateRasterImage(0, 4, 4, 32, MakeRGBA(9, 9, 9, 0)), 0u);
  ASSERT_NE(CreateRasterImage(1, 2, 2, 32, MakeRGBA(1, 1, 1, 0)), 0u);
  ClaimImageSlot(2);
  SetImageSlot(2, RasterImage{NewIconBitmap(2, 2, 32), 2, 2, 32, 32, IconSourceFormat});
  EndActionRuns = 0;
  DrawingTarget target = ImageDrawingTarget(0);
  target.EndAction = CountEndAction;
  ASSERT_TRUE(BeginDrawing(target));
  EXPECT_EQ(ReadPixel(0, 0), MakeRGBA(9, 9, 9, 0));
  DrawImageWithAlpha(0, 0, 0);                     // no bitmap
  DrawImageWithAlpha(RasterImageHandle(2), 0, 0);  // an icon
  EndDrawing();
  EXPECT_EQ(EndActionRuns, 1);
  EndDrawing();  // a second end does nothing
  EXPECT_EQ(EndActionRuns, 1);

  std::vector<uint8_t> before = Bytes(0);
  EXPECT_EQ(ReadPixel(0, 0), 0u);
  ApplyDrawingMode(DrawAlphaChannel);
  FillBox(0, 0, 4, 4, 0);
  DrawImageWithAlpha(RasterImageHandle(1), 0, 0);
  EXPECT_EQ(Bytes(0), before);
  ASSERT_TRUE(BeginDrawing(ImageDrawingTarget(0)));
  EXPECT_EQ(OpenDrawing.Mode, DrawDefault);  // a new drawing starts afresh
  EXPECT_EQ(OpenDrawing.FrontColour, 0u);
  EndDrawing();
}

TEST_F(ImageModel, CanvasTarget) {
  Canvas canvas;
  DrawingTarget t = CanvasDrawingTarget(canvas.Pixels.data(), CountEndAction);
  EXPECT_EQ(t.Width, 640);
  EXPECT_EQ(t.Height, 200);
  EXPECT_EQ(t.Pitch, 1920);
  EXPECT_EQ(t.BytesPerPixel, 3);
  EndActionRuns = 0;
  ASSERT_TRUE(BeginDrawing(t));
  FillBox(0, 0, 1, 1, MakeRGBA(1, 2, 3, 0));
  EndDrawing();
  EXPECT_EQ(EndActionRuns, 1);
  // (0, 0) is the first pixel of the last row in memory.
  EXPECT_EQ(canvas.Pixels[size_t(199) * 1920], 3);
  EXPECT_EQ(canvas.Pixels[size_t(199) * 1920 + 2], 1);
}

// The largest image: its buffer is 4 GiB, past 32-bit offsets. The memory is only
// touched where the test writes, so this runs where the system lets it be reserved.
TEST_F(ImageModel, LargestImageAddressesItsLastPixel) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer refuses a 4 GiB allocation";
#endif
  if (!CreateRasterImage(0, MaxImageSide, MaxImageSide, 32, TransparentBackground))
    GTEST_SKIP() << "no room for a 4 GiB buffer here";
  ASSERT_TRUE(BeginDrawing(ImageDrawingTarget(0)));
  ApplyDrawingMode(DrawAlphaChannel);
  FillBox(MaxImageSide - 1, 0, 1, 1, MakeRGBA(0, 0, 0, 7));
  FillBox(0, MaxImageSide - 1, 1, 1, MakeRGBA(0, 0, 0, 9));
  EXPECT_EQ(ReadPixel(MaxImageSide - 1, 0), MakeRGBA(0, 0, 0, 7));
  EXPECT_EQ(ReadPixel(0, MaxImageSide - 1), MakeRGBA(0, 0, 0, 9));
  EndDrawing();
  const PixelBuffer* b = BitmapPixelBuffer(RasterImageHandle(0));
  EXPECT_EQ(b->Pixels[uint64_t(MaxImageSide - 1) * b->Pitch + 4 * uint64_t(MaxImageSide - 1) + 3], 7);
  EXPECT_EQ(b->Pixels[3], 9);
}

}  // namespace

// A drawing never outlives its target, and no number is followed unless it is a live
// image: freeing the image a drawing is open on ends the drawing, and a stale or made-up
// handle draws nothing.
TEST(ImageModelSafety, FreedTargetsEndTheirDrawingAndStaleHandlesDrawNothing) {
  CreateRasterImage(1, 4, 4, 32, TransparentBackground);
  ASSERT_TRUE(BeginDrawing(ImageDrawingTarget(1)));
  FreeRasterImage(1);
  FillBox(0, 0, 4, 4, 0xFFFFFFFFu);  // no drawing is open any more: nothing happens
  EXPECT_EQ(ReadPixel(0, 0), 0u);

  ImageHandle stale = CreateRasterImage(2, 2, 2, 32, MakeRGBA(255, 0, 0, 255));
  FreeRasterImage(2);
  EXPECT_EQ(BitmapPixelBuffer(stale), nullptr);
  EXPECT_EQ(BitmapPixelBuffer(12345), nullptr);
  std::vector<uint8_t> canvas(CanvasPitch * CanvasHeight, 0);
  ASSERT_TRUE(BeginDrawing(CanvasDrawingTarget(canvas.data(), nullptr)));
  DrawImageWithAlpha(stale, 0, 0);
  DrawImageWithAlpha(12345, 0, 0);
  EndDrawing();
  EXPECT_EQ(canvas, std::vector<uint8_t>(CanvasPitch * CanvasHeight, 0));

  CreateRasterImage(3, 4, 4, 24, 0);
  ASSERT_TRUE(BeginDrawing(ImageDrawingTarget(3)));
  // Beginning a drawing on none ends the open one too.
  EXPECT_EQ(BeginDrawing(ImageDrawingTarget(9)), 0);
  FillBox(0, 0, 4, 4, 0xFFFFFFu);
  EXPECT_EQ(BitmapPixelBuffer(RasterImageHandle(3))->Pixels[0], 0);
  EndDrawing();
  FreeAllRasterImages();
}
