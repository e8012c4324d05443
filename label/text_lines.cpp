// The placing of several lines' pictures into one (text_lines.h).
#include "label/text_lines.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "label/layers.h"

int64_t LineTop(size_t index, int32_t cellHeight, double spacing) {
  return int64_t(std::floor(double(index) * spacing * cellHeight + 0.5));
}

int64_t LineLeft(int32_t lineWidth, int32_t pictureWidth, LineAlignment align) {
  switch (align) {
    case AlignCenter:
      return (int64_t(pictureWidth) - lineWidth) / 2;
    case AlignRight:
      return int64_t(pictureWidth) - lineWidth;
    default:
      return 0;
  }
}

bool ComposeTextLines(int32_t slot, const std::vector<ImageHandle>& lines,
                      const std::vector<int32_t>& textTops, int32_t cellHeight, double spacing,
                      LineAlignment align, int64_t& width, int64_t& height) {
  // Where each line's picture starts, the first cell's top being row 0; then the picture
  // is moved down by the rows of ink above that row.
  width = 0;
  height = 0;
  std::vector<int64_t> tops;
  try {
    tops.resize(lines.size());
  } catch (const std::bad_alloc&) {
    return false;
  }
  int64_t first = 0, end = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const PixelBuffer* line = BitmapPixelBuffer(lines[i]);
    tops[i] = LineTop(i, cellHeight, spacing) - (line && i < textTops.size() ? textTops[i] : 0);
    if (line) width = std::max<int64_t>(width, line->Width);
    first = std::min(first, tops[i]);
    end = std::max(end, tops[i] + (line ? line->Height : cellHeight));
  }
  height = end - first;
  if (width < 1 || height < 1 || width > MaxImageSide || height > MaxImageSide) return false;
  const ImageHandle picture = NewPixelBitmap(int32_t(width), int32_t(height), 32);
  if (!picture) return false;
  const PixelBuffer& out = *BitmapPixelBuffer(picture);
  for (size_t i = 0; i < lines.size(); ++i) {
    const PixelBuffer* line = BitmapPixelBuffer(lines[i]);
    if (!line) continue;
    const int32_t left = int32_t(LineLeft(line->Width, out.Width, align));
    const int32_t top = int32_t(tops[i] - first);
    for (int32_t y = 0; y < line->Height; ++y)
      for (int32_t x = 0; x < line->Width; ++x)
        BlendPixelOver(PixelOf(out, left + x, top + y), PixelOf(*line, x, y));
  }
  RasterImage record{};
  record.Bitmap = picture;
  record.Width = int16_t(width);
  record.Height = int16_t(height);
  record.Depth = 32;
  record.SourceDepth = 32;
  SetImageSlot(slot, record);
  return true;
}
