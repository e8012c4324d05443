// The image model: colour values, the image slot table, bitmap handles and the drawing
// operations of the one open drawing.
//
// Facts used here (the layout itself is described in image_model.h):
// - A bitmap handle is the address of a BitmapRecord made here; it says whether the
//   handle is a pixel buffer (with memory) or an icon (size and depth only).
// - The slot table starts with SlotTableStart records and grows to the slot asked for
//   plus SlotTableGrowth; slot numbers from MaxSlotNumber up are refused, as are negative
//   ones, so a wild number can neither index outside the table nor make it huge.
// - Pixel memory is sized in 64-bit arithmetic: the largest buffer, 32767 x 32767 x 4
//   bytes, does not fit in 32 bits.
// - Blending divides by 255 and truncates, exactly as written in each operation.
#include "image/image_model.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_set>
#include <vector>

#include "image/open_drawing.h"

OpenDrawingState OpenDrawing;

namespace {


constexpr uint32_t PixelBitmapKind = 1;
constexpr uint32_t IconBitmapKind = 2;

// Mode bits under which ReadPixel on a 32-bit target reports the alpha byte.
constexpr uint32_t AlphaReadModeBits = 8 | 16 | 32 | 128 | 256;

constexpr uint32_t OpaqueAlphaBits = 0xFF000000u;

// What a bitmap handle points to.
struct BitmapRecord {
  uint32_t Kind;
  PixelBuffer Buffer;  // for an icon: Pixels null, only the size
  int32_t Depth;       // bits per pixel of the buffer, or of the icon's colour picture
};

std::vector<RasterImage> ImageSlotTable(SlotTableStart);

// Every handle made here and not yet released: a handle is only ever followed when it
// is one of them, so a stale or made-up number draws nothing instead of reading freed
// or foreign memory.
std::unordered_set<ImageHandle> LiveBitmaps;

// The record behind a live handle, or null.
BitmapRecord* RecordOf(ImageHandle bitmap) {
  if (!bitmap || LiveBitmaps.count(bitmap) == 0) return nullptr;
  return reinterpret_cast<BitmapRecord*>(bitmap);
}

// Makes a record's handle live; 0 (and the record released) when it cannot be kept.
ImageHandle KeepBitmap(BitmapRecord* record) {
  ImageHandle handle = reinterpret_cast<ImageHandle>(record);
  try {
    LiveBitmaps.insert(handle);
  } catch (const std::bad_alloc&) {
    std::free(record->Buffer.Pixels);
    delete record;
    return 0;
  }
  return handle;
}

// The slot's record, growing the table when the number is new; null for a refused number.
RasterImage* SlotForWriting(int32_t slot) {
  if (slot < 0 || slot >= MaxSlotNumber) return nullptr;
  if (size_t(slot) >= ImageSlotTable.size()) {
    try {
      ImageSlotTable.resize(size_t(slot) + SlotTableGrowth, RasterImage{});
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  return &ImageSlotTable[size_t(slot)];
}

// The slot's record when the number is inside the table, else null; never grows it.
const RasterImage* SlotForReading(int32_t slot) {
  if (slot < 0 || size_t(slot) >= ImageSlotTable.size()) return nullptr;
  return &ImageSlotTable[size_t(slot)];
}


// Fills every pixel of a fresh buffer with the background; rows are built once and
// copied, so a large image costs one pass of memory writes.
void FillBackground(const PixelBuffer& buffer, ColourValue background) {
  uint8_t* first = buffer.Pixels;
  if (buffer.BytesPerPixel == 4) {
    uint8_t pixel[4] = {uint8_t(BlueOf(background)), uint8_t(GreenOf(background)),
                        uint8_t(RedOf(background)), uint8_t(AlphaOf(background))};
    for (int32_t x = 0; x < buffer.Width; ++x) std::memcpy(first + 4 * size_t(x), pixel, 4);
  } else {
    for (int32_t x = 0; x < buffer.Width; ++x) {
      first[3 * size_t(x)] = uint8_t(BlueOf(background));
      first[3 * size_t(x) + 1] = uint8_t(GreenOf(background));
      first[3 * size_t(x) + 2] = uint8_t(RedOf(background));
    }
  }
  for (int32_t y = 1; y < buffer.Height; ++y)
    std::memcpy(first + size_t(y) * size_t(buffer.Pitch), first, size_t(buffer.Pitch));
}

bool DrawingIsOpen() { return OpenDrawing.Open != 0; }

// Address of pixel (x, y) of the open target, which must lie inside it.
uint8_t* TargetPixel(int32_t x, int32_t y) {
  const DrawingTarget& t = OpenDrawing.Target;
  return t.Pixels + size_t(t.Height - 1 - y) * size_t(t.Pitch) +
         size_t(x) * size_t(t.BytesPerPixel);
}

// A span [start, start + length) clipped to [0, limit), in 64 bits so no sum overflows.
// Returns false when nothing is left.
bool ClipSpan(int64_t start, int64_t length, int32_t limit, int32_t& first, int32_t& end) {
  int64_t lo = start < 0 ? 0 : start;
  int64_t hi = start + length > limit ? limit : start + length;
  if (lo >= hi) return false;
  first = int32_t(lo);
  end = int32_t(hi);
  return true;
}

}  // namespace

int32_t PitchFor(int32_t width, int32_t bytesPerPixel) {
  return bytesPerPixel == 4 ? 4 * width : (3 * width + 3) / 4 * 4;
}

// Builds a colour value from its four channels, added as they are.
ColourValue MakeRGBA(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  return r + g * 256u + b * 65536u + a * 16777216u;
}

uint32_t RedOf(ColourValue c) { return c & 255; }
uint32_t GreenOf(ColourValue c) { return (c >> 8) & 255; }
uint32_t BlueOf(ColourValue c) { return (c >> 16) & 255; }
uint32_t AlphaOf(ColourValue c) { return (c >> 24) & 255; }

// A zeroed pixel buffer not yet in any slot; 0 when the size or depth is refused or
// the memory cannot be had.
ImageHandle NewPixelBitmap(int32_t width, int32_t height, int32_t bitsPerPixel) {
  if (width < 1 || width > MaxImageSide || height < 1 || height > MaxImageSide) return 0;
  if (bitsPerPixel != 24 && bitsPerPixel != 32) return 0;
  int32_t bytesPerPixel = bitsPerPixel / 8;
  int32_t pitch = PitchFor(width, bytesPerPixel);
  uint64_t size = uint64_t(pitch) * uint64_t(height);
  if (size > SIZE_MAX) return 0;
  BitmapRecord* record = new (std::nothrow) BitmapRecord{};
  if (!record) return 0;
  // calloc gives zeroed memory without touching it, so a large transparent image costs
  // only what it uses.
  uint8_t* pixels = static_cast<uint8_t*>(std::calloc(size_t(size), 1));
  if (!pixels) {
    delete record;
    return 0;
  }
  record->Kind = PixelBitmapKind;
  record->Buffer = PixelBuffer{pixels, width, height, pitch, bytesPerPixel};
  record->Depth = bitsPerPixel;
  return KeepBitmap(record);
}

// An icon: it has a size and a colour depth but no pixel memory to draw on or save.
ImageHandle NewIconBitmap(int32_t width, int32_t height, int32_t depth) {
  BitmapRecord* record = new (std::nothrow) BitmapRecord{};
  if (!record) return 0;
  record->Kind = IconBitmapKind;
  record->Buffer = PixelBuffer{nullptr, width, height, 0, 0};
  record->Depth = depth;
  return KeepBitmap(record);
}

// Releases a handle made by NewPixelBitmap or NewIconBitmap; 0 is ignored.
// A drawing open on its memory is ended first, so that no drawing outlives its target.
void DeleteBitmap(ImageHandle bitmap) {
  BitmapRecord* record = RecordOf(bitmap);
  if (!record) return;
  if (OpenDrawing.Open && record->Buffer.Pixels && OpenDrawing.Target.Pixels == record->Buffer.Pixels)
    EndDrawing();
  LiveBitmaps.erase(bitmap);
  std::free(record->Buffer.Pixels);
  delete record;
}

// The pixel memory behind a handle; null for 0 and for an icon.
const PixelBuffer* BitmapPixelBuffer(ImageHandle bitmap) {
  const BitmapRecord* record = RecordOf(bitmap);
  return record && record->Kind == PixelBitmapKind ? &record->Buffer : nullptr;
}

// Empties a slot before something new is put into it.
void ClaimImageSlot(int32_t slot) {
  RasterImage* record = SlotForWriting(slot);
  if (!record) return;
  DeleteBitmap(record->Bitmap);
  *record = RasterImage{};
}

// Puts a finished record into a slot. The slot owns the bitmap from here on; when the
// slot number is refused the bitmap is released, so it is never lost.
void SetImageSlot(int32_t slot, const RasterImage& image) {
  RasterImage* record = SlotForWriting(slot);
  if (!record) {
    DeleteBitmap(image.Bitmap);
    return;
  }
  if (record->Bitmap != image.Bitmap) DeleteBitmap(record->Bitmap);
  *record = image;
}

// Makes a new image filled with the background in a slot; the slot is emptied first,
// and stays empty when the image cannot be made.
ImageHandle CreateRasterImage(int32_t slot, int32_t width, int32_t height, int32_t depth,
                              ColourValue background) {
  if (depth == 32)
    background = background == TransparentBackground ? 0 : background | OpaqueAlphaBits;
  ClaimImageSlot(slot);
  if (!SlotForReading(slot)) return 0;
  int32_t bitsPerPixel = depth == 32 ? 32 : (depth >= 1 && depth <= 24 ? 24 : 0);
  if (!bitsPerPixel) return 0;
  ImageHandle bitmap = NewPixelBitmap(width, height, bitsPerPixel);
  if (!bitmap) return 0;
  // The fresh buffer is all zero already: a black or transparent image needs no fill.
  ColourValue visible = bitsPerPixel == 32 ? background : background & 0x00FFFFFFu;
  if (visible) FillBackground(*BitmapPixelBuffer(bitmap), background);
  RasterImage image{};
  image.Bitmap = bitmap;
  image.Width = int16_t(width);
  image.Height = int16_t(height);
  image.Depth = uint8_t(bitsPerPixel);
  image.SourceDepth = uint8_t(bitsPerPixel);
  image.SourceFormat = 0;
  SetImageSlot(slot, image);
  return bitmap;
}

// Releases what a slot holds; an empty or unknown slot is left alone.
void FreeRasterImage(int32_t slot) {
  if (!SlotForReading(slot)) return;
  ClaimImageSlot(slot);
}

int RasterImageExists(int32_t slot) { return RasterImageHandle(slot) != 0; }

ImageHandle RasterImageHandle(int32_t slot) {
  const RasterImage* record = SlotForReading(slot);
  return record ? record->Bitmap : 0;
}

RasterImage RasterImageRecord(int32_t slot) {
  const RasterImage* record = SlotForReading(slot);
  return record ? *record : RasterImage{};
}

// The end of the program: every image still held is released.
void FreeAllRasterImages() {
  for (RasterImage& record : ImageSlotTable) {
    DeleteBitmap(record.Bitmap);
    record = RasterImage{};
  }
}

// A target over an image's pixel memory; none for an empty slot or an icon. The size
// and depth are the buffer's own, which the slot's record repeats, so a record that
// disagreed could still not lead a drawing outside the memory.
DrawingTarget ImageDrawingTarget(int32_t slot) {
  const RasterImage* record = SlotForReading(slot);
  if (!record) return DrawingTarget{};
  const PixelBuffer* buffer = BitmapPixelBuffer(record->Bitmap);
  if (!buffer) return DrawingTarget{};
  return DrawingTarget{buffer->Pixels, buffer->Width, buffer->Height, buffer->Pitch,
                       buffer->BytesPerPixel, nullptr};
}

// A target over the preview canvas's picture; the end action puts it on the screen.
DrawingTarget CanvasDrawingTarget(uint8_t* canvasPixels, void (*endAction)()) {
  if (!canvasPixels) return DrawingTarget{};
  return DrawingTarget{canvasPixels, CanvasWidth, CanvasHeight, CanvasPitch, 3, endAction};
}

// Opens the one drawing on a target. A drawing still open is ended first, so a caller
// that forgot EndDrawing cannot lock every later drawing out.
int BeginDrawing(const DrawingTarget& target) {
  EndDrawing();
  if (!target.Pixels || target.Width < 1 || target.Height < 1) return 0;
  if (target.BytesPerPixel != 3 && target.BytesPerPixel != 4) return 0;
  if (int64_t(target.Pitch) < int64_t(target.Width) * target.BytesPerPixel) return 0;
  OpenDrawing.Open = 1;
  OpenDrawing.Target = target;
  OpenDrawing.Mode = DrawDefault;
  OpenDrawing.FrontColour = 0;
  OpenDrawing.BackColour = 0;
  if (!BeginDrawingText()) {
    OpenDrawing.Open = 0;
    OpenDrawing.Target = DrawingTarget{};
    return 0;
  }
  return 1;
}

// Ends the open drawing: the text state goes, then the target's end action runs (for
// the canvas, the repaint), after the drawing is closed so it cannot draw by mistake.
void EndDrawing() {
  if (!DrawingIsOpen()) return;
  EndDrawingText();
  void (*endAction)() = OpenDrawing.Target.EndAction;
  OpenDrawing.Open = 0;
  OpenDrawing.Target = DrawingTarget{};
  if (endAction) endAction();
}

void ApplyDrawingMode(uint32_t mode) {
  if (DrawingIsOpen()) OpenDrawing.Mode = mode;
}

// The colour of one target pixel; 0 outside the target or with no drawing open.
ColourValue ReadPixel(int32_t x, int32_t y) {
  if (!DrawingIsOpen()) return 0;
  const DrawingTarget& t = OpenDrawing.Target;
  if (x < 0 || y < 0 || x >= t.Width || y >= t.Height) return 0;
  const uint8_t* p = TargetPixel(x, y);
  ColourValue c = MakeRGBA(p[2], p[1], p[0], 0);
  if (t.BytesPerPixel == 4 && (OpenDrawing.Mode & AlphaReadModeBits)) c |= ColourValue(p[3]) << 24;
  return c;
}

// Fills a box, clipped to the target. In the alpha-channel mode only a 32-bit pixel's
// alpha byte is written; in every other mode only the colour bytes.
void FillBox(int32_t x, int32_t y, int32_t width, int32_t height, ColourValue colour) {
  if (!DrawingIsOpen()) return;
  OpenDrawing.FrontColour = colour;
  const DrawingTarget& t = OpenDrawing.Target;
  // One pixel inside the target, as the renderer fills every pixel of a text image: the
  // same bytes as the general path below, without its clipping.
  if (width == 1 && height == 1 && x >= 0 && y >= 0 && x < t.Width && y < t.Height) {
    uint8_t* p = TargetPixel(x, y);
    if (OpenDrawing.Mode & DrawAlphaChannel) {
      if (t.BytesPerPixel == 4) p[3] = uint8_t(AlphaOf(colour));
    } else {
      p[0] = uint8_t(BlueOf(colour));
      p[1] = uint8_t(GreenOf(colour));
      p[2] = uint8_t(RedOf(colour));
    }
    return;
  }
  int64_t left = x, top = y, w = width, h = height;
  if (w < 0) {
    left += w;
    w = -w;
  }
  if (h < 0) {
    top += h;
    h = -h;
  }
  int32_t x0, x1, y0, y1;
  if (!ClipSpan(left, w, t.Width, x0, x1) || !ClipSpan(top, h, t.Height, y0, y1)) return;
  const int32_t bpp = t.BytesPerPixel;
  const size_t spanBytes = size_t(x1 - x0) * size_t(bpp);
  const size_t pitch = size_t(t.Pitch);
  // Memory rows run bottom-up: the box's bottom row comes first.
  uint8_t* firstRow = TargetPixel(x0, y1 - 1);
  const int32_t rows = y1 - y0;

  if (OpenDrawing.Mode & DrawAlphaChannel) {
    if (bpp != 4) return;
    const uint8_t alpha = uint8_t(AlphaOf(colour));
    for (int32_t r = 0; r < rows; ++r) {
      uint8_t* p = firstRow + size_t(r) * pitch + 3;
      for (int32_t i = x0; i < x1; ++i, p += 4) *p = alpha;
    }
    return;
  }

  const uint8_t b = uint8_t(BlueOf(colour)), g = uint8_t(GreenOf(colour)),
                rd = uint8_t(RedOf(colour));
  if (bpp == 4) {
    for (int32_t r = 0; r < rows; ++r) {
      uint8_t* p = firstRow + size_t(r) * pitch;
      for (int32_t i = x0; i < x1; ++i, p += 4) {
        p[0] = b;
        p[1] = g;
        p[2] = rd;
      }
    }
    return;
  }
  // 24 bits: one row is written pixel by pixel, the others are copies of it.
  uint8_t* p = firstRow;
  if (b == g && g == rd) {
    std::memset(p, b, spanBytes);
  } else {
    for (int32_t i = x0; i < x1; ++i, p += 3) {
      p[0] = b;
      p[1] = g;
      p[2] = rd;
    }
  }
  for (int32_t r = 1; r < rows; ++r) std::memcpy(firstRow + size_t(r) * pitch, firstRow, spanBytes);
}

// Composites an image onto the target with the image's alpha:
// C = (Cs x As + Ct x (255 - As)) / 255 for blue, green and red. A target's own alpha
// byte is kept; a 24-bit image counts as opaque.
void DrawImageWithAlpha(ImageHandle bitmap, int32_t x, int32_t y) {
  if (!DrawingIsOpen()) return;
  const PixelBuffer* image = BitmapPixelBuffer(bitmap);
  if (!image) return;
  const DrawingTarget& t = OpenDrawing.Target;
  int32_t x0, x1, y0, y1;
  if (!ClipSpan(x, image->Width, t.Width, x0, x1) || !ClipSpan(y, image->Height, t.Height, y0, y1))
    return;
  const int32_t sbpp = image->BytesPerPixel, tbpp = t.BytesPerPixel;
  // The image's column and row under the clipped box's top-left corner.
  const int32_t sx = int32_t(int64_t(x0) - x), sy = int32_t(int64_t(y0) - y);
  const int32_t columns = x1 - x0;
  for (int32_t row = 0; row < y1 - y0; ++row) {
    const uint8_t* s = image->Pixels + size_t(image->Height - 1 - (sy + row)) * size_t(image->Pitch) +
                       size_t(sx) * size_t(sbpp);
    uint8_t* d = TargetPixel(x0, y0 + row);
    for (int32_t i = 0; i < columns; ++i, s += sbpp, d += tbpp) {
      const uint32_t a = sbpp == 4 ? s[3] : 255;
      if (a == 0) continue;
      if (a == 255) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        continue;
      }
      const uint32_t rest = 255 - a;
      d[0] = uint8_t((s[0] * a + d[0] * rest) / 255);
      d[1] = uint8_t((s[1] * a + d[1] * rest) / 255);
      d[2] = uint8_t((s[2] * a + d[2] * rest) / 255);
    }
  }
}
