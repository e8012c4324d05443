// Loading a texture file: a BMP file becomes a 24- or 32-bit picture, an icon file an
// icon's size; another format loads only through a registered decoder.
//
// File facts (all little-endian):
// - BMP: 0 "BM"; 10 u32 offset of the pixel data; 14 the DIB header, the bit-field masks
//   and the colour table, read by the bitmap services.
// - Icon: 0 u16 reserved 0; 2 u16 type 1 (2 is a cursor); 4 u16 number of entries; from
//   6, 16 bytes per entry: 0 width, 1 height, 2 colour count, 3 reserved (1 byte each),
//   4 u16 planes, 6 u16 bits per pixel, 8 u32 size of its data, 12 u32 offset of its data.
#include "codecs/texture_loader.h"

#include <algorithm>
#include <utility>

#include "codecs/bitmap_services.h"
#include "image/picture_scaling.h"
#include "platform/file_access.h"

namespace {

constexpr size_t FileHeaderSize = 14;
constexpr size_t PixelOffsetAt = 10;
constexpr uint16_t IconFileType = 1;
constexpr size_t IconDirectorySize = 6;
constexpr size_t IconSignatureSize = 4;  // reserved 0, then type 1
constexpr size_t IconEntrySize = 16;
constexpr uint8_t OpaqueAlpha = 255;
constexpr int32_t TextureBitsPerPixel = 24;

// The registry of further decoders: filled at start-up, only read afterwards
// (texture_loader.h).
const ImageDecoderEntry* ImageDecoderRegistry[DecoderRegistrySize];
int32_t DecoderCount = 0;

constexpr char SideLimitText[] = "more than 32767 pixels on a side";
constexpr char BytesLimitText[] = "more than 256 MiB of pixels";
static_assert(MaxImageSide == 32767 && MaxTextureBytes == uint64_t(256) << 20,
              "the limits' texts name them");

// Sets the reason outright, whatever was noted before it.
void SetTextureFailure(LoadedTexture& load, TextureFailure reason, const char* limit = "") {
  load.Failure = reason;
  load.Limit = limit ? limit : "";
}

const char* FailureTextOf(TextureFailure failure) {
  switch (failure) {
    case TextureLoaded: return "";
    case TextureUnreadable: return "cannot be read";
    case TextureNotAPicture: return "not a picture";
    case TextureTooLarge: return "too large";
    case TextureTruncated: return "truncated";
    case TextureAnimation: return "an animation";
    case TextureUnsupported: return "a variant of its format that is not supported";
    case TextureCorrupt: return "corrupt";
    case TextureNoMemory: return "out of memory";
  }
  return "";
}

std::string FailureSentence(TextureFailure failure, const char* limit) {
  if (failure == TextureTooLarge) return std::string(FailureTextOf(failure)) + " (" + limit + ")";
  return FailureTextOf(failure);
}

// A failed decode in progress: the reason noted first stands, TextureCorrupt if none was.
bool Failed(LoadedTexture& load, TextureFailure reason, const char* limit = "") {
  NoteTextureFailure(load, reason, limit);
  return false;
}

// A 32-bit buffer whose alpha bytes are all 0 came from a file without alpha: make it
// opaque. Any non-zero alpha byte means the file has alpha, and all of it stays.
void OpaqueWhenNoAlpha(const PictureView& buffer) {
  for (int32_t y = 0; y < buffer.Height; ++y) {
    const uint8_t* row = buffer.Pixels + static_cast<ptrdiff_t>(y) * buffer.Pitch;
    for (int32_t x = 0; x < buffer.Width; ++x) {
      if (row[4 * x + 3] != 0) return;
    }
  }
  for (int32_t y = 0; y < buffer.Height; ++y) {
    uint8_t* row = buffer.Pixels + static_cast<ptrdiff_t>(y) * buffer.Pitch;
    for (int32_t x = 0; x < buffer.Width; ++x) row[4 * x + 3] = OpaqueAlpha;
  }
}

// The BMP branch. Everything that could make the picture a waste (no header, a layout
// the conversion does not draw, pixel data that cannot fill it) is refused before it is
// made.
bool DecodeBmp(const uint8_t* data, size_t size, LoadedTexture& load) {
  if (size < FileHeaderSize) return false;
  DibFormat format;
  if (!ReadDibHeader(data + FileHeaderSize, size - FileHeaderSize, format)) return false;
  // Embedded JPEG or PNG data, OS/2's Huffman and 24-bit run lengths, 2-bit palettes,
  // top-down run lengths and the like would load as a black texture: refused instead.
  if (!format.Convertible) return Failed(load, TextureUnsupported);
  const uint32_t pixelOffset = Read32(data + PixelOffsetAt);
  if (pixelOffset < FileHeaderSize + format.HeaderBytes || pixelOffset > size) return false;
  int32_t depth;
  if (format.BitsPerPixel == 32) depth = 32;
  else if (format.BitsPerPixel <= 24) depth = 24;
  else return false;
  const uint8_t* pixels = data + pixelOffset;
  const size_t pixelBytes = size - pixelOffset;
  if (!DibPixelDataFits(format, pixelBytes)) return Failed(load, TextureTruncated);

  MadePicture made = NewPicture(format.Width, format.Height, depth);
  if (made.Failure == PictureFailure::NoMemory) return Failed(load, TextureNoMemory);
  if (!made) return false;
  const PictureView buffer = made.Image.View();
  // Run-length data that is damaged or ends early keeps what was decoded; it loads.
  ConvertDibPixels(format, pixels, pixelBytes, buffer.Pixels, buffer.Pitch, buffer.BytesPerPixel);
  if (depth == 32) OpaqueWhenNoAlpha(buffer);
  KeepTexturePicture(load, std::move(made.Image), format.BitsPerPixel, BmpSourceFormat);
  return true;
}

// The entry an icon file is shown by: the deepest among those of entry 0's size, the
// earliest of equal depths.
size_t ChooseIconEntry(const uint8_t* entries, size_t count) {
  size_t chosen = 0;
  for (size_t i = 1; i < count; ++i) {
    const uint8_t* e = entries + i * IconEntrySize;
    const uint8_t* c = entries + chosen * IconEntrySize;
    if (e[0] == entries[0] && e[1] == entries[1] && Read16(e + 6) > Read16(c + 6)) {
      chosen = i;
    }
  }
  return chosen;
}

// The icon branch: the icon's size and depth, no pixels.
bool DecodeIcon(const uint8_t* data, size_t size, LoadedTexture& load) {
  if (size < IconDirectorySize) return false;
  const size_t count = Read16(data + 4);
  if (count == 0 || (size - IconDirectorySize) / IconEntrySize < count) return false;
  const uint8_t* entries = data + IconDirectorySize;
  const uint8_t* entry = entries + ChooseIconEntry(entries, count) * IconEntrySize;
  const uint32_t entryBytes = Read32(entry + 8);
  const uint32_t entryOffset = Read32(entry + 12);
  if (entryOffset > size || entryBytes > size - entryOffset) return false;

  IconImageInfo info;
  if (!CheckIconImage(data + entryOffset, entryBytes, MaxImageSide, info)) return false;
  Texture& icon = load.Image;
  icon = Texture{};
  icon.Width = info.Width;
  icon.Height = info.Height;
  icon.Depth = info.Depth;
  icon.SourceDepth = info.Depth;
  icon.SourceFormat = IconSourceFormat;
  return true;
}

// Whether the first bytes of a file are those of a BMP file or an icon file.
bool IsBmpStart(const uint8_t* data, size_t size) {
  return size >= 2 && data[0] == 'B' && data[1] == 'M';
}
bool IsIconStart(const uint8_t* data, size_t size) {
  return size >= IconSignatureSize && Read16(data) == 0 && Read16(data + 2) == IconFileType;
}

// The first registered decoder that recognises the first bytes, each shown the number
// of them it asks for, or null.
const ImageDecoderEntry* RecognisedDecoder(const uint8_t* data, size_t size) {
  for (int32_t i = 0; i < DecoderCount; ++i) {
    const ImageDecoderEntry* entry = ImageDecoderRegistry[i];
    if (entry->Recognise(data, std::min(size, entry->SignatureBytes))) return entry;
  }
  return nullptr;
}

// Decodes by the format the first bytes name.
bool DecodeRecognised(const uint8_t* data, size_t size, LoadedTexture& load) {
  if (IsBmpStart(data, size)) return DecodeBmp(data, size, load);
  if (IsIconStart(data, size)) return DecodeIcon(data, size, load);
  const ImageDecoderEntry* decoder = RecognisedDecoder(data, size);
  if (!decoder) return Failed(load, TextureNotAPicture);
  return decoder->Decode(data, size, load);
}

}  // namespace

// A file that cannot be opened or mapped is unreadable. A file cut short while it was
// being decoded fails rather than load the zeros that stood in for its lost end.
LoadedTexture LoadTexture(const std::string& path) {
  MappedFile file;
  if (!MapWholeFile(path, file)) {
    LoadedTexture load;
    SetTextureFailure(load, TextureUnreadable);
    return load;
  }
  LoadedTexture load = DecodeTexture(file.Data, file.Size);
  if (MappedFileWasCut(file)) {
    load.Image = Texture{};
    SetTextureFailure(load, TextureTruncated);
  }
  UnmapWholeFile(file);
  return load;
}

// BMP and icon files here, other formats by the first registered decoder that
// recognises them.
LoadedTexture DecodeTexture(const uint8_t* data, size_t size) {
  LoadedTexture load;
  const bool made = data ? DecodeRecognised(data, size, load) : Failed(load, TextureNotAPicture);
  if (made) {
    SetTextureFailure(load, TextureLoaded);
  } else {
    load.Image = Texture{};
    NoteTextureFailure(load, TextureCorrupt);
  }
  return load;
}

std::string LoadedTexture::FailureText() const { return FailureSentence(Failure, Limit); }

void NoteTextureFailure(LoadedTexture& load, TextureFailure reason, const char* limit) {
  if (load.Failure == TextureLoaded) SetTextureFailure(load, reason, limit);
}

void RegisterImageDecoder(const ImageDecoderEntry* entry) {
  if (!entry || !entry->Recognise || !entry->Decode || DecoderCount >= DecoderRegistrySize)
    return;
  for (int32_t i = 0; i < DecoderCount; ++i)
    if (ImageDecoderRegistry[i] == entry) return;
  ImageDecoderRegistry[DecoderCount++] = entry;
}

int32_t RegisteredDecoderCount() { return DecoderCount; }

// The limits are checked in 64 bits on the sizes as the file states them, so no claim
// can wrap into a small buffer.
Picture NewTexturePicture(LoadedTexture& load, uint64_t width, uint64_t height) {
  if (width < 1 || height < 1) return Picture{};
  if (width > uint64_t(MaxImageSide) || height > uint64_t(MaxImageSide)) {
    NoteTextureFailure(load, TextureTooLarge, SideLimitText);
    return Picture{};
  }
  const uint64_t pitch = uint64_t(PitchFor(int32_t(width), TextureBitsPerPixel / 8));
  if (pitch * height > MaxTextureBytes) {
    NoteTextureFailure(load, TextureTooLarge, BytesLimitText);
    return Picture{};
  }
  MadePicture made = NewPicture(int32_t(width), int32_t(height), TextureBitsPerPixel);
  if (!made) NoteTextureFailure(load, TextureNoMemory);
  return std::move(made.Image);
}

bool ScaleTexture(LoadedTexture& load, double factor) {
  const PictureView source = load.Image.Pattern();
  if (!source.Drawable()) return true;
  const int64_t width = ScaledSide(source.Width, factor), height = ScaledSide(source.Height, factor);
  if (width > MaxImageSide || height > MaxImageSide) return Failed(load, TextureTooLarge, SideLimitText);
  if (uint64_t(PitchFor(int32_t(width), source.BytesPerPixel)) * uint64_t(height) > MaxTextureBytes)
    return Failed(load, TextureTooLarge, BytesLimitText);
  MadePicture scaled = ScalePicture(source, factor);
  if (!scaled) return Failed(load, TextureNoMemory);
  const Texture& was = load.Image;
  KeepTexturePicture(load, std::move(scaled.Image), was.SourceDepth, was.SourceFormat);
  return true;
}

void KeepTexturePicture(LoadedTexture& load, Picture picture, int32_t sourceDepth,
                        uint32_t sourceFormat) {
  Texture& texture = load.Image;
  texture = Texture{};
  texture.Width = picture.Width();
  texture.Height = picture.Height();
  texture.Depth = picture.Depth();
  texture.SourceDepth = sourceDepth;
  texture.SourceFormat = sourceFormat;
  texture.Pixels = std::move(picture);
}
