// A label's steps: the lines measured and placed, the whole label's size with its
// decoration checked, and only then each line drawn as a text picture of its own that is
// blended into the label's picture and freed before the next, so a label costs its picture
// and one line's, and one that is refused costs its measuring alone; then the decoration.
#include "label/label.h"

#include <algorithm>
#include <climits>
#include <new>
#include <utility>
#include <vector>

#include "label/text_picture.h"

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

// Why a label whose undecorated picture measures width x height (each side 1 to
// MaxImageSide) is refused before anything is drawn: its decorated picture would be
// beyond MaxImageSide on a side, or beyond the budget. Failure None when it is not.
MadeLabel Refusal(int64_t width, int64_t height, const LabelLayout& layout, const LabelStyle& style) {
  const LabelGrowth growth = DecorationGrowth(style);
  const int64_t decoratedWidth = growth.Left + width + 2 * int64_t(growth.Reach) + growth.Right;
  const int64_t decoratedHeight = growth.Top + height + 2 * int64_t(growth.Reach) + growth.Bottom;
  if (decoratedWidth > MaxImageSide || decoratedHeight > MaxImageSide)
    return Failed(LabelFailure::NotDecorated, width, height);
  if (layout.MaxPictureBytes > 0 && decoratedWidth * decoratedHeight * PixelBytes > layout.MaxPictureBytes) {
    MadeLabel refused = Failed(LabelFailure::OverBudget, decoratedWidth, decoratedHeight);
    refused.MaxPictureBytes = layout.MaxPictureBytes;
    return refused;
  }
  return MadeLabel{};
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

// The undecorated picture of one line, its frame its own but for the texture's corner.
MadeLabel DrawOneLine(const Font& font, const LabelFill& fill, const std::string& text,
                      const LabelLayout& layout, const LabelStyle& style, TexturePoint corner) {
  const LaidOutText laid = LayOutLine(font, text);
  const TextPictureSize size = MeasureTextPicture(laid);
  // A text that measures nothing or too much is refused by MakeTextPicture, with its reason.
  if (size.Width >= 1 && size.Height >= 1 && size.Width <= MaxImageSide && size.Height <= MaxImageSide) {
    MadeLabel refused = Refusal(size.Width, size.Height, layout, style);
    if (refused.Failure != LabelFailure::None) return refused;
  }
  FillFrame frame;
  frame.TextureX = corner.X;
  frame.TextureY = corner.Y;
  MadePicture made = MakeTextPicture(laid, size, *fill.Fill, fill.ColourGlyphsInColour, fill.Paint, frame);
  if (!made) return Failed(FailureOf(made.Failure), size.Width, size.Height);
  MadeLabel label;
  label.Image = std::move(made.Image);
  label.Width = size.Width;
  label.Height = size.Height;
  return label;
}

// Several lines in one picture. A line that measures nothing (empty, or no advance) keeps
// its place; one that measures something but makes no picture (too large) fails the label
// with its measures.
MadeLabel DrawTextLines(const Font& font, const LabelFill& fill, const std::string& text,
                        const LabelLayout& layout, const LabelStyle& style, TexturePoint corner) {
  const std::vector<std::string> lines = SplitAt(text, LabelLineBreak);
  std::vector<LaidOutText> laid;
  std::vector<TextPictureSize> sizes;
  laid.reserve(lines.size());
  sizes.reserve(lines.size());
  for (const std::string& line : lines) {
    laid.push_back(LayOutLine(font, line));
    const TextPictureSize size = MeasureTextPicture(laid.back());
    if (size.Width > 0 && size.Height > 0 && (size.Width > MaxImageSide || size.Height > MaxImageSide))
      return Failed(LabelFailure::NoPicture, size.Width, size.Height);
    sizes.push_back(size);
  }
  PlacedLines placed;
  if (!PlaceTextLines(sizes, font.CellHeight(), layout.LineSpacing, placed))
    return Failed(LabelFailure::NoPicture, placed.Width, placed.Height);
  MadeLabel refused = Refusal(placed.Width, placed.Height, layout, style);
  if (refused.Failure != LabelFailure::None) return refused;
  MadePicture picture = NewPicture(int32_t(placed.Width), int32_t(placed.Height), 32);
  if (!picture) return Failed(LabelFailure::NoMemory, placed.Width, placed.Height);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (sizes[i].Width < 1 || sizes[i].Height < 1) continue;
    const int64_t left = LineLeft(sizes[i].Width, int32_t(placed.Width), layout.Align);
    const int64_t top = placed.Tops[i];
    // The line's place in the frame of all the lines.
    const FillFrame frame{corner.X - left, corner.Y - top, -left, -top, placed.Width, placed.Height};
    const MadePicture line =
        MakeTextPicture(laid[i], sizes[i], *fill.Fill, fill.ColourGlyphsInColour, fill.Paint, frame);
    if (!line) return Failed(FailureOf(line.Failure), sizes[i].Width, sizes[i].Height);
    BlendLinePicture(picture.Image.View(), line.Image.View(), int32_t(left), int32_t(top));
  }
  MadeLabel label;
  label.Image = std::move(picture.Image);
  label.Width = int32_t(placed.Width);
  label.Height = int32_t(placed.Height);
  return label;
}

// The undecorated label: one line, or several in one picture.
MadeLabel DrawLabelText(const Font& font, const LabelFill& fill, const std::string& text,
                        const LabelLayout& layout, const LabelStyle& style, TexturePoint corner) {
  return text.find(LabelLineBreak) == std::string::npos ? DrawOneLine(font, fill, text, layout, style, corner)
                                                        : DrawTextLines(font, fill, text, layout, style, corner);
}

}  // namespace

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
  }
  return "";
}

MadeLabel MakeLabel(const Font& font, const LabelFill& fill, const std::string& text,
                    const LabelLayout& layout, const LabelStyle& style) {
  if (text.empty()) return Failed(LabelFailure::EmptyText, 0, 0);
  if (!fill.Fill) return Failed(LabelFailure::NoPicture, 0, 0);
  const TexturePoint corner = TextureCorner(fill, style);
  MadeLabel label, coverage;
  try {
    label = DrawLabelText(font, fill, text, layout, style, corner);
    // A translucent fill leaves the glyphs less alpha than they cover: the outline and
    // the shadow take the coverage from the same text drawn white and opaque.
    if (!label.Image.Empty() && !LabelStyleIsPlain(style) && !PaintIsOpaque(fill.Paint)) {
      const Texture white;  // an icon's: white glyphs
      coverage = DrawLabelText(font, LabelFill{&white, fill.ColourGlyphsInColour, GlyphPaint{}}, text, layout, style,
                               corner);
      if (coverage.Image.Empty()) return coverage;
    }
  } catch (const std::bad_alloc&) {
    return Failed(LabelFailure::NoMemory, 0, 0);
  }
  if (label.Image.Empty()) return label;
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
