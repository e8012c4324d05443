// File > Save: the text image written as a PNG file named in the save dialog. A write
// that fails is told, like the renderings' failures, by a message naming the file.
#include <string>

#include "app/window/app_state.h"
#include "app/window/handlers.h"
#include "codecs/png_file_name.h"
#include "platform/gui_toolkit.h"
#include "codecs/png_encoder.h"

namespace {

const char* const SaveDialogTitle = "Please choose file to save";
const char* const SavePattern = "PNG (*.png)";
const char* const SaveFailureTitle = "save happens";
const char* const SaveFailureText = "Can't save ";

}  // namespace

void SaveTextImage() {
  if (AppState.TextImage.Empty()) return;
  std::string chosen = RunSaveDialog(SaveDialogTitle, "", SavePattern, 0);
  if (chosen.empty()) return;
  std::string name = PngFileName(chosen);
  if (!SavePicture(AppState.TextImage.View(), name, PngEncoderTag, 0))
    ShowMessage(SaveFailureTitle, SaveFailureText + name);
}
