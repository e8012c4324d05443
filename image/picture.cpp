// The picture type and the drawing operations (the layout is described in picture.h).
//
// Facts used here:
// - Pixel memory is sized in 64-bit arithmetic: the largest buffer, 32767 x 32767 x 4
//   bytes, does not fit in 32 bits.
// - Blending divides by 255 and truncates, exactly as written at each operation.
// - Clipping is done in 64 bits, so no position or size can overflow a sum.
#include "image/picture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace {

// Mode bits under which ReadPixel on a 32-bit target reports the alpha byte.
constexpr uint32_t AlphaReadModeBits = 8 | 16 | 32 | 128 | 256;
constexpr uint32_t OpaqueAlphaBits = 0xFF000000u;
constexpr uint8_t OpaqueAlpha = 255;

// A span [start, start + length) clipped to [0, limit). False when nothing is left.
bool ClipSpan(int64_t start, int64_t length, int32_t limit, int32_t& first, int32_t& end) {
  const int64_t lo = start < 0 ? 0 : start;
  const int64_t hi = start + length > limit ? limit : start + length;
  if (lo >= hi) return false;
  first = int32_t(lo);
  end = int32_t(hi);
  return true;
}

// a mod b for b > 0, never negative.
int32_t Wrap(int64_t a, int32_t b) {
  const int64_t r = a % b;
  return int32_t(r < 0 ? r + b : r);
}

// Fills every pixel of a fresh picture with the background; one row is built and copied,
// so a large picture costs one pass of memory writes.
void FillBackground(const PictureView& view, ColourValue background) {
  uint8_t* first = view.Pixels;
  const uint8_t pixel[4] = {uint8_t(BlueOf(background)), uint8_t(GreenOf(background)),
                            uint8_t(RedOf(background)), uint8_t(AlphaOf(background))};
  for (int32_t x = 0; x < view.Width; ++x)
    std::memcpy(first + size_t(x) * size_t(view.BytesPerPixel), pixel, size_t(view.BytesPerPixel));
  for (int32_t y = 1; y < view.Height; ++y)
    std::memcpy(first + size_t(y) * size_t(view.Pitch), first, size_t(view.Pitch));
}

// Row y of a 32-bit target tiled with the pattern (blue, green, red, 255) into row, which
// holds 4 x width bytes: its first period pixel by pixel, then doubled until it is full,
// each copy a whole number of periods.
void TileRow(const PictureView& pattern, int32_t originX, int32_t originY, int32_t y,
             int32_t width, uint8_t* row) {
  const uint8_t* source = pattern.At(0, Wrap(int64_t(y) - originY, pattern.Height));
  const int32_t phase = Wrap(-int64_t(originX), pattern.Width);
  const int32_t firstRun = std::min(pattern.Width, width);
  const size_t sourceBytes = size_t(pattern.BytesPerPixel);
  for (int32_t x = 0; x < firstRun; ++x) {
    const uint8_t* s = source + size_t(Wrap(int64_t(phase) + x, pattern.Width)) * sourceBytes;
    uint8_t* d = row + 4 * size_t(x);
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
    d[3] = OpaqueAlpha;
  }
  const size_t rowBytes = 4 * size_t(width);
  size_t done = 4 * size_t(firstRun);
  while (done < rowBytes) {
    const size_t n = std::min(done, rowBytes - done);
    std::memcpy(row + done, row, n);
    done += n;
  }
}

// n bytes of target become themselves AND those of mask, eight at a time where they can.
void AndBytes(uint8_t* target, const uint8_t* mask, size_t n) {
  size_t i = 0;
  for (; i + sizeof(uint64_t) <= n; i += sizeof(uint64_t)) {
    uint64_t t, m;
    std::memcpy(&t, target + i, sizeof t);
    std::memcpy(&m, mask + i, sizeof m);
    t &= m;
    std::memcpy(target + i, &t, sizeof t);
  }
  for (; i < n; ++i) target[i] &= mask[i];
}

}  // namespace

ColourValue MakeRGBA(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  return r + g * 256u + b * 65536u + a * 16777216u;
}

uint32_t RedOf(ColourValue c) { return c & 255; }
uint32_t GreenOf(ColourValue c) { return (c >> 8) & 255; }
uint32_t BlueOf(ColourValue c) { return (c >> 16) & 255; }
uint32_t AlphaOf(ColourValue c) { return (c >> 24) & 255; }

int32_t PitchFor(int32_t width, int32_t bytesPerPixel) {
  return bytesPerPixel == 4 ? 4 * width : (3 * width + 3) / 4 * 4;
}

bool PictureView::Drawable() const {
  return Pixels && Width >= 1 && Height >= 1 && (BytesPerPixel == 3 || BytesPerPixel == 4) &&
         int64_t(Pitch) >= int64_t(Width) * BytesPerPixel;
}

PictureView CanvasView(uint8_t* canvasPixels) {
  if (!canvasPixels) return PictureView{};
  return PictureView{canvasPixels, CanvasWidth, CanvasHeight, CanvasPitch, 3};
}

const char* PictureFailureText(PictureFailure failure) {
  switch (failure) {
    case PictureFailure::None: return "";
    case PictureFailure::BadSize: return "no picture has that size or depth";
    case PictureFailure::TooLarge: return "more than 32767 pixels on a side";
    case PictureFailure::NoMemory: return "out of memory";
  }
  return "";
}
static_assert(MaxImageSide == 32767, "PictureFailureText names the limit");

Picture::~Picture() { std::free(Pixels_); }

Picture::Picture(Picture&& other) noexcept
    : Pixels_(std::exchange(other.Pixels_, nullptr)),
      Width_(std::exchange(other.Width_, 0)),
      Height_(std::exchange(other.Height_, 0)),
      Pitch_(std::exchange(other.Pitch_, 0)),
      BytesPerPixel_(std::exchange(other.BytesPerPixel_, 0)) {}

Picture& Picture::operator=(Picture&& other) noexcept {
  if (this != &other) {
    std::free(Pixels_);
    Pixels_ = std::exchange(other.Pixels_, nullptr);
    Width_ = std::exchange(other.Width_, 0);
    Height_ = std::exchange(other.Height_, 0);
    Pitch_ = std::exchange(other.Pitch_, 0);
    BytesPerPixel_ = std::exchange(other.BytesPerPixel_, 0);
  }
  return *this;
}

MadePicture NewPicture(int32_t width, int32_t height, int32_t bitsPerPixel) {
  MadePicture made;
  if (width < 1 || height < 1 || (bitsPerPixel != 24 && bitsPerPixel != 32)) {
    made.Failure = PictureFailure::BadSize;
    return made;
  }
  if (width > MaxImageSide || height > MaxImageSide) {
    made.Failure = PictureFailure::TooLarge;
    return made;
  }
  const int32_t bytesPerPixel = bitsPerPixel / 8;
  const int32_t pitch = PitchFor(width, bytesPerPixel);
  const uint64_t size = uint64_t(pitch) * uint64_t(height);
  uint8_t* pixels = size > SIZE_MAX ? nullptr : static_cast<uint8_t*>(std::calloc(size_t(size), 1));
  if (!pixels) {
    made.Failure = PictureFailure::NoMemory;
    return made;
  }
  Picture& p = made.Image;
  p.Pixels_ = pixels;
  p.Width_ = width;
  p.Height_ = height;
  p.Pitch_ = pitch;
  p.BytesPerPixel_ = bytesPerPixel;
  return made;
}

MadePicture CreatePicture(int32_t width, int32_t height, int32_t depth, ColourValue background) {
  if (depth == 32)
    background = background == TransparentBackground ? 0 : background | OpaqueAlphaBits;
  const int32_t bitsPerPixel = depth == 32 ? 32 : (depth >= 1 && depth <= 24 ? 24 : 0);
  if (!bitsPerPixel) {
    MadePicture refused;
    refused.Failure = PictureFailure::BadSize;
    return refused;
  }
  MadePicture made = NewPicture(width, height, bitsPerPixel);
  // The fresh memory is all zero already: a black or transparent picture needs no fill.
  const ColourValue visible = bitsPerPixel == 32 ? background : background & 0x00FFFFFFu;
  if (made && visible) FillBackground(made.Image.View(), background);
  return made;
}

MadePicture CopyPicture(const Picture& picture) {
  if (picture.Empty()) return MadePicture{};
  MadePicture copy = NewPicture(picture.Width(), picture.Height(), picture.Depth());
  if (copy) std::memcpy(copy.Image.Pixels(), picture.Pixels(), picture.Bytes());
  return copy;
}

ColourValue ReadPixel(const PictureView& target, uint32_t mode, int32_t x, int32_t y) {
  if (!target.Drawable() || x < 0 || y < 0 || x >= target.Width || y >= target.Height) return 0;
  const uint8_t* p = target.At(x, y);
  ColourValue c = MakeRGBA(p[2], p[1], p[0], 0);
  if (target.BytesPerPixel == 4 && (mode & AlphaReadModeBits)) c |= ColourValue(p[3]) << 24;
  return c;
}

void FillBox(const PictureView& target, uint32_t mode, int32_t x, int32_t y, int32_t width,
             int32_t height, ColourValue colour) {
  if (!target.Drawable()) return;
  const PictureView& t = target;
  // One pixel inside the target, as the rendering fills every pixel of a text picture:
  // the same bytes as the general path below, without its clipping.
  if (width == 1 && height == 1 && x >= 0 && y >= 0 && x < t.Width && y < t.Height) {
    uint8_t* p = t.At(x, y);
    if (mode & DrawAlphaChannel) {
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
  uint8_t* firstRow = t.At(x0, y1 - 1);
  const int32_t rows = y1 - y0;

  if (mode & DrawAlphaChannel) {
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

void DrawImageWithAlpha(const PictureView& target, const PictureView& image, int32_t x,
                        int32_t y) {
  if (!target.Drawable() || !image.Drawable()) return;
  const PictureView& t = target;
  int32_t x0, x1, y0, y1;
  if (!ClipSpan(x, image.Width, t.Width, x0, x1) || !ClipSpan(y, image.Height, t.Height, y0, y1))
    return;
  const int32_t sbpp = image.BytesPerPixel, tbpp = t.BytesPerPixel;
  // The image's column and row under the clipped box's top-left corner.
  const int32_t sx = int32_t(int64_t(x0) - x), sy = int32_t(int64_t(y0) - y);
  const int32_t columns = x1 - x0;
  for (int32_t row = 0; row < y1 - y0; ++row) {
    const uint8_t* s = image.At(sx, sy + row);
    uint8_t* d = t.At(x0, y0 + row);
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

void TilePattern(const PictureView& target, const PictureView& pattern, int32_t originX,
                 int32_t originY) {
  if (!target.Drawable() || target.BytesPerPixel != 4 || !pattern.Drawable()) return;
  for (int32_t y = 0; y < target.Height; ++y) {
    // Rows repeat with the pattern's height; that row is already done.
    if (y >= pattern.Height)
      std::memcpy(target.At(0, y), target.At(0, y - pattern.Height), 4 * size_t(target.Width));
    else
      TileRow(pattern, originX, originY, y, target.Width, target.At(0, y));
  }
}

bool AndTiledPattern(const PictureView& target, const PictureView& pattern, int32_t originX,
                     int32_t originY) {
  if (!target.Drawable() || target.BytesPerPixel != 4 || !pattern.Drawable()) return true;
  // One tiled row at a time: the memory of a row, not of a second picture.
  uint8_t* row = static_cast<uint8_t*>(std::malloc(4 * size_t(target.Width)));
  if (!row) return false;
  for (int32_t y = 0; y < target.Height; ++y) {
    TileRow(pattern, originX, originY, y, target.Width, row);
    AndBytes(target.At(0, y), row, 4 * size_t(target.Width));
  }
  std::free(row);
  return true;
}

void AndPictures(const PictureView& target, const PictureView& mask) {
  if (!target.Drawable() || !mask.Drawable()) return;
  if (target.Width != mask.Width || target.Height != mask.Height ||
      target.BytesPerPixel != mask.BytesPerPixel || target.Pitch != mask.Pitch)
    return;
  AndBytes(target.Pixels, mask.Pixels, size_t(target.Pitch) * size_t(target.Height));
}
