// A label's picture holds the whole ink of its lines: --trim crops it to the box of that
// ink before the decoration, and the padding and outline lie around the whole ink. The
// face is Noto Sans Italic by its file, whose lone "f" reaches past its advance on both
// sides.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "codecs/texture_loader.h"
#include "label/label.h"
#include "text/font_faces.h"
#include "text/fonts_text.h"

namespace {

const std::string ItalicFile =
    std::string(GLIMMET_EXTRA_FONTS) + "/NotoSans-Italic.ttf";

// The columns [Left, Right) and rows [Top, Bottom) of a picture's pixels that are not
// transparent.
struct Box {
  int32_t Left, Top, Right, Bottom;
  bool operator==(const Box&) const = default;
};
Box InkBox(const PictureView& p) {
  Box box{p.Width, p.Height, 0, 0};
  for (int32_t y = 0; y < p.Height; ++y)
    for (int32_t x = 0; x < p.Width; ++x)
      if (p.At(x, y)[3]) box = {std::min(box.Left, x), std::min(box.Top, y), std::max(box.Right, x + 1),
                                std::max(box.Bottom, y + 1)};
  return box;
}

class LabelInk : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(LabelFont = MakeRequestedFont(ItalicFile, 24, StandardDisplayDpi)); }
  void TearDown() override {
    LabelFont = Font{};
    ReleaseFontRasteriser();
  }
  MadeLabel Make(const std::string& text, const LabelLayout& layout, const LabelStyle& style = LabelStyle()) {
    return MakeLabel(LabelFont, LabelFill{&White, true, {}}, text, layout, style);
  }
  Font LabelFont;
  const Texture White;  // an icon: white glyphs
};

// Trimmed, the picture is the untrimmed one's ink box, pixel for pixel, one line or
// several; the padding then lies around that box.
TEST_F(LabelInk, TrimCropsToTheInksBoxBeforeThePadding) {
  for (const std::string text : {"f", "f\n  ff", " .\n\n  ."}) {
    SCOPED_TRACE(text);
    const MadeLabel whole = Make(text, LabelLayout());
    ASSERT_FALSE(whole.Image.Empty());
    const Box box = InkBox(whole.Image.View());
    LabelLayout trim;
    trim.Trim = true;
    const MadeLabel trimmed = Make(text, trim);
    ASSERT_FALSE(trimmed.Image.Empty()) << LabelFailureText(trimmed);
    ASSERT_EQ(trimmed.Width, box.Right - box.Left);
    ASSERT_EQ(trimmed.Height, box.Bottom - box.Top);
    for (int32_t y = 0; y < trimmed.Height; ++y)
      for (int32_t x = 0; x < trimmed.Width; ++x)
        ASSERT_TRUE(std::equal(trimmed.Image.View().At(x, y), trimmed.Image.View().At(x, y) + 4,
                               whole.Image.View().At(box.Left + x, box.Top + y)))
            << x << "," << y;
    LabelStyle padded;
    const int32_t sides[LabelSides] = {1, 2, 3, 4};
    std::copy(sides, sides + LabelSides, padded.Padding);
    const MadeLabel framed = Make(text, trim, padded);
    ASSERT_FALSE(framed.Image.Empty());
    EXPECT_EQ(framed.Width, trimmed.Width + 2 + 4);
    EXPECT_EQ(framed.Height, trimmed.Height + 1 + 3);
    EXPECT_EQ(InkBox(framed.Image.View()), (Box{4, 1, 4 + trimmed.Width, 1 + trimmed.Height}));
  }
}

TEST_F(LabelInk, TrimOfATextWithoutInkFails) {
  LabelLayout trim;
  trim.Trim = true;
  for (const std::string text : {" ", "  \n "}) {
    const MadeLabel label = Make(text, trim);
    EXPECT_TRUE(label.Image.Empty());
    EXPECT_EQ(label.Failure, LabelFailure::NoInk);
    EXPECT_EQ(LabelFailureText(label), "the text has no ink: --trim leaves no image of it");
  }
  EXPECT_FALSE(Make(" ", LabelLayout()).Image.Empty()) << "untrimmed, a space keeps its picture";
}

// The lone "f" grows its picture on both sides; the padding and the outline surround that
// whole ink: the ink's box lies the padding in from every edge, and the outline's
// stroke reaches the picture's edges past the ink's.
TEST_F(LabelInk, PaddingAndOutlineSurroundTheWholeInk) {
  const MadeLabel plain = Make("f", LabelLayout());
  ASSERT_FALSE(plain.Image.Empty());
  const Box ink = InkBox(plain.Image.View());
  EXPECT_EQ(ink.Left, 0);
  EXPECT_EQ(ink.Right, plain.Width);
  EXPECT_GT(plain.Width, LayOutLine(LabelFont, "f").Width) << "the ink reaches past the advance";

  LabelStyle padded;
  std::fill(padded.Padding, padded.Padding + LabelSides, 5);
  const MadeLabel framed = Make("f", LabelLayout(), padded);
  EXPECT_EQ(framed.Width, plain.Width + 10);
  EXPECT_EQ(InkBox(framed.Image.View()), (Box{5, ink.Top + 5, plain.Width + 5, ink.Bottom + 5}));

  LabelStyle outlined;
  outlined.OutlineWidth = 3;
  const MadeLabel stroked = Make("f", LabelLayout(), outlined);
  ASSERT_FALSE(stroked.Image.Empty());
  const Box around = InkBox(stroked.Image.View());
  const int32_t grown = (stroked.Width - plain.Width) / 2;
  EXPECT_GE(grown, 3);
  EXPECT_LE(around.Left, grown - 3) << "the stroke lies left of the leftmost ink";
  EXPECT_GE(around.Right, grown + plain.Width + 3) << "and right of the rightmost";
}

}  // namespace
