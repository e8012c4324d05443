#include "tests/text_picture_support.h"

#include <vector>

#include "text/fonts_text.h"
#include "image/image_model.h"

namespace {

uint32_t Checkered(int x, int y) { return (x + y) % 2 ? 0x30A0F0u : 0xF0E020u; }

}  // namespace

void TextPictureTest::TearDown() {
  FreeAllFontFaces();
  FreeAllRasterImages();
}

TextPictureResult TextPictureTest::MakeCheckeredTextPicture(const std::string& face,
                                                            int32_t size,
                                                            const std::string& text,
                                                            int32_t& width, int32_t& height) {
  const std::string texture = Folder.File("checkered.bmp");
  WriteBytes(texture, MakeBmp24(3, 2, Checkered));
  std::vector<uint8_t> canvas(size_t(CanvasPitch) * CanvasHeight);
  return MakeTextPicture(CanvasDrawingTarget(canvas.data(), nullptr), face, size, text, texture,
                         width, height);
}

std::string TextPictureTest::CaseName(const std::string& face, int32_t size,
                                      const std::string& text) {
  return face + " " + std::to_string(size) + " \"" + text + "\"";
}
