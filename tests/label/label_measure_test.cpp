// A label measured without drawing: the size of the picture MakeLabel makes and where its
// text's origin (the first line's cell top-left) lies in it. Where the origin should be
// comes from the decoration's definitions (the padding's sides, the shadow's offset, the
// stroke growing the picture evenly), the alignment of lines and FreeType's cell.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "codecs/texture_loader.h"
#include "label/label.h"
#include "text/font_rasteriser.h"
#include "text/fonts_text.h"
#include "tests/font_reference.h"
#include "tests/test_support.h"

namespace {

constexpr int32_t Size = 48;  // points: an em of 64 pixels at 96 dpi
constexpr int32_t Em = 64;

uint32_t Grey(int, int) { return 0x808080u; }

class LabelMeasure : public testing::Test {
 protected:
  TempFolder Folder;
  Font LabelFont;
  Texture Fill;

  void SetUp() override {
    LabelFont = MakeFont("Arial", Size, StandardDisplayDpi);
    ASSERT_TRUE(LabelFont);
    WriteBytes(Folder.File("t.bmp"), MakeBmp24(1, 1, Grey));
    LoadedTexture loaded = LoadTexture(Folder.File("t.bmp"));
    ASSERT_TRUE(loaded);
    Fill = std::move(loaded.Image);
  }
  void TearDown() override {
    LabelFont = Font{};
    ReleaseFontRasteriser();
  }
  // The label made, checked against its measure, which must be the same in every field.
  MadeLabel Made(const std::string& text, const LabelLayout& layout, const LabelStyle& style) {
    const MadeLabel measure = MeasureLabel(LabelFont, text, layout, style);
    MadeLabel made = MakeLabel(LabelFont, LabelFill{&Fill, true, {}}, text, layout, style);
    EXPECT_EQ(measure.Failure, LabelFailure::None) << text;
    EXPECT_TRUE(measure.Image.Empty()) << text;
    EXPECT_EQ(made.Image.Width(), made.Width) << text;
    EXPECT_EQ(measure.Width, made.Width) << text;
    EXPECT_EQ(measure.Height, made.Height) << text;
    EXPECT_EQ(measure.OriginX, made.OriginX) << text;
    EXPECT_EQ(measure.OriginY, made.OriginY) << text;
    return made;
  }
};

// Letters whose ink lies inside their cell: the origin is the picture's top-left, moved by
// what the decoration adds on the left and at the top, and no more.
TEST_F(LabelMeasure, TheOriginMovesByWhatTheDecorationAddsLeftAndAbove) {
  const std::string text = "ace";
  const MadeLabel plain = Made(text, {}, {});
  EXPECT_EQ(plain.OriginX, 0);
  EXPECT_EQ(plain.OriginY, 0);

  LabelStyle padded;
  padded.Padding[TopSide] = 3, padded.Padding[RightSide] = 5;
  padded.Padding[BottomSide] = 7, padded.Padding[LeftSide] = 9;
  const MadeLabel withPadding = Made(text, {}, padded);
  EXPECT_EQ(withPadding.OriginX, 9);
  EXPECT_EQ(withPadding.OriginY, 3);

  // A sharp shadow 4 to the left and 2 down adds 4 columns on the left and no row above.
  LabelStyle shadowed;
  shadowed.Shadow = true, shadowed.ShadowX = -4, shadowed.ShadowY = 2;
  const MadeLabel withShadow = Made(text, {}, shadowed);
  EXPECT_EQ(withShadow.OriginX, 4);
  EXPECT_EQ(withShadow.OriginY, 0);

  // The stroke grows the picture by as much on every side.
  LabelStyle outlined;
  outlined.OutlineWidth = 2.5;
  const MadeLabel withOutline = Made(text, {}, outlined);
  ASSERT_GT(withOutline.Width, plain.Width);
  EXPECT_EQ(withOutline.OriginX, (withOutline.Width - plain.Width) / 2);
  EXPECT_EQ(withOutline.OriginY, (withOutline.Height - plain.Height) / 2);
}

// Ink above the cell lies above the origin; a centred first line's origin is its own left,
// half the room beside the widest line (rounded down).
TEST_F(LabelMeasure, TheOriginIsTheFirstLinesCellCorner) {
  ReferenceFont reference;
  ASSERT_TRUE(reference.Match("Arial", Em)) << reference.Error;
  const std::string ringAcute = "A\xCC\x8A\xCC\x81";  // marks stacked over the cell
  const MadeLabel marked = Made(ringAcute + "ce", {}, {});
  ASSERT_GT(marked.Height, reference.CellHeight());
  EXPECT_EQ(marked.OriginX, 0);
  EXPECT_EQ(marked.OriginY, marked.Height - reference.CellHeight());

  LabelLayout centred;
  centred.Align = AlignCenter;
  const MadeLabel a = Made("a", {}, {}), ace = Made("ace", {}, {});
  const MadeLabel lines = Made("a\nace", centred, {});
  EXPECT_EQ(lines.OriginX, (ace.Width - a.Width) / 2);
  EXPECT_EQ(lines.OriginY, 0);
}

// A label that cannot be made is refused by its measure as by MakeLabel, with the same
// reason and measures.
TEST_F(LabelMeasure, ARefusedLabelIsRefusedByItsMeasure) {
  LabelLayout tight;
  tight.MaxPictureBytes = 1024;
  LabelStyle huge;
  huge.Padding[LeftSide] = MaxImageSide;
  const std::pair<const char*, std::pair<LabelLayout, LabelStyle>> cases[] = {
      {"", {{}, {}}}, {"ace", {tight, {}}}, {"ace", {{}, huge}}, {"ace\nace", {tight, {}}}};
  for (const auto& [text, options] : cases) {
    const MadeLabel measure = MeasureLabel(LabelFont, text, options.first, options.second);
    const MadeLabel made = MakeLabel(LabelFont, LabelFill{&Fill, true, {}}, text, options.first, options.second);
    EXPECT_NE(made.Failure, LabelFailure::None) << text;
    EXPECT_EQ(measure.Failure, made.Failure) << text;
    EXPECT_EQ(LabelFailureText(measure), LabelFailureText(made)) << text;
  }
}

}  // namespace
