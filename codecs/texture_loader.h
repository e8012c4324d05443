// Loading a texture file into an image slot: BMP and icon files always, and any further
// format whose decoder has been registered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "image/image_model.h"

// A further texture format. Recognise decides from the first SignatureBytes bytes of a
// file (fewer when the file is shorter); Decode makes the image from the whole file into
// a slot that has already been claimed, and returns its handle or 0 (the slot empty).
struct ImageDecoderEntry {
  size_t SignatureBytes;
  bool (*Recognise)(const uint8_t* data, size_t size);
  ImageHandle (*Decode)(int32_t slot, const uint8_t* data, size_t size);
};

constexpr int DecoderRegistrySize = 30;

// The largest texture a further decoder makes: MaxImageSide pixels on a side, and at most
// MaxTextureBytes of decoded pixels (its 24-bit pixel buffer). A file that claims more is
// refused on its header, before a pixel is decoded or the buffer is made.
constexpr uint64_t MaxTextureBytes = uint64_t(256) << 20;

// Why the last LoadRasterImage or DecodeRasterImage gave 0, for a message that says more
// than "Can't load".
enum TextureFailure {
  TextureLoaded,       // it did not: the last one made an image
  TextureUnreadable,   // missing, not a regular file, or the read failed
  TextureNotAPicture,  // no format recognises its first bytes
  TextureTooLarge,     // beyond one of the limits above, or a decoder's own
  TextureTruncated,    // the data ends before the picture does
  TextureAnimation,    // an animation, not one picture
  TextureUnsupported,  // a variant of its format that no conversion draws
  TextureCorrupt,      // anything else a decoder refuses
  TextureNoMemory,     // the memory for the picture could not be had
};

// The file is mapped, not read, so its pages are read only as far as its decoder goes: a
// picture followed by any amount of other bytes costs the picture's memory alone.
ImageHandle LoadRasterImage(int32_t slot, const std::string& path);
ImageHandle DecodeRasterImage(int32_t slot, const uint8_t* data, size_t size);

// Appends a decoder, consulted after the built-in formats in registration order; one
// already registered, and one past the registry's capacity, is ignored.
void RegisterImageDecoder(const ImageDecoderEntry* entry);
int32_t RegisteredDecoderCount();

TextureFailure LastTextureFailure();
// The reason in a few words ("truncated", "too large (more than 32767 pixels on a
// side)"), or "" after a load that made an image.
std::string TextureFailureText();

// For the decoders: why the decode is failing, and for TextureTooLarge the limit that
// refused it ("more than 100 scans"; a string that lives for ever). The first reason noted
// during a decode stands; a decoder that fails without noting one gives TextureCorrupt.
void NoteTextureFailure(TextureFailure reason, const char* limit = "");

// For the decoders: a zeroed 24-bit pixel buffer of width x height, or 0 when that size
// is beyond the limits above or the memory cannot be had (the reason noted).
ImageHandle NewTextureBitmap(uint64_t width, uint64_t height);
// Puts a decoded buffer into the claimed slot, recording the file's bits per pixel and
// format tag; returns the slot's handle, or 0 (the buffer released) when the slot number
// is refused.
ImageHandle KeepTextureBitmap(int32_t slot, ImageHandle bitmap, int32_t sourceDepth,
                              uint32_t sourceFormat);
