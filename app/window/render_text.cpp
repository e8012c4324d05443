// Rendering the text of the text field into TextImage and showing it on the canvas.
#include "app/window/app_state.h"
#include "app/window/handlers.h"
#include "label/text_picture.h"
#include "platform/gui_toolkit.h"
#include "text/fonts_text.h"
#include "image/image_model.h"

namespace {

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

  int32_t width = 0, height = 0;
  TextPictureResult made = MakeTextPicture(PreviewCanvasTarget(), AppState.FontName,
                                           AppState.FontSize, text, path, width, height);
  // An empty texture name is reported as a font failure, though no font is made.
  if (made != TextPictureMade) {
    ShowMessage(made == TexturePathNotLoaded ? ImageFailureTitle : FontFailureTitle,
                TextPictureFailureText(made, AppState.FontName, path));
    return;
  }
  AppState.TextImageWidth = width;
  AppState.TextImageHeight = height;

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
