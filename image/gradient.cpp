// Gradients: reading linear-gradient(...) and radial-gradient(...), fixing up their
// stops, and painting them (see gradient.h for what is read and the geometry).
#include "image/gradient.h"

#include <algorithm>
#include <cmath>
#include <charconv>
#include <new>
#include <numbers>
#include <optional>

#include "image/css_colour.h"

namespace {

constexpr double DegreesPerTurn = 360;
constexpr double DegreesPerGrad = 0.9;
constexpr double PercentPerFraction = 100;
constexpr double Opaque = 255;

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// The words of text, split at spaces.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsSpace(text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && !IsSpace(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

// A number at the start of text and what follows it (its unit), or nothing.
std::optional<std::pair<double, std::string_view>> NumberAndUnit(std::string_view text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const char* first = text.data();
  if (first != end && *first == '+') ++first;  // style sheets allow the sign; from_chars not
  const std::from_chars_result read = std::from_chars(first, end, value, std::chars_format::general);
  if (read.ec != std::errc() || !std::isfinite(value)) return std::nullopt;
  return std::pair{value, std::string_view(read.ptr, size_t(end - read.ptr))};
}

std::optional<double> AngleDegrees(std::string_view word) {
  const auto number = NumberAndUnit(word);
  if (!number) return std::nullopt;
  const auto [value, unit] = *number;
  if (unit.empty()) return value == 0 ? std::optional<double>(0) : std::nullopt;
  if (EqualsIgnoringCase(unit, "deg")) return value;
  if (EqualsIgnoringCase(unit, "grad")) return value * DegreesPerGrad;
  if (EqualsIgnoringCase(unit, "rad")) return value * 180 / std::numbers::pi;
  if (EqualsIgnoringCase(unit, "turn")) return value * DegreesPerTurn;
  return std::nullopt;
}

// A stop position: a percentage, px, or a bare 0.
std::optional<GradientStop> StopPosition(std::string_view word) {
  const auto number = NumberAndUnit(word);
  if (!number) return std::nullopt;
  const auto [value, unit] = *number;
  if (unit == "%") return GradientStop{0, true, false, value / PercentPerFraction};
  if (EqualsIgnoringCase(unit, "px") || (unit.empty() && value == 0))
    return GradientStop{0, true, true, value};
  return std::nullopt;
}

// "to SIDE [SIDE]" into the gradient; false when the words are not that.
bool ReadSides(const std::vector<std::string_view>& words, Gradient& g) {
  if (words.size() < 2 || words.size() > 3) return false;
  int x = 0, y = 0;
  for (size_t i = 1; i < words.size(); ++i) {
    int* axis = nullptr;
    int sign = 0;
    if (EqualsIgnoringCase(words[i], "left")) axis = &x, sign = -1;
    else if (EqualsIgnoringCase(words[i], "right")) axis = &x, sign = 1;
    else if (EqualsIgnoringCase(words[i], "top")) axis = &y, sign = -1;
    else if (EqualsIgnoringCase(words[i], "bottom")) axis = &y, sign = 1;
    if (!axis || *axis != 0) return false;
    *axis = sign;
  }
  if (x != 0 && y != 0) {
    g.Direction = GradientDirection::Corner;
    g.CornerX = x;
    g.CornerY = y;
  } else {
    g.Direction = GradientDirection::Angle;
    g.AngleDegrees = y < 0 ? 0 : x > 0 ? 90 : y > 0 ? 180 : 270;
  }
  return true;
}

// The radial gradient's shape argument; false when it is not one this reads.
bool ReadRadialShape(const std::vector<std::string_view>& words, Gradient& g) {
  bool shape = false, size = false;
  for (size_t i = 0; i < words.size(); ++i) {
    if (!shape && (EqualsIgnoringCase(words[i], "circle") || EqualsIgnoringCase(words[i], "ellipse"))) {
      shape = true;
      g.Circle = EqualsIgnoringCase(words[i], "circle");
    } else if (!size && EqualsIgnoringCase(words[i], "farthest-corner")) {
      size = true;
    } else if (i + 2 == words.size() && EqualsIgnoringCase(words[i], "at") &&
               EqualsIgnoringCase(words[i + 1], "center")) {
      return true;
    } else {
      return false;
    }
  }
  return !words.empty();
}

// "COLOUR [POSITION [POSITION]]" appended to stops; false when it is not a stop.
bool ReadStop(std::string_view argument, std::vector<GradientStop>& stops) {
  const std::vector<std::string_view> words = Words(argument);
  if (words.empty() || words.size() > 3) return false;
  const std::optional<ColourValue> colour = ParseCssColour(words[0]);
  if (!colour) return false;
  if (words.size() == 1) {
    stops.push_back(GradientStop{*colour, false, false, 0});
    return true;
  }
  for (size_t i = 1; i < words.size(); ++i) {
    std::optional<GradientStop> stop = StopPosition(words[i]);
    if (!stop) return false;
    stop->Colour = *colour;
    stops.push_back(*stop);
  }
  return true;
}

// The arguments between the parentheses, split at commas; nothing when a parenthesis is
// nested (a colour function such as rgb(), which this does not read).
std::optional<std::vector<std::string_view>> Arguments(std::string_view inside) {
  if (inside.find_first_of("()") != std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> arguments;
  size_t start = 0;
  for (;;) {
    const size_t comma = inside.find(',', start);
    arguments.push_back(Trimmed(inside.substr(start, comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return arguments;
}

GradientParse Refused(std::string error) {
  GradientParse result;
  result.Error = std::move(error);
  return result;
}

// The colour of position t on the resolved stops, as straight red, green, blue (0-255)
// and alpha (0-1).
struct Rgba {
  double R, G, B, A;
};

Rgba Channels(ColourValue c) {
  return {double(c & 0xFF), double((c >> 8) & 0xFF), double((c >> 16) & 0xFF),
          double(c >> 24) / Opaque};
}

Rgba ColourAt(const std::vector<ResolvedStop>& stops, double t) {
  // The first stop past t ends the segment t is in.
  const auto after = std::upper_bound(stops.begin(), stops.end(), t,
                                      [](double v, const ResolvedStop& s) { return v < s.Position; });
  if (after == stops.begin()) return Channels(stops.front().Colour);
  if (after == stops.end()) return Channels(stops.back().Colour);
  const ResolvedStop& from = *(after - 1);
  const double f = (t - from.Position) / (after->Position - from.Position);
  const Rgba a = Channels(from.Colour), b = Channels(after->Colour);
  const double alpha = a.A + (b.A - a.A) * f;
  if (alpha <= 0) return {0, 0, 0, 0};
  auto mix = [&](double ca, double cb) { return (ca * a.A + (cb * b.A - ca * a.A) * f) / alpha; };
  return {mix(a.R, b.R), mix(a.G, b.G), mix(a.B, b.B), alpha};
}

// Positions far apart (1e300%) may make a channel infinite or not a number: those end as
// a byte too, never as an undefined conversion.
uint8_t Byte(double v) {
  if (!(v > 0)) return 0;
  return uint8_t(std::min(std::floor(v + 0.5), Opaque));
}

}  // namespace

GradientParse ParseCssGradient(std::string_view text) {
  text = Trimmed(text);
  const size_t open = text.find('(');
  if (open == std::string_view::npos || text.back() != ')')
    return Refused("a gradient is linear-gradient(...) or radial-gradient(...)");
  const std::string_view name = Trimmed(text.substr(0, open));
  GradientParse result;
  Gradient& g = result.Value;
  if (EqualsIgnoringCase(name, "linear-gradient")) g.Shape = GradientShape::Linear;
  else if (EqualsIgnoringCase(name, "radial-gradient")) g.Shape = GradientShape::Radial;
  else return Refused("\"" + std::string(name) + "\" is not linear-gradient or radial-gradient");
  const auto arguments = Arguments(text.substr(open + 1, text.size() - open - 2));
  if (!arguments) return Refused("colours are written #rgb, #rrggbb(aa) or by name");
  size_t first = 0;
  const std::vector<std::string_view> words = Words((*arguments)[0]);
  if (g.Shape == GradientShape::Linear && !words.empty() && EqualsIgnoringCase(words[0], "to")) {
    if (!ReadSides(words, g)) return Refused("\"" + std::string((*arguments)[0]) + "\" is not a side or corner");
    first = 1;
  } else if (g.Shape == GradientShape::Linear && words.size() == 1 && AngleDegrees(words[0])) {
    g.AngleDegrees = *AngleDegrees(words[0]);
    first = 1;
  } else if (g.Shape == GradientShape::Radial && !words.empty() && !ParseCssColour(words[0])) {
    if (!ReadRadialShape(words, g))
      return Refused("\"" + std::string((*arguments)[0]) +
                     "\": a radial gradient here is a circle or an ellipse to the farthest corner, at the centre");
    first = 1;
  }
  for (size_t i = first; i < arguments->size(); ++i)
    if (!ReadStop((*arguments)[i], g.Stops))
      return Refused("\"" + std::string((*arguments)[i]) + "\" is not a colour stop");
  if (g.Stops.size() < 2) return Refused("a gradient needs at least two colour stops");
  result.Ok = true;
  return result;
}

std::vector<ResolvedStop> ResolveGradientStops(const std::vector<GradientStop>& stops,
                                               double lineLength) {
  std::vector<ResolvedStop> resolved(stops.size());
  std::vector<bool> placed(stops.size());
  double largest = -INFINITY;
  for (size_t i = 0; i < stops.size(); ++i) {
    resolved[i].Colour = stops[i].Colour;
    placed[i] = stops[i].HasPosition || i == 0 || i + 1 == stops.size();
    double p = !stops[i].HasPosition ? (i == 0 ? 0.0 : 1.0)
               : stops[i].InPixels   ? (lineLength > 0 ? stops[i].Position / lineLength : 0.0)
                                     : stops[i].Position;
    if (placed[i]) largest = std::max(largest, p), p = largest;
    resolved[i].Position = p;
  }
  // Runs without positions: evenly between the placed stops around them.
  for (size_t i = 1; i < stops.size(); ++i) {
    if (placed[i]) continue;
    size_t end = i;
    while (!placed[end]) ++end;
    const double from = resolved[i - 1].Position, to = resolved[end].Position;
    for (size_t k = i; k < end; ++k)
      resolved[k].Position = from + (to - from) * double(k - i + 1) / double(end - i + 1);
    i = end;
  }
  return resolved;
}

double GradientAngle(const Gradient& gradient, double width, double height) {
  if (gradient.Direction == GradientDirection::Angle) return gradient.AngleDegrees;
  // Perpendicular to the diagonal joining the other two corners, into the named one:
  // the direction (x H, y W) normalised, with 0deg up.
  const double radians = std::atan2(gradient.CornerX * height, -gradient.CornerY * width);
  return radians * 180 / std::numbers::pi;
}

bool PaintGradient(const Gradient& gradient, uint8_t* pixels, int32_t width, int32_t height,
                   int32_t pitch, double boxLeft, double boxTop, double boxWidth,
                   double boxHeight, std::string& error) {
  if (!pixels || width <= 0 || height <= 0 || !(boxWidth > 0) || !(boxHeight > 0)) return true;
  const double cx = boxLeft + boxWidth / 2, cy = boxTop + boxHeight / 2;
  // Position t of a point (dx, dy) from the centre, per shape.
  double ux = 0, uy = 0, length = 0, rx = 0, ry = 0;
  const bool linear = gradient.Shape == GradientShape::Linear;
  if (linear) {
    const double a = GradientAngle(gradient, boxWidth, boxHeight) * std::numbers::pi / 180;
    ux = std::sin(a);
    uy = -std::cos(a);
    length = std::abs(boxWidth * ux) + std::abs(boxHeight * uy);
  } else {
    const double circle = std::hypot(boxWidth, boxHeight) / 2;
    rx = gradient.Circle ? circle : boxWidth * std::numbers::sqrt2 / 2;
    ry = gradient.Circle ? circle : boxHeight * std::numbers::sqrt2 / 2;
    length = rx;
  }
  std::vector<ResolvedStop> stops;
  try {
    stops = ResolveGradientStops(gradient.Stops, length);
  } catch (const std::bad_alloc&) {
    error = "out of memory";
    return false;
  }
  if (stops.empty()) return true;
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = pixels + size_t(height - 1 - y) * size_t(pitch);
    const double dy = y + 0.5 - cy;
    for (int32_t x = 0; x < width; ++x) {
      const double dx = x + 0.5 - cx;
      const double t = linear ? (dx * ux + dy * uy) / length + 0.5
                              : std::hypot(dx / rx, dy / ry);
      const Rgba c = ColourAt(stops, t);
      uint8_t* p = row + 4 * size_t(x);
      p[0] = Byte(c.B);
      p[1] = Byte(c.G);
      p[2] = Byte(c.R);
      p[3] = Byte(c.A * Opaque);
    }
  }
  return true;
}
