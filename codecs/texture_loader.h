// Loading a texture file: BMP and icon files always, and any further format whose
// decoder has been registered. A load returns the texture or the reason it failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "image/picture.h"

// Why a texture did not load, for a message that says more than "Can't load".
enum TextureFailure {
  TextureLoaded,       // it did not fail: the texture was made
  TextureUnreadable,   // missing, not a regular file, or the read failed
  TextureNotAPicture,  // no format recognises its first bytes
  TextureTooLarge,     // beyond one of the limits below, or a decoder's own
  TextureTruncated,    // the data ends before the picture does
  TextureAnimation,    // an animation, not one picture
  TextureUnsupported,  // a variant of its format that no conversion draws
  TextureCorrupt,      // anything else a decoder refuses
  TextureNoMemory,     // the memory for the picture could not be had
};

// A texture: the picture of a BMP file (24 or 32 bits) or of a further format (24 bits),
// or for an icon file the icon's size and depth with no pixels, which tiles as white.
struct Texture {
  Picture Pixels;          // empty for an icon
  int32_t Width = 0;       // the picture's, or the icon's colour picture's
  int32_t Height = 0;
  int32_t Depth = 0;       // bits per pixel of the picture, or of the icon's colour picture
  int32_t SourceDepth = 0; // bits per pixel of the file
  uint32_t SourceFormat = 0;
  // What the texture tiles with: its pixels, or none for an icon.
  PictureView Pattern() const { return Pixels.View(); }
};

// A loaded texture, or why none loaded.
struct LoadedTexture {
  Texture Image;
  TextureFailure Failure = TextureLoaded;
  const char* Limit = "";  // for TextureTooLarge: the limit that refused it (static text)
  explicit operator bool() const { return Failure == TextureLoaded; }
  // The reason in a few words ("truncated", "too large (more than 32767 pixels on a
  // side)"), or "" for a texture that loaded.
  std::string FailureText() const;
};

// A further texture format. Recognise decides from the first SignatureBytes bytes of a
// file (fewer when the file is shorter); Decode makes the texture from the whole file
// into load (KeepTexturePicture), or notes why it cannot (NoteTextureFailure) and
// returns false.
struct ImageDecoderEntry {
  size_t SignatureBytes;
  bool (*Recognise)(const uint8_t* data, size_t size);
  bool (*Decode)(const uint8_t* data, size_t size, LoadedTexture& load);
};

constexpr int DecoderRegistrySize = 30;

// The largest texture a further decoder makes: MaxImageSide pixels on a side, and at most
// MaxTextureBytes of decoded pixels (its 24-bit pixel buffer). A file that claims more is
// refused on its header, before a pixel is decoded or the buffer is made.
constexpr uint64_t MaxTextureBytes = uint64_t(256) << 20;

// The file is mapped, not read, so its pages are read only as far as its decoder goes: a
// picture followed by any amount of other bytes costs the picture's memory alone.
LoadedTexture LoadTexture(const std::string& path);
LoadedTexture DecodeTexture(const uint8_t* data, size_t size);

// The decoder registry is one table for the process, filled at start-up before any
// texture is loaded and only read after that; it is not guarded for registering while
// other threads load.
// Appends a decoder, consulted after the built-in formats in registration order; one
// already registered, and one past the registry's capacity, is ignored.
void RegisterImageDecoder(const ImageDecoderEntry* entry);
int32_t RegisteredDecoderCount();

// Resizes a loaded texture's picture by factor (picture_scaling.h: nearest neighbour for
// a whole factor, bilinear otherwise), within the limits above; an icon's, which has no
// pixels, stays as it is. False, the reason noted in load (TextureTooLarge or
// TextureNoMemory) and the texture as it was, when it cannot be.
bool ScaleTexture(LoadedTexture& load, double factor);

// For the decoders: why the decode is failing, and for TextureTooLarge the limit that
// refused it ("more than 100 scans"; a string that lives for ever). The first reason noted
// during a decode stands; a decoder that fails without noting one gives TextureCorrupt.
void NoteTextureFailure(LoadedTexture& load, TextureFailure reason, const char* limit = "");

// For the decoders: a zeroed 24-bit picture of width x height, or an empty one when that
// size is beyond the limits above or the memory cannot be had (the reason noted in load).
Picture NewTexturePicture(LoadedTexture& load, uint64_t width, uint64_t height);
// Makes a decoded picture the texture, recording the file's bits per pixel and format tag.
void KeepTexturePicture(LoadedTexture& load, Picture picture, int32_t sourceDepth,
                        uint32_t sourceFormat);
