// Several lines of text in one picture: each line is a picture drawn alone, placed one
// under the other.
//
// Facts, written once:
// - Line i (counting from 0) has its cell's top round(i x spacing x cell) rows below the
//   first line's, halves up, the cell being the font's cell height; an empty line draws
//   nothing but keeps its place and its cell. A line's picture may hold rows of ink above
//   its cell (its text top): the picture lies that much higher.
// - The picture is as wide as the widest line and reaches from the highest line's top
//   (the first cell's top, or higher for ink above) to the lowest line's bottom.
//   A line lies at the left, in the middle ((picture - line) / 2, rounded down) or at the
//   right; lines that overlap are blended source-over, a later line over an earlier one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/image_model.h"

enum LineAlignment { AlignLeft, AlignCenter, AlignRight };

// The largest line spacing accepted, in cells.
constexpr double MaxLineSpacing = 64;

// The top of line index in a picture of lines spacing cells apart.
int64_t LineTop(size_t index, int32_t cellHeight, double spacing);

// The left edge of a line lineWidth wide in a picture pictureWidth wide.
int64_t LineLeft(int32_t lineWidth, int32_t pictureWidth, LineAlignment align);

// Puts the lines' 32-bit pictures (0 for an empty line), each with the rows of its picture
// above its cell's top in textTops, into slot as one 32-bit picture of width x height,
// which are set also when it cannot be made. False, with the slot untouched, when every
// line is empty, the picture would be larger than MaxImageSide on a side, or its memory
// cannot be had.
bool ComposeTextLines(int32_t slot, const std::vector<ImageHandle>& lines,
                      const std::vector<int32_t>& textTops, int32_t cellHeight, double spacing,
                      LineAlignment align, int64_t& width, int64_t& height);
