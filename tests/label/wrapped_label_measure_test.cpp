// A label measured without drawing, wrapped or not: its size and its failure are those of the picture
// MakeLabel draws for the same text, layout and style (one line or several, wrapped or
// not, decorated or not), and what MakeLabel refuses it refuses for the same reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/texture_loader.h"
#include "label/label.h"
#include "tests/test_support.h"
#include "text/font_rasteriser.h"
#include "text/fonts_text.h"

namespace {

constexpr int32_t Points = 20;

uint32_t Grey(int, int) { return 0x808080u; }

TEST(WrappedLabelMeasure, IsTheSizeOfThePictureMakeLabelDraws) {
  TempFolder folder;
  WriteBytes(folder.File("t.bmp"), MakeBmp24(3, 3, Grey));
  LoadedTexture fill = LoadTexture(folder.File("t.bmp"));
  ASSERT_TRUE(fill);
  {
    const Font font = MakeFont("DejaVu Sans", Points, StandardDisplayDpi);
    ASSERT_TRUE(font);
    LabelStyle decorated;
    decorated.OutlineWidth = 2.5;
    decorated.Shadow = true;
    decorated.ShadowX = -3;
    decorated.ShadowY = 4;
    decorated.ShadowBlur = 2;
    decorated.Padding[0] = 1;
    decorated.Padding[3] = 6;
    LabelLayout wrapped;
    wrapped.WrapWidth = 90;
    LabelLayout justified = wrapped;
    justified.Align = AlignJustify;
    LabelLayout spaced;
    spaced.LineSpacing = 0.5;
    LabelLayout budget;
    budget.MaxPictureBytes = 4 * 100 * 30;
    const struct {
      const char* Name;
      std::string Text;
      LabelLayout Layout;
      LabelStyle Style;
    } cases[] = {
        {"one line", "Measure me", {}, {}},
        {"one line decorated", "Measure me", {}, decorated},
        {"lines", "Measure\nme\n\ntoo", spaced, {}},
        {"wrapped", "Measure me when I wrap at a width", wrapped, decorated},
        {"justified", "Measure me when I wrap at a width", justified, {}},
        {"a word wider than the width", "Supercalifragilistic", wrapped, {}},
        {"over the budget", "Measure me", budget, decorated},
        {"empty", "", {}, {}},
        {"spaces wrapped", "   ", wrapped, {}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.Name);
      const MadeLabel drawn = MakeLabel(font, LabelFill{&fill.Image, true, {}}, c.Text, c.Layout, c.Style);
      const MadeLabel measured = MeasureLabel(font, c.Text, c.Layout, c.Style);
      EXPECT_TRUE(measured.Image.Empty());
      EXPECT_EQ(measured.Failure, drawn.Failure);
      EXPECT_EQ(measured.Width, drawn.Width);
      EXPECT_EQ(measured.Height, drawn.Height);
      if (drawn.Failure == LabelFailure::None) {
        EXPECT_EQ(drawn.Image.Width(), drawn.Width);
        EXPECT_EQ(drawn.Image.Height(), drawn.Height);
      }
    }
  }
  ReleaseFontRasteriser();
}

}  // namespace
