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
// - A failed save says which step failed and the errno of the call that failed there
//   (SaveOutcome): the replacement file's Error for making, writing and committing a
//   named file, the failed write or flush for a stream.
#include "codecs/png_encoder.h"

#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <vector>

#include "platform/file_access.h"
#include "image/picture.h"

namespace {

constexpr char NoMemoryText[] = "out of memory";

CompactPngFunction CompactEncoder = nullptr;

// What the registered compact encoder did with a picture. It fails a picture that is one
// (every save checks that first) only for want of memory.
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

SaveOutcome WritePngRgb(const std::string& fileName, const uint8_t* pixels, int32_t width,
                        int32_t height, int32_t pitch, int32_t rowOrder, int32_t options,
                        int32_t requestedDepth) {
  return WritePngFile(fileName, pixels, width, height, pitch, rowOrder, options,
                      requestedDepth, PNG_COLOR_TYPE_RGB);
}

SaveOutcome WritePngRgba(const std::string& fileName, const uint8_t* pixels, int32_t width,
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

// Where libpng's bytes go: the stream, and the errno of the write that failed (0 while
// none has).
struct PngSink {
  FILE* Stream;
  int Error;
};

// The errno of a stream's write that failed just now; EIO where the C library set none.
int StreamError() { return errno != 0 ? errno : EIO; }

// libpng's writes, as png_init_io's own would make them, keeping why one failed.
void WriteToSink(png_structp png, png_bytep data, size_t length) {
  PngSink* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  errno = 0;
  if (std::fwrite(data, 1, length, sink->Stream) == length) return;
  sink->Error = StreamError();
  png_error(png, "write failed");
}

// The flush libpng may ask for: the caller flushes and checks the stream itself.
void FlushSink(png_structp) {}

// Flushes a stream: saved, or the write that failed.
SaveOutcome FlushStream(FILE* stream) {
  errno = 0;
  if (std::fflush(stream) != 0) return SaveOutcome{SaveStep::Write, StreamError()};
  return std::ferror(stream) ? SaveOutcome{SaveStep::Write, EIO} : SaveOutcome{};
}

// The libpng structures of one write. They live in the caller's frame, so their values
// are still there after a long jump back into WritePngStream.
struct PngStructs {
  png_structp Png;
  png_infop Info;
};

// Writes the whole PNG to an open stream. Returns 1, or 0 after any libpng error (the
// sink's Error set when a write failed). The long jump lands in this frame, which holds
// plain values only, so no destructor of a C++ object is ever skipped.
int WritePngStream(PngStructs* s, PngSink* sink, const uint8_t* pixels, int32_t width,
                   int32_t height, int32_t pitch, int32_t rowOrder, int32_t colourType) {
  s->Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, DropPngError,
                                   DropPngWarning);
  if (!s->Png) return 0;
  if (setjmp(png_jmpbuf(s->Png))) {
    png_destroy_write_struct(&s->Png, &s->Info);
    return 0;
  }
  png_set_write_fn(s->Png, sink, WriteToSink, FlushSink);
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

// The whole PNG written to a stream by libpng: saved, or why not.
SaveOutcome WriteByLibpng(FILE* stream, const uint8_t* pixels, int32_t width, int32_t height,
                          int32_t pitch, int32_t rowOrder, int32_t colourType) {
  PngSink sink{stream, 0};
  PngStructs structs{nullptr, nullptr};
  const int encoded =
      WritePngStream(&structs, &sink, pixels, width, height, pitch, rowOrder, colourType);
  if (sink.Error) return SaveOutcome{SaveStep::Write, sink.Error};
  if (!encoded) return SaveOutcome{SaveStep::Encode, 0};
  return FlushStream(stream);
}

// A copy of a 32-bit image composited onto white into out, 24 bits per pixel, rows in
// the same memory order: c' = ((c - 255) x a + 65025) / 255.
SaveOutcome CompositeOntoWhite(const uint8_t* pixels, int32_t width, int32_t height,
                               int32_t pitch, std::vector<uint8_t>& out) {
  if (width < 1 || height < 1 || width > MaxImageSide || height > MaxImageSide)
    return SaveOutcome{SaveStep::Refused, 0};
  const size_t rowSize = size_t(PitchFor(width, 3));
  try {
    out.assign(rowSize * size_t(height), 0);
  } catch (const std::bad_alloc&) {
    return SaveOutcome{SaveStep::Memory, 0};
  }
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* s = pixels + ptrdiff_t(y) * pitch;
    uint8_t* d = out.data() + size_t(y) * rowSize;
    for (int32_t x = 0; x < width; ++x, s += 4, d += 3) {
      const int32_t a = s[3];
      for (int c = 0; c < 3; ++c) d[c] = uint8_t(((s[c] - 255) * a + 65025) / 255);
    }
  }
  return SaveOutcome{};
}

// The PNG of the rows written through a stream on a copy of the replacement's descriptor.
SaveOutcome WriteReplacementByLibpng(ReplacementFile& file, const uint8_t* pixels,
                                     int32_t width, int32_t height, int32_t pitch,
                                     int32_t rowOrder, int32_t colourType) {
  const int streamFd = dup(file.Fd);
  if (streamFd < 0) return SaveOutcome{SaveStep::Write, errno};
  FILE* stream = fdopen(streamFd, "wb");
  if (!stream) {
    const int error = errno;
    close(streamFd);
    return SaveOutcome{SaveStep::Write, error};
  }
  const SaveOutcome written =
      WriteByLibpng(stream, pixels, width, height, pitch, rowOrder, colourType);
  errno = 0;
  const bool closed = std::fclose(stream) == 0;
  if (!written) return written;
  return closed ? written : SaveOutcome{SaveStep::Write, StreamError()};
}

// Writes the PNG of the rows into a replacement file that has been begun, leaving it to
// be committed; on any failure the temporary file goes (its Error kept) and the target
// stays.
SaveOutcome WritePngReplacement(ReplacementFile& file, const uint8_t* pixels, int32_t width,
                                int32_t height, int32_t pitch, int32_t rowOrder,
                                int32_t colourType, int32_t options) {
  std::vector<uint8_t> bytes;
  const int32_t bytesPerPixel = colourType == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 3;
  const CompactResult compact =
      EncodeByCompact(pixels, width, height, pitch, rowOrder, bytesPerPixel, options, bytes);
  SaveOutcome written;
  if (compact == CompactResult::Failed)
    written = SaveOutcome{SaveStep::Memory, 0};
  else if (compact == CompactResult::Made && !WriteReplacementBytes(file, bytes.data(), bytes.size()))
    written = SaveOutcome{SaveStep::Write, file.Error};
  else if (compact == CompactResult::LeftToLibpng)
    written = WriteReplacementByLibpng(file, pixels, width, height, pitch, rowOrder, colourType);
  if (!written) {
    if (written.Error) file.Error = written.Error;
    DiscardReplacementFile(file);
  }
  return written;
}

// The colour type a picture is written with: RGBA for 32 bits, RGB for 24.
int32_t ColourTypeOf(const PictureView& buffer) {
  return buffer.BytesPerPixel == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
}

}  // namespace

std::string SaveOutcome::CauseText() const {
  if (Failed == SaveStep::Memory) return NoMemoryText;
  return Failed == SaveStep::None ? std::string() : FileErrorText(Error);
}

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

SaveOutcome SavePicture(const PictureView& picture, const std::string& fileName, uint32_t tag,
                        int32_t options, int32_t requestedDepth) {
  if (fileName.empty() || !picture.Drawable()) return SaveOutcome{SaveStep::Refused, 0};
  return EncodeRasterImage(fileName, picture.Pixels, tag, picture.Width, picture.Height,
                           picture.Pitch, 8 * picture.BytesPerPixel, RowsBottomUp, options,
                           requestedDepth ? requestedDepth : 8 * picture.BytesPerPixel);
}

// Picks the encoder of the tag and the path for the image's depth: 32-bit pixels go to
// Encode32 when the entry has one and 32 bits (or the image's own depth) are asked for;
// otherwise they are composited onto white and go to Encode24.
SaveOutcome EncodeRasterImage(const std::string& fileName, const uint8_t* pixels, uint32_t tag,
                              int32_t width, int32_t height, int32_t pitch, int32_t imageDepth,
                              int32_t rowOrder, int32_t options, int32_t requestedDepth) {
  constexpr SaveOutcome Refused{SaveStep::Refused, 0};
  const ImageEncoderEntry* entry = nullptr;
  for (int32_t i = 0; i < RegistryCount && !entry; ++i)
    if (ImageEncoderRegistry[i]->Tag == tag) entry = ImageEncoderRegistry[i];
  if (!entry || !pixels) return Refused;
  if (imageDepth == 32) {
    if (entry->Encode32 && (requestedDepth == 32 || requestedDepth == -1))
      return entry->Encode32(fileName, pixels, width, height, pitch, rowOrder, options,
                             requestedDepth);
    if (!entry->Encode24) return Refused;
    std::vector<uint8_t> white;
    const SaveOutcome composited = CompositeOntoWhite(pixels, width, height, pitch, white);
    if (!composited) return composited;
    return entry->Encode24(fileName, white.data(), width, height, PitchFor(width, 3), rowOrder,
                           options, requestedDepth);
  }
  if (imageDepth == 24 && entry->Encode24)
    return entry->Encode24(fileName, pixels, width, height, pitch, rowOrder, options,
                           requestedDepth);
  return Refused;
}

// Writes a true-colour PNG (colour type 2 or 6) of the pixel rows. The file is made
// beside fileName and takes its place only when every byte reached the disk; on any
// failure the temporary file goes and whatever was at fileName stays untouched.
SaveOutcome WritePngFile(const std::string& fileName, const uint8_t* pixels, int32_t width,
                         int32_t height, int32_t pitch, int32_t rowOrder, int32_t options,
                         int32_t /*requestedDepth*/, int32_t colourType) {
  if (!pixels || (colourType != PNG_COLOR_TYPE_RGB && colourType != PNG_COLOR_TYPE_RGB_ALPHA))
    return SaveOutcome{SaveStep::Refused, 0};
  ReplacementFile file;
  if (!BeginReplacementFile(fileName, file)) return SaveOutcome{SaveStep::Begin, file.Error};
  const SaveOutcome written =
      WritePngReplacement(file, pixels, width, height, pitch, rowOrder, colourType, options);
  if (!written) return written;
  if (!CommitReplacementFile(file)) return SaveOutcome{SaveStep::Commit, file.Error};
  return SaveOutcome{};
}

SaveOutcome WritePicturePng(const PictureView& buffer, std::FILE* stream, int32_t options) {
  if (!buffer.Drawable() || !stream) return SaveOutcome{SaveStep::Refused, 0};
  std::vector<uint8_t> bytes;
  const CompactResult compact = EncodeByCompact(buffer.Pixels, buffer.Width, buffer.Height,
                                                buffer.Pitch, RowsBottomUp,
                                                buffer.BytesPerPixel, options, bytes);
  if (compact == CompactResult::LeftToLibpng)
    return WriteByLibpng(stream, buffer.Pixels, buffer.Width, buffer.Height, buffer.Pitch,
                         RowsBottomUp, ColourTypeOf(buffer));
  if (compact == CompactResult::Failed) return SaveOutcome{SaveStep::Memory, 0};
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size())
    return SaveOutcome{SaveStep::Write, StreamError()};
  return FlushStream(stream);
}

SaveOutcome WritePicturePngInto(const PictureView& buffer, ReplacementFile& file,
                                int32_t options) {
  if (!buffer.Drawable()) {
    DiscardReplacementFile(file);
    return SaveOutcome{SaveStep::Refused, 0};
  }
  return WritePngReplacement(file, buffer.Pixels, buffer.Width, buffer.Height, buffer.Pitch,
                             RowsBottomUp, ColourTypeOf(buffer), options);
}
