// Writes the texture a file decodes to as a binary PPM on standard output, through the
// same loader and decoders as glimmet-render, so that a corpus run can compare it with
// another decoder's pixels. A measurement tool, not part of the program.
//   glimmet_decode_texture FILE > FILE.ppm
// Exit status: 0 with the PPM, 3 for an icon (it has no pixels to show), 1 when the file
// does not load (the reason on standard error).
#include <cstdio>
#include <vector>

#include "image/picture.h"
#include "codecs/texture_formats.h"
#include "codecs/texture_loader.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: glimmet_decode_texture FILE\n");
    return 2;
  }
  RegisterTextureFormats();
  const LoadedTexture load = LoadTexture(argv[1]);
  if (!load) {
    std::fprintf(stderr, "%s\n", load.FailureText().c_str());
    return 1;
  }
  if (load.Image.Pixels.Empty()) return 3;
  const PictureView view = load.Image.Pattern();
  const PictureView* b = &view;
  std::printf("P6\n%d %d\n255\n", b->Width, b->Height);
  std::vector<uint8_t> row(3 * size_t(b->Width));
  for (int32_t y = 0; y < b->Height; ++y) {  // the buffer's last row is the picture's top
    const uint8_t* p = b->Pixels + ptrdiff_t(b->Height - 1 - y) * b->Pitch;
    for (int32_t x = 0; x < b->Width; ++x, p += b->BytesPerPixel) {
      row[3 * size_t(x)] = p[2];
      row[3 * size_t(x) + 1] = p[1];
      row[3 * size_t(x) + 2] = p[0];
    }
    std::fwrite(row.data(), 1, row.size(), stdout);
  }
  return 0;
}
