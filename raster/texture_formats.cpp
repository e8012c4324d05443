// Registering the further texture formats together.
#include "raster/texture_formats.h"

void RegisterTextureFormats() {
  RegisterPngDecoder();
  RegisterJpegDecoder();
  RegisterWebpDecoder();
}
