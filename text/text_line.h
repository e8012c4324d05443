// The types that the text layout and the font rasteriser both speak: a laid-out line and
// its glyphs, the glyphs HarfBuzz gives a run, and the options a layout takes. Either side
// includes this header alone, so neither header needs the other.
//
// Facts, written once:
// - Positions and advances are 26.6 fixed-point pixels (64 units to the pixel), X to the
//   right, Y up from the baseline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct RasterFont;

// One glyph of a laid-out line: X from the line's left edge, Y up from the baseline.
struct LaidOutGlyph {
  const RasterFont* Font;
  uint32_t Glyph;
  int64_t X;
  int64_t Y;
};

// An OpenType feature as HarfBuzz's feature strings give it ("liga=0", "+kern", "ss01"):
// the tag, its value, and the character range [Start, End) it applies to.
struct OpenTypeFeature {
  uint32_t Tag;
  uint32_t Value;
  uint32_t Start;
  uint32_t End;
};

// Extra advance at one character of a line (a justified line's word separator): Advance
// (26.6 pixels) goes into the pen before the cluster of the character at byte Offset.
struct ExtraAdvance {
  size_t Offset;
  int32_t Advance;
};

// A line's paragraph direction: that of its first strong character, or the one given (a
// line broken out of a paragraph takes the paragraph's).
enum class TextDirection : int8_t { FirstStrong, LeftToRight, RightToLeft };

// What a layout may be asked beyond the text: features, letter spacing (26.6 pixels),
// extra advances at given characters and the paragraph direction.
struct TextLayoutOptions {
  std::vector<OpenTypeFeature> Features;
  int32_t LetterSpacing = 0;
  std::vector<ExtraAdvance> ExtraAdvances;
  TextDirection Direction = TextDirection::FirstStrong;
};

struct TextLine {
  std::vector<LaidOutGlyph> Glyphs;
  int64_t Width = 0;  // whole pixels: the advances of the line, rounded where it starts anew
};

// One glyph as HarfBuzz placed it, in 26.6 fixed-point pixels.
struct ShapedGlyph {
  uint32_t Glyph;
  uint32_t Cluster;  // the run's cluster value of the glyph
  int32_t XAdvance;
  int32_t XOffset;
  int32_t YOffset;
};
