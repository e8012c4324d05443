// The shadow of a label: its coverage blurred by a Gaussian, in cost independent of the
// radius.
//
// Facts, written once:
// - A blur of radius r is a Gaussian of standard deviation s = r / 2 (a blur radius as
//   style sheets give it), made as the SVG filter effects' feGaussianBlur approximates
//   one: d = floor(s x 3 x sqrt(2 x pi) / 4 + 0.5); for an odd d three box blurs of d
//   pixels centred on the pixel; for an even d two of d pixels, the first over
//   [x - d/2, x + d/2 - 1], the second over [x - d/2 + 1, x + d/2], then one of d + 1
//   centred. The boxes run along the rows, then the same along the columns.
// - The sums are exact integers; a pixel's value is its sum over the product of the six
//   box lengths, rounded half up. Pixels outside the plane count 0.
// - Coverage planes hold one byte a pixel, rows top first, no padding.
#pragma once

#include <cstdint>

// The largest blur radius accepted, in pixels.
constexpr double MaxShadowBlur = 256;

// How many pixels a blur of the radius spreads coverage on each side; 0 for no blur.
int32_t BlurReach(double radius);

// Blurs a plane width x height in place (sized by the caller to hold the reach). False
// when its memory cannot be had.
bool BlurCoverage(uint8_t* plane, int32_t width, int32_t height, double radius);
