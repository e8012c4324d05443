// The lines a text breaks into within a width: at the places the Unicode line breaking
// rules allow (UAX #14, through ICU), and for a word wider than the width between its
// grapheme clusters. Also the places inside a line a justifier may widen.
//
// Facts, written once:
// - The text is UTF-8; positions are byte offsets into it. ICU reads a malformed
//   sequence as U+FFFD, so positions stay those of the bytes given.
// - Break opportunities are ICU's line break iterator's for the root locale: UAX #14's
//   rules, with dictionaries finding the words of Thai, Lao, Khmer and Myanmar, which
//   write no spaces between them. A mandatory break (LF, CR, CR LF, NEL, VT, FF, LS, PS)
//   always ends a line.
// - Lines are filled greedily: each takes as many break opportunities as fit. The width
//   of a line is the measure of its bytes from its start to its last opportunity with
//   the spaces (U+0020, U+0009) and the mandatory break before it left out; a line is
//   measured whole each time, never as a sum of pieces, so kerning and shaping count.
// - A piece between two opportunities that alone is wider than the limit is broken
//   between grapheme clusters (ICU's character break iterator: a combining mark stays with
//   its base, an emoji sequence with itself), as many clusters a line as fit and always at
//   least one.
// - Lines are what the text's mandatory breaks make of it and more: an empty text is one
//   empty line, a text of spaces one empty line, and a text ending in a newline has an
//   empty last line, as a text split at its newlines has.
// - Spaces at the start of a text or after a mandatory break stay in their line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The width of a piece of the text, in any unit the limit is in.
using TextMeasure = std::function<int64_t(std::string_view)>;

struct BrokenLine {
  size_t Begin;  // the line's first byte
  size_t End;    // after its last byte drawn: its trailing spaces and break left out
  size_t Next;   // where the next line begins: after those spaces and the break
};

struct LineBreaking {
  bool Ok = false;
  std::vector<BrokenLine> Lines;
  std::string Error;  // when not Ok: ICU's failure, or "out of memory"
};

// The lines of text no wider than widthLimit by measure (a cluster wider than the limit
// alone makes a line of its own).
LineBreaking BreakTextLines(std::string_view text, int64_t widthLimit, const TextMeasure& measure);

// Every place the text may break, in increasing order: the offset after which a line may
// end (the text's end included). A justifier of a script without spaces (Thai) may widen
// the line at those inside it. Empty when ICU fails or memory runs out.
std::vector<size_t> LineBreakOpportunities(std::string_view text);

// The word separators inside a line, the characters a justifier widens: the offset of each
// U+0020, U+00A0, U+1361, U+10100, U+10101, U+1039F and U+1091F between Begin and End
// (the line's trailing spaces are not in it, so they never widen).
std::vector<size_t> JustificationSpaces(std::string_view text, const BrokenLine& line);
