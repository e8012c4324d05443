#include "tests/text_picture_support.h"

#include "text/font_rasteriser.h"

#include <utility>
#include <vector>

namespace {

uint32_t Checkered(int x, int y) { return (x + y) % 2 ? 0x30A0F0u : 0xF0E020u; }

}  // namespace

TextRendering RenderTextPicture(const std::string& face, int32_t size, const std::string& text,
                                const std::string& path, bool colourInColour) {
  TextRendering r;
  if (path.empty()) return r;
  r.TextFont = MakeFont(face, size, StandardDisplayDpi);
  if (!r.TextFont) return r;
  LoadedTexture texture = LoadTexture(path);
  if (!texture) {
    r.Made = TexturePathNotLoaded;
    return r;
  }
  r.Made = TextPictureMade;
  const LaidOutText laid = LayOutLine(r.TextFont, text);
  const TextPictureSize measured = MeasureTextPicture(laid);
  r.Width = measured.Width;
  r.Height = measured.Height;
  r.TextImage = MakeTextPicture(laid, measured, texture.Image, colourInColour).Image;
  return r;
}

void TextPictureTest::TearDown() {
  Rendering = TextRendering{};
  ReleaseFontRasteriser();
}

TextPictureResult TextPictureTest::MakeCheckeredTextPicture(const std::string& face,
                                                            int32_t size,
                                                            const std::string& text,
                                                            int32_t& width, int32_t& height) {
  const std::string texture = Folder.File("checkered.bmp");
  WriteBytes(texture, MakeBmp24(3, 2, Checkered));
  Rendering = RenderTextPicture(face, size, text, texture);
  width = Rendering.Width;
  height = Rendering.Height;
  return Rendering.Made;
}

std::string TextPictureTest::CaseName(const std::string& face, int32_t size,
                                      const std::string& text) {
  // Face Sans, size 12 and text Hi give: Sans 12 "Hi".
  return face + " " + std::to_string(size) + " \"" + text + "\"";
}
