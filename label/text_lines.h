// Several lines of text in one picture: each line is a picture drawn alone, placed one
// under the other.
//
// Facts, written once:
// - Line i (counting from 0) has its cell's top round(i x spacing x cell) rows below the
//   first line's, halves up, the cell being the font's cell height; an empty line draws
//   nothing but keeps its place and its cell. A line's picture may hold rows of ink above
//   its cell (its text top): the picture lies that much higher.
// - The lines are aligned by their boxes, each line's width without the ink before or past
//   it: a box lies at the left of the widest box, in the middle ((widest - box) / 2,
//   rounded down) or at the right. The picture is as wide as the widest box grown on each
//   side by the most ink any line reaches past that side, so lines whose ink fits their
//   boxes give the picture they always did. It reaches from the highest line's top (the
//   first cell's top, or higher for ink above) to the lowest line's bottom. Lines that
//   overlap are blended source-over, a later line over an earlier one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/picture.h"
#include "label/text_picture.h"

// Left, center and right are where a line lies; start, end and justify are resolved to
// one of them for each line by its paragraph (wrapped_lines.h).
enum LineAlignment { AlignLeft, AlignCenter, AlignRight, AlignStart, AlignEnd, AlignJustify };

// The largest line spacing accepted, in cells.
constexpr double MaxLineSpacing = 64;

// The top of line index in a picture of lines spacing cells apart.
int64_t LineTop(size_t index, int32_t cellHeight, double spacing);

// The left edge of a line lineWidth wide in a picture pictureWidth wide.
int64_t LineLeft(int32_t lineWidth, int32_t pictureWidth, LineAlignment align);

// Where the lines' pictures lie in the label's picture, and its size.
struct PlacedLines {
  int64_t Width = 0;
  int64_t Height = 0;
  std::vector<int64_t> Tops;   // the top row of each line's picture in the label's
  std::vector<int64_t> Lefts;  // and its left column
};

// Places lines of the picture sizes given (0 by 0 for an empty line, which draws nothing
// but keeps its place and its cell), each aligned as aligns says (left, center or right,
// one for each line). False, with the size still set, when every line is empty or the
// picture would be larger than MaxImageSide on a side. May throw std::bad_alloc.
bool PlaceTextLines(const std::vector<TextPictureSize>& lines, int32_t cellHeight, double spacing,
                    const std::vector<LineAlignment>& aligns, PlacedLines& placed);

// Blends a line's 32-bit picture source-over into the label's at (left, top).
void BlendLinePicture(const PictureView& picture, const PictureView& line, int32_t left, int32_t top);
