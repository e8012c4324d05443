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

// The undecorated picture of one line.
MadeLabel DrawOneLine(const Font& font, const LabelFill& fill, const std::string& text,
                      const LabelLayout& layout, const LabelStyle& style) {
  const LaidOutText laid = LayOutLine(font, text);
  const TextPictureSize size = MeasureTextPicture(laid);
  // A text that measures nothing or too much is refused by MakeTextPicture, with its reason.
  if (size.Width >= 1 && size.Height >= 1 && size.Width <= MaxImageSide && size.Height <= MaxImageSide) {
    MadeLabel refused = Refusal(size.Width, size.Height, layout, style);
    if (refused.Failure != LabelFailure::None) return refused;
  }
  MadePicture made = MakeTextPicture(laid, size, *fill.Fill, fill.ColourGlyphsInColour, fill.Paint);
  if (!made) return Failed(FailureOf(made.Failure), size.Width, size.Height);
  MadeLabel label;
  label.Image = std::move(made.Image);
  label.Width = size.Width;
  label.Height = size.Height;
  return label;
}

// A label of several lines laid out and placed, before anything is drawn: Refused says
// why it cannot be drawn (Failure None when it can).
struct PlacedLabel {
  LabelLines Lines;
  std::vector<TextPictureSize> Sizes;
  PlacedLines Placed;
  MadeLabel Refused;
};

// A line that measures nothing (empty, or no advance) keeps its place; one that measures
// something but makes no picture (too large) refuses the label with its measures.
PlacedLabel PlaceLabelLines(const Font& font, const std::string& text, const LabelLayout& layout,
                            const LabelStyle& style) {
  PlacedLabel label;
  label.Lines = LayOutLabelLines(font, SplitAt(text, LabelLineBreak), layout.Align, layout.WrapWidth);
  if (!label.Lines.Ok) {
    label.Refused = Failed(LabelFailure::NoLines, 0, 0);
    label.Refused.Reason = label.Lines.Error;
    return label;
  }
  label.Sizes.reserve(label.Lines.Lines.size());
  for (const LaidOutText& line : label.Lines.Lines) {
    const TextPictureSize size = MeasureTextPicture(line);
    if (size.Width > 0 && size.Height > 0 && (size.Width > MaxImageSide || size.Height > MaxImageSide)) {
      label.Refused = Failed(LabelFailure::NoPicture, size.Width, size.Height);
      return label;
    }
    label.Sizes.push_back(size);
  }
  if (!PlaceTextLines(label.Sizes, font.CellHeight(), layout.LineSpacing, label.Placed)) {
    label.Refused = Failed(LabelFailure::NoPicture, label.Placed.Width, label.Placed.Height);
    return label;
  }
  label.Refused = Refusal(label.Placed.Width, label.Placed.Height, layout, style);
  return label;
}

// Several lines in one picture.
MadeLabel DrawTextLines(const Font& font, const LabelFill& fill, const std::string& text,
                        const LabelLayout& layout, const LabelStyle& style) {
  PlacedLabel placed = PlaceLabelLines(font, text, layout, style);
  if (placed.Refused.Failure != LabelFailure::None) return std::move(placed.Refused);
  const int64_t width = placed.Placed.Width, height = placed.Placed.Height;
  MadePicture picture = NewPicture(int32_t(width), int32_t(height), 32);
  if (!picture) return Failed(LabelFailure::NoMemory, width, height);
  const std::vector<LaidOutText>& laid = placed.Lines.Lines;
  const std::vector<TextPictureSize>& sizes = placed.Sizes;
  for (size_t i = 0; i < laid.size(); ++i) {
    if (sizes[i].Width < 1 || sizes[i].Height < 1) continue;
    const MadePicture line = MakeTextPicture(laid[i], sizes[i], *fill.Fill, fill.ColourGlyphsInColour, fill.Paint);
    if (!line) return Failed(FailureOf(line.Failure), sizes[i].Width, sizes[i].Height);
    BlendLinePicture(picture.Image.View(), line.Image.View(),
                     int32_t(LineLeft(sizes[i].Width, int32_t(width), placed.Lines.Aligns[i])),
                     int32_t(placed.Placed.Tops[i]));
  }
  MadeLabel label;
  label.Image = std::move(picture.Image);
  label.Width = int32_t(width);
  label.Height = int32_t(height);
  return label;
}

// Whether the label goes through the lines' steps: a text of one line that is not
// wrapped is its one text picture.
bool HasSeveralLines(const std::string& text, const LabelLayout& layout) {
  return layout.WrapWidth > 0 || text.find(LabelLineBreak) != std::string::npos;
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
    case LabelFailure::NoLines: return "the text cannot be broken into lines: " + label.Reason;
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
  MadeLabel label;
  try {
    label = HasSeveralLines(text, layout) ? DrawTextLines(font, fill, text, layout, style)
                                          : DrawOneLine(font, fill, text, layout, style);
  } catch (const std::bad_alloc&) {
    return Failed(LabelFailure::NoMemory, 0, 0);
  }
  if (label.Image.Empty()) return label;
  MadePicture decorated = DecorateLabelPicture(std::move(label.Image), style);
  if (!decorated)
    return Failed(decorated.Failure == PictureFailure::NoMemory ? LabelFailure::NoMemory : LabelFailure::NotDecorated,
                  label.Width, label.Height);
  label.Width = decorated.Image.Width();
  label.Height = decorated.Image.Height();
  label.Image = std::move(decorated.Image);
  return label;
}

MadeLabel MeasureLabel(const Font& font, const std::string& text, const LabelLayout& layout,
                       const LabelStyle& style) {
  if (text.empty()) return Failed(LabelFailure::EmptyText, 0, 0);
  try {
    int64_t width = 0, height = 0;
    if (HasSeveralLines(text, layout)) {
      PlacedLabel placed = PlaceLabelLines(font, text, layout, style);
      if (placed.Refused.Failure != LabelFailure::None) return std::move(placed.Refused);
      width = placed.Placed.Width;
      height = placed.Placed.Height;
    } else {
      const TextPictureSize size = MeasureTextPicture(LayOutLine(font, text));
      if (size.Width < 1 || size.Height < 1 || size.Width > MaxImageSide || size.Height > MaxImageSide)
        return Failed(LabelFailure::NoPicture, size.Width, size.Height);
      MadeLabel refused = Refusal(size.Width, size.Height, layout, style);
      if (refused.Failure != LabelFailure::None) return refused;
      width = size.Width;
      height = size.Height;
    }
    const LabelGrowth growth = DecorationGrowth(style);
    return Failed(LabelFailure::None, growth.Left + width + 2 * int64_t(growth.Reach) + growth.Right,
                  growth.Top + height + 2 * int64_t(growth.Reach) + growth.Bottom);
  } catch (const std::bad_alloc&) {
    return Failed(LabelFailure::NoMemory, 0, 0);
  }
}
