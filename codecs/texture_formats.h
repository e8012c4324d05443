// Further texture formats for the texture loader's registry: PNG (libpng), JPEG
// (libjpeg-turbo) and WebP (libwebp). Each decodes into a 24-bit pixel buffer of the
// file's colours; the texture fills opaque glyphs, so a file's own alpha is dropped.
// Only glimmet-render registers them; the window keeps to BMP and icon files.
#pragma once

#include <cstdint>

// `SourceFormat` tags of the decoded images: the letters from the low byte up.
constexpr uint32_t PngSourceFormat = 'P' | ('N' << 8) | ('G' << 16);
constexpr uint32_t JpegSourceFormat = 'J' | ('P' << 8) | ('E' << 16) | (uint32_t('G') << 24);
constexpr uint32_t WebpSourceFormat = 'W' | ('E' << 8) | ('B' << 16) | (uint32_t('P') << 24);

// Each registers its decoder once; later calls do nothing.
void RegisterPngDecoder();
void RegisterJpegDecoder();
void RegisterWebpDecoder();
// All three, in the order above.
void RegisterTextureFormats();
