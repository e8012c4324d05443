// The image model: colour values, image slots holding RasterImage records, and the one
// OpenDrawing in which a pixel buffer (an image's, or the preview canvas's picture) is
// drawn on.
//
// The pixel layout and the drawing operations themselves are picture.h's; these slots
// and the one open drawing hand them their pictures and targets.
#pragma once

#include <cstdint>

#include "image/picture.h"

// The `Bitmap` handle of an image: 0 for none, else a pixel buffer or an icon.
using ImageHandle = uintptr_t;

// Slot tables (images here, fonts in fonts_text.h) start with room for SlotTableStart
// slots, grow to a higher slot number plus SlotTableGrowth, and refuse negative numbers
// and those from MaxSlotNumber up.
constexpr int32_t SlotTableStart = 16;
constexpr int32_t SlotTableGrowth = 16;
constexpr int32_t MaxSlotNumber = 65536;

// Image slots the application uses.
constexpr int TextImage = 0;
constexpr int FillImage = 1;
constexpr int TextureImage = 2;

struct RasterImage {
  ImageHandle Bitmap;
  int16_t Width;
  int16_t Height;
  uint8_t Depth;
  uint8_t SourceDepth;
  uint32_t SourceFormat;
};

// The pixel memory behind a handle.
struct PixelBuffer {
  uint8_t* Pixels;        // first row in memory (the bottom row of the picture)
  int32_t Width;
  int32_t Height;
  int32_t Pitch;
  int32_t BytesPerPixel;  // 3 or 4
};

// A prepared place to draw on; Pixels is null for "none".
struct DrawingTarget {
  uint8_t* Pixels;
  int32_t Width;
  int32_t Height;
  int32_t Pitch;
  int32_t BytesPerPixel;
  void (*EndAction)();    // run by EndDrawing, e.g. to repaint the canvas; may be null
};

// Slots.
ImageHandle CreateRasterImage(int32_t slot, int32_t width, int32_t height, int32_t depth,
                              ColourValue background);
void FreeRasterImage(int32_t slot);
int RasterImageExists(int32_t slot);
ImageHandle RasterImageHandle(int32_t slot);
// The slot's record (all zero for an empty or unknown slot).
RasterImage RasterImageRecord(int32_t slot);
// Frees every image still held; the end of the program.
void FreeAllRasterImages();

// Handles, for the loaders and the encoder.
// A new zeroed pixel buffer of 24 or 32 bits, not yet in a slot; 0 when the size is not
// 1..MaxImageSide on both sides or the memory cannot be had.
ImageHandle NewPixelBitmap(int32_t width, int32_t height, int32_t bitsPerPixel);
// A handle that takes over a picture; 0 (the picture released) when none can be made.
ImageHandle AdoptPicture(Picture picture);
// An icon object: no pixel memory, only its size and depth.
ImageHandle NewIconBitmap(int32_t width, int32_t height, int32_t depth);
void DeleteBitmap(ImageHandle bitmap);
// The pixel memory of a handle, or null for 0 and for icons.
const PixelBuffer* BitmapPixelBuffer(ImageHandle bitmap);
// The same as a view; none for 0 and for icons.
PictureView BitmapView(ImageHandle bitmap);
// Frees what the slot holds and zeroes its record.
void ClaimImageSlot(int32_t slot);
// Puts a record (with a bitmap from NewPixelBitmap or NewIconBitmap) into a claimed slot.
void SetImageSlot(int32_t slot, const RasterImage& record);

// Drawing.
DrawingTarget ImageDrawingTarget(int32_t slot);
// A target over a 640 x 200 24-bit bottom-up canvas picture; none when canvasPixels is null.
DrawingTarget CanvasDrawingTarget(uint8_t* canvasPixels, void (*endAction)());
int BeginDrawing(const DrawingTarget& target);
void EndDrawing();
void ApplyDrawingMode(uint32_t mode);
ColourValue ReadPixel(int32_t x, int32_t y);
void FillBox(int32_t x, int32_t y, int32_t width, int32_t height, ColourValue colour);
void DrawImageWithAlpha(ImageHandle bitmap, int32_t x, int32_t y);
