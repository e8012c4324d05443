// Any bytes as a texture file with glimmet-render's further formats registered: PNG,
// JPEG and WebP through the texture loader's registry.
//
// A PNG's chunks carry CRCs, which a mutation almost always breaks, so that libpng would
// refuse nearly every input on its header. The CRCs of a PNG input are made right before
// the decode: the mutations then reach the header fields, the image data and the chunk
// order instead. (A wrong CRC failing the load is checked by the unit tests.)
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/decoded_texture.h"
#include "codecs/texture_formats.h"
#include "codecs/texture_loader.h"

namespace {

constexpr size_t PngSignatureSize = 8;
constexpr size_t ChunkFrame = 12;  // length, type, CRC
const uint8_t PngSignature[PngSignatureSize] = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};

uint32_t ReadBigEndian32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Rewrites the CRC of every whole chunk after the signature.
void MakePngCrcsRight(std::vector<uint8_t>& file) {
  size_t at = PngSignatureSize;
  while (file.size() - at >= ChunkFrame) {
    const uint32_t length = ReadBigEndian32(&file[at]);
    if (length > file.size() - at - ChunkFrame) return;
    const uint32_t crc = uint32_t(crc32(0, &file[at + 4], uInt(4 + length)));
    uint8_t* out = &file[at + 8 + length];
    for (int i = 0; i < 4; ++i) out[i] = uint8_t(crc >> (24 - 8 * i));
    at += ChunkFrame + length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = (RegisterTextureFormats(), true);
  (void)registered;
  std::vector<uint8_t> file(data, data + size);
  if (size >= PngSignatureSize && std::memcmp(data, PngSignature, PngSignatureSize) == 0)
    MakePngCrcsRight(file);
  CheckDecodedTexture(DecodeTexture(file.data(), file.size()));
  return 0;
}
