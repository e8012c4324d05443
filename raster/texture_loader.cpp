// Placeholder until the loader lands.
#include "raster/texture_loader.h"
ImageHandle LoadRasterImage(int32_t, const std::string&) { return 0; }
ImageHandle DecodeRasterImage(int32_t, const uint8_t*, size_t) { return 0; }
