// Any bytes as a texture file, BMP and icon files being the formats the window knows.
#include <cstddef>
#include <cstdint>

#include "fuzz/decoded_texture.h"
#include "codecs/texture_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckDecodedTexture(DecodeTexture(data, size));
  return 0;
}
