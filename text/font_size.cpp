// Font sizes in points or pixels (see font_size.h for what is read and how it rounds).
#include "text/font_size.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

constexpr double Dpi = 96;
constexpr double PointsPerInch = 72;
constexpr double SubpixelsPerPixel = 64;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The length of the run of digits at the start of text.
size_t DigitRun(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && IsDigit(text[n])) ++n;
  return n;
}

}  // namespace

std::optional<FontSize> ParseFontSize(std::string_view text) {
  bool inPixels = false;
  if (text.ends_with("px")) {
    inPixels = true;
    text.remove_suffix(2);
  } else if (text.ends_with("pt")) {
    text.remove_suffix(2);
  }
  const bool negative = text.starts_with('-');
  const std::string_view number = negative ? text.substr(1) : text;
  // The grammar is checked here rather than left to from_chars, which would also take
  // "inf", "nan", an exponent or a number without digits before its point.
  const size_t whole = DigitRun(number);
  if (whole == 0) return std::nullopt;
  if (whole < number.size()) {
    if (number[whole] != '.') return std::nullopt;
    const size_t fraction = DigitRun(number.substr(whole + 1));
    if (fraction == 0 || whole + 1 + fraction != number.size()) return std::nullopt;
  }
  double value = 0;
  const char* end = number.data() + number.size();
  const std::from_chars_result read =
      std::from_chars(number.data(), end, value, std::chars_format::fixed);
  if (read.ec != std::errc() || read.ptr != end) return std::nullopt;
  // Multiplied before dividing, so that a whole number of points is exact until the one
  // rounding of the division.
  const double pixels = inPixels ? value : value * Dpi / PointsPerInch;
  if (!(pixels <= MaxWrittenFontPixels)) return std::nullopt;
  return FontSize{negative && pixels > 0, pixels, inPixels};
}

int64_t FontSize26Dot6(const FontSize& size) {
  return int64_t(std::floor(size.Pixels * SubpixelsPerPixel + 0.5));
}

int32_t FontSizeWholePixels(const FontSize& size) {
  // Pixels is never negative: halves away from zero are halves up.
  return int32_t(std::floor(size.Pixels + 0.5));
}

int32_t FontHeightRequest(const FontSize& size) {
  const int32_t pixels = FontSizeWholePixels(size);
  return size.CellHeight ? pixels : -pixels;
}

bool FontSizeIsWholePoints(const FontSize& size) {
  constexpr double Tolerance = 1e-6;
  const double points = FontSizePoints(size);
  return std::abs(points - std::round(points)) < Tolerance;
}

double FontSizePoints(const FontSize& size) { return size.Pixels * PointsPerInch / Dpi; }

FontSize WholePointsFontSize(int64_t points) {
  const double magnitude = double(points < 0 ? -points : points);
  return FontSize{points < 0, magnitude * Dpi / PointsPerInch, false};
}

int64_t FontHeightRequest26Dot6(const FontSize& size) {
  if (FontSizeIsWholePoints(size)) return int64_t(FontHeightRequest(size)) * int64_t(SubpixelsPerPixel);
  // A size too small for a 64th of a pixel still asks for one: 0 would be the
  // rasteriser's default em.
  const int64_t units = std::max<int64_t>(FontSize26Dot6(size), size.Pixels > 0 ? 1 : 0);
  return size.CellHeight ? units : -units;
}
