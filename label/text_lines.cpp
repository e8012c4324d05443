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
                    const std::vector<LineAlignment>& aligns, PlacedLines& placed) {
  // Where each line's picture starts, the first cell's top being row 0; then the picture
  // is moved down by the rows of ink above that row.
  placed = PlacedLines{};
  placed.Tops.resize(lines.size());
  placed.Lefts.resize(lines.size());
  const auto drawn = [](const TextPictureSize& line) { return line.Width > 0 && line.Height > 0; };
  const auto box = [](const TextPictureSize& line) {
    return int32_t(int64_t(line.Width) - line.TextLeft - line.TextRight);
  };
  int64_t first = 0, end = 0;
  int32_t widestBox = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    placed.Tops[i] = LineTop(i, cellHeight, spacing) - (drawn(lines[i]) ? lines[i].TextTop : 0);
    if (drawn(lines[i])) widestBox = std::max(widestBox, box(lines[i]));
    first = std::min(first, placed.Tops[i]);
    end = std::max(end, placed.Tops[i] + (drawn(lines[i]) ? lines[i].Height : cellHeight));
  }
  for (int64_t& top : placed.Tops) top -= first;
  placed.Height = end - first;
  // The boxes aligned in the widest box's columns, then the picture's columns moved right
  // by the most ink before them.
  int64_t leftmost = 0, rightmost = widestBox;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!drawn(lines[i])) continue;
    placed.Lefts[i] = LineLeft(box(lines[i]), widestBox, aligns[i]) - lines[i].TextLeft;
    leftmost = std::min(leftmost, placed.Lefts[i]);
    rightmost = std::max(rightmost, placed.Lefts[i] + lines[i].Width);
  }
  for (int64_t& left : placed.Lefts) left -= leftmost;
  placed.Width = rightmost - leftmost;
  return placed.Width >= 1 && placed.Height >= 1 && placed.Width <= MaxImageSide &&
         placed.Height <= MaxImageSide;
}

void BlendLinePicture(const PictureView& picture, const PictureView& line, int32_t left, int32_t top) {
  for (int32_t y = 0; y < line.Height; ++y)
    for (int32_t x = 0; x < line.Width; ++x) BlendPixelOver(picture.At(left + x, top + y), line.At(x, y));
}
