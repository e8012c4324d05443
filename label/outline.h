// The outline of a label: a stroke of a given width around the coverage of its glyphs.
//
// Facts, written once:
// - A stroke w pixels wide reaches w pixels beyond the glyphs' edge, round at every
//   corner and join, as a pen of radius w run along the outline would leave it. Its
//   coverage at pixel p is the largest, over the pixels q whose centres lie nearer than
//   w + 1 to p's, of C(q) x min(1, w + 1 - |p - q|), rounded half up: whole within w,
//   one pixel of ramp beyond. A covered pixel's own area reaches half a pixel past its
//   centre, so beside a straight edge the ramp is the coverage of a pixel by the glyph
//   grown by w. C is the glyphs' coverage, so a stroke covers all the glyphs cover.
// - Coverage planes hold one byte a pixel, 0 to 255, rows top first, no padding.
#pragma once

#include <cstdint>

// The widest stroke made, in pixels.
constexpr double MaxOutlineWidth = 256;

// How many pixels a stroke of the width reaches past the coverage on each side.
int32_t OutlineReach(double width);

// The stroke coverage of a plane width x height (sized by the caller to hold the reach)
// into stroke, a plane of the same size. False when its memory cannot be had.
bool StrokeCoverage(const uint8_t* coverage, int32_t width, int32_t height, double strokeWidth,
                    uint8_t* stroke);
