// Any bytes as a line of text: the first byte picks an installed face and a size, the
// rest is the text. It is laid out, measured and drawn as the renderer does it, onto a
// picture at most MaxWidth pixels wide. The drawing must end where the measure said,
// every glyph must have its font, and the height must be the face's cell.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "text/font_rasteriser.h"
#include "text/text_layout.h"
#include "text/fonts_text.h"
#include "image/picture.h"

namespace {

// Faces of the packages the setup script installs: Latin, Greek and Cyrillic; Hebrew and
// Arabic; Chinese, Japanese and Korean; colour emoji (a bitmap face). The first is the
// renderer's default.
const char* const Faces[] = {"Arial",        "DejaVu Sans",  "Droid Sans Fallback",
                             "Times New Roman", "DejaVu Serif", "Noto Color Emoji"};
constexpr size_t FaceCount = sizeof Faces / sizeof *Faces;
const int32_t Sizes[] = {24, 64, 9, -30};
constexpr size_t SizeCount = sizeof Sizes / sizeof *Sizes;
constexpr int32_t MaxWidth = 300;
const ColourValue OpaqueWhite = 0xFFFFFFFFu;

}  // namespace

// Fontconfig keeps a few hundred bytes of its own for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

// The fonts and the rasteriser's caches go at exit as the programs' end sequence frees
// them, before the leak check looks.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  atexit(ReleaseFontRasteriser);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const char* face = Faces[data[0] % FaceCount];
  const int32_t points = Sizes[(data[0] / FaceCount) % SizeCount];
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Font made = MakeFont(face, points, StandardDisplayDpi);
  if (!made) __builtin_trap();
  const RasterFont* font = made.Raster();

  TextLine line;
  if (LayOutText(font, text, line)) {
    for (const LaidOutGlyph& g : line.Glyphs)
      if (!g.Font) __builtin_trap();
  } else if (!text.empty()) {
    __builtin_trap();
  }

  const LaidOutText laid = LayOutLine(made, text);
  const int32_t width = laid.Width;
  const int32_t height = laid.Height;
  if (width != (text.empty() ? 0 : line.Width)) __builtin_trap();
  if (height != (text.empty() ? 0 : RasterFontCellHeight(font))) __builtin_trap();

  if (width > 0 && height > 0) {
    const MadePicture picture = CreatePicture(std::min(width, MaxWidth), height, 32, TransparentBackground);
    if (DrawTextAt(picture.Image.View(), DrawAlphaBlend, laid, 0, 0, OpaqueWhite, 0, true) != width)
      __builtin_trap();
  }
  return 0;
}
