// A label's paragraphs wrapped and justified (wrapped_lines.h).
#include "label/wrapped_lines.h"

#include <string_view>

#include "text/line_breaking.h"
#include "text/text_layout.h"

namespace {

constexpr int32_t SubpixelUnits = 64;  // the layout's 26.6 pixels

// The extra advances that widen a line of advance width to target: whole pixels at its
// separators (offsets into the line's text), spread evenly, the remainder to the first.
std::vector<ExtraAdvance> Justification(const std::vector<size_t>& separators, int64_t width, int64_t target) {
  std::vector<ExtraAdvance> extras;
  const int64_t count = int64_t(separators.size());
  if (count == 0 || width >= target) return extras;
  const int64_t each = (target - width) / count;
  const int64_t remainder = (target - width) % count;
  for (int64_t i = 0; i < count; ++i)
    extras.push_back({separators[size_t(i)], int32_t((each + (i < remainder ? 1 : 0)) * SubpixelUnits)});
  return extras;
}

// The end of the spaces (U+0020, U+0009) a line that draws nothing keeps: those from its
// start, up to where the next line begins, as many as measure within the width and at
// least one. Its start when it has none.
size_t KeptSpacesEnd(const std::string& paragraph, const BrokenLine& line, int64_t width, const TextMeasure& measure) {
  size_t end = line.Begin;
  while (end < line.Next && (paragraph[end] == ' ' || paragraph[end] == '\t')) ++end;
  const std::string_view spaces = std::string_view(paragraph).substr(line.Begin, end - line.Begin);
  if (spaces.empty() || measure(spaces) <= width) return end;
  // The advance of a run of spaces grows with its length: the longest that fits is found
  // by halving, between one space (kept even when wider) and the whole run (too wide).
  size_t fits = 1, tooWide = spaces.size();
  while (tooWide - fits > 1) {
    const size_t middle = fits + (tooWide - fits) / 2;
    if (measure(spaces.substr(0, middle)) <= width)
      fits = middle;
    else
      tooWide = middle;
  }
  return line.Begin + fits;
}

// The place of a line of a paragraph: start and end by its direction, justify as start.
LineAlignment Resolved(LineAlignment align, bool rightToLeft) {
  switch (align) {
    case AlignStart:
    case AlignJustify:
      return rightToLeft ? AlignRight : AlignLeft;
    case AlignEnd:
      return rightToLeft ? AlignLeft : AlignRight;
    default:
      return align;
  }
}

// Adds the lines of one paragraph to lines.
bool AddParagraph(const Font& font, const std::string& paragraph, LineAlignment align, int64_t wrapWidth,
                  LabelLines& lines) {
  const bool rightToLeft = ParagraphIsRightToLeft(paragraph);
  const LineAlignment place = Resolved(align, rightToLeft);
  if (wrapWidth <= 0) {
    lines.Lines.push_back(LayOutLine(font, paragraph));
    lines.Aligns.push_back(place);
    return true;
  }
  const TextDirection direction = rightToLeft ? TextDirection::RightToLeft : TextDirection::LeftToRight;
  const TextMeasure advance = [&](std::string_view piece) { return TextAdvance(font, std::string(piece), direction); };
  LineBreaking broken = BreakTextLines(paragraph, wrapWidth, advance);
  if (!broken.Ok) {
    lines.Error = broken.Error;
    return false;
  }
  for (size_t i = 0; i < broken.Lines.size(); ++i) {
    const BrokenLine& b = broken.Lines[i];
    const size_t end = b.End > b.Begin ? b.End : KeptSpacesEnd(paragraph, b, wrapWidth, advance);
    const std::string text = paragraph.substr(b.Begin, end - b.Begin);
    LaidOutText laid = LayOutLine(font, text, {}, direction);
    if (align == AlignJustify && i + 1 < broken.Lines.size()) {
      std::vector<size_t> separators = JustificationSpaces(paragraph, b);
      for (size_t& at : separators) at -= b.Begin;
      const std::vector<ExtraAdvance> extras = Justification(separators, laid.Line.Width, wrapWidth);
      if (!extras.empty()) laid = LayOutLine(font, text, extras, direction);
    }
    lines.Lines.push_back(std::move(laid));
    lines.Aligns.push_back(place);
  }
  return true;
}

}  // namespace

LabelLines LayOutLabelLines(const Font& font, const std::vector<std::string>& paragraphs, LineAlignment align,
                            int64_t wrapWidth) {
  LabelLines lines;
  for (const std::string& paragraph : paragraphs)
    if (!AddParagraph(font, paragraph, align, wrapWidth, lines)) return lines;
  lines.Ok = true;
  return lines;
}
