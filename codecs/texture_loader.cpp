// Loading a texture file into an image slot: a BMP file becomes a 24- or 32-bit pixel
// buffer, an icon file an icon; another format loads only through a registered decoder.
//
// File facts (all little-endian):
// - BMP: 0 "BM"; 10 u32 offset of the pixel data; 14 the DIB header, the bit-field masks
//   and the colour table, read by the bitmap services.
// - Icon: 0 u16 reserved 0; 2 u16 type 1 (2 is a cursor); 4 u16 number of entries; from
//   6, 16 bytes per entry: 0 width, 1 height, 2 colour count, 3 reserved (1 byte each),
//   4 u16 planes, 6 u16 bits per pixel, 8 u32 size of its data, 12 u32 offset of its data.
#include "codecs/texture_loader.h"

#include <algorithm>


#include "codecs/bitmap_services.h"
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

const ImageDecoderEntry* ImageDecoderRegistry[DecoderRegistrySize];
int32_t DecoderCount = 0;

TextureFailure LastFailure = TextureLoaded;
const char* LastFailureLimit = "";
const char* const SideLimitText = "more than 32767 pixels on a side";
const char* const BytesLimitText = "more than 256 MiB of pixels";
static_assert(MaxImageSide == 32767 && MaxTextureBytes == uint64_t(256) << 20,
              "the limits' texts name them");

// Sets the reason outright, whatever was noted before it.
void SetTextureFailure(TextureFailure reason, const char* limit = "") {
  LastFailure = reason;
  LastFailureLimit = limit ? limit : "";
}

// A 32-bit buffer whose alpha bytes are all 0 came from a file without alpha: make it
// opaque. Any non-zero alpha byte means the file has alpha, and all of it stays.
void OpaqueWhenNoAlpha(const PixelBuffer& buffer) {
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

// The BMP branch; the slot is already claimed. Everything that could make the buffer
// a waste (no header, a layout the conversion does not draw, pixel data that cannot fill
// it) is refused before it is made.
ImageHandle DecodeBmp(int32_t slot, const uint8_t* data, size_t size) {
  if (size < FileHeaderSize) return 0;
  DibFormat format;
  if (!ReadDibHeader(data + FileHeaderSize, size - FileHeaderSize, format)) return 0;
  // Embedded JPEG or PNG data, OS/2's Huffman and 24-bit run lengths, 2-bit palettes,
  // top-down run lengths and the like would load as a black texture: refused instead.
  if (!format.Convertible) {
    NoteTextureFailure(TextureUnsupported);
    return 0;
  }
  const uint32_t pixelOffset = Read32(data + PixelOffsetAt);
  if (pixelOffset < FileHeaderSize + format.HeaderBytes || pixelOffset > size) return 0;
  int32_t depth;
  if (format.BitsPerPixel == 32) depth = 32;
  else if (format.BitsPerPixel <= 24) depth = 24;
  else return 0;
  const uint8_t* pixels = data + pixelOffset;
  const size_t pixelBytes = size - pixelOffset;
  if (!DibPixelDataFits(format, pixelBytes)) {
    NoteTextureFailure(TextureTruncated);
    return 0;
  }

  ImageHandle bitmap = NewPixelBitmap(format.Width, format.Height, depth);
  if (!bitmap) return 0;
  const PixelBuffer* buffer = BitmapPixelBuffer(bitmap);
  // Run-length data that is damaged or ends early keeps what was decoded; it loads.
  ConvertDibPixels(format, pixels, pixelBytes, buffer->Pixels, buffer->Pitch,
                   buffer->BytesPerPixel);
  if (depth == 32) OpaqueWhenNoAlpha(*buffer);
  return KeepTextureBitmap(slot, bitmap, format.BitsPerPixel, BmpSourceFormat);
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

// The icon branch; the slot is already claimed.
ImageHandle DecodeIcon(int32_t slot, const uint8_t* data, size_t size) {
  if (size < IconDirectorySize) return 0;
  const size_t count = Read16(data + 4);
  if (count == 0 || (size - IconDirectorySize) / IconEntrySize < count) return 0;
  const uint8_t* entries = data + IconDirectorySize;
  const uint8_t* entry = entries + ChooseIconEntry(entries, count) * IconEntrySize;
  const uint32_t entryBytes = Read32(entry + 8);
  const uint32_t entryOffset = Read32(entry + 12);
  if (entryOffset > size || entryBytes > size - entryOffset) return 0;

  IconImageInfo info;
  if (!CheckIconImage(data + entryOffset, entryBytes, MaxImageSide, info)) return 0;
  ImageHandle icon = NewIconBitmap(info.Width, info.Height, info.Depth);
  if (!icon) return 0;
  RasterImage record{};
  record.Bitmap = icon;
  record.Width = static_cast<int16_t>(info.Width);
  record.Height = static_cast<int16_t>(info.Height);
  record.Depth = static_cast<uint8_t>(info.Depth);
  record.SourceDepth = record.Depth;
  record.SourceFormat = IconSourceFormat;
  SetImageSlot(slot, record);
  return RasterImageHandle(slot);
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

// Decodes into the claimed slot by the format the first bytes name.
ImageHandle DecodeRecognised(int32_t slot, const uint8_t* data, size_t size) {
  if (IsBmpStart(data, size)) return DecodeBmp(slot, data, size);
  if (IsIconStart(data, size)) return DecodeIcon(slot, data, size);
  const ImageDecoderEntry* decoder = RecognisedDecoder(data, size);
  if (!decoder) {
    NoteTextureFailure(TextureNotAPicture);
    return 0;
  }
  return decoder->Decode(slot, data, size);
}

}  // namespace

// Maps a texture file and decodes it into the slot; a file that cannot be opened or
// mapped leaves the slot as it was. A file cut short while it was being decoded fails
// (its slot empty) rather than load the zeros that stood in for its lost end.
ImageHandle LoadRasterImage(int32_t slot, const std::string& path) {
  MappedFile file;
  if (!MapWholeFile(path, file)) {
    SetTextureFailure(TextureUnreadable);
    return 0;
  }
  ImageHandle image = DecodeRasterImage(slot, file.Data, file.Size);
  if (MappedFileWasCut(file)) {
    ClaimImageSlot(slot);
    image = 0;
    SetTextureFailure(TextureTruncated);
  }
  UnmapWholeFile(file);
  return image;
}

// Decodes a file held in memory into the slot, which is emptied first: BMP and icon
// files here, other formats by the first registered decoder that recognises them.
ImageHandle DecodeRasterImage(int32_t slot, const uint8_t* data, size_t size) {
  ClaimImageSlot(slot);
  SetTextureFailure(TextureLoaded);
  ImageHandle image = 0;
  if (data) image = DecodeRecognised(slot, data, size);
  else NoteTextureFailure(TextureNotAPicture);
  if (image) SetTextureFailure(TextureLoaded);
  else NoteTextureFailure(TextureCorrupt);
  return image;
}

TextureFailure LastTextureFailure() { return LastFailure; }

std::string TextureFailureText() {
  switch (LastFailure) {
    case TextureLoaded: return "";
    case TextureUnreadable: return "cannot be read";
    case TextureNotAPicture: return "not a picture";
    case TextureTooLarge: return std::string("too large (") + LastFailureLimit + ")";
    case TextureTruncated: return "truncated";
    case TextureAnimation: return "an animation";
    case TextureUnsupported: return "a variant of its format that is not supported";
    case TextureCorrupt: return "corrupt";
    case TextureNoMemory: return "out of memory";
  }
  return "";
}

void NoteTextureFailure(TextureFailure reason, const char* limit) {
  if (LastFailure == TextureLoaded) SetTextureFailure(reason, limit);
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
ImageHandle NewTextureBitmap(uint64_t width, uint64_t height) {
  if (width < 1 || height < 1) return 0;
  if (width > uint64_t(MaxImageSide) || height > uint64_t(MaxImageSide)) {
    NoteTextureFailure(TextureTooLarge, SideLimitText);
    return 0;
  }
  const uint64_t pitch = uint64_t(PitchFor(int32_t(width), TextureBitsPerPixel / 8));
  if (pitch * height > MaxTextureBytes) {
    NoteTextureFailure(TextureTooLarge, BytesLimitText);
    return 0;
  }
  ImageHandle bitmap = NewPixelBitmap(int32_t(width), int32_t(height), TextureBitsPerPixel);
  if (!bitmap) NoteTextureFailure(TextureNoMemory);
  return bitmap;
}

ImageHandle KeepTextureBitmap(int32_t slot, ImageHandle bitmap, int32_t sourceDepth,
                              uint32_t sourceFormat) {
  const PixelBuffer* buffer = BitmapPixelBuffer(bitmap);
  if (!buffer) return 0;
  RasterImage record{};
  record.Bitmap = bitmap;
  record.Width = static_cast<int16_t>(buffer->Width);
  record.Height = static_cast<int16_t>(buffer->Height);
  record.Depth = static_cast<uint8_t>(8 * buffer->BytesPerPixel);
  record.SourceDepth = static_cast<uint8_t>(sourceDepth);
  record.SourceFormat = sourceFormat;
  SetImageSlot(slot, record);
  return RasterImageHandle(slot);  // 0 when the slot number was refused
}
