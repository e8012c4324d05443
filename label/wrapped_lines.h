// The lines of a label's text, laid out: its paragraphs (the pieces between its line
// breaks), each wrapped into lines no wider than a width when one is given, and where
// each line lies.
//
// Facts, written once:
// - A line's width, for wrapping and justifying, is the advance of its laid-out text
//   (the italic overhang and any ink beyond the advance are not counted), its trailing
//   spaces left out; the breaks are line_breaking.h's.
// - A wrapped line of only spaces (a paragraph of them, or the spaces before a first word
//   too wide to fit beside them), which the breaks leave empty, keeps its spaces: as many
//   as fit the wrap width, and at least one, so it is as wide as the same spaces unwrapped
//   when they fit. Trailing spaces after text are still left out.
// - start and end are left and right for a paragraph whose first strong character is
//   left-to-right (or that has none), right and left for one whose first is right-to-left;
//   every line of a wrapped paragraph takes its paragraph's, and is laid out in that
//   direction (a line of a Hebrew paragraph that starts with a Latin word still reads
//   from the right).
// - Justified: every line of a wrapped paragraph but its last is widened to the wrap
//   width by whole pixels of extra advance at its word separators (JustificationSpaces),
//   the same number at each and the remainder one each to the first ones in reading
//   order; the last line, a line without separators, one already as wide as the width,
//   and every line of a text that is not wrapped lie at the start.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "label/text_lines.h"
#include "text/fonts_text.h"

struct LabelLines {
  bool Ok = false;
  std::vector<LaidOutText> Lines;
  std::vector<LineAlignment> Aligns;  // each line's: left, center or right
  std::string Error;                  // when not Ok: the line breaker's
};

// The lines of the paragraphs in font, each wrapped at wrapWidth pixels (0: not wrapped).
// May throw std::bad_alloc.
LabelLines LayOutLabelLines(const Font& font, const std::vector<std::string>& paragraphs,
                            LineAlignment align, int64_t wrapWidth);
