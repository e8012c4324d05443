// Rendering through the real window: every keystroke gives the picture of the result
// table, the canvas shows it on black, and the failures show their messages.
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include "app/window/app_state.h"
#include "platform/gui_toolkit.h"
#include "text/fonts_text.h"
#include "image/picture.h"
#include "tests/font_reference.h"
#include "tests/window/app_support.h"

namespace {

// A 5 x 3 texture whose every pixel differs, so tiling mistakes show.
constexpr int TW = 5, TH = 3;
uint32_t TextureColour(int x, int y) {
  return static_cast<uint32_t>(((40 * x + 10) << 16) | ((70 * y + 20) << 8) | (11 * x + 13 * y + 1));
}

struct Pixel {
  uint8_t B, G, R, A;
  bool operator==(const Pixel&) const = default;
};

Pixel ImagePixel(const PictureView* image, int x, int y) {
  const uint8_t* p = image->Pixels + static_cast<size_t>(image->Height - 1 - y) * image->Pitch +
                     x * image->BytesPerPixel;
  return {p[0], p[1], p[2], image->BytesPerPixel == 4 ? p[3] : uint8_t(0)};
}

Pixel CanvasPixel(int x, int y) {
  PictureView canvas{CanvasImagePixels(PreviewCanvas), CanvasWidth, CanvasHeight, CanvasPitch, 3};
  return ImagePixel(&canvas, x, y);
}

// The coverage of a text at 64 points (an em of 85 pixels at 96 dpi) in the face
// fontconfig matches for a family, read with FreeType directly: the alpha each pixel of
// the rendering must carry, its cell widened to all its ink.
constexpr int32_t Em64Points = 85;
using Coverage = ReferenceFont::WholeCoverage;
Coverage ReferenceCoverage(const std::string& family, const std::string& text) {
  ReferenceFont font;
  EXPECT_TRUE(font.Match(family, Em64Points)) << font.Error;
  const Coverage c = font.CoverageOfWholeInk(text);
  EXPECT_GT(c.Width, 0) << font.Error;
  return c;
}

// TextImage is the texture tiled from its top-left wherever the coverage has ink, with
// the coverage as alpha, and transparent elsewhere; the canvas shows it on black from
// its top-left and nothing beside it. Counts the lit and the partly lit pixels.
void ExpectTheTextImageOn(const Coverage& k, int& lit, int& partial) {
  ASSERT_TRUE(!AppState.TextImage.Empty());
  const PictureView image = AppState.TextImage.View();
  const int w = k.Width, h = k.Height;
  ASSERT_EQ(AppState.TextImageWidth, w);
  ASSERT_EQ(AppState.TextImageHeight, h);
  ASSERT_EQ(image.Width, w);
  ASSERT_EQ(image.Height, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t alpha = k.K[static_cast<size_t>(y) * w + x];
      uint32_t t = TextureColour(x % TW, y % TH);
      Pixel tex{uint8_t(t), uint8_t(t >> 8), uint8_t(t >> 16), alpha};
      Pixel want = alpha ? tex : Pixel{0, 0, 0, 0};
      ASSERT_EQ(ImagePixel(&image, x, y), want) << x << "," << y;
      if (x < CanvasWidth && y < CanvasHeight) {
        Pixel shown{uint8_t(tex.B * alpha / 255), uint8_t(tex.G * alpha / 255),
                    uint8_t(tex.R * alpha / 255), 0};
        ASSERT_EQ(CanvasPixel(x, y), shown) << x << "," << y;
      }
      lit += alpha > 0;
      partial += alpha > 0 && alpha < 255;
    }
  }
  for (int y = 0; y < CanvasHeight; ++y)
    for (int x = w; x < CanvasWidth; ++x) ASSERT_EQ(CanvasPixel(x, y), (Pixel{0, 0, 0, 0}));
}

struct RenderFixture : testing::Test {
  GlimmetSession Session;
  void SetUp() override {
    WriteBytes(Session.Folder.File("line.bmp"), MakeBmp24(TW, TH, TextureColour));
    ASSERT_TRUE(Session.Start());
    StartMessageWatcher();
  }
};

}  // namespace

TEST_F(RenderFixture, AKeystrokeRendersTheResultTableOnTheBlackCanvas) {
  AppState.ImageX = 17;  // as left by a drag
  TypeInto(TextField, "g");
  ASSERT_TRUE(Session.Pump());
  EXPECT_TRUE(StopMessageWatcher().empty());

  ASSERT_TRUE(!AppState.TextImage.Empty());
  ASSERT_EQ(AppState.FontName, "Arial");
  ASSERT_EQ(AppState.FontSize, 64);
  const Coverage k = ReferenceCoverage("Arial", "Glimmetg");
  EXPECT_EQ(AppState.ImageX, 0);
  EXPECT_EQ(AppState.ImageY, 0);
  EXPECT_FALSE(!AppState.FillImage.Empty());
  EXPECT_FALSE(AppState.TextureImage.has_value());
  EXPECT_FALSE(bool(AppState.TextFont));
  int lit = 0, partial = 0;
  ExpectTheTextImageOn(k, lit, partial);
  EXPECT_GT(lit, 500);
  EXPECT_GT(partial, 50) << "antialiased edges";

  // What the canvas widget puts on the screen is the canvas picture.
  QImage shown = FindControlWidget(PreviewCanvas)->grab().toImage().convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < CanvasHeight; y += 7)
    for (int x = 0; x < CanvasWidth; x += 5) {
      Pixel p = CanvasPixel(x, y);
      ASSERT_EQ(shown.pixel(x, y), qRgb(p.R, p.G, p.B)) << x << "," << y;
    }
}

// A glyph whose ink reaches past the text's advance grows the picture on that side by
// exactly that much, and the canvas shows all of it: Arial's "j" hooks left of its
// box, and DejaVu Serif's "j" and "f" on both sides.
TEST_F(RenderFixture, InkPastTheAdvanceGrowsThePictureTheCanvasShows) {
  const struct {
    const char* Family;
    const char* Text;
  } cases[] = {{"Arial", "j"}, {"DejaVu Serif", "jf"}};
  bool grew = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Family) + " " + c.Text);
    AppState.FontName = c.Family;
    ReplaceFieldText(TextField, c.Text);
    ASSERT_TRUE(Session.Pump());
    const Coverage k = ReferenceCoverage(c.Family, c.Text);
    int lit = 0, partial = 0;
    ExpectTheTextImageOn(k, lit, partial);
    if (HasFatalFailure()) return;
    EXPECT_GT(lit, 100);
    grew = grew || k.Left > 0 || k.Right > 0;
  }
  EXPECT_TRUE(grew) << "no case's ink passed its advance in the faces fontconfig gives";
}

TEST_F(RenderFixture, TwoRenderingsOfTheSameInputsAreByteIdentical) {
  TypeInto(TextField, "x");
  ASSERT_TRUE(Session.Pump());
  const PictureView firstView = AppState.TextImage.View();
  const PictureView* first = AppState.TextImage.Empty() ? nullptr : &firstView;
  ASSERT_NE(first, nullptr);
  std::vector<uint8_t> bytes(first->Pixels, first->Pixels + first->Pitch * first->Height);
  ReplaceFieldText(TextField, "Glimmetx");
  ASSERT_TRUE(Session.Pump());
  const PictureView secondView = AppState.TextImage.View();
  const PictureView* second = AppState.TextImage.Empty() ? nullptr : &secondView;
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(second->Pixels, second->Pixels + second->Pitch * second->Height), bytes);
}

TEST_F(RenderFixture, FailuresShowTheirMessageOncePerKeystrokeAndKeepTheCanvas) {
  TypeInto(TextField, "a");
  ASSERT_TRUE(Session.Pump());
  std::vector<uint8_t> canvas(CanvasImagePixels(PreviewCanvas),
                              CanvasImagePixels(PreviewCanvas) + CanvasPitch * CanvasHeight);
  int w = AppState.TextImageWidth;
  AppState.ImageX = 21;  // as left by a drag
  AppState.ImageY = -4;
  struct Case {
    std::string ImageName;
    ShownMessage Message;
    bool FontHeld;  // a texture failure keeps the font until the next rendering
  };
  std::vector<Case> cases = {
      {"", {"font happens", "Can't load Arial"}, false},
      {"missing.bmp", {"image happens", "Can't load missing.bmp"}, true},
      {"glimmet.ini", {"image happens", "Can't load glimmet.ini"}, true},
  };
  WriteText(Session.Folder.File("glimmet.ini"), "not a picture");
  // A BMP of a layout no conversion draws fails like a corrupt one, not as a black texture.
  for (const NamedFile& f : BmpLayoutsNoConversionDraws()) {
    WriteBytes(Session.Folder.File(f.Name), f.Bytes);
    cases.push_back({f.Name, {"image happens", "Can't load " + f.Name}, true});
  }
  for (const Case& c : cases) {
    ReplaceFieldText(ImageNameField, c.ImageName);
    StartMessageWatcher();
    TypeInto(TextField, "bc");
    ASSERT_TRUE(Session.Pump());
    EXPECT_EQ(StopMessageWatcher(), (std::vector<ShownMessage>{c.Message, c.Message})) << c.ImageName;
    EXPECT_FALSE(!AppState.TextImage.Empty());
    EXPECT_FALSE(!AppState.FillImage.Empty());
    EXPECT_FALSE(AppState.TextureImage.has_value());
    EXPECT_EQ(bool(AppState.TextFont), c.FontHeld) << c.ImageName;
    EXPECT_EQ(AppState.TextImageWidth, w);
    EXPECT_EQ(AppState.ImageX, 21);
    EXPECT_EQ(AppState.ImageY, -4);
    EXPECT_EQ(std::vector<uint8_t>(CanvasImagePixels(PreviewCanvas),
                                   CanvasImagePixels(PreviewCanvas) + CanvasPitch * CanvasHeight),
              canvas);
  }
}

TEST_F(RenderFixture, DeletingTheWholeTextBlanksTheCanvas) {
  TypeInto(TextField, "a");
  ASSERT_TRUE(Session.Pump());
  AppState.ImageX = 30;
  ReplaceFieldText(TextField, "");
  ASSERT_TRUE(Session.Pump());
  EXPECT_FALSE(!AppState.TextImage.Empty());
  EXPECT_EQ(AppState.TextImageWidth, 0);
  EXPECT_EQ(AppState.TextImageHeight, 0);
  EXPECT_EQ(AppState.ImageX, 0);
  for (int y = 0; y < CanvasHeight; y += 3)
    for (int x = 0; x < CanvasWidth; x += 3) ASSERT_EQ(CanvasPixel(x, y), (Pixel{0, 0, 0, 0}));
}

int main(int argc, char** argv) { return RunToolkitGuiTests(argc, argv); }
