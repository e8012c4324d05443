// Registering the further texture formats together.
#include "codecs/texture_formats.h"

void RegisterTextureFormats() {
  RegisterPngDecoder();
  RegisterJpegDecoder();
  RegisterWebpDecoder();
}
