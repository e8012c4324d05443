// A label's steps: the lines one by one through the text picture, kept as copies while the
// next is drawn, then composed and decorated in TextImage.
#include "label/label.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "label/text_picture.h"
#include "text/font_rasteriser.h"
#include "text/fonts_text.h"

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

void SizeOfTextImage(int32_t& width, int32_t& height) {
  const RasterImage record = RasterImageRecord(TextImage);
  width = record.Width;
  height = record.Height;
}

// Several lines into TextImage: each line's text picture, kept as a copy while the next is
// drawn, then all composed. A line that measures nothing (empty, or no advance) keeps its
// place; one that measures something but makes no picture (too large, no memory) fails
// the label. False with no TextImage and, where known, the size that could not be made
// in width and height.
bool DrawTextLines(const DrawingTarget& target, const std::string& text, const LabelLayout& layout,
                   int32_t& width, int32_t& height) {
  std::vector<ImageHandle> pictures;
  bool made = true;
  try {
    const std::vector<std::string> lines = SplitAt(text, LabelLineBreak);
    std::vector<int32_t> textTops;
    pictures.reserve(lines.size());
    textTops.reserve(lines.size());
    for (const std::string& line : lines) {
      int32_t lineWidth = 0, lineHeight = 0, textTop = 0;
      // Measured once: DrawTextPicture would measure again for the same sizes.
      MeasureTextImage(target, FontFaceHandle(TextFont), line, lineWidth, lineHeight, textTop);
      ComposeTextImage(FontFaceHandle(TextFont), line, lineWidth, lineHeight, textTop);
      const bool drawn = RasterImageExists(TextImage);
      const ImageHandle copy = drawn ? CopyOfPicture(TextImage) : 0;
      if ((drawn && !copy) || (!drawn && lineWidth > 0 && lineHeight > 0)) {
        width = lineWidth;
        height = lineHeight;
        made = false;
        break;
      }
      textTops.push_back(textTop);
      pictures.push_back(copy);
    }
    FreeRasterImage(TextImage);
    if (made) {
      const int32_t cell = RasterFontCellHeight(RasterFontOf(FontFaceHandle(TextFont)));
      int64_t w = 0, h = 0;
      made = ComposeTextLines(TextImage, pictures, textTops, cell, layout.LineSpacing, layout.Align, w, h);
      width = int32_t(std::min<int64_t>(w, INT32_MAX));
      height = int32_t(std::min<int64_t>(h, INT32_MAX));
    }
  } catch (const std::bad_alloc&) {
    FreeRasterImage(TextImage);
    made = false;
  }
  for (ImageHandle picture : pictures) DeleteBitmap(picture);
  return made;
}

}  // namespace

std::vector<std::string> SplitAt(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return pieces;
    start = end + 1;
  }
}

LabelPictureResult DrawLabelPicture(const DrawingTarget& target, const std::string& text,
                                    const LabelLayout& layout, const LabelStyle& style,
                                    int32_t& width, int32_t& height) {
  if (text.find(LabelLineBreak) == std::string::npos) {
    DrawTextPicture(target, text, width, height);
  } else if (!DrawTextLines(target, text, layout, width, height)) {
    return LabelTextNotDrawn;
  }
  if (!RasterImageExists(TextImage)) return LabelTextNotDrawn;
  if (!DecorateLabelPicture(TextImage, style)) {
    FreeRasterImage(TextImage);
    return LabelNotDecorated;
  }
  SizeOfTextImage(width, height);
  return LabelPictureMade;
}
