// Gradients as style sheets write them, linear-gradient(...) and radial-gradient(...),
// and their painting into a 32-bit picture.
//
// Facts, written once:
// - linear-gradient([ANGLE | to SIDE [SIDE],] STOPS): an angle in deg, grad, rad or turn
//   (a bare 0 too), 0deg pointing up and growing clockwise; the default is "to bottom"
//   (180deg). "to top", "to right", "to bottom", "to left" are 0, 90, 180 and 270deg; a
//   corner ("to top left", either order) points the gradient line into that corner's
//   quadrant, perpendicular to the line joining the two neighbouring corners.
// - The gradient line passes through the box's centre in the angle's direction; it is
//   |W sin a| + |H cos a| long, so its ends' perpendiculars pass through the corners.
// - radial-gradient([circle | ellipse] [farthest-corner] [at center], STOPS): the
//   ending shape centred in the box and reaching its farthest corner. An ellipse (the
//   default) has the box's aspect ratio, radii rx = W sqrt(2) / 2 and ry = H sqrt(2) / 2;
//   a circle has the radius sqrt(W^2 + H^2) / 2. The gradient ray is
//   rx (or the circle's radius) long. Other sizes and centres are refused.
// - A stop is a colour (css_colour.h) and none, one or two positions, each a percentage
//   of the gradient line (ray) or a length in px (or a bare 0); two positions are two
//   stops of that colour. Transition hints and repeating gradients are refused; there
//   are at least two stops.
// - Stop positions are fixed up as style sheets do: a first stop without a position is
//   at 0%, a last one at 100%; a position before a previous stop's is moved to the
//   largest before it; stops without positions between two with positions are spread
//   evenly between them.
// - The colour at a point is that of its position t along the line (ray): before the
//   first stop the first colour, after the last the last; between two stops the
//   channels interpolated in sRGB, premultiplied by alpha (then divided back; a
//   transparent result is transparent black). Where several stops share a position, the
//   colour jumps there: from that position on it is the last of them.
// - A pixel (x, y) is sampled at its centre, (x + 0.5, y + 0.5) in drawing coordinates
//   (y downwards); the box is given in the same coordinates. Channels are rounded to
//   the nearest byte, halves up.
// - The picture's pixels are the bytes blue, green, red, alpha (straight alpha), rows
//   bottom-up: pixel (x, y) of a picture h rows high starts at (h - 1 - y) x pitch + 4x.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "image/picture.h"

enum class GradientShape { Linear, Radial };
// Where a linear gradient points: an angle, or towards a corner of the box.
enum class GradientDirection { Angle, Corner };

struct GradientStop {
  ColourValue Colour;
  bool HasPosition;
  bool InPixels;    // the position is in pixels, else a fraction of the line (1 = 100%)
  double Position;
};

struct Gradient {
  GradientShape Shape = GradientShape::Linear;
  GradientDirection Direction = GradientDirection::Angle;
  double AngleDegrees = 180;  // linear, for an angle
  int CornerX = 0;            // linear, for a corner: -1 left, +1 right
  int CornerY = 0;            // linear, for a corner: -1 top, +1 bottom
  bool Circle = false;        // radial: a circle rather than an ellipse
  std::vector<GradientStop> Stops;
};

struct GradientParse {
  bool Ok = false;
  Gradient Value;
  std::string Error;  // what is wrong with the text, when not Ok
};

// Reads a gradient; names and keywords ignore ASCII case, spaces may surround the
// parentheses and commas.
GradientParse ParseCssGradient(std::string_view text);

// A stop after the fix-up: its position a fraction of the line.
struct ResolvedStop {
  ColourValue Colour;
  double Position;
};

// The stops' positions fixed up on a gradient line (ray) lineLength pixels long.
std::vector<ResolvedStop> ResolveGradientStops(const std::vector<GradientStop>& stops,
                                               double lineLength);

// The angle in degrees a linear gradient points in over a box width x height.
double GradientAngle(const Gradient& gradient, double width, double height);

// Paints every pixel of a 32-bit picture (width x height, pitch bytes a row, bottom-up)
// with the gradient laid over the box (boxLeft, boxTop, boxWidth, boxHeight), in drawing
// coordinates; pixels outside the box take the colour their position beyond the line
// gives. Nothing is painted for an empty box or picture. False with error set to "out of
// memory" when the stops' table cannot be had.
bool PaintGradient(const Gradient& gradient, uint8_t* pixels, int32_t width, int32_t height,
                   int32_t pitch, double boxLeft, double boxTop, double boxWidth,
                   double boxHeight, std::string& error);
