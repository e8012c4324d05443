// Rendering the text of the text field into TextImage and showing it on the canvas, in
// the rendering's fifteen steps, over the pictures and the font of AppState.
#include <string>
#include <utility>

#include "app/window/app_state.h"
#include "app/window/handlers.h"
#include "label/text_picture.h"
#include "platform/gui_toolkit.h"

namespace {

const char* const FontFailureTitle = "font happens";
const char* const ImageFailureTitle = "image happens";
const char* const CantLoad = "Can't load ";
// The window keeps colour glyphs in their own colours.
constexpr bool ColourGlyphsInColour = true;

// Steps 6 to 12, with the text laid out once for them: measured (0 by 0 when the canvas
// has no picture to measure on), drawn white on a transparent TextImage, the FillImage
// tiled and made opaque, and the AND. With a zero size neither picture is made and the
// drawing steps find nothing to draw on.
void DrawTextImage(const std::string& text) {
  const LaidOutText laid = LayOutLine(AppState.TextFont, text);
  TextPictureSize size;
  if (PreviewCanvasView().Drawable()) size = MeasureTextPicture(laid);
  AppState.TextImageWidth = size.Width;
  AppState.TextImageHeight = size.Height;
  AppState.TextImage = CreatePicture(size.Width, size.Height, 32, TransparentBackground).Image;
  DrawWhiteText(AppState.TextImage.View(), laid, size, ColourGlyphsInColour);
  AppState.FillImage = CreatePicture(size.Width, size.Height, 32, TransparentBackground).Image;
  FillWithTexture(AppState.FillImage.View(), *AppState.TextureImage);
  AndPictures(AppState.TextImage.View(), AppState.FillImage.View());
  DrawColourGlyphs(AppState.TextImage.View(), laid, size, ColourGlyphsInColour);
}

}  // namespace

void ReleaseTextResources() {
  if (AppState.TextFont) AppState.TextFont = Font{};
  if (!AppState.TextImage.Empty()) AppState.TextImage = Picture{};
}

void RenderTextImage() {
  ReleaseTextResources();
  const std::string text = GetControlText(TextField);
  const std::string path = GetControlText(ImageNameField);
  // An empty texture name is reported as a font failure, though no font is made.
  if (path.empty()) {
    ShowMessage(FontFailureTitle, CantLoad + AppState.FontName);
    return;
  }
  AppState.TextFont = MakeFont(AppState.FontName, AppState.FontSize, AppState.Dpi);
  if (!AppState.TextFont) {
    ShowMessage(FontFailureTitle, CantLoad + AppState.FontName);
    return;
  }
  LoadedTexture loaded = LoadTexture(path);
  if (!loaded) {
    ShowMessage(ImageFailureTitle, CantLoad + path);
    return;
  }
  AppState.TextureImage = std::move(loaded.Image);
  DrawTextImage(text);

  const PictureView canvas = PreviewCanvasView();
  if (canvas.Drawable()) {
    FillBox(canvas, DrawDefault, 0, 0, CanvasWidth, CanvasHeight, 0);
    DrawImageWithAlpha(canvas, AppState.TextImage.View(), 0, 0);
    ShowPreviewCanvas();
    AppState.TextFont = Font{};
  }
  AppState.FillImage = Picture{};
  AppState.TextureImage.reset();
  AppState.ImageX = 0;
  AppState.ImageY = 0;
}
