// A font size as a title writes it: points, whole or fractional ("64", "10.5", "12pt"),
// or pixels ("14px"), read into the face size in pixels.
//
// Facts, written once:
// - The display is 96 dpi and a point is 1/72 inch: 1pt = 4/3 px, 1px = 0.75pt.
// - A size is [-] DIGITS [. DIGITS] [pt | px]: no sign "+", no spaces, no exponent, and
//   the decimal point is "." whatever the locale (a German "10,5" is refused, not read
//   as 10).
// - A negative size asks for a cell height (ascent + descent) of that many points or
//   pixels, as a negative whole number of points always has; a positive one for an em of
//   that size; 0 for the renderer's default em. "-0" is 0.
// - The size is kept in pixels as a double: the decimal read to the nearest double, for
//   points times 96 then divided by 72. Whole pixels round it to the nearest,
//   halves away from zero: for whole points that is the height the size in points has
//   always given, round(n x 96 / 72).
// - A size of a whole number of points n (written in points, or pixels that make one:
//   16px is 12pt) is asked of the rasteriser in whole pixels, round(n x 96 / 72), the
//   height it has always been drawn at; any other size to the 64th of a pixel.
// - Sizes beyond MaxWrittenFontPixels are refused here; the font's own limit is its
//   opener's to check.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The largest magnitude read, in pixels: far inside 32 bits in 1/64 pixels.
constexpr double MaxWrittenFontPixels = 65536;

struct FontSize {
  bool CellHeight;      // written negative: the cell's height, not the em
  double Pixels;        // the magnitude in pixels at 96 dpi, >= 0
  bool WrittenInPixels; // written with "px" (for messages that quote the unit)
};

// The size the text writes, or nothing for a text that is not one.
std::optional<FontSize> ParseFontSize(std::string_view text);

// The size in 1/64 pixels (FreeType's 26.6), rounded to the nearest, halves up.
int64_t FontSize26Dot6(const FontSize& size);

// The size in whole pixels, rounded to the nearest, halves away from zero.
int32_t FontSizeWholePixels(const FontSize& size);

// Whether the size is a whole number of points (to a millionth of a point: a whole
// number's pixels are the nearest double to n x 96 / 72).
bool FontSizeIsWholePoints(const FontSize& size);

// The size in points, >= 0.
double FontSizePoints(const FontSize& size);

// The size of a whole number of points given as that many points, signed as written.
FontSize WholePointsFontSize(int64_t points);

// The height request in 1/64 pixels the font rasteriser takes: minus the em or plus the
// cell height, for a whole number of points 64 x FontHeightRequest (whole pixels), for
// any other size FontSize26Dot6, and never 0 for a size above 0 (at least a 64th).
int64_t FontHeightRequest26Dot6(const FontSize& size);

// The height request the font rasteriser takes (font_rasteriser.h): minus the em in
// whole pixels, or plus the cell height; 0 for a size of 0. For a whole number of points
// n it is the request n has always made, -round(n x 96 / 72).
int32_t FontHeightRequest(const FontSize& size);
