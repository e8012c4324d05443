// The picture type: an owning pixel buffer that functions take and return, a view that
// drawing operations draw on, the colour values, and the drawing operations themselves.
// Nothing here is shared between calls: every operation is told its target and its mode.
//
// Format facts, written once:
// - A colour value is 32 bits: red in bits 0-7, green 8-15, blue 16-23, alpha 24-31.
// - A 32-bit pixel is stored as the bytes blue, green, red, alpha (straight alpha);
//   a 24-bit pixel as blue, green, red.
// - Row pitch: 4 x width for 32 bits; 3 x width rounded up to a multiple of 4 for 24.
// - Rows are bottom-up: pixel (x, y) of a picture h rows high starts at byte
//   (h - 1 - y) x pitch + x x bytes-per-pixel; drawing coordinates have y downwards.
// - No picture is wider or taller than MaxImageSide pixels (the sizes a 16-bit signed
//   record holds).
// - A picture's memory comes zeroed from calloc, so a large transparent picture costs
//   only the pages that are written.
#pragma once

#include <cstddef>
#include <cstdint>

using ColourValue = uint32_t;

constexpr ColourValue TransparentBackground = 0xFFFFFFFFu;  // -1 as a signed value
constexpr int32_t MaxImageSide = 32767;

// Mode words of a drawing.
constexpr uint32_t DrawDefault = 0;
constexpr uint32_t DrawAlphaChannel = 8;
constexpr uint32_t DrawAlphaBlend = 16;

// `SourceFormat` tags: the letters from the low byte up.
constexpr uint32_t BmpSourceFormat = 'B' | ('M' << 8) | ('P' << 16);
constexpr uint32_t IconSourceFormat = 'I' | ('C' << 8) | ('O' << 16) | (uint32_t('N') << 24);

// The preview canvas's picture: 640 x 200, 24 bits, bottom-up.
constexpr int32_t CanvasWidth = 640;
constexpr int32_t CanvasHeight = 200;
constexpr int32_t CanvasPitch = 3 * CanvasWidth;

ColourValue MakeRGBA(uint32_t r, uint32_t g, uint32_t b, uint32_t a);
uint32_t RedOf(ColourValue c);
uint32_t GreenOf(ColourValue c);
uint32_t BlueOf(ColourValue c);
uint32_t AlphaOf(ColourValue c);

// The row pitch of a pixel buffer width pixels wide at 3 or 4 bytes per pixel.
int32_t PitchFor(int32_t width, int32_t bytesPerPixel);

// Pixel memory that something else owns: a picture's, or the canvas's. Pixels is null for
// none, and then nothing is drawn on it.
struct PictureView {
  uint8_t* Pixels = nullptr;  // first row in memory (the bottom row of the picture)
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Pitch = 0;
  int32_t BytesPerPixel = 0;  // 3 or 4

  // Whether it can be drawn on: memory, a size of at least 1 x 1, 3 or 4 bytes a pixel
  // and rows long enough for them.
  bool Drawable() const;
  // The bytes of pixel (x, y), counted from the top-left; (x, y) must lie inside.
  uint8_t* At(int32_t x, int32_t y) const {
    return Pixels + size_t(Height - 1 - y) * size_t(Pitch) + size_t(x) * size_t(BytesPerPixel);
  }
};

// A view over the canvas's 640 x 200 24-bit picture; none when canvasPixels is null.
PictureView CanvasView(uint8_t* canvasPixels);

// Why a picture was not made. PictureText gives each its sentence.
enum class PictureFailure {
  None,
  BadSize,    // a side of 0 or less, or a depth other than 24 or 32
  TooLarge,   // more than MaxImageSide pixels on a side
  NoMemory,   // the memory could not be had
};
const char* PictureFailureText(PictureFailure failure);

struct MadePicture;
MadePicture NewPicture(int32_t width, int32_t height, int32_t bitsPerPixel);

// An owning 24- or 32-bit pixel buffer, or nothing (a default-made or moved-from
// picture). Move-only: CopyPicture makes a copy where one is meant.
class Picture {
 public:
  Picture() = default;
  ~Picture();
  Picture(Picture&& other) noexcept;
  Picture& operator=(Picture&& other) noexcept;
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  bool Empty() const { return Pixels_ == nullptr; }
  int32_t Width() const { return Width_; }
  int32_t Height() const { return Height_; }
  int32_t Pitch() const { return Pitch_; }
  int32_t BytesPerPixel() const { return BytesPerPixel_; }
  int32_t Depth() const { return 8 * BytesPerPixel_; }
  uint8_t* Pixels() { return Pixels_; }
  const uint8_t* Pixels() const { return Pixels_; }
  size_t Bytes() const { return size_t(Pitch_) * size_t(Height_); }
  // A view to draw on; none for an empty picture. The view lives no longer than the picture.
  PictureView View() const { return PictureView{Pixels_, Width_, Height_, Pitch_, BytesPerPixel_}; }

 private:
  friend MadePicture NewPicture(int32_t width, int32_t height, int32_t bitsPerPixel);
  uint8_t* Pixels_ = nullptr;
  int32_t Width_ = 0;
  int32_t Height_ = 0;
  int32_t Pitch_ = 0;
  int32_t BytesPerPixel_ = 0;
};

// A picture, or why none was made.
struct MadePicture {
  Picture Image;
  PictureFailure Failure = PictureFailure::None;
  explicit operator bool() const { return !Image.Empty(); }
};

// A zeroed picture of 24 or 32 bits (bitsPerPixel exactly).
MadePicture NewPicture(int32_t width, int32_t height, int32_t bitsPerPixel);
// A picture filled with a background: depth 32 makes a 32-bit picture, where
// TransparentBackground leaves every byte 0 and any other background becomes opaque
// (alpha 255); a depth of 1 to 24 makes a 24-bit picture of the background's colours.
MadePicture CreatePicture(int32_t width, int32_t height, int32_t depth, ColourValue background);
// A copy of a picture's pixels; an empty picture gives an empty one.
MadePicture CopyPicture(const Picture& picture);

// The drawing operations. Each draws on target in the given mode word and does nothing
// on a target that is not Drawable.

// The colour of pixel (x, y): on a 32-bit target in a mode with any of the bits 8, 16,
// 32, 128 or 256 it includes the alpha byte, else its alpha is 0. 0 outside the target.
ColourValue ReadPixel(const PictureView& target, uint32_t mode, int32_t x, int32_t y);
// Fills a box, clipped to the target; a negative width or height counts back from x or
// y. In DrawAlphaChannel only a 32-bit pixel's alpha byte is written (nothing on 24
// bits); in every other mode only the colour bytes.
void FillBox(const PictureView& target, uint32_t mode, int32_t x, int32_t y, int32_t width,
             int32_t height, ColourValue colour);
// Composites image with its top-left corner at (x, y), clipped on all four sides:
// C = (Cs x As + Ct x (255 - As)) / 255 for blue, green and red; the target's own alpha
// byte is kept and a 24-bit image counts as opaque.
void DrawImageWithAlpha(const PictureView& target, const PictureView& image, int32_t x,
                        int32_t y);
// Every pixel (x, y) of a 32-bit target takes the blue, green and red of pattern pixel
// ((x - originX) mod its width, (y - originY) mod its height), both counted from their
// top-left, so the pattern's top-left pixel lies at the origin and repeats across and
// down; the alpha bytes become 255. Nothing happens for an empty pattern or target.
void TilePattern(const PictureView& target, const PictureView& pattern, int32_t originX = 0,
                 int32_t originY = 0);
// The same tiling ANDed into a 32-bit target in place: each pixel's blue, green and red
// become themselves AND the pattern's, its alpha stays. What TilePattern, then an AND of
// the two pictures, would give, without the second picture. False, with the target as it
// was, when the memory of one row cannot be had.
bool AndTiledPattern(const PictureView& target, const PictureView& pattern, int32_t originX = 0,
                     int32_t originY = 0);
// Each byte of target's pixels becomes itself AND the same byte of mask; nothing unless
// both have the same size and depth.
void AndPictures(const PictureView& target, const PictureView& mask);
