// WebP textures through libwebp.
//
// File facts, written once:
// - A RIFF container: "RIFF", a 32-bit little-endian size, "WEBP", then chunks: VP8
//   (lossy), VP8L (lossless) or VP8X (extended: alpha, animation, metadata).
// - Sides are at most 16383 pixels.
// What the texture gets:
// - The blue, green and red of every pixel as libwebp decodes them (its default smooth
//   upsampling for lossy files); alpha is dropped, the colours under it kept.
// - An animation is refused, not reduced to its first frame: libwebp's still-image
//   decoder does not take one.
// - A file libwebp cannot decode whole, a truncated one included, fails the load.
#include <webp/decode.h>

#include <utility>

#include <cstring>

#include "codecs/format_libraries.h"
#include "codecs/texture_formats.h"
#include "codecs/texture_loader.h"

namespace {

constexpr size_t WebpSignatureSize = 12;
constexpr size_t WebpFormatAt = 8;

bool IsWebpStart(const uint8_t* data, size_t size) {
  return size >= WebpSignatureSize && std::memcmp(data, "RIFF", 4) == 0 &&
         std::memcmp(data + WebpFormatAt, "WEBP", 4) == 0;
}

// Why libwebp gave up, for the texture loader.
bool WebpFailed(LoadedTexture& load, VP8StatusCode status) {
  if (status == VP8_STATUS_NOT_ENOUGH_DATA) NoteTextureFailure(load, TextureTruncated);
  else if (status == VP8_STATUS_UNSUPPORTED_FEATURE) NoteTextureFailure(load, TextureUnsupported);
  else if (status == VP8_STATUS_OUT_OF_MEMORY) NoteTextureFailure(load, TextureNoMemory);
  return false;
}

bool DecodeWebp(const uint8_t* data, size_t size, LoadedTexture& load) {
  const WebpCalls* webp = WebpLibrary();
  if (!webp) {
    NoteTextureFailure(load, TextureUnsupported);
    return false;
  }
  WebPDecoderConfig config;
  if (!webp->InitDecoderConfig(&config, WEBP_DECODER_ABI_VERSION)) return false;
  const VP8StatusCode header = webp->GetFeatures(data, size, &config.input, WEBP_DECODER_ABI_VERSION);
  if (header != VP8_STATUS_OK) return WebpFailed(load, header);
  if (config.input.has_animation) {
    NoteTextureFailure(load, TextureAnimation);
    return false;
  }
  // The size is checked before a pixel is decoded or the buffer made.
  Picture picture = NewTexturePicture(load, uint64_t(config.input.width), uint64_t(config.input.height));
  if (picture.Empty()) return false;
  const PictureView buffer = picture.View();
  // Straight into the buffer; flipped, because its first row is the picture's bottom row.
  config.output.colorspace = MODE_BGR;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = buffer.Pixels;
  config.output.u.RGBA.stride = buffer.Pitch;
  config.output.u.RGBA.size = size_t(buffer.Pitch) * size_t(buffer.Height);
  config.options.flip = 1;
  const VP8StatusCode status = webp->Decode(data, size, &config);
  webp->FreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) return WebpFailed(load, status);
  KeepTexturePicture(load, std::move(picture), config.input.has_alpha ? 32 : 24, WebpSourceFormat);
  return true;
}

const ImageDecoderEntry WebpDecoderEntry{WebpSignatureSize, IsWebpStart, DecodeWebp};

}  // namespace

void RegisterWebpDecoder() { RegisterImageDecoder(&WebpDecoderEntry); }
