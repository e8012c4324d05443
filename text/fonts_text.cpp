// Fonts, laid-out texts and the drawing of text (the interface is described in
// fonts_text.h).
//
// Facts used here:
// - The text raster of a drawing: 24 bits per pixel (blue, green, red), top row first,
//   rows of exactly 3 x its width bytes, as wide as the target and as high as the text's
//   ink rows, cell and all.
// - Coverage K = (r + g + b) x Af / 765; blends divide and truncate as written at
//   BlendTextPixel.
#include "text/fonts_text.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "text/font_rasteriser.h"
#include "text/text_layout.h"

namespace {

constexpr int32_t PointsPerInch = 72;
constexpr int32_t RasterBytesPerPixel = 3;
constexpr int32_t ColourBytesPerPixel = 4;  // premultiplied blue, green, red, alpha
constexpr char OverhangProbeText[] = "H";
constexpr uint32_t FullCoverageSum = 3 * 255;
constexpr char FaceIndexSuffix[] = ":index=";
constexpr char FileProperty[] = "file=";
constexpr char FontFileExtensions[][5] = {".ttf", ".otf", ".ttc", ".otc"};

TextRasterView RasterView(std::vector<uint8_t>& pixels, int32_t width, int32_t height) {
  return TextRasterView{pixels.empty() ? nullptr : pixels.data(), width, height,
                        RasterBytesPerPixel * width};
}

// a x b / c in 64 bits, rounded halves away from zero; c is not 0.
int64_t MulDiv64(int32_t a, int32_t b, int32_t c) {
  const int64_t product = int64_t(a) * b;
  const bool negative = (product < 0) != (c < 0);
  const uint64_t magnitude = product < 0 ? uint64_t(0) - uint64_t(product) : uint64_t(product);
  const uint64_t divisor = c < 0 ? uint64_t(0) - uint64_t(int64_t(c)) : uint64_t(c);
  const uint64_t quotient = (2 * magnitude + divisor) / (2 * divisor);
  return negative ? -int64_t(quotient) : int64_t(quotient);
}

// The pixels an italic font's ink reaches past the advance of "H": "H" is drawn without
// antialiasing into a black raster twice its advance wide, and the rightmost column with
// a lit pixel in the cell's rows counts. Only those rows are scanned, so the raster is
// made one cell high. 0 for an upright font.
int32_t ItalicOverhangOf(const RasterFont* font) {
  if (!RasterFontIsItalic(font)) return 0;
  TextLine probe;
  if (!LayOutText(font, OverhangProbeText, probe)) return 0;
  const int32_t cx = int32_t(std::min<int64_t>(probe.Width, INT32_MAX));
  const int32_t cy = RasterFontCellHeight(font);
  if (cx < 1 || cy < 1 || cx > INT32_MAX / (2 * RasterBytesPerPixel)) return 0;
  const int32_t width = 2 * cx;
  std::vector<uint8_t> pixels;
  try {
    pixels.assign(size_t(RasterBytesPerPixel) * size_t(width) * size_t(cy), 0);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  const TextRasterView view = RasterView(pixels, width, cy);
  RasteriseLine(font, probe, 0, 0, 0, 0, view);
  for (int32_t n = width - 1; n >= 0; --n)
    for (int32_t row = 0; row < cy; ++row) {
      const uint8_t* p = view.Pixels + size_t(row) * size_t(view.Pitch) + size_t(n) * 3;
      if (p[0] | p[1] | p[2]) return n - cx + 2;
    }
  return 0;
}

// How many of the n raster pixels from p on are unlit (all three bytes 0) before the
// first lit one; eight pixels (three 64-bit words) are tested at once where they can be.
int64_t UnlitRun(const uint8_t* p, int64_t n) {
  constexpr int64_t Block = 8;
  int64_t k = 0;
  for (uint64_t w[3]; k + Block <= n; k += Block) {
    std::memcpy(w, p + size_t(k) * RasterBytesPerPixel, sizeof w);
    if (w[0] | w[1] | w[2]) break;
  }
  for (; k < n; ++k) {
    const uint8_t* q = p + size_t(k) * RasterBytesPerPixel;
    if (q[0] | q[1] | q[2]) break;
  }
  return k;
}

// Paints the raster's rows [first, end) black.
void ClearRasterRows(const TextRasterView& raster, int64_t first, int64_t end) {
  first = std::max<int64_t>(first, 0);
  end = std::min<int64_t>(end, raster.Height);
  if (first < end)
    std::fill(raster.Pixels + size_t(first) * size_t(raster.Pitch),
              raster.Pixels + size_t(end) * size_t(raster.Pitch), uint8_t(0));
}

// A text laid out in a font with its overhang, and the extra advances when there are
// any; measures 0 when it cannot be laid out (but the cell height of a non-empty text is
// the font's whatever the layout).
LaidOutText LayOutWith(const RasterFont* font, int32_t overhang, const std::string& text,
                       const std::vector<ExtraAdvance>& extras, TextDirection direction) {
  LaidOutText laid;
  laid.Overhang = overhang;
  if (!font || text.empty()) return laid;
  laid.Height = RasterFontCellHeight(font);
  bool placed = false;
  if (extras.empty() && direction == TextDirection::FirstStrong) {
    placed = LayOutText(font, text, laid.Line, RasterFontLayout(font));
  } else {
    TextLayoutOptions options = RasterFontLayout(font);
    options.ExtraAdvances = extras;
    options.Direction = direction;
    placed = LayOutText(font, text, laid.Line, options);
  }
  if (!placed) return laid;
  laid.Font = font;
  laid.Width = int32_t(std::clamp<int64_t>(int64_t(overhang) + laid.Line.Width, INT32_MIN, INT32_MAX));
  const LineInk ink = MeasureLineInk(font, laid.Line, laid.Width);
  laid.InkAbove = ink.Above;
  laid.InkBelow = ink.Below;
  laid.InkLeft = ink.Left;
  laid.InkRight = ink.Right;
  return laid;
}

// The rows a laid-out text is rasterised in: its ink above, its cell, its ink below.
int64_t RasterRowsOf(const LaidOutText& text) {
  return int64_t(text.InkAbove) + text.Height + text.InkBelow;
}

// The target columns [Begin, End) a laid-out text with its cell's left edge at x is drawn
// in: from its ink before the edge to its advance (plus a positive overhang) or its width
// and its ink past that, whichever reaches further. Text whose ink lies inside its box
// keeps the advance's columns.
struct DrawnColumns {
  int64_t Begin = 0;
  int64_t End = 0;
};
DrawnColumns DrawnColumnsOf(const LaidOutText& text, int32_t x) {
  const int64_t advance = int64_t(text.Line.Width) + std::max(text.Overhang, 0);
  const int64_t inked = int64_t(text.Width) + text.InkRight;
  return DrawnColumns{int64_t(x) - text.InkLeft, int64_t(x) + std::max(advance, inked)};
}

// DrawTextAt with the raster given, at least RasterRowsOf(text) rows high and as wide as
// the target: rasterised white on black there, then blended onto the target.
int32_t DrawInRaster(const PictureView& t, uint32_t mode, const LaidOutText& text, int32_t x,
                     int32_t y, ColourValue front, bool colourApart, const TextRasterView& raster) {
  const int32_t above = text.InkAbove;
  const int64_t cell = text.Height;
  const int32_t overhang = text.Overhang;
  if (overhang > 0 || text.InkLeft > 0 || text.InkRight > 0)
    std::fill(raster.Pixels, raster.Pixels + size_t(raster.Height) * size_t(raster.Pitch), uint8_t(0));
  ClearRasterRows(raster, 0, above);
  ClearRasterRows(raster, above + cell, RasterRowsOf(text));
  const int64_t cy = std::min<int64_t>(RasterRowsOf(text), raster.Height);
  // Raster column j lands on target column left + j: the raster starts at the first
  // column drawn, or at the target's first when that lies further right, and the cell's
  // left edge lies m columns into it (m < 0 when the edge lies left of the target).
  const DrawnColumns columns = DrawnColumnsOf(text, x);
  const int64_t left = std::max<int64_t>(columns.Begin, 0);
  const int64_t m = int64_t(x) - left;
  int64_t cx = RasteriseLine(text.Font, text.Line, m, above, 1, colourApart ? 1 : 0, raster);
  if (overhang > 0) cx += overhang;
  const int64_t j1 = std::min({columns.End - left, int64_t(raster.Width), int64_t(t.Width) - left});
  // Raster row i lands on target row top + i.
  const int64_t top = int64_t(y) - above;
  const int64_t i0 = std::max<int64_t>(0, -top);
  const int64_t i1 = std::min(cy, int64_t(t.Height) - top);
  for (int64_t i = i0; i < i1; ++i) {
    const uint8_t* source = raster.Pixels + size_t(i) * size_t(raster.Pitch);
    uint8_t* row = t.Pixels + size_t(t.Height - 1 - (top + i)) * size_t(t.Pitch);
    for (int64_t j = 0; j < j1; ++j) {
      // Unlit pixels, most of a line, leave the target as it is.
      j += UnlitRun(source + size_t(j) * RasterBytesPerPixel, j1 - j);
      if (j >= j1) break;
      BlendTextPixel(row + size_t(left + j) * size_t(t.BytesPerPixel), t.BytesPerPixel, mode,
                     source + size_t(j) * RasterBytesPerPixel, front);
    }
  }
  return int32_t(std::clamp<int64_t>(int64_t(x) + cx, INT32_MIN, INT32_MAX));
}

}  // namespace

// As the Windows call of the same name: -1 when c is 0 or the result does not fit.
int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
  if (c == 0) return -1;
  const int64_t r = MulDiv64(a, b, c);
  return r < INT32_MIN || r > INT32_MAX ? -1 : int32_t(r);
}

namespace {

// How a --font text asks for a font.
enum FontRequestKind { FontByName, FontByPattern, FontByFile };

struct FontRequest {
  FontRequestKind Kind = FontByName;
  std::string File;
  int32_t Index = 0;
};

bool EndsInFontExtension(const std::string& text) {
  for (const char* extension : FontFileExtensions) {
    const size_t length = std::strlen(extension);
    if (text.size() >= length && strcasecmp(text.c_str() + text.size() - length, extension) == 0)
      return true;
  }
  return false;
}

// A file when the text, less a "file=" before it (as fontconfig writes a face's file,
// unless the text as it stands names a file) and a ":index=N" at its end, ends in a font
// file's extension or holds a "/", and either names a file or holds no colon (such a file
// that is missing then fails to load); else a pattern when it holds a colon; else a face
// name, whatever files the working folder holds, so a bare name keeps the window's rule.
FontRequest ClassifyFontRequest(const std::string& given) {
  FontRequest request;
  struct stat info;
  const bool givenIsFile = stat(given.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
  const std::string text =
      !givenIsFile && given.rfind(FileProperty, 0) == 0 ? given.substr(std::strlen(FileProperty)) : given;
  request.File = text;
  const size_t suffix = text.rfind(FaceIndexSuffix);
  if (suffix != std::string::npos) {
    const std::string digits = text.substr(suffix + std::char_traits<char>::length(FaceIndexSuffix));
    if (!digits.empty() && digits.size() <= 5 &&
        std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      request.File = text.substr(0, suffix);
      request.Index = std::stoi(digits);
    }
  }
  const bool exists = stat(request.File.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
  const bool looksLikeFile =
      EndsInFontExtension(request.File) || request.File.find('/') != std::string::npos;
  if (looksLikeFile && (exists || request.File.find(':') == std::string::npos)) {
    request.Kind = FontByFile;
  } else {
    request.Kind = given.find(':') != std::string::npos ? FontByPattern : FontByName;
  }
  return request;
}

// Makes a font from a size in points at dpi with make(height in pixels). Heights
// beyond what the rasteriser makes (about 1536 points at 96 dpi) give none; the height is
// worked out in 64 bits so a size in the millions of points cannot wrap into a small one.
template <typename Make>
RasterFont* MakeRasterFontAt(int32_t size, int32_t dpi, Make make) {
  const int64_t height = -MulDiv64(size, dpi, PointsPerInch);
  if (height > MaxFontPixelHeight || height < -MaxFontPixelHeight) return nullptr;
  return make(WholePixelHeight(int32_t(height)));
}

// The maker of a --font request's font at a height.
auto RequestedFontMaker(const std::string& font) {
  const FontRequest request = ClassifyFontRequest(font);
  return [request, font](FontHeight26 height) {
    if (request.Kind == FontByName) return CreateRasterFont(font, height);
    return request.Kind == FontByFile ? CreateRasterFontFromFile(request.File, request.Index, height)
                                      : CreateRasterFontFromPattern(font, height);
  };
}

}  // namespace

// The height of a size, size x dpi / 72 rounded half away from zero, stays within
// MaxFontPixelHeight exactly while |size| x dpi < 72 x MaxFontPixelHeight + 36.
int32_t LargestFontSize(int32_t dpi) {
  return int32_t((int64_t(MaxFontPixelHeight) * PointsPerInch + PointsPerInch / 2 - 1) / dpi);
}

Font MakeFont(const std::string& face, int32_t size, int32_t dpi) {
  return Font::Adopt(MakeRasterFontAt(size, dpi, [&](FontHeight26 height) { return CreateRasterFont(face, height); }));
}

Font MakeRequestedFont(const std::string& font, int32_t size, int32_t dpi) {
  return Font::Adopt(MakeRasterFontAt(size, dpi, RequestedFontMaker(font)));
}

Font MakeRequestedFont(const std::string& font, const FontSize& size) {
  return Font::Adopt(RequestedFontMaker(font)(FontHeight26{FontHeightRequest26Dot6(size)}));
}

Font Font::Adopt(RasterFont* font) {
  Font made;
  made.Raster_ = font;
  made.Overhang_ = font ? ItalicOverhangOf(font) : 0;
  return made;
}

Font::~Font() {
  if (Raster_) ReleaseRasterFont(Raster_);
}

Font::Font(Font&& other) noexcept
    : Raster_(std::exchange(other.Raster_, nullptr)), Overhang_(std::exchange(other.Overhang_, 0)) {}

Font& Font::operator=(Font&& other) noexcept {
  if (this != &other) {
    if (Raster_) ReleaseRasterFont(Raster_);
    Raster_ = std::exchange(other.Raster_, nullptr);
    Overhang_ = std::exchange(other.Overhang_, 0);
  }
  return *this;
}

int32_t Font::CellHeight() const { return Raster_ ? RasterFontCellHeight(Raster_) : 0; }

void Font::SetLayout(const TextLayoutOptions& options) {
  if (Raster_) SetRasterFontLayout(Raster_, options);
}

std::string Font::Substitute() const { return RasterFontSubstitute(Raster_); }

bool Font::SubstituteIsStandIn() const { return RasterFontSubstituteIsStandIn(Raster_); }

LaidOutText LayOutLine(const Font& font, const std::string& text, const std::vector<ExtraAdvance>& extras,
                       TextDirection direction) {
  return LayOutWith(font.Raster(), font.ItalicOverhang(), text, extras, direction);
}

int64_t TextAdvance(const Font& font, const std::string& text, TextDirection direction) {
  if (!font) return 0;
  TextLayoutOptions options = RasterFontLayout(font.Raster());
  options.Direction = direction;
  TextLine line;
  return LayOutText(font.Raster(), text, line, options) ? line.Width : 0;
}

// One pixel of text: K = (r + g + b) x Af / 765; nothing when K is 0. In the alpha-blend
// mode on a 32-bit target each colour channel becomes F where the target alpha D is 0,
// else (T x (255 - K) x D + F x K x 255) / ((255 - K) x D + K x 255), and D becomes
// ((255 - K) x D + K x 255) / 255. Anywhere else the target counts as opaque (D = 255,
// which makes the channel (T x (255 - K) + F x K) / 255) and an alpha byte is kept.
void BlendTextPixel(uint8_t* pixel, int32_t bytesPerPixel, uint32_t mode,
                    const uint8_t* rasterPixel, ColourValue front) {
  const uint32_t k = (uint32_t(rasterPixel[0]) + rasterPixel[1] + rasterPixel[2]) *
                     AlphaOf(front) / FullCoverageSum;
  if (k == 0) return;
  const bool withAlpha = bytesPerPixel == 4 && (mode & DrawAlphaBlend);
  const uint32_t d = withAlpha ? pixel[3] : 255;
  const uint32_t frontChannels[3] = {BlueOf(front), GreenOf(front), RedOf(front)};
  const uint32_t weight = (255 - k) * d + k * 255;
  for (int c = 0; c < 3; ++c) {
    pixel[c] = d == 0 ? uint8_t(frontChannels[c])
                      : uint8_t((pixel[c] * (255 - k) * d + frontChannels[c] * k * 255) / weight);
  }
  if (withAlpha) pixel[3] = uint8_t(weight / 255);
}

int32_t DrawTextAt(const PictureView& target, uint32_t mode, const LaidOutText& text, int32_t x,
                   int32_t y, ColourValue front, ColourValue /*back*/, bool colourApart) {
  if (!text.Font || !target.Drawable()) return x;
  const int64_t rows = RasterRowsOf(text);
  if (rows < 1 || rows > INT32_MAX) return x;
  std::vector<uint8_t> pixels;
  try {
    pixels.assign(size_t(RasterBytesPerPixel) * size_t(target.Width) * size_t(rows), 0);
  } catch (const std::bad_alloc&) {
    return x;
  }
  return DrawInRaster(target, mode, text, x, y, front, colourApart,
                      RasterView(pixels, target.Width, int32_t(rows)));
}

// A premultiplied colour pixel (blue, green, red, alpha) over a target pixel, source over:
// on a 32-bit target with alpha D and straight colours T, a source of alpha A and
// premultiplied colours P gives alpha (A x 255 + D x (255 - A)) / 255 and colours
// (P x 255 x 255 + T x D x (255 - A)) / (A x 255 + D x (255 - A)), each rounded to the
// nearest; a 3-byte target counts as opaque. Nothing changes where A is 0.
void BlendColourPixel(uint8_t* pixel, int32_t bytesPerPixel, const uint8_t* colour) {
  const uint32_t a = colour[3];
  if (a == 0) return;
  const uint32_t d = bytesPerPixel == 4 ? pixel[3] : 255;
  const uint64_t weight = uint64_t(a) * 255 + uint64_t(d) * (255 - a);  // alpha x 255
  for (int c = 0; c < 3; ++c) {
    const uint64_t value = uint64_t(colour[c]) * 255 * 255 + uint64_t(pixel[c]) * d * (255 - a);
    pixel[c] = uint8_t(std::min<uint64_t>((value + weight / 2) / weight, 255));
  }
  if (bytesPerPixel == 4) pixel[3] = uint8_t((weight + 127) / 255);
}

// Draws the colour glyphs of a text in their own colours over what the target holds,
// the cell's top-left at (x, y), within the columns DrawTextAt blends and the rows of the
// cell and its ink, clipped to the target.
void DrawColourGlyphsAt(const PictureView& t, const LaidOutText& text, int32_t x, int32_t y) {
  if (!text.Font || !t.Drawable() || !LineHasColourGlyphs(text.Line)) return;
  const DrawnColumns columns = DrawnColumnsOf(text, x);
  const int64_t x0 = std::max<int64_t>(columns.Begin, 0), x1 = std::min<int64_t>(columns.End, t.Width);
  const int64_t y0 = std::max<int64_t>(int64_t(y) - text.InkAbove, 0);
  const int64_t y1 = std::min<int64_t>(int64_t(y) + text.Height + text.InkBelow, t.Height);
  if (x0 >= x1 || y0 >= y1) return;
  std::vector<uint8_t> pixels;
  try {
    pixels.assign(size_t(x1 - x0) * size_t(y1 - y0) * ColourBytesPerPixel, 0);
  } catch (const std::bad_alloc&) {
    return;
  }
  const TextRasterView raster{pixels.data(), int32_t(x1 - x0), int32_t(y1 - y0),
                              int32_t(x1 - x0) * ColourBytesPerPixel};
  RasteriseLineColour(text.Font, text.Line, int64_t(x) - x0, int64_t(y) - y0, raster);
  for (int64_t i = 0; i < raster.Height; ++i) {
    const uint8_t* source = raster.Pixels + size_t(i) * size_t(raster.Pitch);
    uint8_t* row = t.Pixels + size_t(t.Height - 1 - (y0 + i)) * size_t(t.Pitch);
    for (int64_t j = 0; j < raster.Width; ++j)
      BlendColourPixel(row + size_t(x0 + j) * size_t(t.BytesPerPixel), t.BytesPerPixel,
                       source + size_t(j) * ColourBytesPerPixel);
  }
}

