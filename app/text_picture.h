// Building the text picture, shared by the window and the command-line renderer: the
// text measured in a drawing, then drawn white with its coverage as alpha on TextImage
// and ANDed with an opaque FillImage that tiles TextureImage from the top-left corner.
#pragma once

#include <cstdint>
#include <string>

#include "raster/fonts_text.h"
#include "raster/image_model.h"

// The size of text in font, measured in a drawing on target: the advance width plus the
// font's overhang, and the cell height; 0 by 0 for an empty text or a target that cannot
// be opened.
void MeasureTextImage(const DrawingTarget& target, FontHandle font, const std::string& text,
                      int32_t& width, int32_t& height);

// Makes TextImage (width x height, 32 bits) from the text in font and the texture held in
// TextureImage (white where the texture is an icon). Leaves FillImage for the caller to
// free. With a zero size no image is made.
void ComposeTextImage(FontHandle font, const std::string& text, int32_t width, int32_t height);
