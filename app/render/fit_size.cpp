// The search for the largest size whose label fits a box (fit_size.h).
#include "app/render/fit_size.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#include "label/label.h"
#include "text/font_faces.h"

namespace {

constexpr int64_t StepsPerPoint = 4;  // quarter points
constexpr int64_t FirstStep = StepsPerPoint;  // 1 point

// The size of a number of quarter points, as --size reads it.
FontSize SizeOfSteps(int64_t steps) {
  if (steps % StepsPerPoint == 0) return WholePointsFontSize(steps / StepsPerPoint);
  const double points = double(steps) / StepsPerPoint;
  return FontSize{false, points * StandardDisplayDpi / 72, false};
}

// The largest number of quarter points the options allow.
int64_t LastStep(const RenderOptions& o) {
  const double largest = o.HasSize ? FontSizePoints(o.Size) : double(LargestFontSize(StandardDisplayDpi));
  // A millionth of a point over a quarter is that quarter: a size in pixels is kept as a double.
  return int64_t(std::floor(largest * StepsPerPoint + 1e-6));
}

// The first size to try, in quarter points: that of a cell as high as the box, or, when
// less, the one at which the text's advance in lines of cells would fill the box's area
// (both grow with the size, the area by its square), from the measures of the template
// font at the options' size.
int64_t FirstGuess(const RenderOptions& o, const std::string& text, const Font& font) {
  const double cell = font.CellHeight();
  if (!(cell > 0)) return FirstStep;
  double advance = 0;
  try {
    for (const std::string& line : SplitAt(text, LabelLineBreak)) advance += double(TextAdvance(font, line));
  } catch (const std::bad_alloc&) {
    return FirstStep;  // a guess only: the search finds the size all the same
  }
  const double points = FontSizePoints(o.Size);
  double guess = points * double(o.FitHeight) / cell;
  if (advance > 0) guess = std::min(guess, points * std::sqrt(double(o.FitWidth) * double(o.FitHeight) / (advance * cell)));
  return int64_t(guess * StepsPerPoint);
}

// The wrap width the box leaves each line.
LabelLayout LayoutInBox(const RenderOptions& o, const LabelStyle& style) {
  LabelLayout layout = o.Layout;
  if (layout.WrapWidth <= 0) return layout;
  const LabelGrowth growth = DecorationGrowth(style);
  const int64_t room = o.FitWidth - growth.Left - growth.Right - 2 * int64_t(growth.Reach);
  layout.WrapWidth = std::max<int64_t>(1, std::min(layout.WrapWidth, room));
  return layout;
}

}  // namespace

FittedLabel FitLabel(const RenderOptions& o, const std::string& text, const LabelStyle& style,
                     const Font& layoutFont) {
  FittedLabel fitted;
  fitted.Layout = LayoutInBox(o, style);
  const TextLayoutOptions& options = RasterFontLayout(layoutFont.Raster());
  auto fontAt = [&](int64_t steps) {
    Font font = MakeRequestedFont(o.Font, SizeOfSteps(steps));
    font.SetLayout(options);
    return font;
  };
  auto fits = [&](int64_t steps) {
    const Font font = fontAt(steps);
    if (!font) return false;
    const MadeLabel measured = MeasureLabel(font, text, fitted.Layout, style);
    return measured.Failure == LabelFailure::None && measured.Width <= o.FitWidth &&
           measured.Height <= o.FitHeight;
  };
  // From a guess, doubled or halved until one size fits and another does not; then
  // halved between them. Sizes near the answer are quick to measure: a tiny one lays out
  // long lines, a huge one rasterises large glyphs.
  const int64_t last = LastStep(o);
  int64_t low = 0;          // a size that fits; 0 until one is found
  int64_t high = last + 1;  // one that does not, or past the last
  if (last >= FirstStep) {
    const int64_t probe = std::clamp(FirstGuess(o, text, layoutFont), FirstStep, last);
    if (fits(probe)) {
      low = probe;
      while (low < last) {
        const int64_t next = std::min(low * 2, last);
        if (!fits(next)) {
          high = next;
          break;
        }
        low = next;
      }
    } else {
      high = probe;
      while (low == 0 && high > FirstStep) {
        const int64_t next = std::max(high / 2, FirstStep);
        (fits(next) ? low : high) = next;
      }
    }
  }
  if (low == 0) {
    fitted.Failure = "the text's picture fits " + std::to_string(o.FitWidth) + " x " + std::to_string(o.FitHeight) +
                     " pixels at no size from 1 point up";
    return fitted;
  }
  while (high - low > 1) {
    const int64_t middle = low + (high - low) / 2;
    (fits(middle) ? low : high) = middle;
  }
  fitted.Size = SizeOfSteps(low);
  fitted.TextFont = fontAt(low);
  if (!fitted.TextFont) fitted.Failure = "Can't load " + o.Font;
  return fitted;
}
