// PNG data held in memory, read through libpng with silent errors.
#include "codecs/png_reading.h"

#include <cstring>

namespace {

// Hands libpng the next bytes; a read past the end of the data is a libpng error.
void ReadPngBytes(png_structp png, png_bytep out, size_t count) {
  PngMemorySource* source = static_cast<PngMemorySource*>(png_get_io_ptr(png));
  if (count > source->Size - source->At) {
    source->ReadPastEnd = 1;
    png_error(png, "the data ends early");
  }
  std::memcpy(out, source->Data + source->At, count);
  source->At += count;
}

[[noreturn]] void JumpOnPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void DropPngWarning(png_structp, png_const_charp) {}

}  // namespace

png_structp CreatePngMemoryReader(PngMemorySource* source) {
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, JumpOnPngError, DropPngWarning);
  if (png) png_set_read_fn(png, source, ReadPngBytes);
  return png;
}
