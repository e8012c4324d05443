// The image model: colour values, the image slot table, bitmap handles and the drawing
// operations of the one open drawing.
//
// Facts used here (the layout itself is described in image_model.h):
// - A bitmap handle is the address of a BitmapRecord made here; it says whether the
//   handle is a pixel buffer (with memory) or an icon (size and depth only).
// - The slot table starts with SlotTableStart records and grows to the slot asked for
//   plus SlotTableGrowth; slot numbers from MaxSlotNumber up are refused, as are negative
//   ones, so a wild number can neither index outside the table nor make it huge.
// - The pixels themselves and what the drawing operations do to them are picture.cpp's.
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

// What a bitmap handle points to.
struct BitmapRecord {
  uint32_t Kind;
  Picture Pixels;      // none for an icon
  PixelBuffer Buffer;  // the picture's memory; for an icon Pixels null, only the size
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


bool DrawingIsOpen() { return OpenDrawing.Open != 0; }

}  // namespace

// A zeroed pixel buffer not yet in any slot; 0 when the size or depth is refused or
// the memory cannot be had.
ImageHandle NewPixelBitmap(int32_t width, int32_t height, int32_t bitsPerPixel) {
  return AdoptPicture(NewPicture(width, height, bitsPerPixel).Image);
}

ImageHandle AdoptPicture(Picture picture) {
  if (picture.Empty()) return 0;
  BitmapRecord* record = new (std::nothrow) BitmapRecord{};
  if (!record) return 0;
  record->Kind = PixelBitmapKind;
  record->Depth = picture.Depth();
  record->Buffer = PixelBuffer{picture.Pixels(), picture.Width(), picture.Height(), picture.Pitch(),
                               picture.BytesPerPixel()};
  record->Pixels = std::move(picture);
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
  delete record;
}

// The pixel memory behind a handle; null for 0 and for an icon.
const PixelBuffer* BitmapPixelBuffer(ImageHandle bitmap) {
  const BitmapRecord* record = RecordOf(bitmap);
  return record && record->Kind == PixelBitmapKind ? &record->Buffer : nullptr;
}

PictureView BitmapView(ImageHandle bitmap) {
  const PixelBuffer* buffer = BitmapPixelBuffer(bitmap);
  if (!buffer) return PictureView{};
  return PictureView{buffer->Pixels, buffer->Width, buffer->Height, buffer->Pitch,
                     buffer->BytesPerPixel};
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
  ClaimImageSlot(slot);
  if (!SlotForReading(slot)) return 0;
  const ImageHandle bitmap = AdoptPicture(CreatePicture(width, height, depth, background).Image);
  const PixelBuffer* buffer = BitmapPixelBuffer(bitmap);
  if (!buffer) return 0;
  RasterImage image{};
  image.Bitmap = bitmap;
  image.Width = int16_t(width);
  image.Height = int16_t(height);
  image.Depth = uint8_t(8 * buffer->BytesPerPixel);
  image.SourceDepth = image.Depth;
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

PictureView OpenDrawingView() {
  if (!DrawingIsOpen()) return PictureView{};
  const DrawingTarget& t = OpenDrawing.Target;
  return PictureView{t.Pixels, t.Width, t.Height, t.Pitch, t.BytesPerPixel};
}

ColourValue ReadPixel(int32_t x, int32_t y) { return ReadPixel(OpenDrawingView(), OpenDrawing.Mode, x, y); }

void FillBox(int32_t x, int32_t y, int32_t width, int32_t height, ColourValue colour) {
  if (!DrawingIsOpen()) return;
  OpenDrawing.FrontColour = colour;
  FillBox(OpenDrawingView(), OpenDrawing.Mode, x, y, width, height, colour);
}

void DrawImageWithAlpha(ImageHandle bitmap, int32_t x, int32_t y) {
  DrawImageWithAlpha(OpenDrawingView(), BitmapView(bitmap), x, y);
}
