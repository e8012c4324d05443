// A label's steps: the lines one by one through the text picture, kept as copies while the
// next is drawn, then composed and decorated in TextImage.
#include "app/label_picture.h"

#include <cstring>
#include <vector>

#include "app/text_picture.h"
#include "platform/font_rasteriser.h"
#include "raster/fonts_text.h"

namespace {

// A copy of the picture in a slot, not in any slot; 0 for none.
ImageHandle CopyOfPicture(int32_t slot) {
  const PixelBuffer* source = BitmapPixelBuffer(RasterImageHandle(slot));
  if (!source) return 0;
  const ImageHandle copy = NewPixelBitmap(source->Width, source->Height, 8 * source->BytesPerPixel);
  if (copy)
    std::memcpy(BitmapPixelBuffer(copy)->Pixels, source->Pixels,
                size_t(source->Pitch) * size_t(source->Height));
  return copy;
}

// The lines of a text, split at every line break.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(LabelLineBreak, start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return lines;
    start = end + 1;
  }
}

void SizeOfTextImage(int32_t& width, int32_t& height) {
  const RasterImage record = RasterImageRecord(TextImage);
  width = record.Width;
  height = record.Height;
}

}  // namespace

LabelPictureResult DrawLabelPicture(const DrawingTarget& target, const std::string& text,
                                    const LabelLayout& layout, const LabelStyle& style,
                                    int32_t& width, int32_t& height) {
  const std::vector<std::string> lines = LinesOf(text);
  if (lines.size() == 1) {
    DrawTextPicture(target, text, width, height);
  } else {
    std::vector<ImageHandle> pictures;
    std::vector<int32_t> textTops;
    bool copied = true;
    for (const std::string& line : lines) {
      int32_t lineWidth = 0, lineHeight = 0, textTop = 0;
      MeasureTextImage(target, FontFaceHandle(TextFont), line, lineWidth, lineHeight, textTop);
      textTops.push_back(textTop);
      DrawTextPicture(target, line, lineWidth, lineHeight);
      const ImageHandle copy = RasterImageExists(TextImage) ? CopyOfPicture(TextImage) : 0;
      copied = copied && (copy || !RasterImageExists(TextImage));
      pictures.push_back(copy);
    }
    FreeRasterImage(TextImage);
    const int32_t cell = RasterFontCellHeight(RasterFontOf(FontFaceHandle(TextFont)));
    if (copied) ComposeTextLines(TextImage, pictures, textTops, cell, layout.LineSpacing, layout.Align);
    for (ImageHandle picture : pictures) DeleteBitmap(picture);
    SizeOfTextImage(width, height);
  }
  if (!RasterImageExists(TextImage)) return LabelTextNotDrawn;
  if (!DecorateLabelPicture(TextImage, style)) {
    FreeRasterImage(TextImage);
    return LabelNotDecorated;
  }
  SizeOfTextImage(width, height);
  return LabelPictureMade;
}
