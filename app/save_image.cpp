// File > Save: the text image written as a PNG file named in the save dialog.
#include <string>

#include "app/handlers.h"
#include "platform/gui_toolkit.h"
#include "raster/image_model.h"
#include "raster/png_encoder.h"

namespace {

const char* const SaveDialogTitle = "Please choose file to save";
const char* const SavePattern = "PNG (*.png)";
const std::string PngEnding = ".png";

}  // namespace

std::string PngFileName(const std::string& chosen) {
  std::string ending = chosen.size() < PngEnding.size()
                           ? chosen
                           : chosen.substr(chosen.size() - PngEnding.size());
  // ASCII lower-casing: in UTF-8 no other byte becomes an ASCII letter.
  for (char& c : ending)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ending == PngEnding ? chosen : chosen + PngEnding;
}

void SaveTextImage() {
  if (!RasterImageExists(TextImage)) return;
  std::string chosen = RunSaveDialog(SaveDialogTitle, "", SavePattern, 0);
  if (chosen.empty()) return;
  SaveRasterImage(TextImage, PngFileName(chosen), PngEncoderTag, 0);
}
