// Placeholder until the encoder lands.
#include "raster/png_encoder.h"
void RegisterImageEncoder(const ImageEncoderEntry*) {}
void RegisterPngEncoder() {}
int32_t RegisteredEncoderCount() { return 0; }
int32_t SaveRasterImage(int32_t, const std::string&, uint32_t, int32_t) { return 0; }
int32_t EncodeRasterImage(const std::string&, const uint8_t*, uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) { return 0; }
int32_t WritePngFile(const std::string&, const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) { return 0; }
