// A label: the text picture of each line of a text, the lines composed into one picture,
// then outlined, shadowed and padded (label/text_lines.h, label/layers.h). With
// one line and a plain style it is the text picture itself, byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/image_model.h"
#include "label/layers.h"
#include "label/text_lines.h"

// The image slot of --outline-texture's texture.
constexpr int OutlineTextureImage = 3;

// "\n" in a text starts a new line.
constexpr char LabelLineBreak = '\n';

// The pieces of text between its separators: one more than there are separators, empty
// ones included. A label's lines are its pieces between line breaks.
std::vector<std::string> SplitAt(const std::string& text, char separator);

struct LabelLayout {
  LineAlignment Align = AlignLeft;
  double LineSpacing = 1;  // in cells
};

// How far DrawLabelPicture got.
enum LabelPictureResult { LabelPictureMade, LabelTextNotDrawn, LabelNotDecorated };

// Makes TextImage from the text in TextFont and the texture in TextureImage, as
// DrawTextPicture does for each line, measured on target; width and height are the
// picture's. When the text makes no picture they are its measures (0 by 0 for an empty
// text; of several lines, those of the first line that makes none, or of all the lines
// when they cannot be put together), when the picture cannot be outlined, shadowed and
// padded (larger than MaxImageSide, or no memory) the undecorated picture's. Leaves
// FillImage for the caller to free.
LabelPictureResult DrawLabelPicture(const DrawingTarget& target, const std::string& text,
                                    const LabelLayout& layout, const LabelStyle& style,
                                    int32_t& width, int32_t& height);
