// A label's steps: the lines measured and placed, the whole label's size with its
// decoration checked, and only then each line drawn as a text picture of its own that is
// blended into the label's picture and freed before the next, so a label costs its picture
// and one line's, and one that is refused costs its measuring alone; then the decoration.
// MeasureLabel is the measuring alone.
#include "label/label.h"

#include <algorithm>
#include <climits>
#include <new>
#include <utility>
#include <vector>

#include "label/text_picture.h"
#include "label/wrapped_lines.h"

namespace {

constexpr char SideLimitText[] = "32767";
static_assert(MaxImageSide == 32767, "SideLimitText names the limit");

MadeLabel Failed(LabelFailure failure, int64_t width, int64_t height) {
  MadeLabel label;
  label.Failure = failure;
  label.Width = int32_t(std::min<int64_t>(width, INT32_MAX));
  label.Height = int32_t(std::min<int64_t>(height, INT32_MAX));
  return label;
}

constexpr int64_t PixelBytes = 4;
constexpr int64_t MiB = int64_t(1) << 20;
// Only glimmet-render gives a label a budget, and this option sets it.
constexpr char BudgetOptionText[] = "--max-picture-mib";
// Only glimmet-render crops a label to its ink, and this option asks for it.
constexpr char TrimOptionText[] = "--trim";

// The width and the height of an undecorated picture grown by the decoration.
struct GrownSize {
  int64_t Width, Height;
};
GrownSize Grown(int64_t width, int64_t height, const LabelGrowth& growth) {
  const int64_t stroke = 2 * int64_t(growth.Reach);
  return {growth.Left + width + stroke + growth.Right, growth.Top + height + stroke + growth.Bottom};
}

// Why a label whose undecorated picture measures width x height (each side 1 to
// MaxImageSide) is refused before anything is drawn, as RefusedLabelPicture says of its
// decorated picture; a picture that cannot be decorated keeps the undecorated measures.
MadeLabel Refusal(int64_t width, int64_t height, const LabelLayout& layout, const LabelStyle& style) {
  const GrownSize grown = Grown(width, height, DecorationGrowth(style));
  MadeLabel refused = RefusedLabelPicture(grown.Width, grown.Height, layout);
  if (refused.Failure == LabelFailure::NotDecorated) return Failed(LabelFailure::NotDecorated, width, height);
  return refused;
}

LabelFailure FailureOf(PictureFailure failure) {
  return failure == PictureFailure::NoMemory ? LabelFailure::NoMemory : LabelFailure::NoPicture;
}

// The textures' corner in the undecorated label's coordinates: the point of the finished
// picture the fill names, less the decoration's growth on the left and top.
TexturePoint TextureCorner(const LabelFill& fill, const LabelStyle& style) {
  if (!fill.PlacesTexture) return TexturePoint{};
  const LabelGrowth growth = DecorationGrowth(style);
  return TexturePoint{fill.TextureX - growth.Left - growth.Reach, fill.TextureY - growth.Top - growth.Reach};
}

// Whether the text picture's alpha is the glyphs' coverage: nothing in the paint
// weakens it.
bool PaintIsOpaque(const GlyphPaint& paint) {
  if (!paint.Fill) return paint.Alpha == 255;
  for (const GradientStop& stop : paint.Fill->Stops)
    if (AlphaOf(stop.Colour) != 255) return false;
  return true;
}

// A label's lines laid out, measured and placed before anything is drawn. One line is
// its own picture, at the top-left.
struct LaidOutLabel {
  std::vector<LaidOutText> Laid;
  std::vector<TextPictureSize> Sizes;
  PlacedLines Placed;
  int32_t OriginX = 0;  // the first line's cell top-left in the undecorated picture
  int32_t OriginY = 0;
};

// The label's lines laid out into label, and its size with the decoration checked. A
// line that measures nothing (empty, or no advance) keeps its place among several; one
// that measures something but can make no picture (too large) fails the label with its
// measures, as a text of one line that measures nothing does. May throw std::bad_alloc.
MadeLabel LayOutLabel(const Font& font, const std::string& text, const LabelLayout& layout,
                      const LabelStyle& style, LaidOutLabel& label) {
  LabelLines lines = LayOutLabelLines(font, SplitAt(text, LabelLineBreak), layout.Align, layout.WrapWidth);
  if (!lines.Ok) {
    MadeLabel refused = Failed(LabelFailure::NoLines, 0, 0);
    refused.Reason = lines.Error;
    return refused;
  }
  label.Laid = std::move(lines.Lines);
  label.Sizes.reserve(label.Laid.size());
  for (const LaidOutText& line : label.Laid) {
    const TextPictureSize size = MeasureTextPicture(line);
    const bool measured = size.Width > 0 && size.Height > 0;
    if ((label.Laid.size() == 1 && !measured) ||
        (measured && (size.Width > MaxImageSide || size.Height > MaxImageSide)))
      return Failed(LabelFailure::NoPicture, size.Width, size.Height);
    label.Sizes.push_back(size);
  }
  PlacedLines& placed = label.Placed;
  if (label.Laid.size() == 1) {
    placed.Width = label.Sizes[0].Width;
    placed.Height = label.Sizes[0].Height;
    placed.Tops = {0};
    placed.Lefts = {0};
  } else if (!PlaceTextLines(label.Sizes, font.CellHeight(), layout.LineSpacing, lines.Aligns, placed)) {
    return Failed(LabelFailure::NoPicture, placed.Width, placed.Height);
  }
  label.OriginX = int32_t(placed.Lefts[0] + label.Sizes[0].TextLeft);
  label.OriginY = int32_t(placed.Tops[0] + label.Sizes[0].TextTop);
  return Refusal(placed.Width, placed.Height, layout, style);
}

// The undecorated picture of one line: its text picture itself, its frame its own but
// for the texture's corner.
MadeLabel DrawOneLine(const LaidOutLabel& laid, const LabelFill& fill, TexturePoint corner) {
  const TextPictureSize& size = laid.Sizes[0];
  FillFrame frame;
  frame.TextureX = corner.X;
  frame.TextureY = corner.Y;
  MadePicture made = MakeTextPicture(laid.Laid[0], size, *fill.Fill, fill.ColourGlyphsInColour, fill.Paint, frame);
  if (!made) return Failed(FailureOf(made.Failure), size.Width, size.Height);
  MadeLabel label;
  label.Image = std::move(made.Image);
  label.Width = size.Width;
  label.Height = size.Height;
  return label;
}

// Several lines in one picture, each drawn alone in the frame of them all and blended
// into it at its place.
MadeLabel DrawTextLines(const LaidOutLabel& laid, const LabelFill& fill, TexturePoint corner) {
  const PlacedLines& placed = laid.Placed;
  MadePicture picture = NewPicture(int32_t(placed.Width), int32_t(placed.Height), 32);
  if (!picture) return Failed(LabelFailure::NoMemory, placed.Width, placed.Height);
  for (size_t i = 0; i < laid.Laid.size(); ++i) {
    const TextPictureSize& size = laid.Sizes[i];
    if (size.Width < 1 || size.Height < 1) continue;
    const int64_t left = placed.Lefts[i], top = placed.Tops[i];
    const FillFrame frame{corner.X - left, corner.Y - top, -left, -top, placed.Width, placed.Height};
    const MadePicture line =
        MakeTextPicture(laid.Laid[i], size, *fill.Fill, fill.ColourGlyphsInColour, fill.Paint, frame);
    if (!line) return Failed(FailureOf(line.Failure), size.Width, size.Height);
    BlendLinePicture(picture.Image.View(), line.Image.View(), int32_t(left), int32_t(top));
  }
  MadeLabel label;
  label.Image = std::move(picture.Image);
  label.Width = int32_t(placed.Width);
  label.Height = int32_t(placed.Height);
  return label;
}

// The undecorated label: one line, or several in one picture.
MadeLabel DrawLabelText(const LaidOutLabel& laid, const LabelFill& fill, TexturePoint corner) {
  return laid.Laid.size() == 1 ? DrawOneLine(laid, fill, corner) : DrawTextLines(laid, fill, corner);
}

// The undecorated label cropped to the box of its ink (not empty).
MadeLabel Cropped(MadeLabel label, const InkBox& box) {
  const PictureView whole = label.Image.View();
  MadePicture cropped = NewPicture(box.Right - box.Left, box.Bottom - box.Top, 32);
  if (!cropped) return Failed(LabelFailure::NoMemory, box.Right - box.Left, box.Bottom - box.Top);
  const PictureView view = cropped.Image.View();
  for (int32_t y = 0; y < view.Height; ++y)
    std::copy_n(whole.At(box.Left, box.Top + y), size_t(view.Width) * PixelBytes, view.At(0, y));
  label.Image = std::move(cropped.Image);
  label.Width = view.Width;
  label.Height = view.Height;
  return label;
}

// The text's origin and the textures' corner in the undecorated picture moved by the
// decoration's growth.
void PlaceOrigin(const LaidOutLabel& laid, const LabelStyle& style, TexturePoint corner, MadeLabel& label) {
  const LabelGrowth growth = DecorationGrowth(style);
  label.OriginX = int32_t(growth.Left + growth.Reach + laid.OriginX);
  label.OriginY = int32_t(growth.Top + growth.Reach + laid.OriginY);
  label.TextureX = growth.Left + growth.Reach + corner.X;
  label.TextureY = growth.Top + growth.Reach + corner.Y;
}

}  // namespace

InkBox InkBoxOf(const PictureView& picture) {
  InkBox box{picture.Width, picture.Height, 0, 0};
  for (int32_t y = 0; y < picture.Height; ++y)
    for (int32_t x = 0; x < picture.Width; ++x)
      if (picture.At(x, y)[3] != 0) {
        box.Left = std::min(box.Left, x);
        box.Right = std::max(box.Right, x + 1);
        box.Top = std::min(box.Top, y);
        box.Bottom = std::max(box.Bottom, y + 1);
      }
  return box;
}

std::vector<std::string> SplitAt(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return pieces;
    start = end + 1;
  }
}

std::string LabelFailureText(const MadeLabel& label) {
  const std::string size = std::to_string(label.Width) + " x " + std::to_string(label.Height);
  switch (label.Failure) {
    case LabelFailure::None: return "";
    case LabelFailure::EmptyText: return "the text is empty: there is no image to save";
    case LabelFailure::NoPicture: return "the text measures " + size + " pixels: no image can be made of it";
    case LabelFailure::NotDecorated:
      return std::string("the text with its outline, shadow and padding would be more than ") +
             SideLimitText + " pixels on a side: no image can be made of it";
    case LabelFailure::NoMemory: return "out of memory for the text's picture of " + size + " pixels";
    case LabelFailure::OverBudget:
      return "the picture of " + size + " pixels would be more than " +
             std::to_string(label.MaxPictureBytes / MiB) + " MiB (" + BudgetOptionText + " raises the limit)";
    case LabelFailure::NoLines: return "the text cannot be broken into lines: " + label.Reason;
    case LabelFailure::NoInk:
      return std::string("the text has no ink: ") + TrimOptionText + " leaves no image of it";
  }
  return "";
}

MadeLabel RefusedLabelPicture(int64_t width, int64_t height, const LabelLayout& layout) {
  if (width > MaxImageSide || height > MaxImageSide) return Failed(LabelFailure::NotDecorated, width, height);
  if (layout.MaxPictureBytes > 0 && width * height * PixelBytes > layout.MaxPictureBytes) {
    MadeLabel refused = Failed(LabelFailure::OverBudget, width, height);
    refused.MaxPictureBytes = layout.MaxPictureBytes;
    return refused;
  }
  return MadeLabel{};
}

MadeLabel MeasureLabel(const Font& font, const std::string& text, const LabelLayout& layout,
                       const LabelStyle& style) {
  if (text.empty()) return Failed(LabelFailure::EmptyText, 0, 0);
  try {
    LaidOutLabel laid;
    MadeLabel measure = LayOutLabel(font, text, layout, style, laid);
    if (measure.Failure != LabelFailure::None) return measure;
    const GrownSize grown = Grown(laid.Placed.Width, laid.Placed.Height, DecorationGrowth(style));
    measure.Width = int32_t(grown.Width);
    measure.Height = int32_t(grown.Height);
    PlaceOrigin(laid, style, TexturePoint{}, measure);
    return measure;
  } catch (const std::bad_alloc&) {
    return Failed(LabelFailure::NoMemory, 0, 0);
  }
}

MadeLabel MakeLabel(const Font& font, const LabelFill& fill, const std::string& text,
                    const LabelLayout& layout, const LabelStyle& style) {
  if (text.empty()) return Failed(LabelFailure::EmptyText, 0, 0);
  if (!fill.Fill) return Failed(LabelFailure::NoPicture, 0, 0);
  MadeLabel label, coverage;
  LaidOutLabel laid;
  TexturePoint corner = TextureCorner(fill, style);
  try {
    label = LayOutLabel(font, text, layout, style, laid);
    if (label.Failure != LabelFailure::None) return label;
    label = DrawLabelText(laid, fill, corner);
    // A translucent fill leaves the glyphs less alpha than they cover: the outline and
    // the shadow take the coverage from the same text drawn white and opaque.
    if (!label.Image.Empty() && !LabelStyleIsPlain(style) && !PaintIsOpaque(fill.Paint)) {
      const Texture white;  // an icon's: white glyphs
      coverage = DrawLabelText(laid, LabelFill{&white, fill.ColourGlyphsInColour, GlyphPaint{}}, corner);
      if (coverage.Image.Empty()) return coverage;
    }
    if (!label.Image.Empty() && layout.Trim) {
      // The ink is the glyphs' coverage, whatever the fill leaves of it.
      const InkBox box = InkBoxOf(coverage.Image.Empty() ? label.Image.View() : coverage.Image.View());
      if (box.Empty()) return Failed(LabelFailure::NoInk, label.Width, label.Height);
      // A texture placed in the finished picture lies in the cropped one: drawn again,
      // its corner moved by the crop (the ink does not move with the texture).
      if (fill.PlacesTexture && (box.Left != 0 || box.Top != 0)) {
        label = DrawLabelText(laid, fill, TexturePoint{corner.X + box.Left, corner.Y + box.Top});
        if (label.Image.Empty()) return label;
      } else {
        corner = TexturePoint{corner.X - box.Left, corner.Y - box.Top};
      }
      label = Cropped(std::move(label), box);
      if (label.Image.Empty()) return label;
      if (!coverage.Image.Empty()) {
        coverage = Cropped(std::move(coverage), box);
        if (coverage.Image.Empty()) return coverage;
      }
      laid.OriginX -= box.Left;
      laid.OriginY -= box.Top;
    }
  } catch (const std::bad_alloc&) {
    return Failed(LabelFailure::NoMemory, 0, 0);
  }
  if (label.Image.Empty()) return label;
  PlaceOrigin(laid, style, corner, label);
  LabelDecorationFrame frame;
  const PictureView coverageView = coverage.Image.View();
  if (!coverage.Image.Empty()) frame.Coverage = &coverageView;
  frame.TextureX = corner.X;
  frame.TextureY = corner.Y;
  MadePicture decorated = DecorateLabelPicture(std::move(label.Image), style, frame);
  if (!decorated)
    return Failed(decorated.Failure == PictureFailure::NoMemory ? LabelFailure::NoMemory : LabelFailure::NotDecorated,
                  label.Width, label.Height);
  label.Width = decorated.Image.Width();
  label.Height = decorated.Image.Height();
  label.Image = std::move(decorated.Image);
  return label;
}
