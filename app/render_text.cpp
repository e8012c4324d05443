// Rendering the text of the text field into TextImage and showing it on the canvas.
#include "app/app_state.h"
#include "app/handlers.h"
#include "app/text_picture.h"
#include "platform/gui_toolkit.h"
#include "raster/fonts_text.h"
#include "raster/image_model.h"
#include "raster/texture_loader.h"

namespace {

const char* const CantLoad = "Can't load ";
const char* const FontFailureTitle = "font happens";
const char* const ImageFailureTitle = "image happens";

}  // namespace

void ReleaseTextResources() {
  if (FontFaceExists(TextFont)) FreeFontFace(TextFont);
  if (RasterImageExists(TextImage)) FreeRasterImage(TextImage);
}

void RenderTextImage() {
  ReleaseTextResources();
  std::string text = GetControlText(TextField);
  std::string path = GetControlText(ImageNameField);

  // An empty texture name is reported as a font failure, though no font is made.
  if (path.empty()) {
    ShowMessage(FontFailureTitle, CantLoad + AppState.FontName);
    return;
  }
  if (!OpenFontFace(TextFont, AppState.FontName, AppState.FontSize)) {
    ShowMessage(FontFailureTitle, CantLoad + AppState.FontName);
    return;
  }
  if (!LoadRasterImage(TextureImage, path)) {
    ShowMessage(ImageFailureTitle, CantLoad + path);
    return;
  }

  int32_t width = 0, height = 0;
  MeasureTextImage(PreviewCanvasTarget(), FontFaceHandle(TextFont), text, width, height);
  AppState.TextImageWidth = width;
  AppState.TextImageHeight = height;

  ComposeTextImage(FontFaceHandle(TextFont), text, width, height);

  if (BeginDrawing(PreviewCanvasTarget())) {
    FillBox(0, 0, CanvasWidth, CanvasHeight, 0);
    DrawImageWithAlpha(RasterImageHandle(TextImage), 0, 0);
    EndDrawing();
    FreeFontFace(TextFont);
  }
  FreeRasterImage(FillImage);
  FreeRasterImage(TextureImage);
  AppState.ImageX = 0;
  AppState.ImageY = 0;
}
