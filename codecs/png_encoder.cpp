// The image encoder registry and the PNG encoder on libpng.
//
// Facts of the output, written once:
// - 8 bits per channel, colour type 2 (RGB) or 6 (RGBA, straight alpha), no interlacing.
// - Every row is stored with the None filter; zlib level 9, libpng's other defaults; so
//   every IDAT chunk but the last holds libpng's 8192-byte compression buffer.
// - Only IHDR, IDAT and IEND are written; rows go top row of the picture first.
// - Input rows are blue-first; libpng swaps them to red-first in its own row copy.
// - The file is written beside the target and renamed over it only once it is complete,
//   so a failed save leaves an existing file exactly as it was.
// - Options PngFast and PngSmall (glimmet-render's --png) write the same pixels through
//   the compact encoder that png_encodings registers, when one is; every other value,
//   and those in a program that registers none (the window), give the file above.
// - Where a compact encoder is registered it is asked for the file above too (as
//   PngExact), which it makes without libpng where it can make the same bytes faster;
//   where it declines, libpng writes it.
#include "codecs/png_encoder.h"

#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <new>
#include <vector>

#include "platform/file_access.h"
#include "image/picture.h"

namespace {

CompactPngFunction CompactEncoder = nullptr;

// What the registered compact encoder did with a picture.
enum class CompactResult { Made, Failed, LeftToLibpng };

// The file's bytes from the registered compact encoder: for PngFast and PngSmall, or
// the window's own file where the encoder can make it (else libpng writes it).
CompactResult EncodeByCompact(const uint8_t* pixels, int32_t width, int32_t height, int32_t pitch,
                              int32_t rowOrder, int32_t bytesPerPixel, int32_t options,
                              std::vector<uint8_t>& bytes) {
  if (!CompactEncoder) return CompactResult::LeftToLibpng;
  const bool compact = IsCompactPngEncoding(options);
  if (CompactEncoder(pixels, width, height, pitch, rowOrder, bytesPerPixel,
                     compact ? options : PngExact, bytes))
    return CompactResult::Made;
  return compact ? CompactResult::Failed : CompactResult::LeftToLibpng;
}

constexpr int32_t PngCompressionLevel = 9;
constexpr int32_t PngBitDepth = 8;

// The encoder registry: filled at start-up, only read afterwards (png_encoder.h).
const ImageEncoderEntry* ImageEncoderRegistry[EncoderRegistrySize];
int32_t RegistryCount = 0;

int32_t WritePngRgb(const std::string& fileName, const uint8_t* pixels, int32_t width,
                    int32_t height, int32_t pitch, int32_t rowOrder, int32_t options,
                    int32_t requestedDepth) {
  return WritePngFile(fileName, pixels, width, height, pitch, rowOrder, options,
                      requestedDepth, PNG_COLOR_TYPE_RGB);
}

int32_t WritePngRgba(const std::string& fileName, const uint8_t* pixels, int32_t width,
                     int32_t height, int32_t pitch, int32_t rowOrder, int32_t options,
                     int32_t requestedDepth) {
  return WritePngFile(fileName, pixels, width, height, pitch, rowOrder, options,
                      requestedDepth, PNG_COLOR_TYPE_RGB_ALPHA);
}

constexpr ImageEncoderEntry PngEntry{PngEncoderTag, WritePngRgb, WritePngRgba};

// libpng's errors come back to the return point in WritePngStream; nothing is printed.
[[noreturn]] void DropPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// libpng's warnings are dropped.
void DropPngWarning(png_structp, png_const_charp) {}

// The libpng structures of one write. They live in the caller's frame, so their values
// are still there after a long jump back into WritePngStream.
struct PngStructs {
  png_structp Png;
  png_infop Info;
};

// Writes the whole PNG to an open stream. Returns 1, or 0 after any libpng error. The
// long jump lands in this frame, which holds plain values only, so no destructor of a
// C++ object is ever skipped.
int WritePngStream(PngStructs* s, FILE* stream, const uint8_t* pixels, int32_t width,
                   int32_t height, int32_t pitch, int32_t rowOrder, int32_t colourType) {
  s->Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, DropPngError,
                                   DropPngWarning);
  if (!s->Png) return 0;
  if (setjmp(png_jmpbuf(s->Png))) {
    png_destroy_write_struct(&s->Png, &s->Info);
    return 0;
  }
  png_init_io(s->Png, stream);
  s->Info = png_create_info_struct(s->Png);
  if (!s->Info) png_error(s->Png, "no info structure");
  png_set_filter(s->Png, 0, PNG_FILTER_NONE);
  png_set_compression_level(s->Png, PngCompressionLevel);
  png_set_IHDR(s->Png, s->Info, png_uint_32(width), png_uint_32(height), PngBitDepth,
               colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_bgr(s->Png);
  png_write_info(s->Png, s->Info);
  const bool bottomUp = (rowOrder & RowsBottomUp) != 0;
  for (int32_t i = 0; i < height; ++i) {
    int32_t r = bottomUp ? height - 1 - i : i;
    png_write_row(s->Png, const_cast<png_bytep>(pixels + ptrdiff_t(r) * pitch));
  }
  png_write_end(s->Png, s->Info);
  png_destroy_write_struct(&s->Png, &s->Info);
  return 1;
}

// A copy of a 32-bit image composited onto white, 24 bits per pixel, rows in the same
// memory order: c' = ((c - 255) x a + 65025) / 255. Empty when there is no memory.
std::vector<uint8_t> CompositeOntoWhite(const uint8_t* pixels, int32_t width, int32_t height,
                                        int32_t pitch) {
  std::vector<uint8_t> out;
  if (width < 1 || height < 1 || width > MaxImageSide || height > MaxImageSide) return out;
  const size_t rowSize = size_t(PitchFor(width, 3));
  try {
    out.assign(rowSize * size_t(height), 0);
  } catch (const std::bad_alloc&) {
    return out;
  }
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* s = pixels + ptrdiff_t(y) * pitch;
    uint8_t* d = out.data() + size_t(y) * rowSize;
    for (int32_t x = 0; x < width; ++x, s += 4, d += 3) {
      const int32_t a = s[3];
      for (int c = 0; c < 3; ++c) d[c] = uint8_t(((s[c] - 255) * a + 65025) / 255);
    }
  }
  return out;
}

// Writes the PNG of the rows into a replacement file that has been begun, leaving it to
// be committed; on any failure the temporary file goes and the target stays.
int32_t WritePngReplacement(ReplacementFile& file, const uint8_t* pixels, int32_t width,
                            int32_t height, int32_t pitch, int32_t rowOrder, int32_t colourType,
                            int32_t options) {
  std::vector<uint8_t> bytes;
  const int32_t bytesPerPixel = colourType == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 3;
  const CompactResult compact =
      EncodeByCompact(pixels, width, height, pitch, rowOrder, bytesPerPixel, options, bytes);
  if (compact != CompactResult::LeftToLibpng) {
    if (compact == CompactResult::Made && WriteAllBytes(file.Fd, bytes.data(), bytes.size()))
      return 1;
    DiscardReplacementFile(file);
    return 0;
  }
  int streamFd = dup(file.Fd);
  FILE* stream = streamFd < 0 ? nullptr : fdopen(streamFd, "wb");
  if (!stream) {
    if (streamFd >= 0) close(streamFd);
    DiscardReplacementFile(file);
    return 0;
  }
  PngStructs structs{nullptr, nullptr};
  int ok = WritePngStream(&structs, stream, pixels, width, height, pitch, rowOrder, colourType);
  ok = fflush(stream) == 0 && ok;
  ok = !ferror(stream) && ok;
  ok = fclose(stream) == 0 && ok;
  if (!ok) DiscardReplacementFile(file);
  return ok;
}

// The colour type a picture is written with: RGBA for 32 bits, RGB for 24.
int32_t ColourTypeOf(const PictureView& buffer) {
  return buffer.BytesPerPixel == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
}

}  // namespace

void RegisterCompactPngEncoder(CompactPngFunction encode) { CompactEncoder = encode; }

// Appends an encoder to the registry; one past its capacity is ignored.
void RegisterImageEncoder(const ImageEncoderEntry* entry) {
  if (!entry || RegistryCount >= EncoderRegistrySize) return;
  ImageEncoderRegistry[RegistryCount++] = entry;
}

// Registers the PNG encoder once; later calls do nothing.
void RegisterPngEncoder() {
  for (int32_t i = 0; i < RegistryCount; ++i)
    if (ImageEncoderRegistry[i] == &PngEntry) return;
  RegisterImageEncoder(&PngEntry);
}

int32_t RegisteredEncoderCount() { return RegistryCount; }

int32_t SavePicture(const PictureView& picture, const std::string& fileName, uint32_t tag,
                    int32_t options, int32_t requestedDepth) {
  if (fileName.empty() || !picture.Drawable()) return 0;
  return EncodeRasterImage(fileName, picture.Pixels, tag, picture.Width, picture.Height,
                           picture.Pitch, 8 * picture.BytesPerPixel, RowsBottomUp, options,
                           requestedDepth ? requestedDepth : 8 * picture.BytesPerPixel);
}

// Picks the encoder of the tag and the path for the image's depth: 32-bit pixels go to
// Encode32 when the entry has one and 32 bits (or the image's own depth) are asked for;
// otherwise they are composited onto white and go to Encode24.
int32_t EncodeRasterImage(const std::string& fileName, const uint8_t* pixels, uint32_t tag,
                          int32_t width, int32_t height, int32_t pitch, int32_t imageDepth,
                          int32_t rowOrder, int32_t options, int32_t requestedDepth) {
  const ImageEncoderEntry* entry = nullptr;
  for (int32_t i = 0; i < RegistryCount && !entry; ++i)
    if (ImageEncoderRegistry[i]->Tag == tag) entry = ImageEncoderRegistry[i];
  if (!entry || !pixels) return 0;
  if (imageDepth == 32) {
    if (entry->Encode32 && (requestedDepth == 32 || requestedDepth == -1))
      return entry->Encode32(fileName, pixels, width, height, pitch, rowOrder, options,
                             requestedDepth);
    if (!entry->Encode24) return 0;
    std::vector<uint8_t> white = CompositeOntoWhite(pixels, width, height, pitch);
    if (white.empty()) return 0;
    return entry->Encode24(fileName, white.data(), width, height, PitchFor(width, 3), rowOrder,
                           options, requestedDepth);
  }
  if (imageDepth == 24 && entry->Encode24)
    return entry->Encode24(fileName, pixels, width, height, pitch, rowOrder, options,
                           requestedDepth);
  return 0;
}

// Writes a true-colour PNG (colour type 2 or 6) of the pixel rows. The file is made
// beside fileName and takes its place only when every byte reached the disk; on any
// failure the temporary file goes and whatever was at fileName stays untouched.
int32_t WritePngFile(const std::string& fileName, const uint8_t* pixels, int32_t width,
                     int32_t height, int32_t pitch, int32_t rowOrder, int32_t options,
                     int32_t /*requestedDepth*/, int32_t colourType) {
  if (!pixels || (colourType != PNG_COLOR_TYPE_RGB && colourType != PNG_COLOR_TYPE_RGB_ALPHA))
    return 0;
  ReplacementFile file;
  if (!BeginReplacementFile(fileName, file)) return 0;
  if (!WritePngReplacement(file, pixels, width, height, pitch, rowOrder, colourType, options))
    return 0;
  return CommitReplacementFile(file) ? 1 : 0;
}

int32_t WritePicturePng(const PictureView& buffer, std::FILE* stream, int32_t options) {
  if (!buffer.Drawable() || !stream) return 0;
  std::vector<uint8_t> bytes;
  const CompactResult compact = EncodeByCompact(buffer.Pixels, buffer.Width, buffer.Height,
                                                buffer.Pitch, RowsBottomUp,
                                                buffer.BytesPerPixel, options, bytes);
  if (compact != CompactResult::LeftToLibpng) {
    if (compact == CompactResult::Failed) return 0;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
    return written && std::fflush(stream) == 0 && !std::ferror(stream);
  }
  PngStructs structs{nullptr, nullptr};
  int ok = WritePngStream(&structs, stream, buffer.Pixels, buffer.Width, buffer.Height,
                          buffer.Pitch, RowsBottomUp, ColourTypeOf(buffer));
  ok = std::fflush(stream) == 0 && ok;
  return ok && !std::ferror(stream);
}

int32_t WritePicturePngInto(const PictureView& buffer, ReplacementFile& file, int32_t options) {
  if (!buffer.Drawable()) {
    DiscardReplacementFile(file);
    return 0;
  }
  return WritePngReplacement(file, buffer.Pixels, buffer.Width, buffer.Height, buffer.Pitch,
                             RowsBottomUp, ColourTypeOf(buffer), options);
}
