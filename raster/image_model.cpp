// Placeholder until the image model lands.
#include "raster/image_model.h"
#include "raster/open_drawing.h"
OpenDrawingState OpenDrawing;
ColourValue MakeRGBA(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r + g * 256 + b * 65536 + a * 16777216u; }
uint32_t RedOf(ColourValue c) { return c & 255; }
uint32_t GreenOf(ColourValue c) { return (c >> 8) & 255; }
uint32_t BlueOf(ColourValue c) { return (c >> 16) & 255; }
uint32_t AlphaOf(ColourValue c) { return (c >> 24) & 255; }
ImageHandle CreateRasterImage(int32_t, int32_t, int32_t, int32_t, ColourValue) { return 0; }
void FreeRasterImage(int32_t) {}
int RasterImageExists(int32_t) { return 0; }
ImageHandle RasterImageHandle(int32_t) { return 0; }
RasterImage RasterImageRecord(int32_t) { return RasterImage{}; }
void FreeAllRasterImages() {}
ImageHandle NewPixelBitmap(int32_t, int32_t, int32_t) { return 0; }
ImageHandle NewIconBitmap(int32_t, int32_t, int32_t) { return 0; }
void DeleteBitmap(ImageHandle) {}
const PixelBuffer* BitmapPixelBuffer(ImageHandle) { return nullptr; }
void ClaimImageSlot(int32_t) {}
void SetImageSlot(int32_t, const RasterImage&) {}
DrawingTarget ImageDrawingTarget(int32_t) { return DrawingTarget{}; }
DrawingTarget CanvasDrawingTarget(uint8_t*, void (*)()) { return DrawingTarget{}; }
int BeginDrawing(const DrawingTarget&) { return 0; }
void EndDrawing() {}
void ApplyDrawingMode(uint32_t) {}
ColourValue ReadPixel(int32_t, int32_t) { return 0; }
void FillBox(int32_t, int32_t, int32_t, int32_t, ColourValue) {}
void DrawImageWithAlpha(ImageHandle, int32_t, int32_t) {}
