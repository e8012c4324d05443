// Any bytes as a font file named on the command line (glimmet-render's --font FILE): the
// file is opened as the renderer opens one, and when it opens, a short line is laid out,
// measured, its ink beyond the cell measured, and drawn onto a picture as the renderer
// draws it. The drawing must end where the measure said (for an upright font).
//
// Input layout: byte 0 picks the size and the line; the rest is the file. Each input is
// written to a file of its own in a private folder and every font is freed after it, so
// no face opened for one input serves another. The seeds are the box font the font-mode
// tests make (two outlined letters and a one-bit strike), each after a byte that picks
// another size and line, and one the fuzzer made of it whose style name begins with a
// space and which has no full name (see the suppression below).
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "text/font_rasteriser.h"
#include "text/fonts_text.h"
#include "image/picture.h"

namespace {

// Letters the seed font has, a base with two marks, and characters it lacks (from the
// installed faces: a CJK character and a colour emoji).
const char* const Lines[] = {"AB", "BA AB", ("A\xCC\x81\xCC\x82" "B"),
                             "A\xE4\xB8\xAD\xF0\x9F\x98\x80"};
constexpr size_t LineCount = sizeof Lines / sizeof *Lines;
// The seed font's strike is at 20 pixels (15 points); 48 points is its outline.
const int32_t Sizes[] = {15, 48, 6, -40};
constexpr size_t SizeCount = sizeof Sizes / sizeof *Sizes;
constexpr int32_t MaxSide = 300;  // the picture drawn on, at most; the drawing clips to it
const ColourValue OpaqueWhite = 0xFFFFFFFFu;

std::string Folder;

}  // namespace

// fontconfig 2.14 takes the leading spaces off a face's style name, when the face has no
// full name, by memcpy from that string onto itself (fcfreetype.c): overlapping ranges
// within one string, a fault of the library's own that an input of this target reaches
// and the program cannot mend (glibc's memcpy on amd64 moves overlapping bytes as memmove
// does). AddressSanitizer passes over it there and still reports every other fault.
extern "C" const char* __asan_default_suppressions() {
  return "interceptor_via_fun:FcFreeTypeQuery\n";
}

// Fontconfig keeps a few hundred bytes of its own for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/glimmet_font_fuzz_XXXXXX";
  if (!mkdtemp(folder)) std::abort();
  Folder = folder;
  atexit([] {
    ReleaseFontRasteriser();
    rmdir(Folder.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static unsigned long count = 0;
  const std::string text = Lines[data[0] % LineCount];
  const int32_t points = Sizes[(data[0] / LineCount) % SizeCount];
  const std::string path = Folder + "/face" + std::to_string(count++) + ".ttf";
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) std::abort();
  const bool written = std::fwrite(data + 1, 1, size - 1, file) == size - 1;
  if (std::fclose(file) != 0 || !written) std::abort();

  if (const Font made = MakeRequestedFont(path, points, StandardDisplayDpi)) {
    const bool italic = RasterFontIsItalic(made.Raster());
    const LaidOutText laid = LayOutLine(made, text);
    const int32_t width = laid.Width;
    const int32_t height = laid.Height;
    const int32_t above = laid.InkAbove, below = laid.InkBelow;
    if (above < 0 || below < 0) __builtin_trap();

    const int64_t tall = int64_t(height) + above + below;
    if (width > 0 && tall > 0) {
      const MadePicture picture = CreatePicture(std::min(width, MaxSide),
                                                int32_t(std::min<int64_t>(tall, MaxSide)), 32,
                                                TransparentBackground);
      // An italic font's overhang is added to the measure even when it is negative, and
      // to the drawing's end only when it is positive.
      const int32_t drawn =
          DrawTextAt(picture.Image.View(), DrawAlphaBlend, laid, 0, above, OpaqueWhite, 0, true);
      if (italic ? drawn < width : drawn != width) __builtin_trap();
    }
  }
  ReleaseFontRasteriser();
  unlink(path.c_str());
  return 0;
}
