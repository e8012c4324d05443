// A label: the text picture of each line of a text, the lines composed into one picture,
// then outlined, shadowed and padded (label/text_lines.h, label/layers.h). With one line
// and a plain style it is the text picture itself, byte for byte.
//
// Facts, written once:
// - The lines share one frame: the texture is tiled from one corner for all of them, so
//   its pattern runs on from line to line, and a gradient lies over the box of all the
//   lines (as wide as the widest, from the highest line's top to the lowest's bottom).
//   One line's frame is its own text picture.
// - The outline and the shadow are made from the glyphs' coverage, not from the alpha a
//   translucent fill leaves them, so a transparent fill gives a hollow outlined text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/texture_loader.h"
#include "image/picture.h"
#include "label/layers.h"
#include "label/text_picture.h"
#include "label/text_lines.h"
#include "text/fonts_text.h"

// "\n" in a text starts a new line.
constexpr char LabelLineBreak = '\n';

// The pieces of text between its separators: one more than there are separators, empty
// ones included. A label's lines are its pieces between line breaks.
std::vector<std::string> SplitAt(const std::string& text, char separator);

struct LabelLayout {
  LineAlignment Align = AlignLeft;
  double LineSpacing = 1;  // in cells
  // The width lines are wrapped at, in pixels of advance (wrapped_lines.h); 0: a line
  // ends only at a line break.
  int64_t WrapWidth = 0;
  // The most bytes the label's picture may hold, 4 a pixel, its whole size measured
  // before anything is drawn; 0: no limit but MaxImageSide.
  int64_t MaxPictureBytes = 0;
  // The undecorated picture cropped to the box of its pixels that are not transparent
  // (all lines' ink), before the outline, shadow and padding; the measures checked
  // before drawing are those of the picture before the crop.
  bool Trim = false;
};

// Why a label has no picture.
enum class LabelFailure {
  None,
  EmptyText,     // there is no text at all
  NoPicture,     // the text measures nothing, or more than MaxImageSide on a side
  NotDecorated,  // the outline, shadow and padding would make it larger than MaxImageSide
  NoMemory,      // the memory for a picture could not be had
  OverBudget,    // the picture would hold more bytes than the layout's MaxPictureBytes
  NoInk,         // the picture is to be cropped to its ink, and it has none
  NoLines,       // the line breaker failed (Reason says why)
};

// A label's picture, or why there is none. Width and Height are the picture's; without a
// picture they are the measures that could not be made (of a text that makes none: its
// measures, 0 by 0 for an empty text; of several lines, those of the first line that
// makes none, or of all the lines when they cannot be put together; of a picture that
// cannot be decorated, the undecorated picture's; of one over the budget, the decorated
// picture's, and the budget).
struct MadeLabel {
  Picture Image;
  LabelFailure Failure = LabelFailure::None;
  int32_t Width = 0;
  int32_t Height = 0;
  int64_t MaxPictureBytes = 0;
  // Where the text's origin lies in the picture: the first line's cell top-left as the
  // lines are placed, moved by the decoration's growth.
  int32_t OriginX = 0;
  int32_t OriginY = 0;
  // Where the textures' top-left corner lies in the picture (LabelFill), moved with it.
  int64_t TextureX = 0;
  int64_t TextureY = 0;
  std::string Reason;  // the line breaker's failure, for NoLines
};

// The columns [Left, Right) and rows [Top, Bottom) of a 32-bit picture's pixels whose
// alpha is not 0; empty when there are none.
struct InkBox {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  bool Empty() const { return Left >= Right || Top >= Bottom; }
};
InkBox InkBoxOf(const PictureView& picture);

// The sentence that says why a label has no picture; "" for one that has.
std::string LabelFailureText(const MadeLabel& label);

// Why a label whose decorated picture would measure width x height is refused before
// anything is drawn: more than MaxImageSide on a side (NotDecorated, with those measures)
// or more bytes than the layout's budget (OverBudget); Failure None when it is not.
MadeLabel RefusedLabelPicture(int64_t width, int64_t height, const LabelLayout& layout);

// What fills a label's glyphs: the texture, tiled in one frame across all the lines, and
// whether colour glyphs keep their own colours.
struct LabelFill {
  const Texture* Fill = nullptr;
  bool ColourGlyphsInColour = true;
  GlyphPaint Paint;  // an alpha, or a gradient over the box of all the lines
  // Where the textures' top-left corner lies in the finished picture (its outline, shadow
  // and padding included, after a trim), for the fill and the outline's texture alike;
  // without it, at the top-left corner of the text, all its lines, before the decoration
  // and before a trim crops it.
  bool PlacesTexture = false;
  int64_t TextureX = 0, TextureY = 0;
};

// The label of text in font: every line laid out and measured, the whole label's size
// (its decoration's growth included) checked against MaxImageSide and the budget before
// any picture is made, then each line drawn into the label's picture, then decorated.
// No exception leaves it.
MadeLabel MakeLabel(const Font& font, const LabelFill& fill, const std::string& text,
                    const LabelLayout& layout, const LabelStyle& style);

// The label MakeLabel would make, measured without drawing anything: Width and Height
// are its decorated picture's, OriginX and OriginY where its text's origin lies,
// TextureX and TextureY where the textures' corner lies when the fill places none, and
// Image stays empty; or, with Failure set, why MakeLabel would refuse it before drawing.
// The measure is the untrimmed picture's: where the ink lies is known once it is drawn.
MadeLabel MeasureLabel(const Font& font, const std::string& text, const LabelLayout& layout,
                       const LabelStyle& style);
