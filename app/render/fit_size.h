// --fit: the largest size at which a label's whole picture fits a box.
//
// Facts, written once:
// - The sizes tried are quarter points from 1 point up to the largest the options give
//   (--size, else the largest the font module accepts), each made as --size would make
//   it, so a label fitted to a size is the label of that --size.
// - A size fits when the label's decorated picture, measured and not drawn, is no wider
//   and no higher than the box. The search does not take the measure to grow with the
//   size: it keeps a size that fits and one above it that does not (both measured) and
//   halves the sizes between them, so the size chosen fits and the next quarter point up
//   does not. Where the picture does not grow with the size (the ink of a wrapped line
//   reaching past the box at some sizes and not at others), a larger size may fit too.
// - With --wrap, each size's lines wrap at the smaller of the wrap width and the box's
//   width less what the outline, shadow and padding add to it (at least 1).
#pragma once

#include <string>

#include "app/render/render_options.h"
#include "text/fonts_text.h"

struct FittedLabel {
  Font TextFont;       // at the size chosen, laid out as the template font is
  LabelLayout Layout;  // the layout with the wrap width the box gives
  FontSize Size;
  std::string Failure;  // when there is no font: why
};

// The font and layout of the largest size at which text's label fits o's box, its font
// laid out as layoutFont is (its features and letter spacing).
FittedLabel FitLabel(const RenderOptions& o, const std::string& text, const LabelStyle& style,
                     const Font& layoutFont);
