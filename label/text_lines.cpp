// The placing of several lines' pictures into one (text_lines.h).
#include "label/text_lines.h"

#include <algorithm>
#include <cmath>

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

bool PlaceTextLines(const std::vector<TextPictureSize>& lines, int32_t cellHeight, double spacing,
                    PlacedLines& placed) {
  // Where each line's picture starts, the first cell's top being row 0; then the picture
  // is moved down by the rows of ink above that row.
  placed = PlacedLines{};
  placed.Tops.resize(lines.size());
  int64_t first = 0, end = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const bool drawn = lines[i].Width > 0 && lines[i].Height > 0;
    placed.Tops[i] = LineTop(i, cellHeight, spacing) - (drawn ? lines[i].TextTop : 0);
    if (drawn) placed.Width = std::max<int64_t>(placed.Width, lines[i].Width);
    first = std::min(first, placed.Tops[i]);
    end = std::max(end, placed.Tops[i] + (drawn ? lines[i].Height : cellHeight));
  }
  for (int64_t& top : placed.Tops) top -= first;
  placed.Height = end - first;
  return placed.Width >= 1 && placed.Height >= 1 && placed.Width <= MaxImageSide &&
         placed.Height <= MaxImageSide;
}

void BlendLinePicture(const PictureView& picture, const PictureView& line, int32_t left, int32_t top) {
  for (int32_t y = 0; y < line.Height; ++y)
    for (int32_t x = 0; x < line.Width; ++x) BlendPixelOver(picture.At(left + x, top + y), line.At(x, y));
}
