// Text layout: one line of UTF-8 text in a chosen font becomes glyphs placed in reading
// order, each with the font that draws it. Measuring and drawing both use it, so a
// picture is exactly as wide as what is drawn.
//
// Facts, written once:
// - Invalid UTF-8 becomes U+FFFD, one for each byte that starts no well-formed sequence
//   (HarfBuzz's rule for its UTF-8 input).
// - A cluster is a character and the marks (Mn, Mc, Me), variation selectors, joiners,
//   emoji modifiers and tag characters after it; a flag (two regional indicators) and an
//   emoji ZWJ sequence are one cluster each. A cluster is drawn in one font: the chosen
//   one when its face has every character, else the first face of fontconfig's fallback
//   order for the chosen font that has them all (font_fallback.h). An emoji cluster
//   (UTS #51's presentation: U+FE0F, an emoji-by-default character, a keycap, a flag, a
//   modifier, tag or ZWJ sequence) looks among the colour faces first, one with U+FE0E
//   among the others.
// - The line is ordered by the Unicode Bidirectional Algorithm (FriBidi), the paragraph
//   direction taken from the first strong character. It is split into runs of one
//   embedding level, one script and one font, each shaped by HarfBuzz in its own
//   direction with its script's properties.
// - Positions are 26.6 fixed-point pixels (64 units to the pixel). Where the font or
//   the direction changes along the line, the next glyphs start at a whole pixel, so a
//   piece of a line is drawn exactly as it is drawn alone.
// - Layout options (off unless asked for): OpenType features are handed to HarfBuzz for
//   every run, fallback faces' too; letter spacing is added to the pen before every
//   cluster but the line's first, in visual order, a cluster being the glyphs HarfBuzz
//   gives one cluster value within a run (a ligature, a letter with its marks), except
//   between two clusters whose letters join cursively (Unicode's joining types); an
//   extra advance at a character goes before its cluster, in visual order, joined or not.
// - A paragraph's direction is that of its first strong character (L, R or AL; rules P2
//   and P3), left to right when it has none, unless the options give it (rule HL1).
#pragma once

#include <string>
#include <vector>

#include "text/text_line.h"

// The code points of a UTF-8 text. False when they cannot be held.
bool DecodeUtf8(const std::string& text, std::vector<uint32_t>& codePoints);

// Whether a paragraph of UTF-8 text runs right to left: its first strong character is
// right-to-left.
bool ParagraphIsRightToLeft(const std::string& text);

// Lays out a text in font (and the fallback faces it needs). False, with an empty line,
// when the text is empty, too long to shape or the memory runs out.
bool LayOutText(const RasterFont* font, const std::string& text, TextLine& line,
                const TextLayoutOptions& options = TextLayoutOptions());

// Reads a comma-separated list of HarfBuzz feature strings ("liga=0,smcp,+kern"). False,
// with the refused item in refused, when HarfBuzz does not read one of them.
bool ParseOpenTypeFeatures(const std::string& list, std::vector<OpenTypeFeature>& features,
                           std::string& refused);
