// File > Save: the text image written as a PNG file named in the save dialog.
#include <string>

#include "app/handlers.h"
#include "app/png_file_name.h"
#include "platform/gui_toolkit.h"
#include "raster/image_model.h"
#include "raster/png_encoder.h"

namespace {

const char* const SaveDialogTitle = "Please choose file to save";
const char* const SavePattern = "PNG (*.png)";

}  // namespace

void SaveTextImage() {
  if (!RasterImageExists(TextImage)) return;
  std::string chosen = RunSaveDialog(SaveDialogTitle, "", SavePattern, 0);
  if (chosen.empty()) return;
  SaveRasterImage(TextImage, PngFileName(chosen), PngEncoderTag, 0);
}
