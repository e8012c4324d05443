// The search for the largest size whose label fits a box (fit_size.h).
#include "app/render/fit_size.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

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
  const std::string box = std::to_string(o.FitWidth) + " x " + std::to_string(o.FitHeight);
  int64_t low = FirstStep, high = LastStep(o);
  if (high < low || !fits(low)) {
    fitted.Failure = "the text's picture fits " + box + " pixels at no size from 1 point up";
    return fitted;
  }
  // low fits; high, once measured, does not. Doubling first keeps the sizes tried near
  // the answer rather than near the largest size, where measuring is slow.
  if (fits(high)) {
    low = high;
  } else {
    for (int64_t probe = low * 2; probe < high; probe *= 2) {
      if (!fits(probe)) {
        high = probe;
        break;
      }
      low = probe;
    }
    while (high - low > 1) {
      const int64_t middle = low + (high - low) / 2;
      (fits(middle) ? low : high) = middle;
    }
  }
  fitted.Size = SizeOfSteps(low);
  fitted.TextFont = fontAt(low);
  if (!fitted.TextFont) fitted.Failure = "Can't load " + o.Font;
  return fitted;
}
